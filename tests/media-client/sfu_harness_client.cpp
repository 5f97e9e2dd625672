/*
 * Runs a Node script as a child process and talks to it with JSON over HTTP on loopback. The
 * constructor blocks until the script prints its port, which every later call uses to open a fresh
 * connection, and the destructor stops the process. A reply is an envelope whose ok field decides
 * between returning its data and throwing its error.
 */
#include "sfu_harness_client.h"

#include "test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace zorva::test {

namespace {

// Speaks HTTP/1.0 so that the server closes the connection after its answer; the read loop relies
// on that and takes everything up to end of stream. The status line is dropped with the headers,
// leaving call() to judge success from the body.
std::string httpPost(int port, const std::string& path, const std::string& body)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to the SFU harness");
    }
    std::string request = "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                           "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t sent = 0;
    while (sent < request.size()) {
        // A send may accept only part of the request, so the loop resumes at the first unsent
        // byte. MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot send to the SFU harness");
        }
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read from the SFU harness");
        }
        if (n == 0)
            break;
        response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const auto headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos)
        throw std::runtime_error("malformed answer of the SFU harness");
    return response.substr(headerEnd + 4);
}

} // namespace

SfuHarness::SfuHarness()
{
    const std::string script = sourceDir() + "/tests/media-client/sfu_harness.js";
    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{"node", script});
    // The capture group holds the port digits: "SFU_HARNESS_READY port=40123" gives 40123.
    auto ready = m_process->waitForLine(std::regex("SFU_HARNESS_READY port=([0-9]+)"), std::chrono::seconds(30));
    if (!ready)
        throw std::runtime_error("the SFU harness did not start:\n" + m_process->output());
    m_port = std::stoi((*ready)[1]);
}

SfuHarness::~SfuHarness()
{
    m_process->stop();
}

nlohmann::json SfuHarness::call(const std::string& method, const nlohmann::json& body)
{
    auto reply = nlohmann::json::parse(httpPost(m_port, "/" + method, body.dump()));
    // A reply without an ok field counts as a failure, and one without an error text is reported
    // as "failed".
    if (!reply.value("ok", false))
        throw std::runtime_error(method + ": " + reply.value("error", std::string("failed")));
    return reply["data"];
}

} // namespace zorva::test
