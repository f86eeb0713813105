#pragma once

#include <zentrova/core/AudioBuffer.h>

namespace zentrova {

// A block's samples handed on without being written: every sample of `source` times `scale`, the
// product rounded to float as a separate multiply rounds it. A node whose output is such a view
// skips its own pass over the samples; a reader that understands it folds the factor into its own
// pass and gets the very samples the written buffer would have held.
//
// Owned by a running graph (one per output it allows to be handed on this way); written by the
// producing node and read by its readers, all on the thread that runs the block.
struct ScaledView {
    // Null when this block's samples are in the bus's own buffer instead.
    const AudioBuffer<float>* source = nullptr;
    float scale = 1.0f;
};

} // namespace zentrova
