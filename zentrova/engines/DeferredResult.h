#pragma once

#include <zentrova/core/Result.h>
#include <zentrova/core/ZVAny.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace zentrova {

// A result whose bulk is made after the call that answers it has returned, on another thread.
//
// A thread that answers many peers' requests one at a time (the control server's) would spend
// seconds on a few large results (a file's bytes read, Base64-encoded and written as JSON) while
// every other peer's short request waits behind them. Around such a request it opens a Scope; an
// operation whose result is large, and can be made without touching any object (from a file it
// has opened), then does its checks at once and leaves the making to the scope's owner, who runs
// it elsewhere. Without a scope (every other caller) results are made whole, as they always were.
//
// Threads: a scope belongs to the thread that opened it; what is left is made on any thread, once.
class DeferredResult {
public:
    // Makes the whole result. Touches no object: any thread.
    using Make = std::function<Result<ZVAny>()>;

    struct Left {
        Make make;
        // The bulk the result holds once made (a file's bytes, encoded), about.
        uint64_t bytes = 0;
    };

    // While one lives on a thread, an operation there whose bulk is over `leaveAbove` bytes leaves
    // its making for later (one operation per scope; a second makes its result at once).
    class Scope {
    public:
        explicit Scope(uint64_t leaveAbove);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // What an operation left during the scope, if any; taken once.
        std::optional<Left> take();

    private:
        friend class DeferredResult;
        uint64_t leaveAbove_;
        std::optional<Left> left_;
        Scope* outer_;
    };

    DeferredResult() = delete;

    // For an operation whose result's bulk of `bytes` `make` can make later: true when this
    // thread's caller takes it (make is kept; what the operation then returns only stands in for
    // the result, which it matches but for the bulk, and is dropped); false when the operation
    // makes it now.
    static bool leave(uint64_t bytes, Make make);
    // Whether leave would take a result of `bytes` on this thread now: for an operation whose
    // `make` costs something to set up, which most results never need.
    static bool wouldLeave(uint64_t bytes);
};

} // namespace zentrova
