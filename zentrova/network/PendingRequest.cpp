#include <zentrova/network/PendingRequest.h>

#include <zentrova/core/Logger.h>
#include <zentrova/core/ZVAnyJson.h>
#include <zentrova/network/Outlet.h>

#include <exception>

namespace zentrova {

PendingRequest::~PendingRequest() {
    if (!answered_)
        fail("the request was not answered");
}

void PendingRequest::answer(const std::string& reply) {
    outlet_->reply(reply);
    answered_ = true;
}

void PendingRequest::withdraw() {
    answered_ = true;
    outlet_->releaseReads();
}

void PendingRequest::fail(const char* why) noexcept {
    if (answered_)
        return;
    answered_ = true;
    // Made without the request (the failure may be that memory ran out while it was built), so
    // without its id.
    static const std::string kFallback =
        R"({"error":{"code":-32000,"message":"Error processing command: the request failed"},"jsonrpc":"2.0"})";
    try {
        std::string reply = R"({"error":{"code":-32000,"message":)";
        appendJsonText(reply, std::string("Error processing command: ") + why);
        reply += R"(},"jsonrpc":"2.0"})";
        outlet_->reply(reply);
    } catch (...) {
        try {
            outlet_->reply(kFallback);
        } catch (...) {
            // Not even the fixed text could be handed over: the reads still come back.
            outlet_->releaseReads();
        }
    }
}

void PendingRequest::failWithCurrentException() noexcept {
    // What ran out may be memory: the reason is not copied (the text stays valid while the
    // caller's catch block handles the exception), and a log line that cannot be made is skipped.
    const char* why = "unknown exception";
    try {
        throw;
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
    }
    try {
        Logger::error(std::string("[ZentrovaServer] Request failed: ") + why);
    } catch (...) {
        // The log is the lesser loss: the session still gets its reply.
    }
    fail(why);
}

} // namespace zentrova
