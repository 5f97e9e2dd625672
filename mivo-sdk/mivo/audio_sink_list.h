#pragma once

// The sinks of an audio producer (the input mixer, the audio interceptor) with the lock that lets
// them be added and removed on other threads while the producer hands each block to them.
//
// Lock order: this list's lock, then whatever a sink takes; a sink never adds or removes sinks of
// the producer that calls it.
//
// Thread affinity: any thread.

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <vector>

#include <api/media_stream_interface.h>

namespace zorva {

class AudioSinkList {
public:
    // The same sink added twice is called twice per block.
    void add(webrtc::AudioTrackSinkInterface* sink)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sinks.push_back(sink);
    }

    // Removes every entry of the sink; returns only when no call into it is running.
    void remove(webrtc::AudioTrackSinkInterface* sink)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sinks.erase(std::remove(m_sinks.begin(), m_sinks.end(), sink), m_sinks.end());
    }

    // One block of 16-bit samples to every sink, in the order they were added.
    void deliver(const void* samples, int sampleRate, size_t channels, size_t frames)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (webrtc::AudioTrackSinkInterface* sink : m_sinks)
            sink->OnData(samples, kBitsPerSample, sampleRate, channels, frames);
    }

private:
    static constexpr int kBitsPerSample = 16;

    std::mutex m_mutex;
    std::vector<webrtc::AudioTrackSinkInterface*> m_sinks;
};

} // namespace zorva
