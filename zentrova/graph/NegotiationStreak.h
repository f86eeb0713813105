#pragma once

namespace zentrova {

// A run of blocks whose negotiation failed, from the first to the next that succeeds (or a start).
// Every block of it negotiates again, so that a node mended while the graph runs (a setValue, a
// pipe that appears) plays on the very next block; only its first block builds the failure's
// text, logs it and lets the nodes' own refusals reach the log. The later ones build no text and
// allocate nothing: the nodes' refusals are neither noted nor logged, so FormatRefusal builds none
// of their texts, and the graph describes nothing.
//
// Audio thread (the thread that delivers blocks); start resets it while no block runs.
class NegotiationStreak {
public:
    // Whether a failure now opens a streak: it is the one described, logged and told.
    bool isOpening() const noexcept { return !failing_; }
    void failed() noexcept { failing_ = true; }
    void ended() noexcept { failing_ = false; }

private:
    bool failing_ = false;
};

} // namespace zentrova
