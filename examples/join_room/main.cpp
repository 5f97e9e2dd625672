// Joins a room on a room server and prints what happens, until the room is left (Ctrl-C, or the
// time given with --seconds). Exits with 0 once it has been in the room, 1 when the join failed
// or never completed. With --publish it sends a synthetic microphone (a 440 Hz tone) and a test
// pattern (320x180 colour bars of a luma that identifies the peer, a block moving on them).
// It plays every remote track it is given (audio on the default speaker, without --publish) and
// prints, every two seconds, the frames and loud audio samples received from each.
//
//   join_room [--package-name N] [--app-id I] [--app-key K] [--seconds S] [--publish] [--debug]
//             URL ROOM PEER

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <api/media_stream_interface.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <media/base/adapted_video_track_source.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/thread.h>
#include <rtc_base/time_utils.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "mivo/mivo_client.h"

using json = nlohmann::json;

namespace {

std::atomic<bool> g_stop{false};

void onSignal(int)
{
    g_stop = true;
}

// 320x180 frames at 15 frames per second, from a thread of its own: eight colour bars of one luma
// (the peer's own, which a receiver reads at the centre) and a white block that moves along the
// bottom, so that a viewer sees the video run.
class PatternSource : public rtc::AdaptedVideoTrackSource {
public:
    explicit PatternSource(uint8_t luma) : m_luma(luma)
    {
        m_thread = std::thread([this] {
            // U and V of red, yellow, green, cyan, blue, magenta, orange and grey.
            static const uint8_t kBars[8][2] = {{90, 240}, {16, 146}, {54, 34}, {166, 16}, {240, 110}, {202, 222}, {60, 200}, {128, 128}};
            constexpr int kWidth = 320, kHeight = 180, kBlock = 20;
            for (int frame = 0; m_running; ++frame) {
                auto buffer = webrtc::I420Buffer::Create(kWidth, kHeight);
                std::memset(buffer->MutableDataY(), m_luma, buffer->StrideY() * kHeight);
                for (int y = 0; y < kHeight / 2; ++y) {
                    for (int x = 0; x < kWidth / 2; ++x) {
                        const uint8_t* bar = kBars[x * 8 / (kWidth / 2)];
                        buffer->MutableDataU()[y * buffer->StrideU() + x] = bar[0];
                        buffer->MutableDataV()[y * buffer->StrideV() + x] = bar[1];
                    }
                }
                const int left = (frame * 4) % (kWidth - kBlock);
                for (int y = kHeight - 2 * kBlock; y < kHeight - kBlock; ++y)
                    std::memset(buffer->MutableDataY() + y * buffer->StrideY() + left, 235, kBlock);
                OnFrame(webrtc::VideoFrame::Builder()
                            .set_video_frame_buffer(buffer)
                            .set_timestamp_us(rtc::TimeMicros())
                            .build());
                std::this_thread::sleep_for(std::chrono::milliseconds(66));
            }
        });
    }
    ~PatternSource() override { stop(); }
    void stop()
    {
        m_running = false;
        if (m_thread.joinable())
            m_thread.join();
    }
    SourceState state() const override { return kLive; }
    bool remote() const override { return false; }
    bool is_screencast() const override { return false; }
    absl::optional<bool> needs_denoising() const override { return false; }

private:
    uint8_t m_luma;
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};

// The synthetic microphone: a steady 440 Hz tone, 48 kHz mono, 10 ms a block.
class ToneCapturer : public webrtc::TestAudioDeviceModule::Capturer {
public:
    static constexpr int kRate = 48000;
    static constexpr double kHz = 440;
    static constexpr double kAmplitude = 12000;

    int SamplingFrequency() const override { return kRate; }
    int NumChannels() const override { return 1; }
    bool Capture(rtc::BufferT<int16_t>* buffer) override
    {
        buffer->SetData(kRate / 100, [this](rtc::ArrayView<int16_t> block) {
            for (int16_t& sample : block)
                sample = static_cast<int16_t>(kAmplitude * std::sin(2 * M_PI * kHz * double(m_position++) / kRate));
            return block.size();
        });
        return true;
    }

private:
    int64_t m_position{0};
};

// Counts what one remote track delivers.
class TrackCounter : public rtc::VideoSinkInterface<webrtc::VideoFrame>,
                     public webrtc::AudioTrackSinkInterface {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override
    {
        auto i420 = frame.video_frame_buffer()->ToI420();
        luma = i420->DataY()[(i420->height() / 2) * i420->StrideY() + i420->width() / 2];
        ++frames;
    }
    void OnData(const void* audio, int bits, int, size_t channels, size_t count) override
    {
        if (bits != 16)
            return;
        const int16_t* samples = static_cast<const int16_t*>(audio);
        for (size_t i = 0; i < count * channels; ++i)
            if (std::abs(samples[i]) > 500)
                ++loudSamples;
    }
    std::atomic<long> frames{0};
    std::atomic<long> loudSamples{0};
    std::atomic<int> luma{0};
};

struct RemoteTrack {
    std::string consumerId;
    std::string description;
    webrtc::MediaStreamTrackInterface* track;
};

// Prints every report of the session.
class PrintingListener : public zorva::MivoClientListener {
public:
    void onRoomJoined(int code) override
    {
        print("joined: %d", code);
        joinedOk = code == 0;
        if (code != 0)
            g_stop = true;
    }
    void onMessage(json data) override { print("message: %s", data.dump().c_str()); }
    void onPeerMediaJoined(std::string consumerId, const json& appData,
                           webrtc::MediaStreamTrackInterface* track) override
    {
        print("peer media joined: %s %s", consumerId.c_str(), appData.dump().c_str());
        std::lock_guard<std::mutex> hold(m_mutex);
        joinedTracks.push_back({consumerId, appData.value("peerId", "?") + " " + appData.value("dt", "?"), track});
    }
    // Remote tracks reported since the last call (the main thread plays them).
    std::vector<RemoteTrack> takeJoinedTracks()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return std::exchange(joinedTracks, {});
    }
    void onPeerMediaExited(std::string consumerId) override
    {
        print("peer media exited: %s", consumerId.c_str());
    }
    void onMediaEnable(std::string kind) override { print("publishing allowed: %s", kind.c_str()); }
    void onMediaDisable() override { print("publishing withdrawn"); }
    void onNetworkScore(int score) override { print("network score: %d", score); }
    void onPeerTotalNum(int num) override { print("peers in the room: %d", num); }
    void onRoomExited() override
    {
        print("room exited");
        exited = true;
        g_stop = true;
    }

    std::atomic<bool> exited{false};
    std::atomic<bool> joinedOk{false};
    std::vector<RemoteTrack> joinedTracks;

private:
    template <typename... Args>
    void print(const char* format, Args... args)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::printf(format, args...);
        std::printf("\n");
        std::fflush(stdout);
    }
    std::mutex m_mutex;
};

int usage()
{
    std::fprintf(stderr, "usage: join_room [--package-name N] [--app-id I] [--app-key K] "
                         "[--seconds S] [--publish] [--debug] URL ROOM PEER\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    // The demo's credentials, which the room server accepts by default.
    std::string packageName = "com.zorva.demo", appId = "4f1c9a7e", appKey = "9d2b6e0f3a8c4751b0e7d9a2c6f4e813";
    int seconds = 0;
    bool debug = false;
    bool publish = false;
    std::string positional[3];
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--package-name") {
            if (!value(packageName))
                return usage();
        } else if (arg == "--app-id") {
            if (!value(appId))
                return usage();
        } else if (arg == "--app-key") {
            if (!value(appKey))
                return usage();
        } else if (arg == "--seconds") {
            if (!value(number))
                return usage();
            seconds = std::atoi(number.c_str());
        } else if (arg == "--debug") {
            debug = true;
        } else if (arg == "--publish") {
            publish = true;
        } else if (count < 3 && arg.rfind("--", 0) != 0) {
            positional[count++] = arg;
        } else {
            return usage();
        }
    }
    if (count != 3)
        return usage();

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    zorva::MivoClient::logEnable(debug);
    static auto taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
    std::unique_ptr<rtc::Thread> audioThread;
    if (publish) {
        // A synthetic microphone (a tone) stands in for a real one; what this peer receives is
        // counted, not played. Without --publish the session makes its own factory on the
        // platform's audio device, and remote audio plays on the default speaker.
        audioThread = rtc::Thread::Create();
        audioThread->Start();
        auto adm = audioThread->BlockingCall([] {
            return webrtc::TestAudioDeviceModule::Create(taskQueueFactory.get(), std::make_unique<ToneCapturer>(),
                                                         webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 2));
        });
        zorva::MivoClient::createPeerConnectionFactory(adm);
    }
    zorva::MivoClient::init(packageName, appId, appKey);
    PrintingListener listener;
    {
        zorva::MivoClient session;
        session.setListener(&listener);
        session.joinRoom(positional[0], positional[1], positional[2]);

        uint8_t luma = static_cast<uint8_t>(40 + std::hash<std::string>()(positional[2]) % 180);
        rtc::scoped_refptr<PatternSource> pattern;
        rtc::scoped_refptr<webrtc::AudioTrackInterface> mic;
        rtc::scoped_refptr<webrtc::VideoTrackInterface> camera;
        std::vector<std::string> published;
        std::map<std::string, std::pair<RemoteTrack, std::unique_ptr<TrackCounter>>> playing;
        auto nextPrint = std::chrono::steady_clock::now();

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!g_stop && (seconds == 0 || std::chrono::steady_clock::now() < deadline)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (publish && listener.joinedOk && published.empty() && session.canProduce()) {
                auto* factory = zorva::MivoClient::getPeerConnectionFactory();
                pattern = rtc::make_ref_counted<PatternSource>(luma);
                mic = factory->CreateAudioTrack("mic", factory->CreateAudioSource(cricket::AudioOptions()).get());
                camera = factory->CreateVideoTrack("pattern", pattern.get());
                json micInfo{{"dn", "synthetic microphone"}, {"dt", "mic"}, {"kind", "audio"}, {"peerId", positional[2]}};
                json cameraInfo{{"dn", "test pattern"}, {"dt", "camera"}, {"h", 180}, {"kind", "video"}, {"peerId", positional[2]}, {"w", 320}};
                published.push_back(session.sendTrack(mic.get(), micInfo, nullptr, nullptr, nullptr));
                published.push_back(session.sendTrack(camera.get(), cameraInfo, nullptr, nullptr, nullptr));
                std::printf("published: audio %s, video %s (luma %d)\n", published[0].c_str(), published[1].c_str(), luma);
            }
            for (RemoteTrack& remote : listener.takeJoinedTracks()) {
                auto counter = std::make_unique<TrackCounter>();
                if (remote.track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
                    static_cast<webrtc::VideoTrackInterface*>(remote.track)->AddOrUpdateSink(counter.get(), rtc::VideoSinkWants());
                else
                    static_cast<webrtc::AudioTrackInterface*>(remote.track)->AddSink(counter.get());
                session.resumeTrack(remote.consumerId);
                playing[remote.consumerId] = {remote, std::move(counter)};
            }
            if (!playing.empty() && std::chrono::steady_clock::now() >= nextPrint) {
                nextPrint = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                for (auto& [id, entry] : playing) {
                    if (entry.first.track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
                        std::printf("received from %s: %ld frames, luma %d\n", entry.first.description.c_str(),
                                    entry.second->frames.load(), entry.second->luma.load());
                    else
                        std::printf("received from %s: %ld loud samples\n", entry.first.description.c_str(),
                                    entry.second->loudSamples.load());
                }
                std::fflush(stdout);
            }
        }
        for (auto& [id, entry] : playing) {
            if (entry.first.track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind)
                static_cast<webrtc::VideoTrackInterface*>(entry.first.track)->RemoveSink(entry.second.get());
            else
                static_cast<webrtc::AudioTrackInterface*>(entry.first.track)->RemoveSink(entry.second.get());
        }
        if (pattern)
            pattern->stop();

        if (session.isJoined()) {
            session.exitRoom();
            for (int i = 0; i < 100 && !listener.exited; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    zorva::MivoClient::cleanup();
    if (!listener.joinedOk) {
        std::fprintf(stderr, "join_room: not joined\n");
        return 1;
    }
    return 0;
}
