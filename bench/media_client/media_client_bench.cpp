// Media-client timings against the real SFU on loopback, median of 20 runs each:
//   Device::Load; Produce called to producer id known (fresh transport: with the connect, and on a
//   connected transport); Consume returned to the first decoded frame (fresh and connected
//   receive transport, and consumes of one producer back to back). The first-frame time includes
//   the server's resume of its paused consumer, as in a session.
// Run from the build tree: ZORVA_SOURCE_DIR=<source tree> bench/media_client/media_client_bench

#include "media_test_env.h"

#include <algorithm>
#include <cstdio>
#include <thread>

using json = nlohmann::json;
using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
// Consumers of one producer created less than about a second apart wait for the SFU's repeated
// key-frame request (the sender ignores requests that follow a key frame closely); the runs that
// measure this layer are spaced by more than that window, and the back-to-back figure is shown
// apart.
constexpr auto kKeyFrameWindow = std::chrono::milliseconds(1200);

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    const double median = samples.size() % 2 ? samples[samples.size() / 2]
                                             : (samples[samples.size() / 2 - 1] + samples[samples.size() / 2]) / 2;
    std::printf("%-48s median %8.2f ms  min %8.2f  max %8.2f  (n=%zu)\n", what, median, samples.front(),
                samples.back(), samples.size());
}

} // namespace

int main()
{
    SfuHarness harness;
    const json caps = harness.call("routerCapabilities");
    auto options = MediaEngine::instance().options();

    std::vector<double> loads;
    for (int i = 0; i < kRuns; ++i) {
        mediasoupclient::Device device;
        const auto start = Clock::now();
        device.Load(caps, &options);
        loads.push_back(ms(Clock::now() - start));
    }
    report("Device::Load", loads);

    mediasoupclient::Device sender;
    mediasoupclient::Device receiver;
    sender.Load(caps, &options);
    receiver.Load(caps, &options);
    auto source = rtc::make_ref_counted<PatternSource>(640, 360, Pattern::halves(200, 60));
    auto track = createVideoTrack(source.get());
    CountingProducerListener producerListener;
    CountingConsumerListener consumerListener;

    std::vector<double> freshProduces;
    for (int i = 0; i < kRuns; ++i) {
        HarnessSendListener listener(harness);
        auto transport = createSendTransport(harness, sender, listener);
        const auto start = Clock::now();
        std::unique_ptr<mediasoupclient::Producer> producer(
            transport->Produce(&producerListener, track.get(), nullptr, nullptr, nullptr));
        freshProduces.push_back(ms(Clock::now() - start));
    }
    report("Produce to producer id, fresh transport", freshProduces);

    HarnessSendListener sendListener(harness);
    auto send = createSendTransport(harness, sender, sendListener);
    std::unique_ptr<mediasoupclient::Producer> producer(
        send->Produce(&producerListener, track.get(), nullptr, nullptr, nullptr));
    std::vector<double> produces;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        std::unique_ptr<mediasoupclient::Producer> extra(
            send->Produce(&producerListener, track.get(), nullptr, nullptr, nullptr));
        produces.push_back(ms(Clock::now() - start));
        extra->Close();
    }
    report("Produce to producer id, connected transport", produces);

    auto firstFrame = [&](mediasoupclient::RecvTransport& transport) {
        auto info = harness.call("consume", {{"transportId", transport.GetId()},
                                             {"producerId", producer->GetId()},
                                             {"rtpCapabilities", receiver.GetRtpCapabilities()},
                                             {"paused", true}});
        json rtpParameters = info["rtpParameters"];
        FrameProbe probe;
        std::unique_ptr<mediasoupclient::Consumer> consumer(
            transport.Consume(&consumerListener, info["id"], producer->GetId(), info["kind"], &rtpParameters));
        const auto returned = Clock::now();
        auto* remote = static_cast<webrtc::VideoTrackInterface*>(consumer->GetTrack());
        remote->AddOrUpdateSink(&probe, rtc::VideoSinkWants());
        harness.call("resumeConsumer", {{"consumerId", consumer->GetId()}});
        const bool got = probe.waitForFrame([](const FrameStats&) { return true; }, std::chrono::seconds(20));
        const double elapsed = ms(Clock::now() - returned);
        remote->RemoveSink(&probe);
        return got ? elapsed : -1.0;
    };

    std::vector<double> freshFrames;
    for (int i = 0; i < kRuns; ++i) {
        HarnessRecvListener listener(harness);
        auto transport = createRecvTransport(harness, receiver, listener);
        std::this_thread::sleep_for(kKeyFrameWindow);
        freshFrames.push_back(firstFrame(*transport));
    }
    report("Consume to first frame, fresh transport", freshFrames);

    HarnessRecvListener recvListener(harness);
    auto recv = createRecvTransport(harness, receiver, recvListener);
    firstFrame(*recv);
    std::vector<double> frames;
    for (int i = 0; i < kRuns; ++i) {
        std::this_thread::sleep_for(kKeyFrameWindow);
        frames.push_back(firstFrame(*recv));
    }
    report("Consume to first frame, connected transport", frames);

    std::vector<double> backToBack;
    for (int i = 0; i < kRuns; ++i)
        backToBack.push_back(firstFrame(*recv));
    report("Consume to first frame, back to back", backToBack);

    producer.reset();
    recv.reset();
    send.reset();
    source->stop();
    return 0;
}
