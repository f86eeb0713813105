// Bytes from a peer fed through the frame decoder as a connection's reader feeds them, once all at once
// and once a byte per read: both must give the same frames, and every decoded frame, encoded again and
// decoded, must give itself back.
#include <zentrova/network/websocket/WebSocketFrame.h>

#include "FuzzCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

using zentrova::websocket::FrameError;
using zentrova::websocket::WebSocketFrame;
using Step = WebSocketFrame::Step;

namespace {

// The largest payload a frame may declare here, 1048576 bytes. It also caps what a single step may
// ask for, so no step can demand more than this before it runs.
constexpr uint64_t kLimit = 1 << 20;

struct Outcome {
    std::vector<WebSocketFrame> frames; // the last one may have failed
    bool stalled = false;
};

// Done and Failed have no step to run and answer false, so driving a finished frame any further
// trips the check in decode.
bool runStep(WebSocketFrame& frame, asio::streambuf& buffer) {
    switch (frame.nextStep) {
    case Step::Header:
        return frame.parseHeader(buffer);
    case Step::LengthAndMask:
        return frame.parsePayloadLengthAndMask(buffer);
    case Step::Payload:
        return frame.parsePayload(buffer);
    default:
        return false;
    }
}

// chunk is the most bytes one read adds. It must be above zero unless size is zero too, or the
// filling loop would never advance; empty input returns before any read.
Outcome decode(const uint8_t* data, size_t size, size_t chunk) {
    Outcome out;
    asio::streambuf buffer;
    size_t pos = 0;
    WebSocketFrame frame;
    frame.maxPayloadSize = kLimit;
    for (;;) {
        const size_t need = frame.bytesNeeded();
        // Each step consumes exactly what it asked for, so a need of zero would loop without
        // progress. A frame with an empty payload therefore has to reach Done without a payload
        // step.
        FUZZ_CHECK(need > 0 && need <= kLimit);
        // Read only while short: with large reads, later steps find their bytes already buffered.
        while (buffer.size() < need && pos < size) {
            const size_t n = std::min(chunk, size - pos);
            auto space = buffer.prepare(n);
            std::memcpy(space.data(), data + pos, n);
            buffer.commit(n);
            pos += n;
        }
        // Input that ends between two frames is a clean end. A single leftover byte too short for
        // a header falls through to the stall below.
        if (frame.nextStep == Step::Header && buffer.size() == 0 && pos == size)
            return out;
        if (buffer.size() < need) {
            out.stalled = true;
            return out;
        }
        const size_t before = buffer.size();
        FUZZ_CHECK(runStep(frame, buffer));
        FUZZ_CHECK(before - buffer.size() == need);
        // A failed frame is kept as the last one and the bytes after it are left undecoded.
        // Capacity is tested, not size, so a refused frame may not even hold on to memory.
        if (frame.nextStep == Step::Failed) {
            FUZZ_CHECK(frame.error != FrameError::None);
            FUZZ_CHECK(frame.payload.capacity() == 0);
            FUZZ_CHECK(frame.bytesNeeded() == 0);
            FUZZ_CHECK(!frame.frameComplete);
            out.frames.push_back(std::move(frame));
            return out;
        }
        if (frame.nextStep == Step::Done) {
            FUZZ_CHECK(frame.frameComplete && frame.error == FrameError::None);
            FUZZ_CHECK(frame.payload.size() == frame.payloadLength && frame.payloadLength <= kLimit);
            out.frames.push_back(std::move(frame));
            frame = WebSocketFrame();
            // The limit belongs to the frame object, so each fresh frame needs it set again.
            frame.maxPayloadSize = kLimit;
        }
    }
}

// The masking key is left out: build takes only the masked flag, so a rebuilt frame may carry
// another key. The two readings of the same bytes compare it separately.
bool sameFrame(const WebSocketFrame& a, const WebSocketFrame& b) {
    return a.fin == b.fin && a.opcode == b.opcode && a.masked == b.masked && a.payloadLength == b.payloadLength &&
           a.payload == b.payload && a.error == b.error && a.nextStep == b.nextStep;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Outcome whole = decode(data, size, size);
    const Outcome bytewise = decode(data, size, 1);
    FUZZ_CHECK(whole.stalled == bytewise.stalled);
    FUZZ_CHECK(whole.frames.size() == bytewise.frames.size());
    for (size_t i = 0; i < whole.frames.size(); ++i) {
        FUZZ_CHECK(sameFrame(whole.frames[i], bytewise.frames[i]));
        FUZZ_CHECK(whole.frames[i].maskingKey == bytewise.frames[i].maskingKey);
    }

    for (const WebSocketFrame& frame : whole.frames) {
        if (frame.nextStep != Step::Done)
            continue;
        const std::vector<uint8_t> wire = WebSocketFrame::build(frame.payload, frame.fin, frame.opcode, frame.masked);
        const Outcome again = decode(wire.data(), wire.size(), wire.size());
        // One frame and no stall also proves that build wrote no stray bytes after it.
        FUZZ_CHECK(!again.stalled && again.frames.size() == 1);
        FUZZ_CHECK(sameFrame(again.frames[0], frame));
    }
    return 0;
}
