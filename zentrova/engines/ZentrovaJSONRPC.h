#pragma once

#include <zentrova/engines/DeferredResult.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova {

// Turns JSON-RPC 2.0 request texts into calls of the facade `Zentrova` and the facade's results
// into reply texts, and forwards the events of the listeners added through it as "processEvent"
// notifications. One processor serves one control session.
//
// Methods: createEngine, callAction, getValue, setValue, addEventListener, removeEventListener;
// "params" is required for each. Every request gets one reply (also without "id"); every reply
// and notification is one compact JSON text with members in byte order of their names. Errors
// carry "code" (-32700 not JSON, -32600 invalid request, -32601 unknown method, -32602 bad or
// missing member, -32000 failures of the call) and "message". The "id" is echoed exactly as sent.
//
// Threads: processCommand, the constructor and the destructor run on one control thread at a
// time. Notifications are sent on the thread that emits the event (for node events, the audio
// thread); setEventCallback and clearEventCallback may be called while that happens, and a
// delivery already under way may still reach the callback it started with. Once the processor is
// destroyed, its listeners are removed and any delivery still under way does nothing.
class ZentrovaJSONRPC {
public:
    using EventCallback = std::function<void(const std::string& notification)>;

    ZentrovaJSONRPC();
    ~ZentrovaJSONRPC();

    ZentrovaJSONRPC(const ZentrovaJSONRPC&) = delete;
    ZentrovaJSONRPC& operator=(const ZentrovaJSONRPC&) = delete;

    // The reply text. Never throws for a bad request: every failure is an error reply. Nesting
    // beyond 512 levels is refused while the request is parsed, before it is built, and so are
    // values that would take more memory than the request budget, when one is set. Error replies
    // quote a long request by its first bytes and length only.
    std::string processCommand(const std::string& command);

    // As processCommand, except that a result whose operation leaves its bulk for later
    // (DeferredResult: a downloaded file's bytes, or a value read, when their text is over
    // `leaveAbove` bytes) comes back unmade: `finish` then makes the reply text, the one processCommand would
    // have written, once, on any thread (it touches no object), and `finishBytes` is about its
    // length. Otherwise `text` is the reply.
    struct Answer {
        std::string text;
        std::function<std::string()> finish;
        uint64_t finishBytes = 0;
    };
    Answer processCommandLeavingBulk(const std::string& command, uint64_t leaveAbove);

    // Whether the request is one that reads a value or adds or removes an event listener, which
    // answer at once: a caller that must never be held up may run these itself and hand every
    // other request (which may render, open files or devices) to a thread of its own. Texts longer
    // than kQuickRequestBytes, or not a request object, are never counted as such. Any thread.
    static constexpr std::size_t kQuickRequestBytes = 4096;
    static bool answersAtOnce(std::string_view command);

    // processCommand for a request that finishes at once: one answersAtOnce counts, or a setValue
    // of a key its object sets at once (ZentrovaObject::setsValueAtOnce). No value, and nothing
    // done or logged, for any other text (also one that is no valid request) and for a value whose
    // text would be over kQuickReplyBytes (reading it changes nothing): processCommand answers
    // those. One parse decides and answers.
    static constexpr std::size_t kQuickReplyBytes = 64 * 1024;
    std::optional<std::string> processQuickCommand(const std::string& command);
    // As processQuickCommand, except that a value whose text would be over `leaveAbove` bytes
    // comes back unmade, as processCommandLeavingBulk leaves a download's bytes: the request is
    // answered all the same, and its caller writes the reply wherever it does no harm.
    std::optional<Answer> processQuickCommandLeavingBulk(const std::string& command, uint64_t leaveAbove);

    // The memory one request's values may take once parsed, as the budget counts it; 0 (the
    // default) sets none, so a library's own callers meet no limit they did not ask for. No text
    // costs more than kMaxCostPerRequestByte times its size: a host that bounds its messages'
    // size and sets this multiple of it refuses no request that size admits, whatever its shape,
    // and the message size is what bounds memory. Control thread, between requests.
    static constexpr std::size_t kMaxCostPerRequestByte = 48;
    void setMaxRequestMemoryBytes(std::size_t bytes);

    // Whether listeners added through this processor are still there (their objects alive and
    // not removed). Control thread.
    bool hasEventListeners() const;

    void setEventCallback(EventCallback callback);
    void clearEventCallback();

    class Impl;

private:
    // processCommand's work; with a scope, a result's bulk may be left (processCommandLeavingBulk);
    // with onlyAtOnce, nothing for a request processQuickCommand does not answer.
    std::optional<Answer> process(const std::string& command, DeferredResult::Scope* scope, bool onlyAtOnce);

    std::shared_ptr<Impl> impl_;
};

} // namespace zentrova
