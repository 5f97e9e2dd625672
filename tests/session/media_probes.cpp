#include "media_probes.h"

#include <api/task_queue/default_task_queue_factory.h>
#include <api/video/i420_buffer.h>
#include <modules/audio_device/include/test_audio_device.h>
#include <rtc_base/thread.h>
#include <rtc_base/time_utils.h>

#include <cstdlib>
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

PatternSource::PatternSource(int width, int height, uint8_t luma)
    : m_width(width), m_height(height), m_luma(luma)
{
    m_thread = std::thread([this] {
        auto next = std::chrono::steady_clock::now();
        while (m_running) {
            auto buffer = webrtc::I420Buffer::Create(m_width, m_height);
            std::memset(buffer->MutableDataY(), m_luma, buffer->StrideY() * m_height);
            int chroma = (m_height + 1) / 2;
            std::memset(buffer->MutableDataU(), 128, buffer->StrideU() * chroma);
            std::memset(buffer->MutableDataV(), 128, buffer->StrideV() * chroma);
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
