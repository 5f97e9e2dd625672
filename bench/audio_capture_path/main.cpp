// The capture path's cost per 10 ms block at 48 kHz stereo: the audio interceptor and the input
// mixer with the microphone on and one added source, as in a room with background music. Prints the
// time per block and the heap allocations per block in the steady state.
//
// Usage: bench_audio_capture_path [blocks]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_track_mix_source.h"
#include "mivo/audio_transport_interceptor.h"

namespace {

// Runs one 10 ms microphone block after another through the interceptor, with the mixer attached
// and a second tone fed in as an added source, and times each pass. The replaced global operator
// new counts allocations over the whole process, so run() takes its two readings of this counter
// around the measured loop and keeps its own bookkeeping out of that span. main() does this twice,
// changing only the rate of the added source.
std::atomic<long> allocations{0};

// Stands for the voice engine: takes the block and does nothing with it.
class NullTransport : public webrtc::AudioTransport {
public:
    int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t, int32_t,
                                    uint32_t, bool, uint32_t&) override
    {
        return 0;
    }
    int32_t NeedMorePlayData(size_t, size_t, size_t, uint32_t, void*, size_t& out, int64_t*, int64_t*) override
    {
        out = 0;
        return 0;
    }
    void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
};

// The producer of the added source: a sink list fed by hand.
struct Feed {
    void AddSink(webrtc::AudioTrackSinkInterface* s) { sink = s; }
    void RemoveSink(webrtc::AudioTrackSinkInterface*) { sink = nullptr; }
    webrtc::AudioTrackSinkInterface* sink{nullptr};
};

std::vector<int16_t> tone(int rate, size_t channels, double hz)
{
    // Interleaved samples for 10 ms: 48000 / 100 * 2 = 960, and 44100 / 100 * 2 = 882.
    std::vector<int16_t> block(rate / 100 * channels);
    // The integer division i / channels gives the frame number, so samples 0 and 1 both use frame
    // 0 and the channels carry the same tone.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * hz * double(i / channels) / rate));
    return block;
}

void run(const char* label, int sourceRate, int blocks)
{
    constexpr int kRate = 48000;
    constexpr size_t kChannels = 2;
    constexpr size_t kFrames = kRate / 100;
    AudioInputMixer mixer;
    mixer.setMicEnable(true);
    AudioTransportInterceptor interceptor;
    interceptor.setAudioInputMixer(&mixer);
    NullTransport voice;
    interceptor.setNextTransport(&voice);
    Feed feed;
    QAudioTrackMixSource<Feed> source("music", &feed);
    mixer.AddSource(&source);

    auto mic = tone(kRate, kChannels, 440);
    auto music = tone(sourceRate, kChannels, 660);
    std::vector<double> micros;
    // Reserved up front so that push_back never allocates inside the counted span.
    micros.reserve(blocks);
    long allocationsBefore = 0;
    const int warmup = 200;
    for (int i = 0; i < warmup + blocks; ++i) {
        // Calls through feed.sink unchecked, so the source must have registered its sink by now.
        // Feeding stays outside the timed span, but from the second measured block on its
        // allocations are counted.
        feed.sink->OnData(music.data(), 16, sourceRate, kChannels, music.size() / kChannels);
        if (i == warmup)
            allocationsBefore = allocations.load();
        uint32_t level = 0;
        auto start = std::chrono::steady_clock::now();
        // 2 * kChannels is 4 bytes per stereo frame of 16-bit samples.
        interceptor.RecordedDataIsAvailable(mic.data(), kFrames, 2 * kChannels, kChannels, kRate, 0, 0, 0,
                                            false, level);
        auto end = std::chrono::steady_clock::now();
        if (i >= warmup)
            micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    // Read before the copy for sorting below, which allocates.
    long allocated = allocations.load() - allocationsBefore;
    mixer.RemoveSource(&source);
    interceptor.setAudioInputMixer(nullptr);

    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double m : micros)
        mean += m;
    mean /= double(micros.size());
    // Multiplying before dividing keeps the percentile index exact: 20000 blocks give 19800, and a
    // single block gives 0.
    std::printf("%-36s blocks %d  mean %.2f us  p50 %.2f us  p99 %.2f us  max %.2f us  "
                "allocations/block %.3f\n",
                label, blocks, mean, sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100],
                sorted.back(), double(allocated) / blocks);
}

} // namespace

void* operator new(std::size_t size)
{
    // Counts requests, not bytes; new[] forwards here, so an array counts once.
    ++allocations;
    // malloc(0) may return null, which would look like exhaustion, so an empty request asks for
    // one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv)
{
    // Text that is not a number becomes 0 and is raised to 1, since the mean and sorted.back()
    // need at least one block.
    int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    std::printf("capture path, 48 kHz stereo, microphone on, one added source\n");
    run("source at 48 kHz (no resampling)", 48000, blocks);
    run("source at 44.1 kHz (resampled)", 44100, blocks);
    return 0;
}
