/*
 * Supplies synthetic media and measures what comes out at the receiving end. The factory is built
 * once on a test audio device, and the track helpers then create their tracks from the client's
 * shared factory. The probes are sinks that reduce each delivery to a few numbers, which a test
 * polls from its own thread while media threads keep writing them.
 */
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
        // The module is created inside a blocking call on this thread, so construction has
        // finished before the factory is built from it.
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

void FrameProbe::OnFrame(const webrtc::VideoFrame& frame)
{
    // Only the middle half of each dimension is averaged, so the picture's borders don't count.
    // For 640x480, y runs 120 to 359 and x 160 to 479, which is 76800 luma samples.
    auto i420 = frame.video_frame_buffer()->ToI420();
    double sum = 0;
    int n = 0;
    for (int y = i420->height() / 4; y < 3 * i420->height() / 4; ++y)
        for (int x = i420->width() / 4; x < 3 * i420->width() / 4; ++x, ++n)
            sum += i420->DataY()[y * i420->StrideY() + x];
    std::lock_guard<std::mutex> hold(m_mutex);
    // The count goes up last, so a reader that sees it non-zero also finds the first-frame time,
    // luma and width filled in.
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
    // Samples are interleaved, so 480 frames of 2 channels give 960 values, and each channel
    // counts separately.
    for (size_t i = 0; i < frames * channels; ++i)
        if (std::abs(samples[i]) > 500)
            ++loud;
    m_loud += loud;
}

} // namespace zorva::test
