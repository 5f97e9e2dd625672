// Write throughput of the WebM writer for a 1080p30 VP8 + Opus recording, in frames per second of
// CPU time, beside a plain fwrite of the same bytes as the floor.
//
//   webm_writer_bench [seconds of recording, default 120] [output folder, default /tmp]
//
// Real packets: one second of 1080p VP8 at the recorder's 5 Mbit/s (a key frame, then deltas) and
// 10 ms Opus blocks, made once and then repeated with advancing times. CPU time is the process's.

#include "core/webm_writer.h"
#include "media_packets.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using zorva::test::EncodedPacket;

namespace {

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Stream {
    std::vector<EncodedPacket> video; // one second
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

    const std::string webmPath = folder + "/webm_writer_bench.webm";
    WebmWriterContext context;
    context.stream = std::fopen(webmPath.c_str(), "wb");
    if (context.stream == nullptr) {
        std::perror(webmPath.c_str());
        return 1;
    }
    double start = cpuSeconds();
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
    const double writerCpu = cpuSeconds() - start;

    const std::string rawPath = folder + "/webm_writer_bench.raw";
    FILE* raw = std::fopen(rawPath.c_str(), "wb");
    if (raw == nullptr) {
        std::perror(rawPath.c_str());
        return 1;
    }
    uint64_t payload = 0;
    start = cpuSeconds();
    play(
        stream, seconds,
        [&](const EncodedPacket& packet, int64_t) {
            std::fwrite(packet.data.data(), 1, packet.data.size(), raw);
            payload += packet.data.size();
        },
        [&](const std::vector<uint8_t>& packet, int64_t) {
            std::fwrite(packet.data(), 1, packet.size(), raw);
            payload += packet.size();
        });
    std::fclose(raw);
    const double floorCpu = cpuSeconds() - start;

    FILE* written = std::fopen(webmPath.c_str(), "rb");
    std::fseek(written, 0, SEEK_END);
    const long webmSize = std::ftell(written);
    std::fclose(written);
    std::remove(webmPath.c_str());
    std::remove(rawPath.c_str());

    std::printf("recording: %d s of 1080p30 VP8 + Opus, %lld video frames, %lld audio blocks, %.1f MB of packets\n",
                seconds, static_cast<long long>(frames), static_cast<long long>(seconds) * 100, payload / 1e6);
    std::printf("webm writer: %.3f s CPU, %.0f video frames/s, %.0f MB/s (file %.1f MB)\n", writerCpu,
                frames / writerCpu, payload / 1e6 / writerCpu, webmSize / 1e6);
    std::printf("fwrite floor: %.3f s CPU, %.0f video frames/s, %.0f MB/s\n", floorCpu, frames / floorCpu,
                payload / 1e6 / floorCpu);
    return 0;
}
