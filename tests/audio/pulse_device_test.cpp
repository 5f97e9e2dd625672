// The PulseAudio device module against the real PulseAudio server of the test environment: null
// sinks "zorva_speaker" and "zorva_mic_feed", and the test microphone "zorva_mic" remapped from the
// feed's monitor. Tones go in with pacat and come out with parec.

#include <gtest/gtest.h>

#include <QAudioDeviceInfo>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <mediasoupclient/Logger.hpp>

#include "audio_test_util.h"
#include "child_process.h"
#include "mivo/audio_transport_interceptor.h"
#include "platform/pulse/platform_audio_device_module.h"
#include "platform/pulse/pulse_audio_device_module.h"
#include "test_env.h"

using zorva::test::ChildProcess;
using zorva::test::FakeVoiceTransport;
using zorva::test::toneShare;

namespace {

constexpr int kRate = zorva::pulse::PulseAudioDeviceModule::kSampleRate;
// How long a stream may take to carry a tone whole: the tone players, the server and the module
// share the machine with the other tests, and a late scheduling at a stream's start breaks the
// first stretch of it. The checks take the first stretch that holds the tone within this time.
constexpr auto kToneSettleTime = std::chrono::seconds(10);
// The buffer of the test's own tone players (pacat), large enough not to run dry under load.
constexpr int kTonePlayerLatencyMs = 200;

bool serverAvailable()
{
    return std::getenv("PULSE_SERVER") != nullptr;
}

std::vector<std::string> commandLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    pclose(pipe);
    return lines;
}

// The names in the second column of `pactl list short sinks|sources`.
std::set<std::string> pactlNames(const char* what)
{
    std::set<std::string> names;
    for (const auto& line : commandLines(std::string("pactl list short ") + what)) {
        auto first = line.find('\t');
        auto second = line.find('\t', first + 1);
        if (first != std::string::npos)
            names.insert(line.substr(first + 1, second - first - 1));
    }
    return names;
}

std::vector<std::string> moduleNames(webrtc::AudioDeviceModule& adm, bool playout)
{
    std::vector<std::string> names;
    int count = playout ? adm.PlayoutDevices() : adm.RecordingDevices();
    for (int i = 0; i < count; ++i) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        int result = playout ? adm.PlayoutDeviceName(i, name, guid) : adm.RecordingDeviceName(i, name, guid);
        EXPECT_EQ(result, 0);
        names.emplace_back(name);
    }
    return names;
}

int indexOf(webrtc::AudioDeviceModule& adm, bool playout, const std::string& wanted)
{
    auto names = moduleNames(adm, playout);
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == wanted)
            return int(i);
    return -1;
}

// A tone played into a sink with pacat for as long as the object lives.
std::unique_ptr<ChildProcess> playTone(const char* sink, int hz)
{
    std::string command = "sox -q -n -t raw -r 48000 -c 1 -b 16 -e signed-integer - synth 120 sine " +
                          std::to_string(hz) + " vol 0.3 | pacat --raw -d " + sink +
                          " --rate=48000 --channels=1 --format=s16le --latency-msec=" +
                          std::to_string(kTonePlayerLatencyMs);
    return std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", command});
}

// The last `seconds` of what was captured (mono).
std::vector<int16_t> tail(const std::vector<int16_t>& samples, double seconds)
{
    size_t n = std::min(samples.size(), size_t(seconds * kRate));
    return std::vector<int16_t>(samples.end() - n, samples.end());
}

// The last `seconds` of what `samples` gives once they hold the tone of hz (its share over 0.8),
// waiting at most kToneSettleTime for that; otherwise the last such stretch seen.
std::vector<int16_t> settledTail(const std::function<std::vector<int16_t>()>& samples, double seconds, int hz)
{
    std::vector<int16_t> last;
    zorva::test::waitUntil(
        [&] {
            last = tail(samples(), seconds);
            return last.size() == size_t(seconds * kRate) && toneShare(last, 1, kRate, hz) > 0.8;
        },
        kToneSettleTime, std::chrono::milliseconds(50));
    return last;
}

class PulseDevice : public testing::Test {
protected:
    void SetUp() override
    {
        if (!serverAvailable())
            GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER unset): run through scripts/test";
        adm = zorva::createPlatformAudioDeviceModule(nullptr);
        ASSERT_EQ(adm->RegisterAudioCallback(&interceptor), 0);
        ASSERT_EQ(adm->RegisterAudioCallback(&voice), 0);
        ASSERT_EQ(adm->Init(), 0);
    }
    void TearDown() override
    {
        if (adm) {
            adm->StopRecording();
            adm->StopPlayout();
            adm->Terminate();
        }
    }

    // Records from the named device until a second has arrived and its last half second holds the
    // tone of hz; returns that half second (mono).
    std::vector<int16_t> recordFrom(const std::string& device, int hz)
    {
        int index = indexOf(*adm, false, device);
        EXPECT_GE(index, 0) << device;
        EXPECT_EQ(adm->SetRecordingDevice(uint16_t(index)), 0);
        voice.clear();
        EXPECT_EQ(adm->InitRecording(), 0);
        EXPECT_EQ(adm->StartRecording(), 0);
        EXPECT_TRUE(adm->Recording());
        EXPECT_TRUE(zorva::test::waitUntil([&] { return voice.captureCalls() >= 100; }));
        auto last = settledTail([&] { return voice.captured(); }, 0.5, hz);
        EXPECT_EQ(adm->StopRecording(), 0);
        EXPECT_FALSE(adm->Recording());
        EXPECT_EQ(voice.capturedChannels(), 1u);
        EXPECT_EQ(voice.capturedRate(), kRate);
        return last;
    }

    AudioTransportInterceptor interceptor;
    FakeVoiceTransport voice{1000};
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm;
};

TEST_F(PulseDevice, ListsTheServersDevicesByTheNamesQtGives)
{
    auto sinks = moduleNames(*adm, true);
    auto sources = moduleNames(*adm, false);
    EXPECT_EQ(std::set<std::string>(sinks.begin(), sinks.end()), pactlNames("sinks"));
    EXPECT_EQ(std::set<std::string>(sources.begin(), sources.end()), pactlNames("sources"));
    ASSERT_FALSE(sinks.empty());
    ASSERT_FALSE(sources.empty());
    EXPECT_EQ(sinks.front(), "zorva_speaker"); // the server's defaults come first
    EXPECT_EQ(sources.front(), "zorva_mic");

    std::set<std::string> qtNames;
    for (auto mode : {QAudio::AudioOutput, QAudio::AudioInput})
        for (const auto& device : QAudioDeviceInfo::availableDevices(mode))
            qtNames.insert(device.deviceName().toStdString());
    for (const auto& name : sinks)
        EXPECT_TRUE(qtNames.count(name)) << name;
    for (const auto& name : sources)
        EXPECT_TRUE(qtNames.count(name)) << name;

    char name[webrtc::kAdmMaxDeviceNameSize];
    char guid[webrtc::kAdmMaxGuidSize];
    EXPECT_EQ(adm->PlayoutDeviceName(uint16_t(sinks.size()), name, guid), -1);
    EXPECT_EQ(adm->SetPlayoutDevice(uint16_t(sinks.size())), -1);
    EXPECT_EQ(adm->SetRecordingDevice(webrtc::AudioDeviceModule::kDefaultDevice), -1);
}

TEST_F(PulseDevice, ACapturedToneReachesTheNextTransportIntact)
{
    auto tone = playTone("zorva_mic_feed", 440);
    auto last = recordFrom("zorva_mic", 440);
    EXPECT_GT(zorva::test::rms(last), 500);
    EXPECT_GT(toneShare(last, 1, kRate, 440), 0.8);
}

TEST_F(PulseDevice, SwitchingTheRecordingDeviceWhileIdleTakesEffect)
{
    auto mic = playTone("zorva_mic_feed", 440);
    auto speaker = playTone("zorva_speaker", 1000);
    auto fromMic = recordFrom("zorva_mic", 440);
    EXPECT_GT(toneShare(fromMic, 1, kRate, 440), 0.8);
    EXPECT_LT(toneShare(fromMic, 1, kRate, 1000), 0.1);

    auto fromMonitor = recordFrom("zorva_speaker.monitor", 1000);
    EXPECT_GT(toneShare(fromMonitor, 1, kRate, 1000), 0.8);
    EXPECT_LT(toneShare(fromMonitor, 1, kRate, 440), 0.1);
}

TEST_F(PulseDevice, ListsDevicesInQtsOrder)
{
    for (auto mode : {QAudio::AudioOutput, QAudio::AudioInput}) {
        const bool playout = mode == QAudio::AudioOutput;
        auto server = pactlNames(playout ? "sinks" : "sources");
        std::vector<std::string> qtOrder; // Qt's PulseAudio devices, without its ALSA pseudo-devices
        for (const auto& device : QAudioDeviceInfo::availableDevices(mode)) {
            auto name = device.deviceName().toStdString();
            if (server.count(name))
                qtOrder.push_back(name);
        }
        EXPECT_EQ(moduleNames(*adm, playout), qtOrder) << (playout ? "sinks" : "sources");
    }
}

TEST_F(PulseDevice, ADeviceChosenWhileRecordingTakesTheCaptureAlong)
{
    auto first = playTone("zorva_mic_feed", 440);
    auto second = playTone("zorva_mic2_feed", 660);
    ASSERT_EQ(adm->SetRecordingDevice(uint16_t(indexOf(*adm, false, "zorva_mic"))), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    ASSERT_TRUE(zorva::test::waitUntil([&] { return voice.captureCalls() >= 60; }));
    auto fromFirst = settledTail([&] { return voice.captured(); }, 0.3, 440);
    EXPECT_GT(toneShare(fromFirst, 1, kRate, 440), 0.8);

    EXPECT_EQ(adm->SetRecordingDevice(uint16_t(indexOf(*adm, false, "zorva_mic2"))), 0);
    EXPECT_TRUE(adm->Recording());
    EXPECT_EQ(adm->InitRecording(), 0); // already running: nothing to do
    EXPECT_EQ(adm->StartRecording(), 0);
    voice.clear();
    ASSERT_TRUE(zorva::test::waitUntil([&] { return voice.captureCalls() >= 60; }));
    auto fromSecond = settledTail([&] { return voice.captured(); }, 0.3, 660);
    EXPECT_GT(toneShare(fromSecond, 1, kRate, 660), 0.8);
    EXPECT_LT(toneShare(fromSecond, 1, kRate, 440), 0.1);

    FakeVoiceTransport other;
    EXPECT_EQ(adm->RegisterAudioCallback(&other), -1); // transports still never change while active
    EXPECT_EQ(adm->StopRecording(), 0);
}

TEST_F(PulseDevice, PlayedAudioReachesTheSinkMonitorAndTheInterceptorSinks)
{
    std::string dir = zorva::test::makeTempDir("pulse_playout");
    std::string file = dir + "/monitor.raw";
    auto recorder = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c",
        "exec parec --raw -d zorva_speaker.monitor --rate=48000 --channels=1 --format=s16le "
        "--latency-msec=20 > " +
            file});
    zorva::test::RecordingSink tap;
    interceptor.AddSink(&tap);

    int speaker = indexOf(*adm, true, "zorva_speaker");
    ASSERT_GE(speaker, 0);
    ASSERT_EQ(adm->SetPlayoutDevice(uint16_t(speaker)), 0);
    bool stereo = false;
    ASSERT_EQ(adm->StereoPlayoutIsAvailable(&stereo), 0);
    ASSERT_EQ(adm->SetStereoPlayout(stereo), 0);
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    EXPECT_TRUE(adm->Playing());
    auto fileBytes = [&] {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        return in ? static_cast<long>(in.tellg()) : 0L;
    };
    auto monitorSamples = [&] {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> monitor((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(monitor.size() / 2);
        std::memcpy(samples.data(), monitor.data(), samples.size() * 2);
        return samples;
    };
    // Wait for 1.5 s of monitor audio while we play, then for its last half second to hold the tone.
    ASSERT_TRUE(zorva::test::waitUntil([&] { return voice.playCalls() >= 150 && fileBytes() >= 3 * kRate; },
                                       std::chrono::seconds(20)));
    auto last = settledTail(monitorSamples, 0.5, 1000);
    const int channelsWhilePlaying = interceptor.getChannelNum();
    recorder->stop();
    EXPECT_EQ(adm->StopPlayout(), 0);
    interceptor.RemoveSink(&tap);

    EXPECT_GT(zorva::test::rms(last), 500);
    EXPECT_GT(toneShare(last, 1, kRate, 1000), 0.8);

    EXPECT_GE(tap.calls(), 150);
    EXPECT_EQ(tap.channels(), stereo ? 2u : 1u);
    EXPECT_EQ(tap.rate(), kRate);
    EXPECT_GT(toneShare(tap.samples(), tap.channels(), kRate, 1000), 0.9);
    EXPECT_EQ(channelsWhilePlaying, stereo ? 2 : 1);
    // A stopped playout has no channels: the recorder then takes the microphone's mix.
    EXPECT_EQ(interceptor.getChannelNum(), 0);
}

// What arrives at a sink's monitor while the object lives (mono, 48 kHz), read back with parec.
class MonitorRecorder {
public:
    explicit MonitorRecorder(const std::string& sink)
        : m_file(zorva::test::makeTempDir("pulse_monitor") + "/monitor.raw"), m_process(std::vector<std::string>{
                                                                                  "sh", "-c",
                                                                                  "exec parec --raw -d " + sink + ".monitor --rate=48000 --channels=1 --format=s16le "
                                                                                                                  "--latency-msec=20 > " +
                                                                                      m_file})
    {
    }
    long bytes() const
    {
        std::ifstream in(m_file, std::ios::binary | std::ios::ate);
        return in ? static_cast<long>(in.tellg()) : 0L;
    }
    std::vector<int16_t> samples()
    {
        std::ifstream in(m_file, std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> out(raw.size() / 2);
        std::memcpy(out.data(), raw.data(), out.size() * 2);
        return out;
    }

private:
    std::string m_file;
    ChildProcess m_process;
};

// The played tone is heard on the sink: a half second of its monitor, after the first second.
bool toneHeardOn(MonitorRecorder& monitor)
{
    if (!zorva::test::waitUntil([&] { return monitor.bytes() >= 2 * kRate; }, std::chrono::seconds(20)))
        return false;
    auto last = settledTail([&] { return monitor.samples(); }, 0.5, 1000);
    return zorva::test::rms(last) > 500 && toneShare(last, 1, kRate, 1000) > 0.8;
}

TEST_F(PulseDevice, PlayoutDeviceIsTakenAfterAStopAndWhilePlaying)
{
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    ASSERT_EQ(adm->StopPlayout(), 0);
    // The loudspeaker switch's order: stop, select, initialise, start.
    {
        MonitorRecorder feed("zorva_mic_feed");
        ASSERT_EQ(adm->SetPlayoutDevice(uint16_t(indexOf(*adm, true, "zorva_mic_feed"))), 0);
        ASSERT_EQ(adm->InitPlayout(), 0);
        ASSERT_EQ(adm->StartPlayout(), 0);
        EXPECT_TRUE(toneHeardOn(feed));
    }
    // Selected while playing: playout moves to the new sink at once.
    {
        MonitorRecorder speaker("zorva_speaker");
        ASSERT_EQ(adm->SetPlayoutDevice(uint16_t(indexOf(*adm, true, "zorva_speaker"))), 0);
        EXPECT_TRUE(adm->Playing());
        EXPECT_TRUE(toneHeardOn(speaker));
    }
    EXPECT_EQ(adm->StopPlayout(), 0);
}

// The GUI thread switches devices the loudspeaker and microphone way while another thread starts
// and stops the streams the way WebRTC's worker thread does, and a third lists the devices.
TEST_F(PulseDevice, DeviceSwitchesWhileOtherThreadsDriveTheStreamsAreSafe)
{
    const auto sinks = moduleNames(*adm, true);
    const auto sources = moduleNames(*adm, false);
    std::atomic<bool> running{true};
    std::thread worker([&] {
        while (running.load()) {
            adm->InitRecording();
            adm->StartRecording();
            adm->InitPlayout();
            adm->StartPlayout();
            adm->Recording();
            adm->Playing();
            adm->StopPlayout();
            adm->StopRecording();
        }
    });
    std::thread lister([&] {
        while (running.load()) {
            moduleNames(*adm, false);
            moduleNames(*adm, true);
        }
    });
    for (int i = 0; i < 20; ++i) {
        adm->StopRecording();
        EXPECT_EQ(adm->SetRecordingDevice(uint16_t(i % sources.size())), 0);
        adm->InitRecording();
        adm->StartRecording();
        EXPECT_EQ(adm->SetPlayoutDevice(uint16_t(i % sinks.size())), 0);
    }
    running.store(false);
    worker.join();
    lister.join();
    adm->StopRecording();
    adm->StopPlayout();
    EXPECT_FALSE(adm->Recording());
    EXPECT_FALSE(adm->Playing());
}

TEST_F(PulseDevice, ListingWhileRecordingStartsAndStopsIsSafe)
{
    std::atomic<bool> running{true};
    std::thread lister([&] {
        while (running.load()) {
            moduleNames(*adm, false);
            moduleNames(*adm, true);
        }
    });
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(adm->InitRecording(), 0);
        ASSERT_EQ(adm->StartRecording(), 0);
        ASSERT_EQ(adm->InitPlayout(), 0);
        ASSERT_EQ(adm->StartPlayout(), 0);
        ASSERT_EQ(adm->StopPlayout(), 0);
        ASSERT_EQ(adm->StopRecording(), 0);
    }
    running.store(false);
    lister.join();
}

// Collects the library's error lines.
class LineCollector : public mediasoupclient::Logger::LogHandlerInterface {
public:
    void OnLog(mediasoupclient::Logger::LogLevel, char* payload, size_t len) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(payload, len);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(PulseUnreachable, TheModuleComesUpWithNoDevicesAndSaysSoOnce)
{
    const char* saved = std::getenv("PULSE_SERVER");
    std::string savedValue = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/zorva/pulse/native", 1);
    LineCollector collector;
    mediasoupclient::Logger::SetHandler(&collector);
    mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_ERROR);
    {
        auto adm = zorva::createPlatformAudioDeviceModule(nullptr);
        EXPECT_EQ(adm->Init(), 0);
        EXPECT_EQ(adm->PlayoutDevices(), 0);
        EXPECT_EQ(adm->RecordingDevices(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the listing's reuse
        EXPECT_EQ(adm->RecordingDevices(), 0);
        bool available = true;
        EXPECT_EQ(adm->RecordingIsAvailable(&available), 0);
        EXPECT_FALSE(available);
        EXPECT_EQ(adm->SetRecordingDevice(0), -1);
        EXPECT_EQ(adm->InitRecording(), -1);
        EXPECT_EQ(adm->StartRecording(), -1);
        EXPECT_EQ(adm->InitPlayout(), -1);
        EXPECT_EQ(adm->StartPlayout(), -1);
        EXPECT_FALSE(adm->Recording());
        EXPECT_FALSE(adm->Playing());
        EXPECT_EQ(adm->Terminate(), 0);
    }
    mediasoupclient::Logger::SetHandler(nullptr);
    if (saved)
        setenv("PULSE_SERVER", savedValue.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    int unreachable = 0;
    for (const auto& line : collector.lines)
        unreachable += line.find("not reachable") != std::string::npos;
    EXPECT_EQ(unreachable, 1);
}

} // namespace

// Qt Multimedia's PulseAudio engine, a static of its plugin, disconnects its context at exit
// without holding its loop's lock. With that loop's thread still busy with the device events
// these tests cause, libpulse can abort inside the teardown ("io_events_please_scan"), after
// every test has passed. The program ends once the tests (and, when sanitized, the leak check)
// are done, without running static destructors.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(result);
}
