#pragma once

// What the local-media tests of the facade share: a camera fed by the test, the probes that watch
// and listen to what the other client receives, tones played into the test PulseAudio server, plain
// X windows of one colour, and the fixture: ZORVAClient "me" and a plain session "viewer" in one
// room of the room server.
//
// Thread affinity: the GUI (test) thread; the fed camera and the probes run on threads of their
// own or WebRTC's, guarded by their own locks.

#include <gtest/gtest.h>

#include <QPointF>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <api/media_stream_interface.h>
#include <api/video/i420_buffer.h>

#include "child_process.h"
#include "core/q_camera_track_source.h"
#include "facade_fixture.h"
#include "pattern_camera.h"
#include "internal/camera_track_source_maker.h"
#include "session_fixture.h"
#include "zorva_client.h"

struct _XDisplay;

namespace zorva::test {

constexpr int kCameraWidth = 640;
constexpr int kCameraHeight = 360;
constexpr int kShareWidth = 1280;
constexpr int kShareHeight = 720;

// The luma of the flat pictures of the next test camera made: the cameras the facade opens are
// pattern cameras of this luma at 30 frames per second.
inline std::atomic<int> nextCameraLuma{200};

inline QCameraTrackSource* makeTestCamera(const QCameraSource& source)
{
    return new PatternCamera(source, Pattern::flat(static_cast<uint8_t>(nextCameraLuma.load())));
}

inline QCameraSource cameraSource(QSize size = QSize(kCameraWidth, kCameraHeight))
{
    QCameraSource source{QCameraInfo()};
    QCameraViewfinderSettings settings;
    settings.setResolution(size);
    settings.setMaximumFrameRate(30);
    source.setCapturerSettings(settings);
    return source;
}

// Speech processing off: noise suppression would take a steady test tone for noise.
inline QAudioOptions plainAudio()
{
    QAudioOptions options;
    options.setEchoCancellation(false);
    options.setNoiseSuppression(false);
    options.setAutoGainControl(false);
    options.setHighpassFilter(false);
    return options;
}

// The last decoded picture of a remote video.
class PictureProbe : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    void OnFrame(const webrtc::VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = frame.video_frame_buffer()->ToI420();
        ++m_count;
    }
    int count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    rtc::scoped_refptr<webrtc::I420BufferInterface> last() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    mutable std::mutex m_mutex;
    rtc::scoped_refptr<webrtc::I420BufferInterface> m_last;
    int m_count = 0;
};

// Luma and chroma of one point of a picture, scaled from the publisher's capture size.
struct Yuv {
    int y, u, v;
};

inline Yuv yuvAt(const webrtc::I420BufferInterface& picture, double fx, double fy)
{
    const int x = static_cast<int>(fx * picture.width());
    const int y = static_cast<int>(fy * picture.height());
    return {picture.DataY()[y * picture.StrideY() + x], picture.DataU()[(y / 2) * picture.StrideU() + x / 2],
            picture.DataV()[(y / 2) * picture.StrideV() + x / 2]};
}

// What a remote audio track delivers: its samples (first channel) and rate.
class AudioCollector : public webrtc::AudioTrackSinkInterface {
public:
    void OnData(const void* audio, int, int sampleRate, size_t channels, size_t frames) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto* samples = static_cast<const int16_t*>(audio);
        for (size_t i = 0; i < frames; ++i)
            m_samples.push_back(samples[i * channels]);
        m_rate = sampleRate;
    }
    // The share of the last half second's power at hz (Goertzel), 0..1.
    double toneShare(double hz) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_rate == 0)
            return 0;
        const size_t n = std::min(m_samples.size(), static_cast<size_t>(m_rate / 2));
        const double coeff = 2.0 * std::cos(2.0 * M_PI * hz / m_rate);
        double s1 = 0, s2 = 0, total = 0;
        for (size_t i = m_samples.size() - n; i < m_samples.size(); ++i) {
            const double x = m_samples[i];
            total += x * x;
            const double s0 = x + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        return total > 0 ? power / (total * static_cast<double>(n) / 2.0) : 0;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
    int m_rate = 0;
};

// A tone played into a sink of the test server for as long as the object lives.
inline std::unique_ptr<ChildProcess> playTone(const std::string& sink, int hz)
{
    const std::string command = "sox -q -n -t raw -r 48000 -c 1 -b 16 -e signed-integer - synth 120 sine " +
                                std::to_string(hz) + " vol 0.3 | pacat --raw -d " + sink +
                                " --rate=48000 --channels=1 --format=s16le --latency-msec=20";
    return std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", command});
}

// A plain top-level window of one colour on an X connection of the test's own.
class ColourWindow {
public:
    ColourWindow(int width, int height, unsigned long rgb, const char* title);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;
    long id() const { return static_cast<long>(m_window); }
    // A point of the window (fractions of its width and height) on the screen, as fractions of
    // the screen's width and height.
    QPointF pointOnScreen(double fx, double fy) const;

private:
    ::_XDisplay* m_display;
    unsigned long m_window = 0;
};

// The sink index our process plays to, from the server's list of playback streams ("" when none).
std::string playbackSinkOfThisProcess();
// The index of the sink of that name.
std::string sinkIndex(const std::string& name);

class LocalMediaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new RoomServer(roomServerArgs({"--consumer-only", "watch-only"})); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->ready());
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        room = "local-media-" + test;
        meId = "me-" + test;
        viewerId = "viewer-" + test;
        zorva::setCameraTrackSourceMaker(makeTestCamera);
    }
    void TearDown() override
    {
        zorva::setCameraTrackSourceMaker({});
        for (auto* track : mine)
            if (track)
                track->stop();
    }
    // The remote handles are the application's: deleted once the room has been left.
    // So are local handles the client no longer holds: leaving the room closes the local tracks.
    ~LocalMediaTest() override
    {
        qDeleteAll(orphans);
        leaveAndDeleteRemoteTracks(me, mySignals);
        for (ZORVAPeerTrack* track : mine)
            if (track && me.getTrack(track->getDeviceType()) != track)
                delete track;
    }

    static void leaveAndDeleteRemoteTracks(ZORVAClient& client, SignalRecorder& recorder)
    {
        if (client.isJoined()) {
            client.exitRoom();
            recorder.waitFor("onRoomExited");
        }
        for (ZORVAPeerTrack* track : recorder.joinedTracks())
            delete track;
    }

    void joinBoth()
    {
        ASSERT_EQ(joinAndWait(me, mySignals, server->url(), QString::fromStdString(room), QString::fromStdString(meId)),
                  0);
        ASSERT_EQ(zorva::test::joinAndWait(viewer, server->url(), room, viewerId), 0);
    }

    // The viewer's consumer of my producer, resumed; null when none came.
    webrtc::MediaStreamTrackInterface* watch(const QString& producerId)
    {
        std::string consumer;
        spinUntil([&] {
            for (const std::string& id : viewer.listener.consumerIds())
                if (viewer.listener.trackInfo(id).value("did", "") == producerId.toStdString())
                    consumer = id;
            return !consumer.empty();
        });
        if (consumer.empty())
            return nullptr;
        viewer.client->resumeTrack(consumer);
        return viewer.listener.track(consumer);
    }

    PictureProbe* watchVideo(const QString& producerId)
    {
        auto* track = static_cast<webrtc::VideoTrackInterface*>(watch(producerId));
        if (!track)
            return nullptr;
        pictures.push_back(std::make_unique<PictureProbe>());
        track->AddOrUpdateSink(pictures.back().get(), rtc::VideoSinkWants());
        watchedVideo.push_back({track, pictures.back().get()});
        return pictures.back().get();
    }

    AudioCollector* listenTo(const QString& producerId)
    {
        auto* track = static_cast<webrtc::AudioTrackInterface*>(watch(producerId));
        if (!track)
            return nullptr;
        sounds.push_back(std::make_unique<AudioCollector>());
        track->AddSink(sounds.back().get());
        heardAudio.push_back({track, sounds.back().get()});
        return sounds.back().get();
    }

    // Frames that arrive after the call; false when none do within the time.
    static bool moreFrames(PictureProbe& probe, int count = 10)
    {
        const int start = probe.count();
        return spinUntil([&] { return probe.count() >= start + count; });
    }

    nlohmann::json producerOf(const QString& producerId)
    {
        nlohmann::json state = server->peerState(room, meId);
        if (state.is_object())
            for (const nlohmann::json& producer : state["producers"])
                if (producer.value("id", "") == producerId.toStdString())
                    return producer;
        return nullptr;
    }

    int closeProduces() const
    {
        const std::vector<std::string> methods = server->methodsOf(meId);
        return static_cast<int>(std::count(methods.begin(), methods.end(), std::string("closeProduce")));
    }

    QWidget* shownContainer()
    {
        containers.push_back(std::make_unique<QWidget>());
        containers.back()->resize(320, 180);
        containers.back()->show();
        return containers.back().get();
    }

    QDesktopShareOptions firstScreen()
    {
        const auto screens = me.getDesktopSources(1);
        EXPECT_FALSE(screens.isEmpty());
        return QDesktopShareOptions(1, screens.isEmpty() ? 0 : screens.front().getId(), "Test screen", 15, kShareWidth,
                                    kShareHeight);
    }

    // My camera, the microphone "zorva_mic" and the first screen, opened in that order; each null
    // when it did not open.
    struct Published {
        ZORVAPeerTrack* camera;
        ZORVAPeerTrack* mic;
        ZORVAPeerTrack* desktop;
    };
    Published publishAll()
    {
        return {me.openCamera(cameraSource()), me.openMic("zorva_mic", plainAudio()), me.shareDesktop(firstScreen())};
    }

    // Remote tracks' sinks go before the viewer's session closes them.
    void stopWatching()
    {
        for (auto& [track, probe] : watchedVideo)
            track->RemoveSink(probe);
        for (auto& [track, collector] : heardAudio)
            track->RemoveSink(collector);
        watchedVideo.clear();
        heardAudio.clear();
    }

    inline static RoomServer* server = nullptr;
    std::string room, meId, viewerId;
    std::vector<std::unique_ptr<QWidget>> containers;
    std::vector<std::unique_ptr<PictureProbe>> pictures;
    std::vector<std::unique_ptr<AudioCollector>> sounds;
    std::vector<std::pair<webrtc::VideoTrackInterface*, PictureProbe*>> watchedVideo;
    std::vector<std::pair<webrtc::AudioTrackInterface*, AudioCollector*>> heardAudio;
    std::vector<ZORVAPeerTrack*> mine;    // handles still in the client
    std::vector<ZORVAPeerTrack*> orphans; // handles the client gave up: the test's to delete
    Session viewer;
    ZORVAClient me;
    SignalRecorder mySignals{me};
};

} // namespace zorva::test
