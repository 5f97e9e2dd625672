/*
 * Plays the audio device for an interceptor in steps of 10 ms, each of which settles whether
 * playout is on, asks for one playout block and hands over one captured block. The first step runs
 * on the caller's thread before the pump's thread exists, so the plain fields that a step changes
 * belong to one thread at a time. The test's wishes cross over in atomics and take effect at the
 * next step.
 */
#include "audio_device_pump.h"

#include "audio_test_util.h"
#include "mivo/audio_transport_interceptor.h"

#include <chrono>
#include <vector>

namespace zorva::test {

AudioDevicePump::AudioDevicePump(AudioTransportInterceptor& interceptor, PumpFormat playout, PumpFormat capture)
    : m_interceptor(interceptor), m_playout(playout), m_capture(capture), m_captureHz(capture.toneHz)
{
}

AudioDevicePump::~AudioDevicePump()
{
    stop();
}

void AudioDevicePump::start()
{
    block();
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void AudioDevicePump::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

void AudioDevicePump::run()
{
    auto next = std::chrono::steady_clock::now();
    while (m_running.load()) {
        // The deadline grows from the last deadline, not from the wake-up, so a late block is made
        // up for and the pace stays at 100 blocks a second.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        block();
    }
}

void AudioDevicePump::block()
{
    // m_playing makes this one call per stop, between two blocks.
    if (m_playing && !m_playoutWanted.load()) {
        m_playing = false;
        m_interceptor.onPlayoutStopped();
    }
    if (m_playout.rate > 0 && m_playoutWanted.load()) {
        m_playing = true;
        const size_t frames = static_cast<size_t>(m_playout.rate / 100);
        std::vector<int16_t> buffer(frames * m_playout.channels);
        size_t filled = 0;
        m_interceptor.NeedMorePlayData(frames, 2 * m_playout.channels, m_playout.channels,
                                       static_cast<uint32_t>(m_playout.rate), buffer.data(), filled, nullptr,
                                       nullptr);
    }
    if (m_capture.rate > 0) {
        const size_t frames = static_cast<size_t>(m_capture.rate / 100);
        std::vector<int16_t> buffer(frames * m_capture.channels);
        // The phase is kept from block to block, so the tone runs on across their edges.
        fillTone(buffer.data(), frames, m_capture.channels, m_capture.rate, m_captureHz.load(), 8000, &m_capturePhase);
        uint32_t level = 0;
        m_interceptor.RecordedDataIsAvailable(buffer.data(), frames, 2 * m_capture.channels, m_capture.channels,
                                              static_cast<uint32_t>(m_capture.rate), 0, 0, 0, false, level);
    }
}

} // namespace zorva::test
