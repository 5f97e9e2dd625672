#pragma once

// One PulseAudio stream (playback or record) on a thread of its own, exchanging 10 ms blocks of
// interleaved 16-bit samples with a block handler.
//
// Record: the handler gets every captured block. Playback: the handler fills each block the server
// asks for. The handler runs on the stream's thread and must not call back into this object.
//
// Thread affinity: start, stop and the destructor on one controlling thread; the handler on the
// stream thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pulse/stream.h>

namespace zorva::pulse {

class PulseConnection;

class PulseStreamThread {
public:
    enum class Direction { Playback,
                           Record };
    // latencyMs: the stream's latency as last measured.
    using BlockHandler = std::function<void(int16_t* block, size_t framesPerChannel, int latencyMs)>;

    // An empty device name means the server's default device.
    PulseStreamThread(Direction direction, std::string deviceName, int sampleRate, int channels,
                      BlockHandler handler);
    ~PulseStreamThread();
    PulseStreamThread(const PulseStreamThread&) = delete;
    PulseStreamThread& operator=(const PulseStreamThread&) = delete;

    // Starts the thread and waits until the stream runs; false (with a reason) when it could not.
    bool start(std::string* error);
    // Ends the stream and joins the thread. Safe to call more than once.
    void stop();

    int framesPerBlock() const { return m_sampleRate / 100; }
    // The device it was made for (empty: the server's default).
    const std::string& deviceName() const { return m_deviceName; }

private:
    struct Startup;
    void run(Startup* startup);
    bool openStream(PulseConnection& connection, std::string* error);
    static void onReadable(pa_stream* stream, size_t nbytes, void* userdata);
    static void onWritable(pa_stream* stream, size_t nbytes, void* userdata);
    void readCaptured();
    void writePlayout(size_t nbytes);
    void updateLatency();

    const Direction m_direction;
    const std::string m_deviceName;
    const int m_sampleRate;
    const int m_channels;
    const BlockHandler m_handler;
    std::vector<int16_t> m_block;
    size_t m_blockFill{0};
    pa_stream* m_stream{nullptr};
    std::thread m_thread;
    std::atomic<bool> m_stopRequested{false};
    // The running thread's connection, for stop() to wake its loop.
    std::mutex m_connectionMutex;
    PulseConnection* m_connection{nullptr};
    int m_latencyMs{0};
};

} // namespace zorva::pulse
