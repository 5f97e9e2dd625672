/*
 * Runs the Node room server as a child process and gives tests two views of it. Control and state
 * calls go over HTTP to the port the server announces at start, while the per-peer figures come
 * from searching the text it has printed so far. The constructor has to see the ready line first,
 * since the URLs and the control port come from it.
 */
#include "room_server.h"

#include "test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>

namespace zorva::test {

RoomServer::RoomServer(std::vector<std::string> extraArgs)
{
    // Both ports are passed as 0, so the actual ones are known only from the ready line.
    std::vector<std::string> argv{"node", sourceDir() + "/room-server/index.js", "--port", "0",
                                  "--control-port", "0"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    m_process = std::make_unique<ChildProcess>(argv, std::vector<std::string>{}, false);
    auto match = m_process->waitForLine(
        std::regex(R"(room-server ready (\S+)(?: plain=(\S+))? control=http://127\.0\.0\.1:(\d+))"),
        std::chrono::seconds(60));
    // Without a ready line within 60 seconds the URL stays empty, which is what makes ready()
    // false. The plain URL is an optional group and comes out empty when the line has no "plain="
    // part.
    if (match) {
        m_url = (*match)[1];
        m_plainUrl = (*match)[2];
        m_controlPort = std::stoi((*match)[3]);
    } else {
        std::fprintf(stderr, "room server did not start:\n%s\n", m_process->output().c_str());
    }
}

RoomServer::~RoomServer()
{
    m_process->stop();
}

// A transport failure is reported as an "error" member, the same shape as a refusal, so callers
// check one place. A reply that isn't valid JSON comes back as a discarded value instead of
// throwing.
RoomServer::json RoomServer::control(const std::string& path, const json& body)
{
    std::string reply;
    int status = httpRequest(m_controlPort, "POST", path, body.dump(), reply);
    if (status <= 0)
        return json{{"error", "control channel unreachable"}};
    json parsed = json::parse(reply, nullptr, false);
    // Makes sure a refusal is recognizable: a 404 with body {} becomes {"error": 404}, while an
    // error text from the server is kept.
    if (status != 200 && parsed.is_object() && !parsed.contains("error"))
        parsed["error"] = status;
    return parsed;
}

namespace {

// Percent-encodes every byte outside the unreserved URL characters, so an id holding "&" or a
// space can't break up the query. The unsigned char keeps bytes above 127 valid for isalnum and
// for the table index: a space (0x20) becomes "%20".
std::string queryEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

RoomServer::json RoomServer::roomState(const std::string& roomId)
{
    std::string reply;
    int status = httpRequest(m_controlPort, "GET", "/state?roomId=" + queryEncode(roomId), "", reply);
    // Any status but 200 gives null, a failed connection (-1) included.
    if (status != 200)
        return nullptr;
    return json::parse(reply, nullptr, false);
}

RoomServer::json RoomServer::peerState(const std::string& roomId, const std::string& peerId)
{
    json room = roomState(roomId);
    // Covers both a null state and a reply that didn't parse.
    if (!room.is_object())
        return nullptr;
    for (const json& peer : room["peers"])
        if (peer.value("id", "") == peerId)
            return peer;
    return nullptr;
}

namespace {

// "request <method> <ms> ms <outcome> room=<room> peer=<peer>"
const std::regex& requestLine()
{
    // Groups are 1 the method, 2 the milliseconds and 3 the peer. [^\n]* keeps a match within one
    // line, so a peer can't be paired with another line's request.
    static const std::regex line(R"(request (\S+) ([0-9.]+) ms [^\n]* peer=(\S+))");
    return line;
}

// Calls onMatch for every match of the pattern in the text whose group peerGroup is the peer.
void forEachLineOf(const std::string& text, const std::regex& pattern, size_t peerGroup,
                   const std::string& peerId, const std::function<void(const std::smatch&)>& onMatch)
{
    // The iterators point into the text, so it must outlive the loop; callers pass output() as a
    // temporary, which lasts until the call returns.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
         it != std::sregex_iterator(); ++it)
        if ((*it)[peerGroup].str() == peerId)
            onMatch(*it);
}

int countLinesOf(const std::string& text, const std::regex& pattern, const std::string& peerId)
{
    int count = 0;
    forEachLineOf(text, pattern, 1, peerId, [&](const std::smatch&) { ++count; });
    return count;
}

} // namespace

std::vector<std::string> RoomServer::methodsOf(const std::string& peerId) const
{
    std::vector<std::string> methods;
    forEachLineOf(output(), requestLine(), 3, peerId,
                  [&](const std::smatch& match) { methods.push_back(match[1].str()); });
    return methods;
}

// Gives 0 when the peer has no request lines in the output.
double RoomServer::handlingMsOf(const std::string& peerId) const
{
    double sum = 0;
    forEachLineOf(output(), requestLine(), 3, peerId,
                  [&](const std::smatch& match) { sum += std::stod(match[2].str()); });
    return sum;
}

double RoomServer::upgradeMsOf(const std::string& peerId) const
{
    static const std::regex line(R"(connection \d+ room=\S+ peer=(\S+) upgrade ([0-9.]+) ms)");
    double sum = 0;
    forEachLineOf(output(), line, 1, peerId, [&](const std::smatch& match) { sum += std::stod(match[2].str()); });
    return sum;
}

int RoomServer::closedConnectionsOf(const std::string& peerId) const
{
    static const std::regex line(R"(connection closed room=\S+ peer=(\S+))");
    return countLinesOf(output(), line, peerId);
}

int RoomServer::connectionsOf(const std::string& peerId) const
{
    // The \d+ keeps "connection closed" lines out of this count.
    static const std::regex line(R"(connection \d+ room=\S+ peer=(\S+))");
    return countLinesOf(output(), line, peerId);
}

std::string RoomServer::output() const
{
    return m_process->output();
}

int httpRequest(int port, const std::string& method, const std::string& path,
                const std::string& requestBody, std::string& responseBody)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    std::ostringstream out;
    // "Connection: close" is what ends the receive loop below, which reads until end of stream and
    // not up to a content length.
    out << method << ' ' << path << " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (method != "GET")
        out << "Content-Type: application/json\r\nContent-Length: " << requestBody.size() << "\r\n";
    out << "\r\n"
        << (method != "GET" ? requestBody : "");
    std::string request = out.str();
    // send may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
    // turns a closed peer into an error return instead of a SIGPIPE that would kill the test
    // process.
    for (size_t sent = 0; sent < request.size();) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        response.append(buffer, static_cast<size_t>(n));
    ::close(fd);

    size_t headerEnd = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 ", 0) != 0 || headerEnd == std::string::npos)
        return -1;
    responseBody = response.substr(headerEnd + 4);
    // Node sends chunked bodies unless a length is set; undo the chunking.
    if (response.substr(0, headerEnd).find("Transfer-Encoding: chunked") != std::string::npos) {
        std::string plain;
        size_t pos = 0;
        while (pos < responseBody.size()) {
            size_t lineEnd = responseBody.find("\r\n", pos);
            if (lineEnd == std::string::npos)
                break;
            // Chunk sizes are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" the line ends at 1, the 5
            // bytes from 3 are taken, and pos moves to 1 + 2 + 5 + 2 = 10, where the size 0 ends
            // the body.
            size_t size = std::stoul(responseBody.substr(pos, lineEnd - pos), nullptr, 16);
            if (size == 0)
                break;
            plain += responseBody.substr(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        responseBody = plain;
    }
    // "HTTP/1.1 " is 9 characters long, so the three digits from index 9 are the status: "HTTP/1.1
    // 200 OK" gives 200.
    return std::stoi(response.substr(9, 3));
}

} // namespace zorva::test
