#pragma once

#include <zentrova/engines/DeferredResult.h>
#include <zentrova/engines/JsonRpcRequest.h>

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
// time. The listeners are the facade's Queued ones: the thread that emits an event (for node
// events, the audio thread) only queues it, and the notification is made and sent on the facade's
// event thread, in the order of emission (a full queue drops events, logged with their number).
// setEventCallback and clearEventCallback may be called while that happens; they return once no
// delivery runs with the callback they replaced, so its captures may go at once. Once the
// processor is destroyed, its listeners are removed and no notification is sent any more.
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

    // The request read once (JsonRpcRequest) answered: as processCommandLeavingBulk. Every way of
    // answering reads the request's one form, which keeps its parse for the next.
    Answer answer(JsonRpcRequest& request, uint64_t leaveAbove);

    // The answer of a request that finishes at once with a small reply, or no value, with nothing
    // done or logged, for any other (also one that is no valid request: the long way answers it).
    // Such a request adds or removes a listener, or reads or sets a value its object answers at
    // once (ZentrovaObject::answersValueAtOnce) when a read's answer, by its own size, is small;
    // its text is at most kQuickRequestBytes, its reply at most kQuickReplyBytes beside the
    // request's own texts. The one test
    // of a quick request: a caller that must never be held up (a network thread) answers these
    // itself, and every caller lets them pass a limit that holds back replies of unknown size, so
    // a request gets the same answer wherever it runs. One reading decides and answers.
    static constexpr std::size_t kQuickRequestBytes = JsonRpcRequest::kFlatTextBytes;
    static constexpr std::size_t kQuickReplyBytes = 64 * 1024;
    std::optional<Answer> answerAtOnce(JsonRpcRequest& request);
    // The least the request's reply takes, known before it runs: the text of a value read its
    // object answers at once (which shares what it stores: nothing of its size is copied), else 0.
    // A caller that holds back replies which would not fit refuses such a request before a byte
    // of the value is copied.
    uint64_t leastReplyBytes(JsonRpcRequest& request);
    // As answerAtOnce, for a request's text.
    std::optional<std::string> processQuickCommand(const std::string& command);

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
    // with onlyAtOnce, nothing for a request answerAtOnce does not answer.
    std::optional<Answer> process(JsonRpcRequest& request, DeferredResult::Scope* scope, bool onlyAtOnce);

    std::shared_ptr<Impl> impl_;
};

} // namespace zentrova
