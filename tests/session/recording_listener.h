#pragma once

// A session listener that writes down every report as a line of text ("onRoomJoined 0",
// "onPeerMediaJoined <consumer id>", ...) and lets a test wait for them.
//
// Thread affinity: reports arrive on any thread; the test reads on its own.

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mivo/mivo_client_listener.h"

namespace webrtc {
class MediaStreamTrackInterface;
}

namespace zorva::test {

class RecordingListener : public zorva::MivoClientListener {
public:
    using json = nlohmann::json;

    void onRoomJoined(int code) override;
    void onMessage(json data) override;
    void onPeerMediaJoined(std::string consumerId, const json& appData,
                           webrtc::MediaStreamTrackInterface* track) override;
    void onPeerMediaExited(std::string consumerId) override;
    void onMediaEnable(std::string kind) override;
    void onMediaDisable() override;
    void onNetworkScore(int score) override;
    void onPeerTotalNum(int num) override;
    void onRoomExited() override;

    std::vector<std::string> events() const;
    // Events whose text starts with prefix.
    std::vector<std::string> eventsStartingWith(const std::string& prefix) const;
    // Waits until an event starting with prefix has arrived count times.
    bool waitFor(const std::string& prefix, size_t count = 1, int timeoutMs = 20000) const;
    // The track info of a consumed remote track, by consumer id.
    json trackInfo(const std::string& consumerId) const;
    webrtc::MediaStreamTrackInterface* track(const std::string& consumerId) const;
    std::vector<std::string> consumerIds() const;
    json lastMessage() const;
    void clear();

private:
    void add(std::string event);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::map<std::string, json> m_trackInfo;
    std::map<std::string, webrtc::MediaStreamTrackInterface*> m_tracks;
    std::vector<std::string> m_consumerIds;
    json m_lastMessage;
};

} // namespace zorva::test
