#pragma once

#include <zentrova/core/AudioBuffer.h>
#include <zentrova/core/AudioBusFormatVector.h>
#include <zentrova/core/ScaledView.h>
#include <zentrova/graph/CallerBlockMemo.h>
#include <zentrova/graph/CallerBuses.h>
#include <zentrova/graph/VertexSet.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zentrova {

class AudioBus;
struct AudioGraphRunNode;

// Everything a running graph's block path remembers from one block, negotiation or start to the
// next, so that a steady block only compares and walks; and the one way to forget it. Each plan
// is only true while what it was worked out from stands, so every change of structure, formats or
// buffers goes through forget(), which drops exactly the plans that change makes stale:
//
// | Plan                                  | Worked out from                         | Forgotten by |
// |---------------------------------------|-----------------------------------------|--------------|
// | buffer plan: `outputEntryBase`,       | schedule, connections, node roles       | Structure    |
// |   `outputSlot`, `bufferSlots`         |                                         |              |
// | shared input entries: SHARED_INPUT    | the same, and outputsRepeatInput        | Structure    |
// |   in `outputSlot`                     |                                         |              |
// | scaled-view plan: `outputScaledView`  | the same, outputMayScaleInput and       | Structure    |
// |   (which outputs carry a view)        |   readers' readsScaledViews             |              |
// | block schedule: `blockSchedule`       | schedule, roles, shared input entries   | Structure    |
// | negotiation candidate sets:           | schedule and connections, every format  | Structure    |
// |   `initialPending`, `initialFitsRule` |   unset                                 |              |
// | negotiated formats: the caller's      | the last negotiation and the buffers it | Formats      |
// |   formats (`inputBusFormats`,         |   prepared; whether preparing failed    |              |
// |   `outputBusFormats`), isNegotiated,  |                                         |              |
// |   preparationFailed                   |                                         |              |
// | scaled views' contents: `scaledViews` | what a node handed on in the last block | Formats      |
// |                                       |   over the buffers prepared for it      |              |
// | lending targets: lendableInput,       | the views preparation gave the edge     | Formats      |
// |   lendableOutput                      |   buses                                 |              |
// | caller block memo and the lending     | the caller's buses of the last block:   | CallerBuses  |
// |   worked out with it: callerMatches,  |   formats, rates, layout, pointers;     |              |
// |   callerLending                       |   the lending targets                   |              |
//
// The changes are nested: forgetting one forgets the plans of every change listed before it. A
// graph's nodes and bus connections change only while it is stopped; those changes reach the
// blocks through stop and start, which forget the Structure plans (start then works them out
// anew). Node properties that blocks read (a gain, "isMuted") are atomic words read in the block
// itself and feed no plan.
//
// Threads: the Structure plans are written by start and stop on the control thread while the
// graph is not running and only read by blocks; the rest are read and written by the blocks on
// the thread that delivers them. forget() with CallerBuses or Formats runs on that thread and
// neither allocates nor frees.
class BlockPlans {
public:
    // What changed, innermost first.
    enum class Change : uint8_t {
        // The caller's buses differ from the last block's (buffer pointers, layout, rate, shape):
        // the memo and the lending worked out with it.
        CallerBuses,
        // The formats blocks run at are negotiated again, which takes every pooled buffer back:
        // the negotiated formats, the scaled views' contents, the lending targets.
        Formats,
        // Start or stop: the run states, the schedule and the connection lists are rebuilt or
        // dropped: every plan.
        Structure,
    };
    static constexpr uint32_t NO_SLOT = 0xffffffffu;
    static constexpr uint32_t SHARED_INPUT = 0xfffffffeu;

    // Forgets the plans of `what` and of every change nested in it (see the table above).
    void forget(Change what) noexcept;

    // ---- Structure: worked out by start from the schedule and the connections alone ----------
    // Which pooled buffer each output bus writes (entry `outputEntryBase[vertex] + bus`; NO_SLOT
    // for a bus without connection; SHARED_INPUT for an output that carries its node's input 0
    // buffer, of a node whose outputs repeat its input). The formats a negotiation finds change
    // the views, never which outputs may share samples.
    std::vector<uint32_t> outputEntryBase;
    std::vector<uint32_t> outputSlot;
    uint32_t bufferSlots = 0;
    // The scaled view each output bus carries (NO_SLOT: none), by output entry: an output whose
    // node may hand it on as its input times a factor and whose every reader takes such views.
    std::vector<uint32_t> outputScaledView;
    // The views themselves, one per entry above that has one: sized by start; each holds what its
    // node handed on in the last block, and Formats resets them to hand nothing on.
    std::vector<ScaledView> scaledViews;
    // The scheduled nodes a block calls, in execution order: not those of no role, nor a node
    // whose outputs all carry its input's buffer (it would have nothing to do).
    std::vector<AudioGraphRunNode*> blockSchedule;
    // The candidate sets every negotiation starts from, before the caller's formats are applied:
    // every scheduled node pending, filed by its fits with every format unset.
    VertexSet initialPending;
    VertexSet initialFitsRule[4];

    // ---- Formats: the last negotiation ---------------------------------------------------------
    // The caller's formats as of the last negotiation, on the buses the graph uses (none for an
    // unconnected built-in node); sized by start. Trusted only while isNegotiated().
    std::unique_ptr<AudioBusFormatVector> inputBusFormats;
    std::unique_ptr<AudioBusFormatVector> outputBusFormats;

    // True once a negotiation succeeded and its buffers were prepared (or preparing them failed),
    // until the next forget: the stored formats then say what the nodes' buffers were made for.
    bool isNegotiated() const noexcept { return negotiation_ != Negotiation::None; }
    // The last negotiation's buffers could not be prepared: its blocks give silence.
    bool preparationFailed() const noexcept { return negotiation_ == Negotiation::PreparationFailed; }
    // Audio thread, after a negotiation and the preparation of its buffers.
    void rememberNegotiation(bool prepared) noexcept {
        negotiation_ = prepared ? Negotiation::Prepared : Negotiation::PreparationFailed;
    }

    // The view the caller's output bus 0 may stand in for (its node writes every sample of it each
    // block and the graph's output is its only reader), and the input node's view of the caller's
    // bus 0; null where there is none. Set by buffer preparation.
    AudioBuffer<float>* lendableInput() const noexcept { return lendableInput_; }
    AudioBuffer<float>* lendableOutput() const noexcept { return lendableOutput_; }
    void rememberLendingTargets(AudioBuffer<float>* input, AudioBuffer<float>* output) noexcept {
        lendableInput_ = input;
        lendableOutput_ = output;
    }

    // ---- CallerBuses: the last block that ran the nodes -----------------------------------------
    // Whether the caller's buses (either may be null) are as the last remembered block left them:
    // then nothing needs negotiating and callerLending() stands.
    bool callerMatches(const AudioBus* input, const AudioBus* output) const noexcept {
        return memo_.matches(input, output);
    }
    CallerLending callerLending() const noexcept { return memo_.lending(); }
    void rememberCaller(const AudioBus* input, const AudioBus* output, CallerLending lending) noexcept {
        memo_.remember(input, output, lending);
    }

private:
    enum class Negotiation : uint8_t { None, Prepared, PreparationFailed };
    Negotiation negotiation_ = Negotiation::None;
    AudioBuffer<float>* lendableInput_ = nullptr;
    AudioBuffer<float>* lendableOutput_ = nullptr;
    CallerBlockMemo memo_;
};

} // namespace zentrova
