#pragma once

// A SocketListener that records what the layer below it reports, one line a report: "connect 0",
// "close", "error -4095", and for received data either "receive" (a socket's byte stream: reads
// that follow each other make one entry, the bytes are kept) or "message <text>" (a WebSocket or
// protoo layer: one entry a message).
//
// Thread affinity: the layer calls it on its loop thread; the test reads and waits on it from its
// own thread, under its lock.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "network/socket_listener.h"

namespace zorva::test {

class RecordingSocketListener : public SocketListener {
public:
    enum class Receives { AsBytes,
                          AsMessages };

    explicit RecordingSocketListener(Receives receives = Receives::AsBytes) : m_receives(receives) {}

    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

    std::vector<std::string> events() const;
    // The texts of the "message" entries.
    std::vector<std::string> messages() const;
    // Every byte received, and the size of each read.
    std::string received() const;
    std::vector<size_t> receiveSizes() const;
    bool has(const std::string& event) const;
    int count(const std::string& event) const;
    bool waitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    bool waitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    // Call with the lock held.
    void add(std::string event);
    bool hasLocked(const std::string& event) const;

    const Receives m_receives;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::string m_received;
    std::vector<size_t> m_receiveSizes;
};

} // namespace zorva::test
