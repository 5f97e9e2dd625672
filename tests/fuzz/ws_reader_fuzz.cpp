// Fuzzes the frame reader with message assembly: the input is server bytes after the upgrade,
// handed over in arrivals whose sizes the first input byte chooses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_logging.h"

#include "network/circular_stream.h"
#include "network/ws_frame_reader.h"

namespace {

class Listener : public WSFrameReaderListener {
public:
    bool onTextMessage(const char* text, uint64_t len) override
    {
        // Touch every byte so that a bad pointer or length shows.
        for (uint64_t i = 0; i < len; ++i) {
            sum += static_cast<unsigned char>(text[i]);
        }
        return true;
    }
    bool onControlFrame(const WSFrame& frame) override
    {
        if (frame.opCode() == OpClose) {
            closed = true;
            return false;
        }
        sum += frame.payload().size;
        return true;
    }
    void onFrameFailure(const WSFrame& frame) override
    {
        if (frame.closeCode() != CloseProtocolError && frame.closeCode() != CloseMessageTooBig) {
            std::abort();
        }
        closed = true;
    }
    uint64_t sum{0};
    bool closed{false};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    CircularStream ring(16);
    // A small limit so that the size checks are reached with small inputs.
    WSFrameReader reader(1024);
    Listener listener;
    for (size_t offset = 0; offset < size && !listener.closed; offset += chunk) {
        size_t n = size - offset < chunk ? size - offset : chunk;
        ring.write(reinterpret_cast<const char*>(data + offset), static_cast<int>(n));
        reader.readProcess(ring, listener);
        if (ring.size() > static_cast<int>(1024 + 14 + chunk + 64 * 1024)) {
            std::abort(); // the ring must stay bounded by one frame
        }
    }
    return 0;
}
