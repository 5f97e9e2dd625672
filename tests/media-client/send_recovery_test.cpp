// A produce that fails at the server's answer (the engine refuses the remote description) leaves
// the send transport as it was: the next produce works, or fails for its own reason. The server
// side is a loopback transport nobody answers on; produce answers come from the test's listener.

#include "media_test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using json = nlohmann::json;
using namespace zorva::test;
using mediasoupclient::Device;
using mediasoupclient::Producer;
using mediasoupclient::SendTransport;

namespace {

const json kIce = {{"usernameFragment", "recoveryufrag001"}, {"password", "recoverypassword0123456789"}, {"iceLite", true}};
const json kCandidates = json::array({{{"foundation", "udpcandidate"}, {"ip", "127.0.0.1"}, {"port", 9}, {"priority", 1076558079}, {"protocol", "udp"}, {"type", "host"}}});
const std::string kSha256 =
    "8F:1C:5B:2A:44:7E:90:D3:6B:12:AF:3C:9E:55:0D:71:C4:28:E6:B9:03:7A:5D:11:FE:82:46:9B:30:CD:67:E5";

json dtlsWith(const std::string& algorithm, const std::string& value)
{
    return {{"role", "auto"}, {"fingerprints", {{{"algorithm", algorithm}, {"value", value}}}}};
}

// Connects at once and names each producer in turn.
struct AnsweringListener : SendTransport::Listener {
    std::future<void> OnConnect(mediasoupclient::Transport*, const json&) override
    {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
    void OnConnectionStateChange(mediasoupclient::Transport*, const std::string&) override {}
    std::future<std::string> OnProduce(SendTransport*, const std::string&, json, const json&) override
    {
        std::promise<std::string> id;
        id.set_value("producer-" + std::to_string(++produced));
        return id.get_future();
    }
    std::future<std::string> OnProduceData(SendTransport*, const json&, const std::string&, const std::string&,
                                           const json&) override
    {
        std::promise<std::string> id;
        id.set_value("data");
        return id.get_future();
    }
    std::atomic<int> produced{0};
};

struct NullProducerListener : Producer::Listener {
    void OnTransportClose(Producer*) override {}
};

class SendRecovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto options = MediaEngine::instance().options();
        device.Load(loadFixture("router_rtp_capabilities.json"), &options);
    }

    std::unique_ptr<SendTransport> transport(const json& dtls)
    {
        auto options = MediaEngine::instance().options();
        return std::unique_ptr<SendTransport>(
            device.CreateSendTransport(&listener, "recovery-transport", kIce, kCandidates, dtls, &options));
    }

    // The error text of a produce that must fail; empty when it did not.
    std::string produceError(SendTransport& send, webrtc::MediaStreamTrackInterface* track,
                             const json* codecOptions = nullptr)
    {
        try {
            std::unique_ptr<Producer> producer(
                send.Produce(&producerListener, track, nullptr, codecOptions, nullptr, json::object()));
            producers.push_back(std::move(producer));
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    Device device;
    AnsweringListener listener;
    NullProducerListener producerListener;
    std::vector<std::unique_ptr<Producer>> producers;
};

} // namespace

// The answer for one produce holds what the engine refuses (a maximum bitrate below the minimum,
// from the codec options); the produces after it, of either kind, work on the same transport.
TEST_F(SendRecovery, AProduceRefusedAtTheAnswerLeavesTheTransportAbleToProduce)
{
    const json refusedOptions = {{"videoGoogleMinBitrate", 2000}, {"videoGoogleMaxBitrate", 1000}};
    struct Case {
        const char* name;
        std::vector<const char*> then; // the kinds produced after the refused one
    };
    const std::vector<Case> cases = {
        {"video again", {"video"}},
        {"audio, then video", {"audio", "video"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        producers.clear();
        auto send = transport(dtlsWith("sha-256", kSha256));
        auto source = rtc::make_ref_counted<PatternSource>(320, 240, Pattern::halves(200, 60));
        auto refused = createVideoTrack(source.get());
        EXPECT_NE(produceError(*send, refused.get(), &refusedOptions), "");
        for (const char* kind : c.then) {
            rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track;
            if (std::string(kind) == "audio")
                track = createAudioTrack();
            else
                track = createVideoTrack(source.get());
            EXPECT_EQ(produceError(*send, track.get()), "") << kind;
        }
        EXPECT_EQ(producers.size(), c.then.size());
        producers.clear();
        source->stop();
    }
}

// A transport whose every answer the engine refuses (a fingerprint of a hash it does not take):
// each produce fails at the answer, never at its own offer, and the transport stays open.
TEST_F(SendRecovery, EveryProduceOnARefusedTransportFailsForTheSameReason)
{
    auto send = transport(dtlsWith("md5", "8F:1C:5B:2A:44:7E:90:D3:6B:12:AF:3C:9E:55:0D:71"));
    auto source = rtc::make_ref_counted<PatternSource>(320, 240, Pattern::halves(200, 60));
    auto audio = createAudioTrack();
    auto video = createVideoTrack(source.get());
    const std::string first = produceError(*send, audio.get());
    ASSERT_NE(first, "");
    for (webrtc::MediaStreamTrackInterface* track : {static_cast<webrtc::MediaStreamTrackInterface*>(video.get()),
                                                     static_cast<webrtc::MediaStreamTrackInterface*>(audio.get()),
                                                     static_cast<webrtc::MediaStreamTrackInterface*>(video.get())}) {
        EXPECT_EQ(produceError(*send, track), first) << track->kind();
    }
    EXPECT_FALSE(send->IsClosed());
    EXPECT_EQ(listener.produced, 0);
    source->stop();
}
