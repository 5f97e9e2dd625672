#define MSC_CLASS "pulse_stream_thread"

#include "platform/pulse/pulse_stream_thread.h"

#include <algorithm>
#include <cstring>
#include <future>

#include <pthread.h>

#include <pulse/pulseaudio.h>

#include <mediasoupclient/Logger.hpp>

#include "platform/pulse/pulse_connection.h"

namespace zorva::pulse {

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(5);
// Blocks the server buffers ahead of playout.
constexpr int kPlayoutBlocksBuffered = 4;

} // namespace

struct PulseStreamThread::Startup {
    std::promise<std::string> result; // empty on success
};

PulseStreamThread::PulseStreamThread(Direction direction, std::string deviceName, int sampleRate,
                                     int channels, BlockHandler handler)
    : m_direction(direction),
      m_deviceName(std::move(deviceName)),
      m_sampleRate(sampleRate),
      m_channels(channels),
      m_handler(std::move(handler)),
      m_block(static_cast<size_t>(sampleRate / 100 * channels))
{
}

PulseStreamThread::~PulseStreamThread()
{
    stop();
}

bool PulseStreamThread::start(std::string* error)
{
    if (m_thread.joinable()) {
        *error = "stream already started";
        return false;
    }
    m_stopRequested.store(false);
    Startup startup;
    std::future<std::string> started = startup.result.get_future();
    m_thread = std::thread([this, &startup] { run(&startup); });
    *error = started.get();
    if (!error->empty()) {
        m_thread.join();
        return false;
    }
    return true;
}

void PulseStreamThread::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopRequested.store(true);
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        if (m_connection)
            m_connection->wakeUp();
    }
    m_thread.join();
}

void PulseStreamThread::run(Startup* startup)
{
    pthread_setname_np(pthread_self(), m_direction == Direction::Record ? "zorva_capture" : "zorva_playout");
    PulseConnection connection(m_direction == Direction::Record ? "zorva-capture" : "zorva-playout");
    std::string error;
    auto deadline = PulseConnection::Clock::now() + kStartTimeout;
    if (!connection.connect(deadline, &error) || !openStream(connection, &error)) {
        if (m_stream) {
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        startup->result.set_value(error.empty() ? "stream failed" : error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connection = &connection;
    }
    startup->result.set_value(std::string());

    while (!m_stopRequested.load()) {
        pa_stream_state_t state = connection.iterate() ? pa_stream_get_state(m_stream) : PA_STREAM_FAILED;
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            MSC_ERROR("%s stream on '%s' ended: %s", m_direction == Direction::Record ? "capture" : "playout",
                      m_deviceName.empty() ? "default" : m_deviceName.c_str(), connection.lastError().c_str());
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_connection = nullptr;
    }
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

bool PulseStreamThread::openStream(PulseConnection& connection, std::string* error)
{
    pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, static_cast<uint32_t>(m_sampleRate),
                                static_cast<uint8_t>(m_channels)};
    m_stream = pa_stream_new(connection.context(),
                             m_direction == Direction::Record ? "capture" : "playout", &sampleFormat,
                             nullptr);
    if (!m_stream) {
        *error = connection.lastError();
        return false;
    }
    const uint32_t blockBytes = static_cast<uint32_t>(m_block.size() * sizeof(int16_t));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = blockBytes;
    attr.tlength = blockBytes * kPlayoutBlocksBuffered;
    attr.fragsize = blockBytes;
    const char* device = m_deviceName.empty() ? nullptr : m_deviceName.c_str();
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                PA_STREAM_INTERPOLATE_TIMING);
    int connected;
    if (m_direction == Direction::Record) {
        pa_stream_set_read_callback(m_stream, onReadable, this);
        connected = pa_stream_connect_record(m_stream, device, &attr, flags);
    } else {
        pa_stream_set_write_callback(m_stream, onWritable, this);
        connected = pa_stream_connect_playback(m_stream, device, &attr, flags, nullptr, nullptr);
    }
    if (connected < 0) {
        *error = connection.lastError();
        return false;
    }
    bool ready = connection.runUntil(
        [this] {
            pa_stream_state_t state = pa_stream_get_state(m_stream);
            return state == PA_STREAM_READY || state == PA_STREAM_FAILED;
        },
        PulseConnection::Clock::now() + kStartTimeout);
    if (!ready || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        *error = "stream on device '" + (m_deviceName.empty() ? std::string("default") : m_deviceName) +
                 "' did not start: " + connection.lastError();
        return false;
    }
    return true;
}

void PulseStreamThread::onReadable(pa_stream*, size_t, void* userdata)
{
    static_cast<PulseStreamThread*>(userdata)->readCaptured();
}

void PulseStreamThread::onWritable(pa_stream*, size_t nbytes, void* userdata)
{
    static_cast<PulseStreamThread*>(userdata)->writePlayout(nbytes);
}

// Collects whatever the server gives into whole 10 ms blocks and hands each to the handler.
void PulseStreamThread::readCaptured()
{
    const void* data = nullptr;
    size_t nbytes = 0;
    while (pa_stream_readable_size(m_stream) > 0) {
        if (pa_stream_peek(m_stream, &data, &nbytes) < 0 || nbytes == 0)
            return;
        size_t samples = nbytes / sizeof(int16_t);
        const int16_t* in = static_cast<const int16_t*>(data);
        while (samples > 0) {
            size_t take = std::min(samples, m_block.size() - m_blockFill);
            if (in) {
                std::memcpy(m_block.data() + m_blockFill, in, take * sizeof(int16_t));
                in += take;
            } else {
                std::fill_n(m_block.data() + m_blockFill, take, int16_t{0}); // a hole: silence
            }
            m_blockFill += take;
            samples -= take;
            if (m_blockFill == m_block.size()) {
                updateLatency();
                m_handler(m_block.data(), static_cast<size_t>(framesPerBlock()), m_latencyMs);
                m_blockFill = 0;
            }
        }
        pa_stream_drop(m_stream);
    }
}

// Fills as many whole blocks as the server asks for (at least one).
void PulseStreamThread::writePlayout(size_t nbytes)
{
    const size_t blockBytes = m_block.size() * sizeof(int16_t);
    size_t blocks = std::max<size_t>(1, nbytes / blockBytes);
    updateLatency();
    for (size_t i = 0; i < blocks; ++i) {
        m_handler(m_block.data(), static_cast<size_t>(framesPerBlock()), m_latencyMs);
        if (pa_stream_write(m_stream, m_block.data(), blockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
    }
}

void PulseStreamThread::updateLatency()
{
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) == 0)
        m_latencyMs = negative ? 0 : static_cast<int>(latency / 1000);
}

} // namespace zorva::pulse
