/*
 * Turns each session callback into one line of text in a shared, mutex-guarded list and wakes the
 * tests waiting on it. Callbacks that carry data also keep it aside, and do so before their line
 * is added, so a test that has waited for the line can read the data at once. The accessors return
 * copies taken under the lock, except that a track comes back as a bare pointer.
 */
#include "recording_listener.h"

#include <chrono>

namespace zorva::test {

// Takes the mutex itself, so callers must have released it first. Notifying after the unlock lets
// a woken waiter take the mutex straight away.
void RecordingListener::add(std::string event)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
}

void RecordingListener::onRoomJoined(int code)
{
    add("onRoomJoined " + std::to_string(code));
}

void RecordingListener::onMessage(json data)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_lastMessage = data;
    }
    add("onMessage " + data.dump());
}

// A repeated consumer id overwrites its info and track but is listed again in the id list. The
// track pointer is stored without taking a reference, so it is usable only while its owner keeps
// the track alive.
void RecordingListener::onPeerMediaJoined(std::string consumerId, const json& appData,
                                          webrtc::MediaStreamTrackInterface* track)
{
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_trackInfo[consumerId] = appData;
        m_tracks[consumerId] = track;
        m_consumerIds.push_back(consumerId);
    }
    add("onPeerMediaJoined " + consumerId);
}

// The consumer's info, track pointer and id all stay recorded after the exit.
void RecordingListener::onPeerMediaExited(std::string consumerId)
{
    add("onPeerMediaExited " + consumerId);
}

void RecordingListener::onMediaEnable(std::string kind)
{
    add("onMediaEnable " + kind);
}

void RecordingListener::onMediaDisable()
{
    add("onMediaDisable");
}

void RecordingListener::onNetworkScore(int score)
{
    add("onNetworkScore " + std::to_string(score));
}

void RecordingListener::onPeerTotalNum(int num)
{
    add("onPeerTotalNum " + std::to_string(num));
}

void RecordingListener::onRoomExited()
{
    add("onRoomExited");
}

std::vector<std::string> RecordingListener::events() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingListener::eventsStartingWith(const std::string& prefix) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    std::vector<std::string> found;
    for (const std::string& event : m_events)
        if (event.rfind(prefix, 0) == 0)
            found.push_back(event);
    return found;
}

// Counts over the whole recorded list, so events that arrived before the call count too.
// "onRoomJoined 1" also matches "onRoomJoined 10". Returns false if the timeout passes with too
// few matches.
bool RecordingListener::waitFor(const std::string& prefix, size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
        size_t seen = 0;
        for (const std::string& event : m_events)
            if (event.rfind(prefix, 0) == 0)
                ++seen;
        return seen >= count;
    });
}

RecordingListener::json RecordingListener::trackInfo(const std::string& consumerId) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_trackInfo.find(consumerId);
    return found == m_trackInfo.end() ? json() : found->second;
}

webrtc::MediaStreamTrackInterface* RecordingListener::track(const std::string& consumerId) const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    auto found = m_tracks.find(consumerId);
    return found == m_tracks.end() ? nullptr : found->second;
}

std::vector<std::string> RecordingListener::consumerIds() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_consumerIds;
}

RecordingListener::json RecordingListener::lastMessage() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lastMessage;
}

// Drops the event lines only; the last message and the consumer records remain.
void RecordingListener::clear()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_events.clear();
}

} // namespace zorva::test
