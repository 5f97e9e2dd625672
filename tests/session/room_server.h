#pragma once

// The room server as a child process on loopback, with its control channel, for the session
// tests: start it, steer it (faults, publishing rights, notifications), read its state and the
// requests it handled.
//
// Thread affinity: one test thread.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace zorva::test {

class RoomServer {
public:
    using json = nlohmann::json;

    // Extra command-line options, e.g. {"--consumer-only", "p1"}.
    explicit RoomServer(std::vector<std::string> extraArgs = {});
    ~RoomServer();

    bool ready() const { return !m_url.empty(); }
    const std::string& url() const { return m_url; }
    // The ws URL served beside a wss one ("--plain-port"); empty without it.
    const std::string& plainUrl() const { return m_plainUrl; }
    int pid() const { return m_process->pid(); }

    // POST to the control channel; the reply's JSON (an "error" member when it refused).
    json control(const std::string& path, const json& body = json::object());
    // GET /state for one room (null when the room does not exist).
    json roomState(const std::string& roomId);
    // The peer's entry in the room state, or null.
    json peerState(const std::string& roomId, const std::string& peerId);

    // Methods of the requests the peer made, in the order the server handled them.
    std::vector<std::string> methodsOf(const std::string& peerId) const;
    // Sum of the server's handling times (ms) of the peer's requests.
    double handlingMsOf(const std::string& peerId) const;
    // Sum of the server's handling times (ms) of the peer's WebSocket upgrades, from the request
    // read to the 101 written.
    double upgradeMsOf(const std::string& peerId) const;
    // How many connections of the peer the server has seen close.
    int closedConnectionsOf(const std::string& peerId) const;
    int connectionsOf(const std::string& peerId) const;
    std::string output() const;

private:
    std::unique_ptr<ChildProcess> m_process;
    std::string m_url;
    std::string m_plainUrl;
    int m_controlPort{0};
};

// One HTTP/1.1 exchange with a server on 127.0.0.1; answers the status and fills body.
int httpRequest(int port, const std::string& method, const std::string& path,
                const std::string& requestBody, std::string& responseBody);

} // namespace zorva::test
