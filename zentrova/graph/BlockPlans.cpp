#include <zentrova/graph/BlockPlans.h>

namespace zentrova {

void BlockPlans::forget(Change what) noexcept {
    // The memo's lending names the lending targets, and its formats the negotiated ones: every
    // change forgets it.
    memo_.forget();
    if (what == Change::CallerBuses)
        return;

    // The next block negotiates again whatever the caller's formats, since the nodes no longer
    // hold the buffers the stored formats were prepared for. The views die with those buffers.
    negotiation_ = Negotiation::None;
    lendableInput_ = nullptr;
    lendableOutput_ = nullptr;
    // A view left naming a buffer of the last preparation would hand on samples no longer there.
    for (ScaledView& view : scaledViews)
        view = ScaledView{};
    if (what == Change::Formats)
        return;

    // Control thread, while not running: the run nodes these name are being dropped or rebuilt.
    outputEntryBase.clear();
    outputSlot.clear();
    bufferSlots = 0;
    outputScaledView.clear();
    scaledViews.clear();
    blockSchedule.clear();
    initialPending.clear();
    for (VertexSet& candidates : initialFitsRule)
        candidates.clear();
}

} // namespace zentrova
