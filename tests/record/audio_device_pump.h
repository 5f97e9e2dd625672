#pragma once

// Stands for the audio device in front of the interceptor: a thread that every 10 ms asks the
// interceptor for a playout block (which its next transport fills with a tone) and hands it a
// captured block of another tone, each at its own rate and channel count.
//
// Thread affinity: started and stopped on the test thread; the blocks run on the pump's thread.

#include <atomic>
#include <cstddef>
#include <thread>

class AudioTransportInterceptor;

namespace zorva::test {

struct PumpFormat {
    int rate; // 0: this direction stays silent (no calls at all)
    size_t channels;
    double toneHz; // the captured tone; the playout tone is the next transport's
};

class AudioDevicePump {
public:
    AudioDevicePump(AudioTransportInterceptor& interceptor, PumpFormat playout, PumpFormat capture);
    ~AudioDevicePump();
    AudioDevicePump(const AudioDevicePump&) = delete;
    AudioDevicePump& operator=(const AudioDevicePump&) = delete;

    // Runs one playout block at once (so the interceptor knows its channel count), then starts.
    void start();
    void stop();
    // Playout stops (the interceptor is told, as the device module tells it) or starts again, as
    // when the last remote peer leaves and another joins.
    void setPlayout(bool playing) { m_playoutWanted = playing; }
    // The captured tone from the next block on.
    void setCaptureTone(double hz) { m_captureHz = hz; }

private:
    void run();
    void block();

    AudioTransportInterceptor& m_interceptor;
    const PumpFormat m_playout;
    const PumpFormat m_capture;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_playoutWanted{true};
    bool m_playing{false};
    std::atomic<double> m_captureHz;
    std::thread m_thread;
    size_t m_capturePhase{0};
};

} // namespace zorva::test
