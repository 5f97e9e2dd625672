#include "media_probes.h"

#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/thread.h>
#include <rtc_base/time_utils.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <cstring>

#include "mivo/mivo_client.h"

namespace zorva::test {

void useTestAudioDevice()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The device lives as long as the process; so does its task-queue factory.
        static auto taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
        auto builder = rtc::Thread::Create();
        builder->Start();
        auto adm = builder->BlockingCall([] {
            return webrtc::TestAudioDeviceModule::Create(
                taskQueueFactory.get(),
                webrtc::TestAudioDeviceModule::CreatePulsedNoiseCapturer(12000, 48000, 1),
                webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 2));
        });
        builder.release(); // the module's own threads were made on it; keep it running
        zorva::MivoClient::createPeerConnectionFactory(adm);
    });
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> makeAudioTrack(const std::string& id)
{
    auto* factory = zorva::MivoClient::getPeerConnectionFactory();
    auto source = factory->CreateAudioSource(cricket::AudioOptions());
    return factory->CreateAudioTrack(id, source.get());
}

rtc::scoped_refptr<webrtc::VideoTrackInterface> makeVideoTrack(const std::string& id,
                                                                webrtc::VideoTrackSourceInterface* source)
{
    return zorva::MivoClient::getPeerConnectionFactory()->CreateVideoTrack(id, source);
}

namespace {

// Scrolling speed of the moving picture, in pixels per frame.
constexpr int kScrollX = 3;
constexpr int kScrollY = 1;
// Amplitude of the moving picture's texture and noise around its luma.
constexpr double kTextureAmplitude = 40;
constexpr int kNoiseAmplitude = 2;

uint8_t clampLuma(double value)
{
    return static_cast<uint8_t>(std::clamp(value, 16.0, 235.0));
}

} // namespace

PatternSource::PatternSource(int width, int height, uint8_t luma, Motion motion)
    : m_width(width), m_height(height), m_luma(luma), m_motion(motion)
{
    if (m_motion == Motion::Moving) {
        m_texture.resize(static_cast<size_t>(m_width) * m_height);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                m_texture[static_cast<size_t>(y) * m_width + x] = clampLuma(
                    m_luma + kTextureAmplitude * std::sin(x / 13.0 + 3 * std::sin(y / 37.0)) *
                                 std::cos(y / 19.0 + std::sin(x / 53.0)));
        std::minstd_rand random(7);
        std::uniform_int_distribution<int> noise(-kNoiseAmplitude, kNoiseAmplitude);
        m_noise.resize(static_cast<size_t>(m_width) * m_height + 4099);
        for (int8_t& n : m_noise)
            n = static_cast<int8_t>(noise(random));
    }
    m_thread = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        for (int64_t frame = 0; m_running; ++frame) {
            auto buffer = webrtc::I420Buffer::Create(m_width, m_height);
            if (m_motion == Motion::Moving)
                drawMoving(*buffer, frame);
            else
                drawStill(*buffer);
            OnFrame(webrtc::VideoFrame::Builder()
                        .set_video_frame_buffer(buffer)
                        .set_timestamp_us(rtc::TimeMicros())
                        .set_rotation(webrtc::kVideoRotation_0)
                        .build());
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
    });
}

void PatternSource::drawStill(webrtc::I420Buffer& picture) const
{
    std::memset(picture.MutableDataY(), m_luma, picture.StrideY() * m_height);
    int chroma = (m_height + 1) / 2;
    std::memset(picture.MutableDataU(), 128, picture.StrideU() * chroma);
    std::memset(picture.MutableDataV(), 128, picture.StrideV() * chroma);
}

void PatternSource::drawMoving(webrtc::I420Buffer& picture, int64_t frame)
{
    const int shiftX = static_cast<int>((frame * kScrollX) % m_width);
    const int shiftY = static_cast<int>((frame * kScrollY) % m_height);
    const int8_t* noise = m_noise.data() + (frame * 1031) % 4099;
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = m_texture.data() + static_cast<size_t>((y + shiftY) % m_height) * m_width;
        uint8_t* out = picture.MutableDataY() + static_cast<size_t>(y) * picture.StrideY();
        const int8_t* rowNoise = noise + static_cast<size_t>(y) * m_width;
        for (int x = 0; x < m_width; ++x) {
            int sx = x + shiftX;
            if (sx >= m_width)
                sx -= m_width;
            out[x] = static_cast<uint8_t>(std::clamp(row[sx] + rowNoise[x], 0, 255));
        }
    }
    // A slow colour drift over the whole picture.
    int chroma = (m_height + 1) / 2;
    uint8_t u = static_cast<uint8_t>(128 + 20 * std::sin(frame / 45.0));
    uint8_t v = static_cast<uint8_t>(128 + 20 * std::cos(frame / 60.0));
    std::memset(picture.MutableDataU(), u, picture.StrideU() * chroma);
    std::memset(picture.MutableDataV(), v, picture.StrideV() * chroma);
}

PatternSource::~PatternSource()
{
    stop();
}

void PatternSource::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void FrameProbe::OnFrame(const webrtc::VideoFrame& frame)
{
    auto i420 = frame.video_frame_buffer()->ToI420();
    double sum = 0;
    int n = 0;
    for (int y = i420->height() / 4; y < 3 * i420->height() / 4; ++y)
        for (int x = i420->width() / 4; x < 3 * i420->width() / 4; ++x, ++n)
            sum += i420->DataY()[y * i420->StrideY() + x];
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_count == 0)
        m_first = std::chrono::steady_clock::now();
    m_luma = n ? sum / n : 0;
    m_width = i420->width();
    ++m_count;
}

double FrameProbe::lastLuma() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_luma;
}

std::chrono::steady_clock::time_point FrameProbe::firstFrameAt() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_first;
}

void AudioProbe::OnData(const void* audio, int bitsPerSample, int, size_t channels, size_t frames)
{
    if (bitsPerSample != 16)
        return;
    const int16_t* samples = static_cast<const int16_t*>(audio);
    int64_t loud = 0;
    for (size_t i = 0; i < frames * channels; ++i)
        if (std::abs(samples[i]) > 500)
            ++loud;
    m_loud += loud;
}

} // namespace zorva::test
