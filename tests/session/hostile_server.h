#pragma once

// A room server on 127.0.0.1 that misbehaves on purpose, written with raw sockets so that every
// byte it sends is the test's: it accepts, answers the WebSocket upgrade and the join's requests
// with canned replies (real router capabilities, a send transport the media client accepts), and
// at the step a script names it goes silent, closes, answers with a reply the client's parser
// drops or with a response to no request, redirects to itself, floods pings without reading, or
// stops answering pings.
//
// Thread affinity: constructed, read and destroyed on the test's thread; each connection is
// served on a thread of its own. Stopping closes every connection.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorva::test {

class HostileServer {
public:
    enum class Act {
        Answer,          // behave
        Silent,          // read on, never answer
        Close,           // close the connection
        BadReply,        // a response whose "errorReason" is a number: the client's parser drops it
        Redirect,        // answer "joinPrepare" with a redirect to this same server
        PingFlood,       // after the upgrade: pings as fast as the link takes them, never reading
        MuteAfter,       // answer this request, then read on and answer nothing, pings included
        DeafAfter,       // answer this request, then read nothing more
        StrayId,         // answer with another id (this request's + 1) only, then read on
        StrayNoId,       // answer with a response without an id only, then read on
        StrayThenAnswer, // both stray responses, then after kStrayPause the real answer
    };
    // How long StrayThenAnswer waits between the stray responses and the real one.
    static constexpr int kStrayPauseMs = 300;
    struct Script {
        Act afterAccept{Act::Answer};        // Silent: read the upgrade request, never answer it
        Act afterUpgrade{Act::Answer};       // Silent, Close or PingFlood right after the 101 answer
        std::map<std::string, Act> requests; // by method; Answer when not named
        // Reply data by method, in place of the canned one (a lying server's own replies).
        std::map<std::string, nlohmann::json> replies;
        // Notifications ({"method", "data"}) sent right after the answer to "join".
        std::vector<nlohmann::json> afterJoin;
    };

    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string url() const;
    int connections() const { return m_connections; }
    // The methods of the requests received, in order.
    std::vector<std::string> methods() const;
    // When the last answer to this method started to go out; the epoch when none did.
    std::chrono::steady_clock::time_point answeredAt(const std::string& method) const;

private:
    void acceptLoop();
    void serve(int fd);
    bool upgrade(int fd);
    void floodPings(int fd);
    void readUntilClosed(int fd);
    // False when the connection ends.
    bool handleRequest(int fd, const nlohmann::json& request, bool& mute);
    nlohmann::json replyData(const std::string& method) const;
    bool waitReadable(int fd);

    Script m_script;
    int m_listenFd{-1};
    int m_port{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    nlohmann::json m_capabilities;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_methods;
    std::map<std::string, std::chrono::steady_clock::time_point> m_answeredAt;
    std::vector<int> m_fds;
    std::vector<std::thread> m_threads;
    std::thread m_acceptThread;
};

// One frame the way a server writes it (unmasked, minimal length encoding).
std::string hostileFrame(int opcode, const std::string& payload);

// The canned replies, for a test to change into a lying one: a send transport the media client
// accepts (one candidate on 127.0.0.1) and the real router capabilities of the fixture.
nlohmann::json hostileTransportData();
nlohmann::json hostileRouterCapabilities();

} // namespace zorva::test
