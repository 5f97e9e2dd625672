// The framing pieces on their own: the receive ring, masking and close codes, the frame record's
// validity check, and the size limit of the frame reader.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/circular_stream.h"
#include "network/model/ws_frame.h"
#include "network/model/ws_protocol.h"
#include "network/ws_frame_reader.h"
#include "ws_test_support.h"

namespace {

using zorva::test::serverFrame;

// Asks for exactly size() bytes, which empties the ring and avoids the zero result that a larger
// request gives.
std::string readAll(CircularStream& ring)
{
    std::string out(ring.size(), '\0');
    ring.read(out.data(), static_cast<int>(out.size()));
    return out;
}

TEST(CircularStream, WrapsAndGrowsKeepingTheOrder)
{
    CircularStream ring(8);
    ring.write("abcdef", 6);
    char out[16];
    // Moves the read position to 4, so that the next write has to run past the end of the buffer.
    ASSERT_EQ(ring.read(out, 4), 4);
    EXPECT_EQ(std::string(out, 4), "abcd");
    ring.write("ghijk", 5); // wraps: "ef" + "ghijk" = 7 bytes in an 8-byte ring
    EXPECT_EQ(ring.capacity(), 8);
    ring.write("lmnopqrstuvwxyz", 15); // grows while wrapped
    // 7 bytes held plus 15 new ones make 22, the least that fits. The order check below fails if
    // growing joins the two halves of the wrapped content the wrong way round.
    EXPECT_GE(ring.capacity(), 22);
    EXPECT_EQ(readAll(ring), "efghijklmnopqrstuvwxyz");
    EXPECT_EQ(ring.size(), 0);
}

TEST(CircularStream, ReadBeyondWhatIsThereTakesItAndReturnsZero)
{
    CircularStream ring(8);
    char out[8];
    EXPECT_EQ(ring.read(out, 3), 0);
    ring.write("xy", 2);
    // Asking for more than is stored gives 0, yet the two bytes are copied out and removed. A
    // caller has to compare size() first, since 0 does not mean that nothing was taken.
    EXPECT_EQ(ring.read(out, 3), 0);
    EXPECT_EQ(std::string(out, 2), "xy");
    EXPECT_EQ(ring.size(), 0);
    // Zero and negative counts leave the ring as it is.
    ring.write("", 0);
    ring.write("z", -1);
    EXPECT_EQ(ring.size(), 0);
}

TEST(CircularStream, ReadBackspacePutsBytesBackAcrossTheWrap)
{
    CircularStream ring(4);
    ring.write("abc", 3);
    char out[4];
    ring.read(out, 3);
    ring.write("def", 3); // wraps
    ASSERT_EQ(ring.read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "def");
    // Undoes the read by its full count, so the read position has to go back across the start of
    // the buffer. No write comes between the read and this step.
    ring.readBackspace(3);
    EXPECT_EQ(ring.size(), 3);
    EXPECT_EQ(readAll(ring), "def");
}

TEST(CircularStream, ReadLine)
{
    CircularStream ring(8);
    char line[32];
    ring.write("HTTP/1.1", 8);
    // Two results mean that no line was taken: 0 asks for more bytes, while -1 further down says
    // that the line does not fit the caller's buffer. Both leave the ring untouched.
    EXPECT_EQ(ring.readLine(line, sizeof line), 0) << "no line end yet";
    EXPECT_EQ(ring.size(), 8) << "nothing taken";
    ring.write(" 101\r\nUp", 8);
    // The result includes the line break: 8 + 4 + 2 = 14 bytes, which leaves "Up" in the ring.
    ASSERT_EQ(ring.readLine(line, sizeof line), 14);
    EXPECT_EQ(std::string(line, 14), "HTTP/1.1 101\r\n");
    EXPECT_EQ(ring.size(), 2);
    ring.write("grade: websocket-and-more\r\n", 27);
    EXPECT_EQ(ring.readLine(line, 10), -1) << "longer than the buffer";
    EXPECT_EQ(ring.size(), 29);
}

TEST(WSProtocol, MaskingIsItsOwnInverse)
{
    std::string text = "Hello, WebSocket masking over more than eight bytes.";
    std::string masked = text;
    // The key's bytes apply from the highest down and repeat every four: index 5 uses byte 5 % 4 =
    // 1, which is 0xfa, and index 11 uses byte 3, which is 0x3d.
    WSProtocol::mask(masked.data(), masked.size(), 0x37fa213d);
    EXPECT_EQ(static_cast<unsigned char>(masked[0]), 'H' ^ 0x37);
    EXPECT_EQ(static_cast<unsigned char>(masked[1]), 'e' ^ 0xfa);
    EXPECT_EQ(static_cast<unsigned char>(masked[5]), ',' ^ 0xfa);
    EXPECT_EQ(static_cast<unsigned char>(masked[11]), 'o' ^ 0x3d);
    WSProtocol::mask(masked.data(), masked.size(), 0x37fa213d);
    EXPECT_EQ(masked, text);
}

TEST(WSProtocol, CloseCodes)
{
    // Values sit at the edges of the accepted ranges: 2999 and 5000 fail next to 3000 and 4999,
    // 999 next to 1000, and 1012 next to 1011.
    for (int code : {1000, 1003, 1007, 1011, 3000, 4000, 4999}) {
        EXPECT_TRUE(WSProtocol::isCloseCodeValid(code)) << code;
    }
    for (int code : {0, 999, 1004, 1005, 1006, 1012, 2999, 5000}) {
        EXPECT_FALSE(WSProtocol::isCloseCodeValid(code)) << code;
    }
}

TEST(WSFrame, CheckValidity)
{
    const struct {
        bool fin, rsv1;
        int opcode;
        // The raw 7-bit field, not the real length: 126 announces a 16-bit length, which is fine
        // for a data frame but already too much for a control frame.
        uint8_t lengthField;
        const char* reason; // nullptr: valid
    } cases[] = {
        {true, false, 1, 5, nullptr},
        {false, false, 0, 126, nullptr},
        {true, false, 9, 125, nullptr},
        {true, true, 1, 5, "Rsv field is non-zero"},
        {true, false, 3, 5, "Used reserved opcode"},
        {true, false, 11, 5, "Used reserved opcode"},
        {true, false, 8, 126, "Control frame is larger than 125 bytes"},
        {false, false, 9, 1, "Control frames cannot be fragmented"},
    };
    for (const auto& c : cases) {
        WSFrame frame;
        frame.setHeader(c.fin, c.rsv1, false, false, c.opcode, c.lengthField);
        // A failed check changes the frame: it stores the close code and reason and resets the
        // opcode, so anything needed from the header has to be read beforehand.
        const bool valid = frame.checkValidity();
        EXPECT_EQ(valid, c.reason == nullptr) << c.opcode;
        EXPECT_EQ(frame.isValid(), valid);
        if (c.reason) {
            EXPECT_EQ(frame.closeCode(), CloseProtocolError);
            EXPECT_EQ(frame.closeReason(), c.reason);
            EXPECT_EQ(frame.opCode(), OpUnread) << "cleared";
        }
    }
}

class Collect : public WSFrameReaderListener {
public:
    bool onTextMessage(const char* text, uint64_t len) override
    {
        // Copies by length, since the text comes as pointer and size. Both callbacks answer true,
        // and the reader then goes on to further frames of the same arrival, which the cases fed
        // whole need.
        messages.emplace_back(text, len);
        return true;
    }
    bool onControlFrame(const WSFrame& frame) override
    {
        controls.push_back(frame.opCode());
        return true;
    }
    void onFrameFailure(const WSFrame& frame) override { failures.push_back(frame.closeCode()); }
    std::vector<std::string> messages;
    std::vector<int> controls;
    std::vector<int> failures;
};

// Messages up to the limit are delivered; a data frame or message over it is skipped and the next
// message is delivered; control frames keep the protocol's rules. Each case is fed whole, and
// again in small arrivals, which must never make the ring hold a skipped payload.
TEST(WSFrameReader, MessagesOverTheMaximumSizeAreSkippedUnbufferedAndReadingGoesOn)
{
    // Small enough for short fragments to decide: 600 + 400 bytes are delivered, 600 + 401 are
    // skipped.
    const uint64_t limit = 1000;
    const std::string next = serverFrame(1, "next");
    const std::string huge(100 * limit, 'h');
    // Skipping lasts until the final fragment, so "small" is dropped although it is within the
    // limit, while the ping in between is still handled. A complete new message inside a skipped
    // one is lost with it, and the one after that is delivered.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> delivered;
        std::vector<int> controls;
        std::vector<int> failures;
    } cases[] = {
        {"one frame at the limit", serverFrame(1, std::string(limit, 'a')) + next, {std::string(limit, 'a'), "next"}, {}, {}},
        {"one frame above", serverFrame(1, std::string(limit + 1, 'a')) + next, {"next"}, {}, {}},
        {"one frame far above", serverFrame(1, huge) + next, {"next"}, {}, {}},
        {"fragments adding up to the limit",
         serverFrame(1, std::string(600, 'a'), false) + serverFrame(0, std::string(400, 'b')) + next,
         {std::string(600, 'a') + std::string(400, 'b'), "next"},
         {},
         {}},
        {"fragments adding up to one more",
         serverFrame(1, std::string(600, 'a'), false) + serverFrame(0, std::string(401, 'b')) + next,
         {"next"},
         {},
         {}},
        {"the rest of a skipped message, a ping in between",
         serverFrame(1, huge, false) + serverFrame(9, "p") + serverFrame(0, "small", false) + serverFrame(0, huge) +
             next,
         {"next"},
         {OpPing},
         {}},
        {"binary above the limit", serverFrame(2, huge) + next, {"next"}, {}, {}},
        {"a new message inside a skipped one", serverFrame(1, huge, false) + serverFrame(1, "lost") + next, {"next"}, {}, {}},
        {"control frame of 126 bytes", serverFrame(9, std::string(126, 'p')) + next, {}, {}, {CloseProtocolError}},
        {"fragmented control frame", serverFrame(9, "p", false) + next, {}, {}, {CloseProtocolError}},
    };
    for (const auto& c : cases) {
        for (const size_t arrival : {c.bytes.size(), size_t(97)}) {
            SCOPED_TRACE(std::string(c.name) + ", arrivals of " + std::to_string(arrival));
            CircularStream ring(64);
            WSFrameReader reader(limit);
            Collect collect;
            int largestRing = 0;
            // Stops at the first failure, so no bytes are fed to the reader after a protocol
            // error.
            for (size_t at = 0; at < c.bytes.size() && collect.failures.empty(); at += arrival) {
                const size_t n = std::min(arrival, c.bytes.size() - at);
                ring.write(c.bytes.data() + at, static_cast<int>(n));
                reader.readProcess(ring, collect);
                largestRing = std::max(largestRing, ring.capacity());
            }
            EXPECT_EQ(collect.messages, c.delivered);
            EXPECT_EQ(collect.controls, c.controls);
            EXPECT_EQ(collect.failures, c.failures);
            // Fed whole, the ring must hold all the bytes, so its capacity tells something only
            // with small arrivals. A skipped payload of 100000 bytes kept in the ring would go far
            // beyond 4096.
            if (arrival < c.bytes.size()) {
                // One frame within the limit at most, with its header and an arrival.
                EXPECT_LE(largestRing, 4096);
            }
        }
    }
}

TEST(WSFrameReader, IncompleteFrameConsumesNothing)
{
    const std::string frame = serverFrame(1, std::string(300, 'p'));
    // A 300-byte payload has a 4-byte header: 1 to 3 cut inside the header, 4 right behind it, and
    // 299 leaves 5 of the 304 bytes missing.
    for (size_t cut : {1, 2, 3, 4, 299}) {
        CircularStream ring(16);
        WSFrameReader reader;
        Collect collect;
        ring.write(frame.data(), static_cast<int>(cut));
        reader.readProcess(ring, collect);
        EXPECT_TRUE(collect.messages.empty()) << cut;
        // The whole part must still be in the ring, because the second call starts again from the
        // first header byte.
        EXPECT_EQ(ring.size(), static_cast<int>(cut));
        ring.write(frame.data() + cut, static_cast<int>(frame.size() - cut));
        reader.readProcess(ring, collect);
        EXPECT_EQ(collect.messages, std::vector<std::string>{std::string(300, 'p')}) << cut;
        EXPECT_EQ(ring.size(), 0);
    }
}

} // namespace
