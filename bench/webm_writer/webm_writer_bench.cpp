// Write throughput of the WebM writer for a 1080p30 VP8 + Opus recording, in frames per second of
// CPU time, beside the floor of any writer of that file: the same number of bytes (the packets in
// the same order, then the container's own bytes) copied into a large buffer and written with
// write(2) in chunks of that size.
//
//   webm_writer_bench [seconds of recording, default 120] [output folder, default /tmp]
//
// The last line is one JSON object; webm_vs_floor is the floor's CPU time over the writer's (goal
// at least 0.9).
//
// Real packets: one second of 1080p VP8 at the recorder's 5 Mbit/s (a key frame, then deltas) and
// 10 ms Opus blocks, made once and then repeated with advancing times. CPU time is the process's.

#include "core/webm_writer.h"
#include "media_packets.h"
#include "median_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using zorva::bench::median;
using zorva::test::EncodedPacket;

namespace {

// Runs of the writer and of the floor, taken in turns.
constexpr int kRounds = 7;

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Stream {
    std::vector<EncodedPacket> video;        // one second
    std::vector<std::vector<uint8_t>> audio; // one second
};

Stream makeStream()
{
    Stream stream;
    zorva::test::Vp8PacketSource vp8(1920, 1080, 5000);
    for (int i = 0; i < 30; ++i)
        stream.video.push_back(vp8.encode(i * 3000));
    zorva::test::OpusPacketSource opus;
    for (int i = 0; i < 100; ++i)
        stream.audio.push_back(opus.encodeBlock());
    return stream;
}

// Writes the recording in time order: each video frame after the audio blocks before it.
template <typename WriteVideo, typename WriteAudio>
void play(const Stream& stream, int seconds, WriteVideo writeVideo, WriteAudio writeAudio)
{
    int64_t audioBlock = 0;
    for (int64_t frame = 0; frame < int64_t{seconds} * 30; ++frame) {
        const int64_t pts = frame * 3000;
        for (; (audioBlock + 1) * 900 <= pts; ++audioBlock)
            writeAudio(stream.audio[audioBlock % 100], (audioBlock + 1) * 900);
        writeVideo(stream.video[frame % 30], pts);
    }
}

struct Run {
    double cpu{0.0};
    long size{0};
};

Run writeWebm(const Stream& stream, int seconds, const vpx_codec_enc_cfg_t& cfg, const std::string& path)
{
    Run run;
    WebmWriterContext context;
    context.stream = std::fopen(path.c_str(), "wb");
    if (context.stream == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    const double start = cpuSeconds();
    write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2);
    play(
        stream, seconds,
        [&](const EncodedPacket& packet, int64_t pts) {
            vpx_codec_cx_pkt_t record = zorva::test::toVpxPacket(packet);
            record.data.frame.pts = pts;
            write_webm_block(&context, &cfg, &record);
        },
        [&](const std::vector<uint8_t>& packet, int64_t pts) {
            write_webm_audio_block(&context, &cfg, packet.data(), packet.size(), pts);
        });
    write_webm_file_footer(&context, 30.0);
    std::fclose(context.stream);
    run.cpu = cpuSeconds() - start;
    FILE* written = std::fopen(path.c_str(), "rb");
    std::fseek(written, 0, SEEK_END);
    run.size = std::ftell(written);
    std::fclose(written);
    std::remove(path.c_str());
    return run;
}

// The floor's chunk: large enough that the system calls cost next to nothing beside the copies.
constexpr size_t kFloorChunk = size_t{1} << 20;

// Copies bytes into the chunk and writes each full chunk with write(2).
class ChunkWriter {
public:
    explicit ChunkWriter(int fd) : m_fd(fd), m_chunk(kFloorChunk) {}
    void add(const uint8_t* data, size_t size)
    {
        while (size > 0) {
            const size_t n = std::min(size, m_chunk.size() - m_used);
            std::memcpy(m_chunk.data() + m_used, data, n);
            m_used += n;
            data += n;
            size -= n;
            if (m_used == m_chunk.size())
                flush();
        }
    }
    void flush()
    {
        size_t done = 0;
        while (done < m_used) {
            const ssize_t n = ::write(m_fd, m_chunk.data() + done, m_used - done);
            if (n < 0) {
                std::perror("write");
                std::exit(1);
            }
            done += static_cast<size_t>(n);
        }
        m_used = 0;
    }

private:
    int m_fd;
    std::vector<uint8_t> m_chunk;
    size_t m_used{0};
};

// The floor: the packets as the writer gets them, then as many more bytes as the writer's file
// holds beyond them (its headers, block headers, cues), all through the chunk.
Run writeFloor(const Stream& stream, int seconds, const std::string& path, long fileSize, uint64_t* payload)
{
    Run run;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    *payload = 0;
    const std::vector<uint8_t> container(4096, 0);
    const double start = cpuSeconds();
    {
        ChunkWriter chunks(fd);
        play(
            stream, seconds,
            [&](const EncodedPacket& packet, int64_t) {
                chunks.add(packet.data.data(), packet.data.size());
                *payload += packet.data.size();
            },
            [&](const std::vector<uint8_t>& packet, int64_t) {
                chunks.add(packet.data(), packet.size());
                *payload += packet.size();
            });
        for (long left = fileSize - static_cast<long>(*payload); left > 0;) {
            const size_t n = std::min(container.size(), static_cast<size_t>(left));
            chunks.add(container.data(), n);
            left -= static_cast<long>(n);
        }
        chunks.flush();
    }
    ::close(fd);
    run.cpu = cpuSeconds() - start;
    run.size = fileSize;
    std::remove(path.c_str());
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds > 0] [folder]\n", argv[0]);
        return 2;
    }
    const Stream stream = makeStream();
    zorva::test::Vp8PacketSource cfgSource(1920, 1080);
    const vpx_codec_enc_cfg_t& cfg = cfgSource.config();
    const int64_t frames = int64_t{seconds} * 30;

    // The writer and the floor take turns, so that both see the same state of the machine; each
    // figure is the median of its runs.
    std::vector<double> writerCpu;
    std::vector<double> floorCpu;
    long webmSize = 0;
    uint64_t payload = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Run webm = writeWebm(stream, seconds, cfg, folder + "/webm_writer_bench.webm");
        writerCpu.push_back(webm.cpu);
        webmSize = webm.size;
        floorCpu.push_back(writeFloor(stream, seconds, folder + "/webm_writer_bench.raw", webm.size, &payload).cpu);
    }
    const double writer = median(writerCpu);
    const double floor = median(floorCpu);

    std::printf("recording: %d s of 1080p30 VP8 + Opus, %lld video frames, %lld audio blocks, %.1f MB of packets\n",
                seconds, static_cast<long long>(frames), static_cast<long long>(seconds) * 100, payload / 1e6);
    std::printf("webm writer: %.3f s CPU, %.0f video frames/s, %.0f MB/s (file %.1f MB)\n", writer,
                frames / writer, payload / 1e6 / writer, webmSize / 1e6);
    std::printf("floor (the same %.1f MB through %zu KiB write(2) chunks): %.3f s CPU, %.0f video frames/s, %.0f MB/s\n",
                webmSize / 1e6, kFloorChunk / 1024, floor, frames / floor, webmSize / 1e6 / floor);
    std::printf("{\"webm_writer_cpu_s\": %.4f, \"write_floor_cpu_s\": %.4f, \"webm_vs_floor\": %.3f, \"rounds\": %d}\n",
                writer, floor, floor / writer, kRounds);
    return 0;
}
