// Device::Load and capability matching, with a fixture of the SFU's router capabilities and with
// the real router's.

#include "media_test_env.h"

#include "LoadedCapabilities.hpp"

#include <gtest/gtest.h>

using json = nlohmann::json;
using mediasoupclient::Device;
using namespace zorva::test;

namespace {

// Loads with the options of the shared MediaEngine. Tests about the options themselves, such as a
// missing factory, call Device::Load directly.
void load(Device& device, const json& caps)
{
    auto options = MediaEngine::instance().options();
    device.Load(caps, &options);
}

std::vector<std::string> mimeTypes(const json& codecs)
{
    std::vector<std::string> out;
    for (const auto& codec : codecs)
        out.push_back(codec["mimeType"]);
    return out;
}

// Gives the first match, or null when there is none. The pointer leads into the given array, so it
// holds only while that array lives unchanged. Every codec must have a preferredPayloadType,
// because operator[] on a const json does not add a missing key.
const json* findByPayloadType(const json& codecs, const json& payloadType)
{
    for (const auto& codec : codecs) {
        if (codec["preferredPayloadType"] == payloadType)
            return &codec;
    }
    return nullptr;
}

TEST(DeviceLoad, RealRouterCapabilitiesGiveBothKindsAndOnlyCommonCodecs)
{
    SfuHarness harness;
    const json router = harness.call("routerCapabilities");
    Device device;
    load(device, router);

    // Stops here on failure, since the calls below throw on a device that is not loaded.
    ASSERT_TRUE(device.IsLoaded());
    EXPECT_TRUE(device.CanProduce("audio"));
    EXPECT_TRUE(device.CanProduce("video"));

    const json& caps = device.GetRtpCapabilities();
    ASSERT_TRUE(caps.contains("codecs"));
    ASSERT_TRUE(caps.contains("headerExtensions"));
    auto mimes = mimeTypes(caps["codecs"]);
    for (const char* expected : {"audio/opus", "video/VP8", "video/VP9", "video/H264"})
        EXPECT_NE(std::find(mimes.begin(), mimes.end(), expected), mimes.end()) << expected;

    // Every codec is one of the router's, in the router's payload type; RTX points at a kept codec.
    for (const auto& codec : caps["codecs"]) {
        // The payload type is the link between the two lists: a codec the device kept must stand
        // under the same number, with the same mimeType, at the router.
        const json* routerCodec = findByPayloadType(router["codecs"], codec["preferredPayloadType"]);
        ASSERT_NE(routerCodec, nullptr) << codec.dump();
        EXPECT_EQ((*routerCodec)["mimeType"], codec["mimeType"]);
        if (codec["mimeType"].get<std::string>().ends_with("/rtx")) {
            // Looks for the apt target in the device's own list and not in the router's, so an RTX
            // entry left behind after its codec was dropped is found.
            EXPECT_NE(findByPayloadType(caps["codecs"], codec["parameters"]["apt"]), nullptr) << codec.dump();
        }
    }
    ASSERT_FALSE(caps["headerExtensions"].empty());
    for (const auto& ext : caps["headerExtensions"]) {
        // The uri, id and kind must all match on one and the same router extension; matches spread
        // over several entries do not count.
        bool inRouter = false;
        for (const auto& routerExt : router["headerExtensions"])
            inRouter |= routerExt["uri"] == ext["uri"] && routerExt["preferredId"] == ext["preferredId"] &&
                        routerExt["kind"] == ext["kind"];
        EXPECT_TRUE(inRouter) << ext.dump();
    }
}

// Keeps everything else of the fixture, header extensions included, and replaces only the codecs,
// so that differences between loads come from the codec list.
json codecsOnly(std::initializer_list<json> codecs)
{
    json caps = loadFixture("router_rtp_capabilities.json");
    caps["codecs"] = json::array();
    for (const auto& codec : codecs)
        caps["codecs"].push_back(codec);
    return caps;
}

const json kOpus = {{"kind", "audio"}, {"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", 2}, {"preferredPayloadType", 100}};
const json kH265 = {{"kind", "video"}, {"mimeType", "video/H265"}, {"clockRate", 90000}, {"preferredPayloadType", 110}};
// An RTX entry names the codec it repairs by payload type in apt: 111 points at 110 here, and 102
// at 101 for VP8 below.
const json kH265Rtx = {{"kind", "video"}, {"mimeType", "video/rtx"}, {"clockRate", 90000}, {"preferredPayloadType", 111}, {"parameters", {{"apt", 110}}}};
const json kVp8 = {{"kind", "video"}, {"mimeType", "video/VP8"}, {"clockRate", 90000}, {"preferredPayloadType", 101}};
const json kVp8Rtx = {{"kind", "video"}, {"mimeType", "video/rtx"}, {"clockRate", 90000}, {"preferredPayloadType", 102}, {"parameters", {{"apt", 101}}}};

TEST(DeviceLoad, NoCommonVideoCodecMeansNoVideoProduction)
{
    Device device;
    // H265 finds no partner in the engine, and its RTX must go with it. An RTX entry that stayed
    // would show up in the list of mimeTypes checked below.
    load(device, codecsOnly({kOpus, kH265, kH265Rtx}));
    EXPECT_TRUE(device.CanProduce("audio"));
    EXPECT_FALSE(device.CanProduce("video"));
    EXPECT_EQ(mimeTypes(device.GetRtpCapabilities()["codecs"]), std::vector<std::string>{"audio/opus"});
}

TEST(DeviceLoad, RtxStaysOnlyForKeptCodecs)
{
    Device device;
    load(device, codecsOnly({kH265, kH265Rtx, kVp8, kVp8Rtx}));
    const json& codecs = device.GetRtpCapabilities()["codecs"];
    // The order matters for the checks that follow: entry 1 has to be the RTX. Of the two pairs
    // given, 110 with 111 is dropped, and 101 with 102 stays under the router's numbers.
    ASSERT_EQ(mimeTypes(codecs), (std::vector<std::string>{"video/VP8", "video/rtx"}));
    EXPECT_EQ(codecs[1]["parameters"]["apt"], 101);
    EXPECT_EQ(codecs[1]["preferredPayloadType"], 102);
    EXPECT_FALSE(device.CanProduce("audio"));
}

TEST(DeviceLoad, H264NeedsTheSamePacketizationMode)
{
    json h264 = {{"kind", "video"}, {"mimeType", "video/H264"}, {"clockRate", 90000}, {"preferredPayloadType", 107}, {"parameters", {{"packetization-mode", 1}, {"profile-level-id", "42e01f"}}}};
    json h264Mode2 = h264;
    // The mode is the only difference between the two codecs, so it alone decides whether video
    // can be produced. Each is loaded into a device of its own, because a loaded device refuses a
    // second load.
    h264Mode2["parameters"]["packetization-mode"] = 2;
    {
        Device device;
        load(device, codecsOnly({h264}));
        EXPECT_TRUE(device.CanProduce("video"));
    }
    {
        Device device;
        load(device, codecsOnly({h264Mode2}));
        EXPECT_FALSE(device.CanProduce("video"));
    }
}

// Loads of one router's capabilities reuse an earlier result: each load must still give what
// its own capabilities give, whichever others were loaded before it and however many.
TEST(DeviceLoad, EachLoadGivesItsOwnCapabilitiesWhateverWasLoadedBefore)
{
    json h264 = {{"kind", "video"}, {"mimeType", "video/H264"}, {"clockRate", 90000}, {"preferredPayloadType", 107}, {"parameters", {{"packetization-mode", 1}, {"profile-level-id", "42e01f"}}}};
    json vp8AtOtherType = kVp8;
    // The same codec as kVp8 under 96 and not 101. A reused result that ignored payload types
    // would give back the wrong number here.
    vp8AtOtherType["preferredPayloadType"] = 96;
    const std::vector<json> routers = {
        loadFixture("router_rtp_capabilities.json"),
        codecsOnly({kOpus, kH265, kH265Rtx}),
        codecsOnly({kVp8, kVp8Rtx}),
        codecsOnly({vp8AtOtherType}),
        codecsOnly({h264}),
        codecsOnly({kOpus, kVp8}),
    };
    // With more routers than results kept, going through all of them must push some result out, so
    // the loads below also meet routers whose result has to be made again.
    ASSERT_GT(routers.size(), mediasoupclient::detail::kLoadedCapabilitiesKept);
    struct Result {
        bool audio, video;
        json caps;
    };
    // The device ends with this call, so the result carries its own copy of the capabilities.
    auto loadOnce = [](const json& router) {
        Device device;
        load(device, router);
        return Result{device.CanProduce("audio"), device.CanProduce("video"), device.GetRtpCapabilities()};
    };
    // The first load of each router sets the standard that the repeated loads are measured
    // against.
    std::vector<Result> first;
    for (const json& router : routers)
        first.push_back(loadOnce(router));
    // Every later order: the same router again at once, after others, after it was dropped.
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < routers.size(); ++i) {
            // With six routers, pass 0 runs from 0 to 5 and pass 1 from 5 to 0. Router 5 is
            // therefore loaded twice in a row, while router 0 comes back only after the five
            // others.
            size_t index = pass == 0 ? i : routers.size() - 1 - i;
            Result again = loadOnce(routers[index]);
            EXPECT_EQ(again.audio, first[index].audio) << index;
            EXPECT_EQ(again.video, first[index].video) << index;
            EXPECT_EQ(again.caps, first[index].caps) << index;
        }
    }
    // Repeated loads would also agree if every router gave the same answer, so these checks make
    // sure that the results really differ.
    EXPECT_FALSE(first[1].video);
    EXPECT_FALSE(first[2].audio);
    EXPECT_NE(first[2].caps, first[3].caps) << "the payload type is the router's";
}

TEST(DeviceLoad, MalformedCapabilitiesThrowAndLeaveTheDeviceUnloaded)
{
    const json good = loadFixture("router_rtp_capabilities.json");
    // Adds one codec to a list that loads well, so the added codec is the only possible reason for
    // the refusal.
    auto withCodec = [&](json codec) {
        json caps = good;
        caps["codecs"].push_back(codec);
        return caps;
    };
    struct Case {
        const char* name;
        json caps;
    };
    const std::vector<Case> cases = {
        {"not an object", json::array()},
        {"codecs not an array", {{"codecs", "opus"}}},
        {"codec without mimeType", withCodec({{"kind", "audio"}, {"clockRate", 48000}})},
        {"codec with unknown kind", withCodec({{"kind", "data"}, {"mimeType", "data/x"}, {"clockRate", 1}})},
        {"mimeType of another kind", withCodec({{"kind", "audio"}, {"mimeType", "video/VP8"}, {"clockRate", 90000}})},
        {"codec without clockRate", withCodec({{"kind", "audio"}, {"mimeType", "audio/opus"}})},
        {"rtx without apt", withCodec({{"kind", "video"}, {"mimeType", "video/rtx"}, {"clockRate", 90000}})},
        {"parameter of a wrong type", withCodec({{"kind", "video"}, {"mimeType", "video/VP8"}, {"clockRate", 90000}, {"parameters", {{"x", json::object()}}}})},
        {"header extension without preferredId", [&] {
             json caps = good;
             caps["headerExtensions"].push_back({{"kind", "audio"}, {"uri", "urn:x"}});
             return caps;
         }()},
    };
    for (const auto& c : cases) {
        Device device;
        EXPECT_THROW(load(device, c.caps), mediasoupclient::MediaSoupClientTypeError) << c.name;
        EXPECT_FALSE(device.IsLoaded()) << c.name;
        // The same device is used again on purpose: a failed load must leave nothing behind that
        // stops a later good one. If the failed load had marked the device as loaded, this one
        // would throw.
        EXPECT_NO_THROW(load(device, good)) << c.name;
    }
}

TEST(DeviceLoad, CallsInTheWrongStateThrow)
{
    Device device;
    EXPECT_THROW(device.GetRtpCapabilities(), mediasoupclient::MediaSoupClientInvalidStateError);
    EXPECT_THROW(device.CanProduce("audio"), mediasoupclient::MediaSoupClientInvalidStateError);
    // Default options carry no factory. The refusal is a type error, not a state error, and the
    // device can still be loaded afterwards.
    mediasoupclient::PeerConnection::Options noFactory;
    EXPECT_THROW(device.Load(loadFixture("router_rtp_capabilities.json"), &noFactory),
                 mediasoupclient::MediaSoupClientTypeError);
    load(device, loadFixture("router_rtp_capabilities.json"));
    EXPECT_THROW(load(device, loadFixture("router_rtp_capabilities.json")),
                 mediasoupclient::MediaSoupClientInvalidStateError);
    // Comes after the load because the same call on an unloaded device gives the state error,
    // which would hide the check of the kind.
    EXPECT_THROW(device.CanProduce("data"), mediasoupclient::MediaSoupClientTypeError);
}

TEST(DeviceTransports, MalformedServerParametersThrow)
{
    Device device;
    load(device, loadFixture("router_rtp_capabilities.json"));
    const json ice = {{"usernameFragment", "deviceufrag0001"}, {"password", "devicepassword0123456789"}, {"iceLite", true}};
    const json candidates = json::array({{{"foundation", "udpcandidate"}, {"ip", "127.0.0.1"}, {"port", 40000}, {"priority", 1076558079}, {"protocol", "udp"}, {"type", "host"}}});
    // The value has 32 byte pairs, the 256 bits of a SHA-256 hash. The case with "AA:BB" below has
    // only two of them.
    const json dtls = {{"role", "auto"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99"}}}}};
    auto options = MediaEngine::instance().options();
    // OnConnect returns a future without a shared state, which must not be waited on. That is
    // enough here, since the test creates transports but never connects one. The listener is
    // declared before the good transport and so outlives it.
    struct NullListener : mediasoupclient::RecvTransport::Listener {
        std::future<void> OnConnect(mediasoupclient::Transport*, const json&) override { return {}; }
        void OnConnectionStateChange(mediasoupclient::Transport*, const std::string&) override {}
    } listener;

    // Holds all three parameter sets, so that each case can spoil one and pass the other two
    // unchanged.
    struct Case {
        const char* name;
        json ice, candidates, dtls;
    };
    const std::vector<Case> cases = {
        {"ICE without password", {{"usernameFragment", "deviceufrag0001"}}, candidates, dtls},
        {"candidates not an array", ice, json::object(), dtls},
        {"candidate without port", ice, json::array({{{"foundation", "f"}, {"ip", "127.0.0.1"}, {"priority", 1}, {"protocol", "udp"}, {"type", "host"}}}), dtls},
        {"DTLS without fingerprints", ice, candidates, {{"role", "auto"}, {"fingerprints", json::array()}}},
        {"DTLS with a bad role", ice, candidates, {{"role", "both"}, {"fingerprints", dtls["fingerprints"]}}},
        {"fingerprint shorter than its hash", ice, candidates, {{"role", "auto"}, {"fingerprints", {{{"algorithm", "sha-256"}, {"value", "AA:BB"}}}}}},
        {"nine candidates", ice, [&] {
             json many = json::array();
             // Each of the nine is a copy of the good candidate on its own port, 40000 to 40008,
             // so it is their number that is refused and not any single entry.
             for (int i = 0; i < 9; ++i) {
                 json c = candidates[0];
                 c["port"] = 40000 + i;
                 many.push_back(c);
             }
             return many;
         }(),
         dtls},
        {"candidate on a name", ice, [&] {
             json named = candidates;
             // The ip field must hold an address; a host name is refused even where it could be
             // resolved.
             named[0]["ip"] = "localhost";
             return named;
         }(),
         dtls},
        {"candidate port 2.5", ice, [&] {
             json fraction = candidates;
             // Still a JSON number, so a check that asks only for a number would let it pass.
             fraction[0]["port"] = 2.5;
             return fraction;
         }(),
         dtls},
    };
    for (const auto& c : cases) {
        // The caller owns the returned pointer. The unique_ptr frees the transport if a bad case
        // is accepted after all, so a failing test does not leak it.
        EXPECT_THROW(std::unique_ptr<mediasoupclient::RecvTransport>(
                         device.CreateRecvTransport(&listener, "t", c.ice, c.candidates, c.dtls, &options)),
                     mediasoupclient::MediaSoupClientTypeError)
            << c.name;
    }
    EXPECT_THROW(std::unique_ptr<mediasoupclient::RecvTransport>(
                     device.CreateRecvTransport(nullptr, "t", ice, candidates, dtls, &options)),
                 mediasoupclient::MediaSoupClientTypeError);
    // The unspoiled values with a real listener are accepted, which shows that the refusals above
    // came from the one thing changed in each case.
    std::unique_ptr<mediasoupclient::RecvTransport> good(
        device.CreateRecvTransport(&listener, "t", ice, candidates, dtls, &options));
    EXPECT_EQ(good->GetId(), "t");
    EXPECT_EQ(good->GetConnectionState(), "new");
    EXPECT_FALSE(good->IsClosed());
}

} // namespace

TEST(DeviceLoad, EngineCapabilitiesAreProbedOncePerFactory)
{
    const json caps = loadFixture("router_rtp_capabilities.json");
    // Uses a factory of its own and not the shared engine, which other tests may have loaded with
    // already; the count of peer connections then starts from nothing.
    auto recording = rtc::make_ref_counted<RecordingFactory>();
    auto options = recording->options();
    Device::PrepareCapabilities(options);
    ASSERT_EQ(recording->created().size(), 1u) << "the probe's peer connection";
    // Two devices are needed to see a repeated load with one factory, since each device can be
    // loaded only once.
    Device first, second;
    first.Load(caps, &options);
    second.Load(caps, &options);
    EXPECT_EQ(recording->created().size(), 1u) << "loads after the probe make no peer connection";
    EXPECT_EQ(first.GetRtpCapabilities(), second.GetRtpCapabilities());

    auto other = rtc::make_ref_counted<RecordingFactory>();
    auto otherOptions = other->options();
    Device third;
    // PrepareCapabilities was not called for this factory, so Load has to do the probe itself. The
    // router capabilities are the same as before, yet a result from the first factory must not
    // stand in for that probe.
    third.Load(caps, &otherOptions);
    EXPECT_EQ(other->created().size(), 1u) << "another factory is probed for itself";
    EXPECT_EQ(third.GetRtpCapabilities(), first.GetRtpCapabilities());

    mediasoupclient::PeerConnection::Options noFactory;
    EXPECT_THROW(Device::PrepareCapabilities(noFactory), mediasoupclient::MediaSoupClientTypeError);
}
