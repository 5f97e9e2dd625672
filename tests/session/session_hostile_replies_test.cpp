// A server that lies in its replies' content: transport parameters, router capabilities, consumer
// parameters and notifications with floods, injected SDP lines and numbers no field holds. Each is
// refused (the join with 500 and the reason, a consume with its error line, a notification with
// its error line) before anything of it reaches the engine, and the session goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <uv.h>

#include "hostile_server.h"
#include "log_capture.h"
#include "media_probes.h"
#include "session_fixture.h"

using namespace zorva::test;
using namespace std::chrono_literals;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRefusedReply = 500;

// How soon after the answer that carried it a lying reply must be refused. A refusal takes
// milliseconds; the bound is far above that so that a loaded machine (or ThreadSanitizer, which
// slows the parse of a megabyte reply several times over) does not fail the row, and far below the
// minutes a flood of candidates kept the engine busy before replies were checked.
constexpr auto kRefusalLimit = std::chrono::seconds(10);

// True when the refusal came within its limit of the answer that carried the flood.
bool refusedInTime(Clock::time_point answered)
{
    return Clock::now() - answered < kRefusalLimit;
}
const std::string kCrlfLine = "\r\na=x-injected:1";

SignallingLimits testLimits()
{
    SignallingLimits limits;
    limits.requestTimeout = 2s;
    limits.pingInterval = 60s;
    return limits;
}

// Numbers that no integer field of the messages holds, by what is wrong with them.
struct BadNumber {
    const char* name;
    json value;
};
const std::vector<BadNumber> kBadNumbers = {
    {"1e30", 1e30},
    {"2^40", json(int64_t{1} << 40)},
    {"2.5", 2.5},
    {"-1", -1},
};

struct ReplyCase {
    std::string name;
    std::function<void(json&)> change; // applied to the canned reply
};

ReplyCase row(std::string name, std::function<void(json&)> change)
{
    return {std::move(name), std::move(change)};
}

json& firstCandidate(json& transport)
{
    return transport["iceCandidates"][0];
}

std::vector<ReplyCase> transportCases()
{
    std::vector<ReplyCase> cases = {
        row("10,000 candidates",
            [](json& t) {
                json candidates = json::array();
                for (int i = 0; i < 10000; ++i) {
                    candidates.push_back({{"foundation", "udpcandidate" + std::to_string(i)},
                                          {"priority", 1076302079 - i},
                                          {"ip", "127.0.0.1"},
                                          {"protocol", "udp"},
                                          {"port", 10000 + i},
                                          {"type", "host"}});
                }
                t["iceCandidates"] = candidates;
            }),
        row("ip with an injected line", [](json& t) { firstCandidate(t)["ip"] = "127.0.0.1 9 typ host" + kCrlfLine; }),
        row("ip that is a name", [](json& t) { firstCandidate(t)["ip"] = "localhost"; }),
        row("ip with a port", [](json& t) { firstCandidate(t)["ip"] = "127.0.0.1:9"; }),
        row("foundation with an injected line", [](json& t) { firstCandidate(t)["foundation"] = "udp" + kCrlfLine; }),
        row("foundation with a space", [](json& t) { firstCandidate(t)["foundation"] = "udp candidate"; }),
        row("protocol with an injected line", [](json& t) { firstCandidate(t)["protocol"] = "udp" + kCrlfLine; }),
        row("type with an injected line", [](json& t) { firstCandidate(t)["type"] = "host" + kCrlfLine; }),
        row("tcpType with an injected line",
            [](json& t) {
                firstCandidate(t)["protocol"] = "tcp";
                firstCandidate(t)["tcpType"] = "passive" + kCrlfLine;
            }),
        row("ufrag with an injected line",
            [](json& t) { t["iceParameters"]["usernameFragment"] = "hostileufrag" + kCrlfLine; }),
        row("password with a space",
            [](json& t) { t["iceParameters"]["password"] = "hostile password 0123456789abcdef"; }),
        row("empty password", [](json& t) { t["iceParameters"]["password"] = ""; }),
        row("fingerprint algorithm with an injected line",
            [](json& t) { t["dtlsParameters"]["fingerprints"][0]["algorithm"] = "sha-256" + kCrlfLine; }),
        row("fingerprint value with an injected line",
            [](json& t) { t["dtlsParameters"]["fingerprints"][0]["value"] = "8F:1C" + kCrlfLine; }),
        row("garbage fingerprint value",
            [](json& t) { t["dtlsParameters"]["fingerprints"][0]["value"] = "not-a-fingerprint"; }),
        row("fingerprint value of another hash's length",
            [](json& t) {
                t["dtlsParameters"]["fingerprints"][0]["value"] = "6E:7B:BF:36:2F:44:05:B0:DA:0E:27:A3:B0:B4:70:20:2A:FD:31:9C";
            }),
        row("fingerprint of an unknown hash", [](json& t) { t["dtlsParameters"]["fingerprints"][0]["algorithm"] = "sha-3"; }),
        row("port 70000", [](json& t) { firstCandidate(t)["port"] = 70000; }),
    };
    for (const BadNumber& bad : kBadNumbers) {
        cases.push_back(row("port " + std::string(bad.name), [bad](json& t) { firstCandidate(t)["port"] = bad.value; }));
        cases.push_back(
            row("priority " + std::string(bad.name), [bad](json& t) { firstCandidate(t)["priority"] = bad.value; }));
    }
    return cases;
}

json& codecOf(json& caps, const std::string& mimeType)
{
    for (json& codec : caps["codecs"]) {
        if (codec["mimeType"] == mimeType)
            return codec;
    }
    throw std::runtime_error("no " + mimeType + " in the router capabilities");
}

std::vector<ReplyCase> capabilityCases()
{
    std::vector<ReplyCase> cases = {
        row("codec parameter value with an injected line",
            [](json& c) { codecOf(c, "video/VP8")["parameters"]["x-google-start-bitrate"] = "1000" + kCrlfLine; }),
        row("codec parameter name with a space",
            [](json& c) { codecOf(c, "video/VP8")["parameters"]["start bitrate"] = 1000; }),
        row("codec name with an injected line",
            [](json& c) { codecOf(c, "audio/opus")["mimeType"] = "audio/opus" + kCrlfLine; }),
        row("rtcp-fb type with a space",
            [](json& c) { codecOf(c, "video/VP8")["rtcpFeedback"][0]["type"] = "nack pli"; }),
        row("header-extension uri with an injected line",
            [](json& c) { c["headerExtensions"][0]["uri"] = "urn:ietf:params:rtp-hdrext:sdes:mid" + kCrlfLine; }),
        row("two audio codecs on one payload type",
            [](json& c) {
                json second = codecOf(c, "audio/opus");
                second["mimeType"] = "audio/PCMU";
                second["clockRate"] = 8000;
                second["channels"] = 1;
                c["codecs"].push_back(second);
            }),
        row("a codec parameter of 2.5", [](json& c) { codecOf(c, "video/VP8")["parameters"]["x-google-start-bitrate"] = 2.5; }),
    };
    for (const BadNumber& bad : kBadNumbers) {
        cases.push_back(row("clockRate " + std::string(bad.name),
                            [bad](json& c) { codecOf(c, "audio/opus")["clockRate"] = bad.value; }));
        cases.push_back(row("preferredPayloadType " + std::string(bad.name),
                            [bad](json& c) { codecOf(c, "audio/opus")["preferredPayloadType"] = bad.value; }));
    }
    return cases;
}

// What the room announces and the server answers to "consume": an Opus stream of another peer.
const json kNewProducers = {{"method", "newProducers"},
                            {"data",
                             json::array({{{"id", "hostile-producer"},
                                           {"appData", {{"peerId", "other-peer"}, {"kind", "audio"}}}}})}};

json consumeReply()
{
    json caps = hostileRouterCapabilities();
    const json& opus = codecOf(caps, "audio/opus");
    return {{"consumerId", "hostile-consumer"},
            {"kind", "audio"},
            {"rtpParameters",
             {{"mid", "0"},
              {"codecs", json::array({{{"mimeType", "audio/opus"},
                                       {"payloadType", opus["preferredPayloadType"]},
                                       {"clockRate", 48000},
                                       {"channels", 2},
                                       {"parameters", {{"useinbandfec", 1}}},
                                       {"rtcpFeedback", json::array()}}})},
              {"headerExtensions", json::array({{{"uri", "urn:ietf:params:rtp-hdrext:sdes:mid"}, {"id", 1}}})},
              {"encodings", json::array({{{"ssrc", 11111111}}})},
              {"rtcp", {{"cname", "hostilecname"}, {"reducedSize", true}}}}}};
}

std::vector<ReplyCase> consumeCases()
{
    auto params = [](json& reply) -> json& { return reply["rtpParameters"]; };
    std::vector<ReplyCase> cases = {
        row("mid with an injected line", [=](json& r) { params(r)["mid"] = "0" + kCrlfLine; }),
        row("cname with an injected line", [=](json& r) { params(r)["rtcp"]["cname"] = "cname" + kCrlfLine; }),
        row("cname with a space", [=](json& r) { params(r)["rtcp"]["cname"] = "c name"; }),
        row("codec parameter with an injected line",
            [=](json& r) { params(r)["codecs"][0]["parameters"]["useinbandfec"] = "1" + kCrlfLine; }),
        row("header-extension uri with an injected line",
            [=](json& r) { params(r)["headerExtensions"][0]["uri"] = "urn:x" + kCrlfLine; }),
        row("consumer id with an injected line", [](json& r) { r["consumerId"] = "consumer" + kCrlfLine; }),
        row("ssrc 2^40", [=](json& r) { params(r)["encodings"][0]["ssrc"] = int64_t{1} << 40; }),
        row("header-extension id 2.5", [=](json& r) { params(r)["headerExtensions"][0]["id"] = 2.5; }),
        row("two codecs on one payload type",
            [=](json& r) {
                json second = params(r)["codecs"][0];
                second["mimeType"] = "audio/PCMU";
                second["clockRate"] = 8000;
                second["channels"] = 1;
                params(r)["codecs"].push_back(second);
            }),
        row("two header extensions on one id",
            [=](json& r) { params(r)["headerExtensions"].push_back({{"uri", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}, {"id", 1}}); }),
        row("20 encodings", [=](json& r) { params(r)["encodings"] = json::array(); for (int i = 0; i < 20; ++i) params(r)["encodings"].push_back({{"ssrc", 1000 + i}}); }),
    };
    for (const BadNumber& bad : kBadNumbers) {
        cases.push_back(row("payloadType " + std::string(bad.name),
                            [=](json& r) { params(r)["codecs"][0]["payloadType"] = bad.value; }));
        cases.push_back(row("channels " + std::string(bad.name),
                            [=](json& r) { params(r)["codecs"][0]["channels"] = bad.value; }));
    }
    return cases;
}

class SessionHostileRepliesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        useTestAudioDevice();
        startSdkOnce();
    }

    // A join against a server whose reply to the method is the canned one changed by the case.
    static HostileServer::Script lyingAt(const std::string& method, const json& canned, const ReplyCase& c)
    {
        HostileServer::Script script;
        json reply = canned;
        c.change(reply);
        script.replies[method] = reply;
        return script;
    }
};

} // namespace

// The join's send transport: refused whole with 500, nothing of it given to the engine; a flood of
// candidates is refused at once, and publishing (a call the application makes on its GUI thread)
// returns at once with nothing published.
TEST_F(SessionHostileRepliesTest, ALyingSendTransportFailsTheJoinWithItsReason)
{
    for (const ReplyCase& c : transportCases()) {
        SCOPED_TRACE(c.name);
        HostileServer server(lyingAt("createWebRtcTransport", hostileTransportData(), c));
        LogCapture logs;
        Session session;
        session.client->setSignallingLimits(testLimits());
        ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "transport-liar"), kRefusedReply);
        EXPECT_TRUE(refusedInTime(server.answeredAt("createWebRtcTransport")));
        EXPECT_EQ(logs.count("send transport not created"), 1);

        auto track = makeAudioTrack("mic-" + std::to_string(server.connections()));
        json info = json::object();
        const auto publishing = Clock::now();
        EXPECT_EQ(session.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr), "");
        EXPECT_TRUE(refusedInTime(publishing));
        EXPECT_EQ(server.methods(), (std::vector<std::string>{"joinPrepare", "getRouterRtpCapabilities",
                                                              "createWebRtcTransport"}));
    }
}

// The transports made after the join, on the media thread: a receive transport for a consume and
// the send transport that "enableProduce" gives. A flood of candidates is refused at once there too,
// with its error line, and nothing is consumed or enabled.
TEST_F(SessionHostileRepliesTest, LyingTransportsAfterTheJoinAreRefusedAtOnce)
{
    json flooded = hostileTransportData();
    transportCases().front().change(flooded);
    json enable = flooded;
    enable["kind"] = "audio";
    enable["roomId"] = "";
    enable["id"] = "hostile-enabled-transport";

    HostileServer::Script script;
    script.replies["joinPrepare"] = json{{"onlyConsumer", true}};
    script.replies["createWebRtcTransport"] = flooded;
    script.afterJoin = {kNewProducers, {{"method", "enableProduce"}, {"data", enable}}};
    HostileServer server(script);
    LogCapture logs;
    Session session;
    session.client->setSignallingLimits(testLimits());
    ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "watcher"), 0);
    ASSERT_TRUE(logs.waitFor("Load peerId other-peer audio hostile-producer fail", 1, 10s));
    EXPECT_TRUE(refusedInTime(server.answeredAt("createWebRtcTransport")));
    ASSERT_TRUE(logs.waitFor("enableProduce send transport not created", 1, 10s));
    EXPECT_TRUE(refusedInTime(server.answeredAt("join")));
    EXPECT_TRUE(session.listener.eventsStartingWith("onMediaEnable").empty());
    EXPECT_TRUE(session.listener.eventsStartingWith("onPeerMediaJoined").empty());
    const std::vector<std::string> methods = server.methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "consume"), 0);
    session.client->exitRoom();
    EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
}

TEST_F(SessionHostileRepliesTest, LyingRouterCapabilitiesFailTheJoinWithItsReason)
{
    for (const ReplyCase& c : capabilityCases()) {
        SCOPED_TRACE(c.name);
        HostileServer server(lyingAt("getRouterRtpCapabilities", hostileRouterCapabilities(), c));
        LogCapture logs;
        Session session;
        session.client->setSignallingLimits(testLimits());
        ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "capabilities-liar"), kRefusedReply);
        EXPECT_EQ(logs.count("invalid getRouterRtpCapabilities reply"), 1);
        EXPECT_EQ(server.methods(), (std::vector<std::string>{"joinPrepare", "getRouterRtpCapabilities"}));
    }
}

// A consume whose parameters lie: the entry fails with its error line before the receive transport
// connects, and nothing is reported; a well-formed one is consumed.
TEST_F(SessionHostileRepliesTest, LyingConsumerParametersFailThatConsumeOnly)
{
    std::vector<ReplyCase> cases = consumeCases();
    cases.insert(cases.begin(), row("well-formed", [](json&) {}));
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wellFormed = c.name == "well-formed";
        HostileServer::Script script = lyingAt("consume", consumeReply(), c);
        script.afterJoin = {kNewProducers};
        HostileServer server(script);
        LogCapture logs;
        Session session;
        session.client->setSignallingLimits(testLimits());
        ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "consumer"), 0);
        if (wellFormed) {
            ASSERT_TRUE(session.listener.waitFor("onPeerMediaJoined hostile-consumer", 1, 10000));
            continue;
        }
        ASSERT_TRUE(logs.waitFor("Load peerId other-peer audio hostile-producer fail", 1, 10s));
        EXPECT_TRUE(session.listener.eventsStartingWith("onPeerMediaJoined").empty());
        const std::vector<std::string> methods = server.methods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "consume"), 1);
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "connectWebRtcTransport"), 0);
        session.client->exitRoom();
        EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
    }
}

// Notification numbers no int holds are refused with an error line; the ones after them arrive.
TEST_F(SessionHostileRepliesTest, NotificationNumbersOutOfRangeAreRefused)
{
    HostileServer::Script script;
    for (const BadNumber& bad : kBadNumbers) {
        script.afterJoin.push_back({{"method", "peerTotal"}, {"data", {{"num", bad.value}}}});
        script.afterJoin.push_back({{"method", "networkScore"}, {"data", {{"score", bad.value}}}});
    }
    script.afterJoin.push_back({{"method", "peerTotal"}, {"data", {{"num", 3}}}});
    script.afterJoin.push_back({{"method", "networkScore"}, {"data", {{"score", 7}}}});
    HostileServer server(script);
    LogCapture logs;
    Session session;
    session.client->setSignallingLimits(testLimits());
    ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "counted"), 0);
    ASSERT_TRUE(session.listener.waitFor("onNetworkScore", 1, 10000));
    EXPECT_EQ(session.listener.eventsStartingWith("onPeerTotalNum"), std::vector<std::string>{"onPeerTotalNum 3"});
    EXPECT_EQ(session.listener.eventsStartingWith("onNetworkScore"), std::vector<std::string>{"onNetworkScore 7"});
    EXPECT_EQ(logs.count("notification peerTotal not handled"), static_cast<int>(kBadNumbers.size()));
    EXPECT_EQ(logs.count("notification networkScore not handled"), static_cast<int>(kBadNumbers.size()));
    session.client->exitRoom();
    EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
}

// A produce that fails at the server's answer leaves the send transport as it was: the next one
// works, or fails for its own reason, never at its own offer.
TEST_F(SessionHostileRepliesTest, AFailedProduceLeavesTheSendTransportAbleToProduce)
{
    struct Case {
        const char* name;
        HostileServer::Script script;
        std::vector<std::pair<std::string, bool>> produces; // kind, whether it publishes
    };
    HostileServer::Script boundsRefused; // a video codec whose maximum bitrate is below its minimum
    json caps = hostileRouterCapabilities();
    codecOf(caps, "video/VP8")["parameters"]["x-google-min-bitrate"] = 2000;
    codecOf(caps, "video/VP8")["parameters"]["x-google-max-bitrate"] = 1000;
    boundsRefused.replies["getRouterRtpCapabilities"] = caps;
    HostileServer::Script md5; // a fingerprint of a hash the engine does not take
    json transport = hostileTransportData();
    transport["dtlsParameters"]["fingerprints"][0] = {{"algorithm", "md5"},
                                                      {"value", "8F:1C:5B:2A:44:7E:90:D3:6B:12:AF:3C:9E:55:0D:71"}};
    md5.replies["createWebRtcTransport"] = transport;
    const std::vector<Case> cases = {
        {"video refused, then audio", boundsRefused, {{"video", false}, {"audio", true}, {"video", false}}},
        {"every answer refused", md5, {{"audio", false}, {"video", false}, {"audio", false}}},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.script.replies["produce"] = json{{"producerId", "hostile-producer"}};
        HostileServer server(c.script);
        LogCapture logs;
        Session session;
        session.client->setSignallingLimits(testLimits());
        ASSERT_EQ(joinAndWait(session, server.url(), "hostile-room", "producer"), 0);
        auto source = rtc::make_ref_counted<PatternSource>(320, 240, Pattern::flat(128));
        int made = 0;
        for (const auto& [kind, publishes] : c.produces) {
            SCOPED_TRACE(kind);
            const std::string id = "track-" + std::to_string(++made);
            rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
            if (kind == "audio")
                track = makeAudioTrack(id);
            else
                track = makeVideoTrack(id, source.get());
            json info = json::object();
            EXPECT_EQ(session.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr),
                      publishes ? "hostile-producer" : "");
        }
        EXPECT_EQ(logs.count("Transceiver type does not match"), 0);
        EXPECT_EQ(logs.count("ERROR_CONTENT"), 0);
        session.client->exitRoom();
        EXPECT_TRUE(session.listener.waitFor("onRoomExited"));
    }
}
