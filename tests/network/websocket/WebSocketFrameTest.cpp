/*
 * Checks the WebSocket frame codec both ways: known bytes are decoded, and built frames are
 * compared with expected bytes or decoded again. Most decoding runs through Reader, which asks the
 * frame how many bytes its next step needs, fills a stream buffer that far and runs the step,
 * until the frame is Done or Failed; decodeOne wraps it for a wire of one frame. Tests of
 * refusals, short input and single steps call the parse methods themselves, in the order the frame
 * dictates: header, then length and mask if announced, then payload.
 */
#include <zentrova/network/websocket/WebSocketFrame.h>

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <vector>

namespace zentrova::websocket {
namespace {

using Bytes = std::vector<uint8_t>;
using Step = WebSocketFrame::Step;

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Since 7 is odd, the bytes run through all 256 values before repeating: 3, 10, 17 and so on, with
// b[256] back at 3. Lost or shifted bytes thus show in a comparison, unless the shift is a
// multiple of 256.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

// Only committed bytes count in buffer.size() and can be read by the parse methods; prepare merely
// makes room for them.
void append(asio::streambuf& buffer, const uint8_t* data, std::size_t n) {
    auto space = buffer.prepare(n);
    std::memcpy(space.data(), data, n);
    buffer.commit(n);
}

// Drives the decoding steps as a connection's reader does: before each step it reads only the
// shortfall, here at most `chunk` bytes per read, so bytes of later steps are often already buffered.
struct Reader {
    std::vector<WebSocketFrame> frames; // finished or failed, in order
    bool stalled = false;               // input ran out inside a frame

    // Decodes the whole wire at construction. It ends when the wire runs out between frames, when
    // it runs out inside one (stalled), or at a failed frame, which is kept as the last entry. The
    // chunk must be at least 1, or the filling loop would never advance.
    Reader(const Bytes& wire, std::size_t chunk, uint64_t limit = WebSocketFrame::kDefaultMaxPayloadSize) {
        asio::streambuf buffer;
        std::size_t pos = 0;
        WebSocketFrame frame;
        frame.maxPayloadSize = limit;
        for (;;) {
            const std::size_t need = frame.bytesNeeded();
            // For kHel in chunks of 4, the header step needs 2 bytes and gets 4; the payload step
            // then needs 3, finds 2 left over and reads the last one.
            while (buffer.size() < need && pos < wire.size()) {
                const std::size_t n = std::min(chunk, wire.size() - pos);
                append(buffer, wire.data() + pos, n);
                pos += n;
            }
            // Must come before the shortfall check: a fresh frame already asks for its 2 header
            // bytes, so a wire that ended cleanly would otherwise count as stalled.
            if (frame.nextStep == Step::Header && buffer.size() == 0 && pos == wire.size())
                return;
            if (buffer.size() < need) {
                stalled = true;
                return;
            }
            bool ok = false;
            switch (frame.nextStep) {
            case Step::Header:
                ok = frame.parseHeader(buffer);
                break;
            case Step::LengthAndMask:
                ok = frame.parsePayloadLengthAndMask(buffer);
                break;
            case Step::Payload:
                ok = frame.parsePayload(buffer);
                break;
            // Done and Failed do not reach the switch, because a finished frame is replaced below
            // and a failed one ends the decoding.
            default:
                break;
            }
            // A header or length step that refuses a frame still returns true, as it had the bytes
            // it needed; the refusal shows in nextStep and error.
            EXPECT_TRUE(ok);
            if (frame.nextStep == Step::Done || frame.nextStep == Step::Failed) {
                // Read before the push_back, which moves the frame's contents away.
                const bool failed = frame.nextStep == Step::Failed;
                frames.push_back(std::move(frame));
                // The refused payload is still unread, so the bytes that follow cannot be taken
                // for a header.
                if (failed)
                    return;
                // The moved-from frame is replaced by a new one that starts at the header again;
                // the limit belongs to each frame object and has to be set anew.
                frame = WebSocketFrame();
                frame.maxPayloadSize = limit;
            }
        }
    }
};

// The chunk exceeds the wire, so a single read buffers everything. If no frame came out, the
// expectation records it and an empty frame is returned, since front() on an empty vector is
// undefined.
WebSocketFrame decodeOne(const Bytes& wire, uint64_t limit = WebSocketFrame::kDefaultMaxPayloadSize) {
    Reader reader(wire, wire.size() + 1, limit);
    EXPECT_FALSE(reader.stalled);
    EXPECT_EQ(reader.frames.size(), 1u);
    return reader.frames.empty() ? WebSocketFrame() : reader.frames.front();
}

Bytes concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The example frames of the protocol's own definition, byte for byte.
const Bytes kHelloUnmasked = {0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f};
// 0x85 is the mask bit 0x80 plus length 5, and the next four bytes are the key. 'H' is sent as
// 0x48 ^ 0x37 = 0x7f; the fifth letter wraps round to the first key byte, 0x6f ^ 0x37 = 0x58.
const Bytes kHelloMasked = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
// The first byte 0x01 is text with the final bit clear; kLo completes the message with 0x80, the
// final bit and opcode 0 for a continuation.
const Bytes kHel = {0x01, 0x03, 0x48, 0x65, 0x6c};
const Bytes kLo = {0x80, 0x02, 0x6c, 0x6f};
const Bytes kPingHello = {0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f};
const Bytes kPongHelloMasked = {0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};

TEST(WebSocketFrame, DecodesTheProtocolsExampleFrames) {
    struct Case {
        const char* name;
        Bytes wire;
        bool fin;
        uint8_t opcode;
        bool masked;
        std::string payload;
    };
    const Case cases[] = {
        {"unmasked text", kHelloUnmasked, true, 0x1, false, "Hello"},
        {"masked text", kHelloMasked, true, 0x1, true, "Hello"},
        {"first fragment", kHel, false, 0x1, false, "Hel"},
        {"last fragment", kLo, true, 0x0, false, "lo"},
        {"ping", kPingHello, true, 0x9, false, "Hello"},
        {"masked pong", kPongHelloMasked, true, 0xA, true, "Hello"},
    };
    for (const auto& c : cases) {
        const WebSocketFrame f = decodeOne(c.wire);
        EXPECT_TRUE(f.frameComplete) << c.name;
        EXPECT_EQ(f.fin, c.fin) << c.name;
        EXPECT_EQ(f.opcode, c.opcode) << c.name;
        EXPECT_EQ(f.masked, c.masked) << c.name;
        EXPECT_EQ(f.payload, bytesOf(c.payload)) << c.name;
    }
    // The payload comes out unmasked, yet the key stays readable in the frame.
    EXPECT_EQ(decodeOne(kHelloMasked).maskingKey, (std::array<uint8_t, 4>{0x37, 0xfa, 0x21, 0x3d}));
}

// Only unmasked frames can be compared byte for byte, because a masked one gets a new key each
// time it is built.
TEST(WebSocketFrame, BuildsTheProtocolsUnmaskedExampleFrames) {
    EXPECT_EQ(WebSocketFrame::build(bytesOf("Hello"), true, 0x1, false), kHelloUnmasked);
    EXPECT_EQ(WebSocketFrame::build(bytesOf("Hel"), false, 0x1, false), kHel);
    EXPECT_EQ(WebSocketFrame::build(bytesOf("lo"), true, 0x0, false), kLo);
    EXPECT_EQ(WebSocketFrame::build(bytesOf("Hello"), true, 0x9, false), kPingHello);

    // 256 is 0x0100, so the two bytes after the code 0x7E also show that the high byte goes first.
    const Bytes b256 = WebSocketFrame::build(counting(256), true, 0x2, false);
    ASSERT_EQ(b256.size(), 4u + 256u);
    EXPECT_EQ(Bytes(b256.begin(), b256.begin() + 4), (Bytes{0x82, 0x7E, 0x01, 0x00}));

    // One more than 16 bits can hold: the code becomes 0x7F and the length takes eight bytes,
    // which makes a header of 10.
    const Bytes b64k = WebSocketFrame::build(counting(65536), true, 0x2, false);
    ASSERT_EQ(b64k.size(), 10u + 65536u);
    EXPECT_EQ(Bytes(b64k.begin(), b64k.begin() + 10),
              (Bytes{0x82, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Bytes(b64k.begin() + 10, b64k.end()), counting(65536));
}

// The ping sits between two fragments of one message and comes out as a frame of its own, as the
// decoder does not join fragments. Chunks run from 1 byte to all 27, so reads end at every
// possible place in a header, key or payload.
TEST(WebSocketFrame, ExampleMessagesDecodeTheSameWhateverSizeEachReadHas) {
    const Bytes wire = concat({kHel, kPingHello, kLo, kHelloMasked});
    for (std::size_t chunk = 1; chunk <= wire.size(); ++chunk) {
        Reader reader(wire, chunk);
        EXPECT_FALSE(reader.stalled) << "chunk " << chunk;
        ASSERT_EQ(reader.frames.size(), 4u) << "chunk " << chunk;
        EXPECT_EQ(reader.frames[0].payload, bytesOf("Hel"));
        EXPECT_EQ(reader.frames[1].opcode, 0x9);
        EXPECT_EQ(reader.frames[2].payload, bytesOf("lo"));
        EXPECT_EQ(reader.frames[3].payload, bytesOf("Hello"));
    }
}

// The sizes lie on both sides of each border: up to 125 the second byte holds the length itself,
// 126 to 65535 take code 126 and two more bytes, and 65536 takes code 127 and eight more. A key
// adds 4, so 126 masked bytes make 4 + 4 + 126 = 134 on the wire.
TEST(WebSocketFrame, HeaderSizeAndLengthCodeFollowThePayloadSize) {
    struct Case {
        std::size_t size;
        std::size_t header;
        uint8_t code;
    };
    const Case cases[] = {{0, 2, 0}, {1, 2, 1}, {125, 2, 125}, {126, 4, 126}, {65535, 4, 126}, {65536, 10, 127}};
    for (const auto& c : cases) {
        for (bool mask : {false, true}) {
            const Bytes payload = counting(c.size);
            const Bytes wire = WebSocketFrame::build(payload, true, 0x2, mask);
            const std::size_t header = c.header + (mask ? 4 : 0);
            ASSERT_EQ(wire.size(), header + c.size) << c.size << " mask " << mask;
            EXPECT_EQ(wire[1] & 0x7F, c.code) << c.size;
            EXPECT_EQ((wire[1] & 0x80) != 0, mask) << c.size;
            // Masked bytes depend on a random key, so they are checked only by decoding them
            // below.
            if (!mask) {
                EXPECT_TRUE(std::equal(payload.begin(), payload.end(), wire.begin() + header));
            }

            const WebSocketFrame f = decodeOne(wire);
            EXPECT_EQ(f.payloadLength, c.size);
            // Counts just the length bytes after the first two header bytes: 0, 2 or 8, without
            // the key.
            EXPECT_EQ(f.extendedPayloadLengthBytes, c.header - 2);
            EXPECT_EQ(f.payload, payload) << c.size << " mask " << mask;
        }
    }
}

TEST(WebSocketFrame, StepsSkipWhatTheFrameDoesNotCarry) {
    struct Case {
        const char* name;
        Bytes header;
        Step afterHeader;
        std::size_t needed;
    };
    // The length and the key are read in one step, so their sizes add up: 0xFF is the mask bit
    // plus code 127, hence 8 + 4 = 12 bytes. Without a mask and with a short length that step is
    // skipped.
    const Case cases[] = {
        {"unmasked empty", {0x81, 0x00}, Step::Done, 0},
        {"masked empty", {0x81, 0x80}, Step::LengthAndMask, 4},
        {"unmasked short", {0x81, 0x05}, Step::Payload, 5},
        {"masked short", {0x81, 0x85}, Step::LengthAndMask, 4},
        {"16-bit length", {0x82, 0x7E}, Step::LengthAndMask, 2},
        {"64-bit length masked", {0x82, 0xFF}, Step::LengthAndMask, 12},
    };
    for (const auto& c : cases) {
        asio::streambuf buffer;
        append(buffer, c.header.data(), c.header.size());
        WebSocketFrame f;
        EXPECT_EQ(f.bytesNeeded(), 2u);
        ASSERT_TRUE(f.parseHeader(buffer));
        EXPECT_EQ(f.nextStep, c.afterHeader) << c.name;
        EXPECT_EQ(f.bytesNeeded(), c.needed) << c.name;
        EXPECT_EQ(f.frameComplete, c.afterHeader == Step::Done) << c.name;
    }

    // The key has to be consumed even though there is nothing to unmask; left in the buffer, 1 and
    // 2 would be read as the next frame's header.
    const WebSocketFrame maskedEmpty = decodeOne({0x81, 0x80, 1, 2, 3, 4});
    EXPECT_TRUE(maskedEmpty.frameComplete);
    EXPECT_TRUE(maskedEmpty.payload.empty());
}

// 0xFFFF would turn negative if it were read as a signed 16-bit number.
TEST(WebSocketFrame, ExtendedLengthsAreUnsignedBigEndian) {
    Bytes wire = {0x82, 0x7E, 0xFF, 0xFF};
    const Bytes payload = counting(65535);
    wire.insert(wire.end(), payload.begin(), payload.end());
    EXPECT_EQ(decodeOne(wire).payloadLength, 65535u);

    // Only the length is decoded here, as the announced payload is over 4 GiB. The limit is raised
    // first, or the length step would refuse the frame.
    asio::streambuf buffer;
    const Bytes big = {0x82, 0x7F, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    append(buffer, big.data(), big.size());
    WebSocketFrame f;
    f.maxPayloadSize = UINT64_MAX >> 1;
    ASSERT_TRUE(f.parseHeader(buffer));
    ASSERT_TRUE(f.parsePayloadLengthAndMask(buffer));
    EXPECT_EQ(f.payloadLength, 0x0102030405ull);
}

// 0xF1 is the final bit 0x80, the three reserved bits 0x70 and opcode 1. Building keeps only the
// low four bits of the opcode in the same way: 0xF9 gives 0x80 | 0x09 = 0x89.
TEST(WebSocketFrame, ReservedBitsAreDropped) {
    const WebSocketFrame f = decodeOne({0xF1, 0x02, 'h', 'i'});
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.opcode, 0x1);
    EXPECT_EQ(f.payload, bytesOf("hi"));
    EXPECT_EQ(WebSocketFrame::build({}, true, 0xF9, false), (Bytes{0x89, 0x00}));
}

TEST(WebSocketFrame, RefusesOversizedFramesBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes header;
        uint64_t limit;
        FrameError error;
    };
    const uint64_t mib = 1 << 20;
    // The top bit of a 64-bit length is a protocol error whatever the limit, and takes precedence
    // over the size. The length near 2^63 equals its limit and is accepted, which costs nothing
    // because the payload step is not run for it.
    const Case cases[] = {
        {"64-bit over the limit", {0x82, 0x7F, 0, 0, 0, 0, 0, 0x10, 0, 1}, mib, FrameError::MessageTooBig},
        {"64-bit near 2^63", {0x82, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
         UINT64_MAX >> 1, FrameError::None},
        {"64-bit top bit", {0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}, UINT64_MAX, FrameError::ProtocolError},
        {"64-bit top bit under default", {0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         WebSocketFrame::kDefaultMaxPayloadSize, FrameError::ProtocolError},
        {"16-bit over the limit", {0x82, 0x7E, 0x01, 0x00}, 255, FrameError::MessageTooBig},
        {"7-bit over the limit", {0x82, 0x8A}, 9, FrameError::MessageTooBig},
        {"default limit plus one", {0x82, 0x7F, 0, 0, 0, 0, 0x06, 0x40, 0, 1},
         WebSocketFrame::kDefaultMaxPayloadSize, FrameError::MessageTooBig},
    };
    for (const auto& c : cases) {
        asio::streambuf buffer;
        append(buffer, c.header.data(), c.header.size());
        WebSocketFrame f;
        f.maxPayloadSize = c.limit;
        ASSERT_TRUE(f.parseHeader(buffer)) << c.name;
        // The 7-bit case has already failed in the header step: its wire ends there, although 0x8A
        // announces a key.
        if (f.nextStep == Step::LengthAndMask) {
            ASSERT_TRUE(f.parsePayloadLengthAndMask(buffer)) << c.name;
        }
        EXPECT_EQ(f.error, c.error) << c.name;
        if (c.error == FrameError::None) {
            EXPECT_EQ(f.nextStep, Step::Payload) << c.name;
            continue;
        }
        EXPECT_EQ(f.nextStep, Step::Failed) << c.name;
        EXPECT_FALSE(f.frameComplete) << c.name;
        EXPECT_EQ(f.bytesNeeded(), 0u) << c.name;
        EXPECT_FALSE(f.parsePayload(buffer)) << c.name;
        // Checks capacity rather than size, since storage reserved for the claimed length would
        // leave the size at 0.
        EXPECT_EQ(f.payload.capacity(), 0u) << c.name;
    }
    EXPECT_STREQ(frameErrorText(FrameError::MessageTooBig), "Message too big");
    EXPECT_EQ(frameErrorCloseCode(FrameError::MessageTooBig), 1009);
    EXPECT_STREQ(frameErrorText(FrameError::ProtocolError), "Protocol error");
    EXPECT_EQ(frameErrorCloseCode(FrameError::ProtocolError), 1002);
}

// The limit is inclusive and counts the payload alone: this wire has 4 + 4 + 300 = 308 bytes.
TEST(WebSocketFrame, AcceptsAPayloadOfExactlyTheLimit) {
    const WebSocketFrame f = decodeOne(WebSocketFrame::build(counting(300), true, 0x2, true), 300);
    EXPECT_EQ(f.error, FrameError::None);
    EXPECT_EQ(f.payload, counting(300));
}

// As nothing is consumed, a caller can read more and repeat the same step. The header fails on one
// byte, succeeds once two are there, and leaves one byte of the six that the length and key need.
TEST(WebSocketFrame, AStepGivenTooFewBytesConsumesNothing) {
    asio::streambuf buffer;
    const Bytes partial = {0x82, 0xFE, 0x01};
    append(buffer, partial.data(), 1);
    WebSocketFrame f;
    EXPECT_FALSE(f.parseHeader(buffer));
    EXPECT_EQ(buffer.size(), 1u);
    append(buffer, partial.data() + 1, 2);
    ASSERT_TRUE(f.parseHeader(buffer));
    EXPECT_FALSE(f.parsePayloadLengthAndMask(buffer)); // needs 2 + 4
    EXPECT_EQ(buffer.size(), 1u);
    EXPECT_EQ(f.nextStep, Step::LengthAndMask);
}

TEST(WebSocketFrame, MessagesAreCutIntoFramesOfAtMostTheMaximum) {
    struct Case {
        std::size_t size;
        std::size_t max;
        std::vector<std::size_t> sizes;
    };
    // A maximum of 0 means no cutting. An empty message still gives one empty frame, and an exact
    // fit such as 100 in 100 is not followed by an empty one.
    const Case cases[] = {
        {250, 100, {100, 100, 50}}, {100, 100, {100}}, {0, 100, {0}}, {0, 0, {0}},
        {1000, 0, {1000}},          {3, 1, {1, 1, 1}}, {101, 100, {100, 1}},
    };
    for (const auto& c : cases) {
        for (bool mask : {false, true}) {
            const Bytes payload = counting(c.size);
            const auto wires = WebSocketFrame::buildMessageFrames(payload, 0x2, mask, c.max);
            ASSERT_EQ(wires.size(), c.sizes.size()) << c.size << "/" << c.max;
            Bytes joined;
            for (std::size_t i = 0; i < wires.size(); ++i) {
                const WebSocketFrame f = decodeOne(wires[i]);
                EXPECT_EQ(f.payload.size(), c.sizes[i]);
                // Only the last frame is final and only the first names the opcode; the later ones
                // are continuations. A message in one frame is both first and last.
                EXPECT_EQ(f.fin, i + 1 == wires.size());
                EXPECT_EQ(f.opcode, i == 0 ? 0x2 : 0x0);
                EXPECT_EQ(f.masked, mask);
                joined.insert(joined.end(), f.payload.begin(), f.payload.end());
            }
            EXPECT_EQ(joined, payload);
        }
    }
}

// A control frame holds at most 125 bytes: longer payloads would make peers drop the connection.
TEST(WebSocketFrame, ControlFramesCarryAtMost125BytesAndAreNeverCut) {
    // 202 bytes in all. A cut at 125 would leave 123 reason bytes, half a character at the end, so
    // the close sent is 2 + 122 = 124 bytes.
    Bytes closing{0x03, 0xE8}; // 1000 and a reason of two-byte characters
    for (int i = 0; i < 100; ++i)
        closing.insert(closing.end(), {0xC3, 0xA9});
    Bytes exact{0x03, 0xE8};
    exact.resize(125, 'r');
    struct Case {
        const char* name;
        uint8_t opcode;
        Bytes payload;
        Bytes sent;
    };
    const Case cases[] = {
        {"a long ping", 0x9, counting(200), counting(125)},
        {"a pong repeats its ping as it came", 0xA, counting(126), counting(126)},
        {"a ping of 125 bytes", 0x9, counting(125), counting(125)},
        {"a close reason cut between characters", 0x8, closing, Bytes(closing.begin(), closing.begin() + 124)},
        {"a close of 125 bytes", 0x8, exact, exact},
        {"a close of one byte, which is no status code", 0x8, {0x03}, {}},
        {"an empty close", 0x8, {}, {}},
        {"data is not touched", 0x2, counting(200), counting(200)},
    };
    for (const Case& c : cases) {
        for (bool mask : {false, true}) {
            // The maximum of 10 cuts the 200 data bytes into 20 frames, but must not cut any
            // control frame, opcodes 0x8 and up.
            const auto wires = WebSocketFrame::buildMessageFrames(c.payload, c.opcode, mask, 10);
            ASSERT_EQ(wires.size(), c.opcode >= 0x8 ? 1u : 20u) << c.name;
            const WebSocketFrame f = decodeOne(wires.front());
            // For the data case this is merely the first of 20 frames, not final and 10 bytes
            // long, so the final bit and the payload are compared for control frames only.
            EXPECT_TRUE(c.opcode < 0x8 || f.fin) << c.name;
            if (c.opcode >= 0x8)
                EXPECT_EQ(f.payload, c.sent) << c.name;
            // The encoder itself sends what it is given (a peer's frame, encoded again, is itself).
            EXPECT_EQ(decodeOne(WebSocketFrame::build(c.payload, true, c.opcode, mask)).payload, c.payload) << c.name;
        }
    }
}

TEST(WebSocketFrame, EveryMaskedFrameGetsItsOwnKey) {
    // Enough frames to run through several batches of keys drawn from the random source.
    std::set<std::array<uint8_t, 4>> keys;
    for (int i = 0; i < 300; ++i) {
        const Bytes wire = WebSocketFrame::build(bytesOf("same"), true, 0x1, true);
        // With a payload as short as this one there are no extended length bytes, so the key
        // directly follows the two header bytes.
        keys.insert({wire[2], wire[3], wire[4], wire[5]});
        EXPECT_EQ(decodeOne(wire).payload, bytesOf("same"));
    }
    EXPECT_GE(keys.size(), 299u); // a repeat among 300 random 32-bit keys is a one-in-100,000 event
}

// Lengths 0 to 39 cover whole words with every possible remainder, and the offsets start the
// source at odd addresses too. The key starts over with the first byte masked, not with the
// source's offset: for n = 5 and offset 1, out[4] is src[5] ^ key[0], 0x26 ^ 0x12 = 0x34.
TEST(WebSocketFrame, WordWiseMaskingEqualsTheByteRule) {
    const std::array<uint8_t, 4> key = {0x12, 0x34, 0x56, 0x78};
    for (std::size_t n = 0; n < 40; ++n) {
        for (std::size_t offset = 0; offset < 3; ++offset) {
            const Bytes src = counting(n + offset);
            Bytes out(n);
            applyWebSocketMask(out.data(), src.data() + offset, n, key);
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(out[i], src[i + offset] ^ key[i % 4]) << n << " " << offset << " " << i;
        }
    }
}

TEST(WebSocketFrame, PrintsOneLineForTraceLogs) {
    const WebSocketFrame f = decodeOne(kHelloUnmasked);
    EXPECT_EQ(f.toString(), "WebSocketFrame{fin=1, opcode=0x1, masked=0, payload length=5, extended payload length "
                            "bytes=0, payload size=5, frame complete=1}");
    // The opcode is printed in hexadecimal, and the 10 written afterwards shows that the caller's
    // stream is not left in that mode, where it would print as "a".
    std::ostringstream stream;
    stream << decodeOne({0x8a, 0x00}) << ' ' << 10;
    EXPECT_EQ(stream.str(), "WebSocketFrame{fin=1, opcode=0xa, masked=0, payload length=0, extended payload length "
                            "bytes=0, payload size=0, frame complete=1} 10");
}

TEST(WebSocketFrame, NamesOpcodes) {
    const std::pair<uint8_t, const char*> names[] = {{0, "Continuation"}, {1, "Text"}, {2, "Binary"},
                                                     {8, "Close"},        {9, "Ping"}, {10, "Pong"},
                                                     {3, "Unknown"},      {15, "Unknown"}};
    for (const auto& [code, name] : names)
        EXPECT_STREQ(opcodeToString(code), name);
}

} // namespace
} // namespace zentrova::websocket
