// Throughput of the WebSocket frame reader with message assembly on 64 KiB text frames held in
// memory: the bytes go into the receive ring in 16 KiB arrivals (the TLS socket's largest) and
// every complete message is handed up, as on a live connection. Goal: at least 1 GB/s.
// The last line is one JSON object: ws_frame_reader_gb_per_s, messages, megabytes.
//
//   ws_frame_reader_bench [megabytes]   (default 2048)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "network/circular_stream.h"
#include "network/ws_frame_reader.h"

namespace {

class CountingListener : public WSFrameReaderListener {
public:
    bool onTextMessage(const char* text, uint64_t len) override
    {
        ++messages;
        bytes += len;
        checksum += static_cast<unsigned char>(text[len / 2]);
        return true;
    }
    bool onControlFrame(const WSFrame&) override { return true; }
    void onFrameFailure(const WSFrame&) override { std::abort(); }
    uint64_t messages{0};
    uint64_t bytes{0};
    uint64_t checksum{0};
};

std::string textFrame(size_t payloadSize)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>((payloadSize >> 8) & 0xff));
    frame.push_back(static_cast<char>(payloadSize & 0xff));
    for (size_t i = 0; i < payloadSize; ++i) {
        frame.push_back(static_cast<char>('a' + i % 26));
    }
    return frame;
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
    const size_t payloadSize = 65535; // the largest payload of a 16-bit length: a 64 KiB frame
    const std::string frame = textFrame(payloadSize);
    // A block of whole frames, handed to the reader in 16 KiB arrivals.
    std::string block;
    for (int i = 0; i < 16; ++i) {
        block += frame;
    }
    const size_t arrival = 16384;
    const uint64_t rounds = megabytes * 1024 * 1024 / block.size() + 1;

    CircularStream ring(8192);
    WSFrameReader reader;
    CountingListener listener;
    auto start = std::chrono::steady_clock::now();
    for (uint64_t r = 0; r < rounds; ++r) {
        for (size_t offset = 0; offset < block.size(); offset += arrival) {
            size_t n = std::min(arrival, block.size() - offset);
            ring.write(block.data() + offset, static_cast<int>(n));
            reader.readProcess(ring, listener);
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double wireBytes = static_cast<double>(rounds) * block.size();
    std::printf("ws_frame_reader: %llu messages of %zu bytes, %.0f MB in %.3f s: %.2f GB/s (goal 1.00 GB/s)%s\n",
                static_cast<unsigned long long>(listener.messages), payloadSize, wireBytes / 1e6, seconds,
                wireBytes / seconds / 1e9, listener.checksum == 0 ? " (checksum 0)" : "");
    std::printf("{\"ws_frame_reader_gb_per_s\": %.2f, \"messages\": %llu, \"megabytes\": %.0f}\n",
                wireBytes / seconds / 1e9, static_cast<unsigned long long>(listener.messages), wireBytes / 1e6);
    return 0;
}
