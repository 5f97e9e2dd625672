#pragma once

// A SocketListener that records what a socket reports, for tests.
//
// Thread affinity: the socket calls it on the loop thread; the test reads it from its own thread.

#include <mutex>
#include <string>
#include <vector>

#include "network/socket_listener.h"

namespace zorva::test {

class RecordingListener : public SocketListener {
public:
    void onConnect(int status) override;
    void onReceive(void* data, unsigned long long len) override;
    void onClose() override;
    void onError(int code) override;

    // "connect 0", "receive", "close", "error -4095": one entry per report, receives merged into
    // one entry while they follow each other.
    std::vector<std::string> events() const;
    std::string received() const;
    std::vector<size_t> receiveSizes() const;
    bool has(const std::string& event) const;

private:
    void add(const std::string& event);

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::string m_received;
    std::vector<size_t> m_receiveSizes;
};

} // namespace zorva::test
