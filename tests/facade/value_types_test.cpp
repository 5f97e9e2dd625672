// The public value types and their conversions into the session's types: audio options,
// encodings, the codec choice, the JSON and MD5 helpers, the frame-id counter, the delayed
// callback, and the track model's reading of the track info.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

#include "internal/audio_util.h"
#include "internal/peer_track_model.h"
#include "internal/video_util.h"
#include "sleep_util.h"
#include "string_util.h"

using nlohmann::json;

namespace {

// Frame ids first: the counter is process-wide and no other test here touches it.
TEST(FrameIdTest, CountsFromOneAndWrapsBefore65535)
{
    // These two values hold only if nothing in the process has asked for a frame id before, so
    // this test has to stay the first user of the counter.
    EXPECT_EQ(mivo::StringUtil::getNextFrameId(), 1);
    EXPECT_EQ(mivo::StringUtil::getNextFrameId(), 2);
    // The loop ends only when 65534 itself is handed out. The next id is 0, so 65535 never
    // appears, and 0 is an id that comes up only after a wrap, since the first id of the process
    // is 1.
    int last = 2;
    while (last != 65534)
        last = mivo::StringUtil::getNextFrameId();
    EXPECT_EQ(mivo::StringUtil::getNextFrameId(), 0);
    EXPECT_EQ(mivo::StringUtil::getNextFrameId(), 1);
}

TEST(AudioOptionsTest, DefaultSetsFourAndLeavesFifteenUnset)
{
    QAudioOptions options;
    cricket::AudioOptions converted = mivo::AudioUtil::fromQAudioOptions(options);
    EXPECT_EQ(converted.echo_cancellation, absl::optional<bool>(true));
    // Automatic gain control is set to false, which differs from being left unset: an unset option
    // leaves the choice to WebRTC, while a set one overrides it.
    EXPECT_EQ(converted.auto_gain_control, absl::optional<bool>(false));
    EXPECT_EQ(converted.noise_suppression, absl::optional<bool>(true));
    EXPECT_EQ(converted.highpass_filter, absl::optional<bool>(true));
    // On an optional, EXPECT_FALSE asks whether a value is present and not what the value is. An
    // option that was set to false would fail here.
    EXPECT_FALSE(converted.stereo_swapping);
    EXPECT_FALSE(converted.audio_jitter_buffer_max_packets);
    EXPECT_FALSE(converted.audio_jitter_buffer_fast_accelerate);
    EXPECT_FALSE(converted.audio_jitter_buffer_min_delay_ms);
    EXPECT_FALSE(converted.combined_audio_video_bwe);
    EXPECT_FALSE(converted.audio_network_adaptor);
    EXPECT_FALSE(converted.audio_network_adaptor_config);
    // Nothing else of WebRTC's options is touched.
    cricket::AudioOptions expected;
    expected.echo_cancellation = true;
    expected.auto_gain_control = false;
    expected.noise_suppression = true;
    expected.highpass_filter = true;
    // Comparing the whole structure also covers the members not named above, so a conversion that
    // starts to fill in another option fails at this line.
    EXPECT_TRUE(converted == expected);
}

// One setting of QAudioOptions. The test applies set to a fresh object, reads the value back
// through get and compares it with expected, then hands the converted options to the converted
// check. A setting can thus be stored correctly and still fail because it doesn't reach WebRTC, or
// reaches it when it should not.
struct AudioCase {
    const char* name;
    std::function<void(QAudioOptions&)> set;
    std::function<bool(const cricket::AudioOptions&)> converted;
    std::function<QVariant(const QAudioOptions&)> get;
    QVariant expected;
};

TEST(AudioOptionsTest, EverySettingConvertsToItsMemberOrIsKeptWithoutEffect)
{
    // The conversion of the defaults is the baseline for the settings without effect.
    const cricket::AudioOptions untouched = [] {
        QAudioOptions defaults;
        return mivo::AudioUtil::fromQAudioOptions(defaults);
    }();
    // Rows marked "no effect" use this check: the setter must be remembered by the getter, yet the
    // converted options must equal those of an untouched object.
    auto unchanged = [untouched](const cricket::AudioOptions& o) { return o == untouched; };
    // The text has characters outside ASCII, and some outside Latin-1, so a conversion through a
    // narrower encoding would lose them.
    const QString adaptor = QString::fromUtf8("réseau \xe6\x97\xa5\xe6\x9c\xac");
    // In the checks below, an optional compared with a plain value is equal only if it is set. A
    // setting that is dropped on the way therefore fails even where the expected value is false.
    // Each row moves its setting away from the default, otherwise a setter that does nothing would
    // pass.
    const std::vector<AudioCase> cases = {
        {"echo", [](QAudioOptions& o) { o.setEchoCancellation(false); },
         [](const cricket::AudioOptions& o) { return o.echo_cancellation == false; },
         [](const QAudioOptions& o) { return o.getEchoCancellation(); }, false},
        {"agc", [](QAudioOptions& o) { o.setAutoGainControl(true); },
         [](const cricket::AudioOptions& o) { return o.auto_gain_control == true; },
         [](const QAudioOptions& o) { return o.getAutoGainControl(); }, true},
        {"ns", [](QAudioOptions& o) { o.setNoiseSuppression(false); },
         [](const cricket::AudioOptions& o) { return o.noise_suppression == false; },
         [](const QAudioOptions& o) { return o.getNoiseSuppression(); }, false},
        {"highpass", [](QAudioOptions& o) { o.setHighpassFilter(false); },
         [](const cricket::AudioOptions& o) { return o.highpass_filter == false; },
         [](const QAudioOptions& o) { return o.getHighpassFilter(); }, false},
        {"stereo swapping", [](QAudioOptions& o) { o.setStereoSwapping(true); },
         [](const cricket::AudioOptions& o) { return o.stereo_swapping == true; },
         [](const QAudioOptions& o) { return o.getStereoSwapping(); }, true},
        {"jitter max packets", [](QAudioOptions& o) { o.setAudioJitterBufferMaxPackets(77); },
         [](const cricket::AudioOptions& o) { return o.audio_jitter_buffer_max_packets == 77; },
         [](const QAudioOptions& o) { return o.getAudioJitterBufferMaxPackets(); }, 77},
        {"jitter fast accelerate", [](QAudioOptions& o) { o.setAudioJitterBufferFastAccelerate(true); },
         [](const cricket::AudioOptions& o) { return o.audio_jitter_buffer_fast_accelerate == true; },
         [](const QAudioOptions& o) { return o.getAudioJitterBufferFastAccelerate(); }, true},
        {"jitter min delay", [](QAudioOptions& o) { o.setAudioJitterBufferMinDelayMs(200); },
         [](const cricket::AudioOptions& o) { return o.audio_jitter_buffer_min_delay_ms == 200; },
         [](const QAudioOptions& o) { return o.getAudioJitterBufferMinDelayMs(); }, 200},
        {"jitter rtx (no effect)", [](QAudioOptions& o) { o.setAudioJitterBufferEnableRtxHandling(true); },
         unchanged, [](const QAudioOptions& o) { return o.getAudioJitterBufferEnableRtxHandling(); }, true},
        {"typing (no effect)", [](QAudioOptions& o) { o.setTypingDetection(true); }, unchanged,
         [](const QAudioOptions& o) { return o.getTypingDetection(); }, true},
        {"experimental agc (no effect)", [](QAudioOptions& o) { o.setExperimentalAgc(true); }, unchanged,
         [](const QAudioOptions& o) { return o.getExperimentalAgc(); }, true},
        {"experimental ns (no effect)", [](QAudioOptions& o) { o.setExperimentalNs(true); }, unchanged,
         [](const QAudioOptions& o) { return o.getExperimentalNs(); }, true},
        {"residual echo (no effect)", [](QAudioOptions& o) { o.setResidualEchoDetector(true); }, unchanged,
         [](const QAudioOptions& o) { return o.getResidualEchoDetector(); }, true},
        {"tx agc target (no effect)", [](QAudioOptions& o) { o.setTxAgcTargetDbov(3); }, unchanged,
         [](const QAudioOptions& o) { return o.getTxAgcTargetDbov(); }, QVariant::fromValue<uint16_t>(3)},
        {"tx agc gain (no effect)", [](QAudioOptions& o) { o.setTxAgcDigitalCompressionGain(9); }, unchanged,
         [](const QAudioOptions& o) { return o.getTxAgcDigitalCompressionGain(); }, QVariant::fromValue<uint16_t>(9)},
        {"tx agc limiter (no effect)", [](QAudioOptions& o) { o.setTxAgcLimiter(true); }, unchanged,
         [](const QAudioOptions& o) { return o.getTxAgcLimiter(); }, true},
        {"combined bwe", [](QAudioOptions& o) { o.setCombinedAudioVideoBwe(true); },
         [](const cricket::AudioOptions& o) { return o.combined_audio_video_bwe == true; },
         [](const QAudioOptions& o) { return o.getCombinedAudioVideoBwe(); }, true},
        {"network adaptor", [](QAudioOptions& o) { o.setAudioNetworkAdaptor(true); },
         [](const cricket::AudioOptions& o) { return o.audio_network_adaptor == true; },
         [](const QAudioOptions& o) { return o.getAudioNetworkAdaptor(); }, true},
        {"network adaptor config", [adaptor](QAudioOptions& o) { o.setAudioNetworkAdaptorConfig(adaptor); },
         [adaptor](const cricket::AudioOptions& o) {
             // WebRTC's option is a byte string, so the expected value is the UTF-8 form of the
             // text.
             return o.audio_network_adaptor_config == adaptor.toUtf8().toStdString();
         },
         [](const QAudioOptions& o) { return o.getAudioNetworkAdaptorConfig(); }, adaptor},
    };
    // Guards the table itself: a row lost in an edit fails here and doesn't silently reduce what
    // is tested. A new setting needs a new row and a higher number.
    ASSERT_EQ(cases.size(), 19u);
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from fresh defaults, so no setting carries over into the next.
        QAudioOptions options;
        c.set(options);
        EXPECT_EQ(c.get(options), c.expected);
        EXPECT_TRUE(c.converted(mivo::AudioUtil::fromQAudioOptions(options)));
        // A copy and an assigned object convert the same.
        QAudioOptions copy(options);
        // This object starts with the defaults, so the assignment must replace values that exist
        // already, a different path from the copy constructor above.
        QAudioOptions assigned;
        assigned = options;
        EXPECT_TRUE(mivo::AudioUtil::fromQAudioOptions(copy) == mivo::AudioUtil::fromQAudioOptions(options));
        EXPECT_TRUE(mivo::AudioUtil::fromQAudioOptions(assigned) == mivo::AudioUtil::fromQAudioOptions(options));
    }
}

TEST(EncodingsTest, ConvertsEachLimitThatIsSet)
{
    QRtpEncodingParameters plain;
    // The three entries cover the cases: nothing set, only the active flag changed, and every
    // limit set.
    QRtpEncodingParameters inactive;
    inactive.setActive(false);
    QRtpEncodingParameters limited;
    limited.setMaxFramerate(15);
    limited.setScaleResolutionDownBy(2);
    limited.setMaxBitrateBps(900000);
    limited.setMinBitrateBps(100000);
    limited.setNumTemporalLayers(3);
    QList<QRtpEncodingParameters> list{plain, inactive, limited};

    // The function returns a raw pointer to a new vector that the caller owns; the unique_ptr
    // takes it over.
    std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> converted(
        mivo::VideoUtil::buildEncodingsParam(&list));
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->size(), 3u);
    const auto& first = (*converted)[0];
    EXPECT_TRUE(first.active);
    // A limit the caller left alone must stay unset and not turn into 0, which WebRTC would take
    // as an actual value.
    EXPECT_FALSE(first.max_bitrate_bps);
    EXPECT_FALSE(first.min_bitrate_bps);
    EXPECT_FALSE(first.max_framerate);
    EXPECT_FALSE(first.num_temporal_layers);
    EXPECT_FALSE(first.scale_resolution_down_by);
    EXPECT_TRUE(first.rid.empty());
    EXPECT_FALSE(first.scalability_mode);
    // The entries are checked by index, so the conversion has to keep the order of the list.
    EXPECT_FALSE((*converted)[1].active);
    const auto& third = (*converted)[2];
    // The frame rate and the scale were given as integers and arrive as doubles, 15 as 15.0 and 2
    // as 2.0, while the bitrates and the layer count stay integers.
    EXPECT_EQ(third.max_framerate, absl::optional<double>(15.0));
    EXPECT_EQ(third.scale_resolution_down_by, absl::optional<double>(2.0));
    EXPECT_EQ(third.max_bitrate_bps, absl::optional<int>(900000));
    EXPECT_EQ(third.min_bitrate_bps, absl::optional<int>(100000));
    EXPECT_EQ(third.num_temporal_layers, absl::optional<int>(3));

    QRtpEncodingParameters copy(limited);
    EXPECT_EQ(copy.getMaxFramerate(), QVariant(15));
    // A limit that was never set reads as a null QVariant, which is how it can be told from a
    // limit of 0.
    EXPECT_TRUE(plain.getMaxFramerate().isNull());

    QList<QRtpEncodingParameters> empty;
    // An empty list and a null pointer both give null, not an empty vector, so a caller has one
    // case to test for when there are no encodings.
    EXPECT_EQ(mivo::VideoUtil::buildEncodingsParam(&empty), nullptr);
    EXPECT_EQ(mivo::VideoUtil::buildEncodingsParam(nullptr), nullptr);
}

QJsonObject codecOf(const char* mimeType, int clockRate)
{
    return QJsonObject{{"mimeType", mimeType}, {"clockRate", clockRate}};
}

TEST(CodecChoiceTest, CallersCodecOtherwiseFirstVp8OtherwiseNone)
{
    // The list is built to catch wrong choices. It has an entry without a mimeType, which must be
    // passed over, a VP8 entry in capitals, which must match all the same, and a later VP8 entry
    // with another clock rate, which must lose to the earlier one.
    const QJsonArray codecs{codecOf("audio/opus", 48000), codecOf("video/H264", 90000),
                            QJsonObject{{"kind", "video"}}, codecOf("VIDEO/VP8", 90000),
                            codecOf("video/VP8", 12345)};
    const QJsonArray noVp8{codecOf("audio/opus", 48000), codecOf("video/H264", 90000)};
    // A pointer to an empty object is a case apart from a null pointer, but has the same meaning:
    // the caller made no choice.
    QJsonObject empty;
    // The caller's codec is returned whole, with its nested parameters and without a clock rate
    // being added, and it is not looked up in the list: the last case gets it back although the
    // list is empty.
    QJsonObject mine{{"mimeType", "video/H264"}, {"parameters", QJsonObject{{"packetization-mode", 1}}}};

    struct Case {
        const char* name;
        QJsonObject* codec;
        QJsonArray codecs;
        json expected;
    };
    // The rows without a caller's codec expect "VIDEO/VP8" in the spelling of the list, so the
    // match ignores case but the entry is returned unchanged. Where no VP8 exists the result is a
    // JSON null, and H264 isn't taken in its place.
    const std::vector<Case> cases = {
        {"null codec", nullptr, codecs, json{{"mimeType", "VIDEO/VP8"}, {"clockRate", 90000}}},
        {"empty codec", &empty, codecs, json{{"mimeType", "VIDEO/VP8"}, {"clockRate", 90000}}},
        {"no vp8", nullptr, noVp8, nullptr},
        {"no codecs", nullptr, QJsonArray(), nullptr},
        {"caller's codec", &mine, codecs, json{{"mimeType", "video/H264"}, {"parameters", {{"packetization-mode", 1}}}}},
        {"caller's codec, no codecs", &mine, QJsonArray(), json{{"mimeType", "video/H264"}, {"parameters", {{"packetization-mode", 1}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mivo::VideoUtil::buildCodec(c.codec, c.codecs), c.expected);
    }
}

TEST(StringUtilTest, JsonTextBothWays)
{
    struct Case {
        const char* text;
        QJsonObject expected;
    };
    // Text that is broken, cut off, empty or valid JSON of another kind, such as the array, gives
    // an empty object. A caller therefore can't tell bad text from "{}" by the result. The nested
    // row shows that inner objects and UTF-8 text survive.
    const std::vector<Case> cases = {
        {"not json", QJsonObject()},
        {"[1, 2]", QJsonObject()},
        {"", QJsonObject()},
        {"{\"a\": 1, \"b\": {\"c\": \"\xc3\xa9\"}}", QJsonObject{{"a", 1}, {"b", QJsonObject{{"c", QString::fromUtf8("\xc3\xa9")}}}}},
        {"{\"a\": 1", QJsonObject()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mivo::StringUtil::stringToJsonObject(QString::fromUtf8(c.text)), c.expected);
    }
    QJsonObject object{{"b", 2}, {"a", QString::fromUtf8("\xe6\x97\xa5")}};
    EXPECT_EQ(mivo::StringUtil::jsonObjectToString(object), QString::fromUtf8("{\"a\":\"\xe6\x97\xa5\",\"b\":2}"));
    EXPECT_EQ(mivo::StringUtil::jsonObjectToString(QJsonObject()), "{}");
}

TEST(StringUtilTest, Md5OfUtf8Bytes)
{
    struct Case {
        const char* text;
        const char* digest;
    };
    // The digest is written in lowercase hex. The third row is one character but two bytes in
    // UTF-8, so hashing it as Latin-1 would give another digest; plain ASCII rows could not show
    // that difference.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"\xc3\xa9", "66ddcd97cfdeabb2f6fb8a999b4bc76f"},
        {"Built-in Audio Analog Stereo", "cc1556a15f4086dd78d3bb01c43ae653"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mivo::StringUtil::md5sum(QString::fromUtf8(c.text)), QString(c.digest)) << c.text;
}

TEST(SleepUtilTest, CallsBackOnceOnItsOwnThreadAndIsDeletedAfterItEnded)
{
    // The callback runs on another thread, so what it reports to the test goes through atomics.
    std::atomic<int> calls{0};
    std::atomic<QThread*> callbackThread{nullptr};
    std::atomic<bool> deleted{false};
    QElapsedTimer timer;
    timer.start();
    // The lambda holds references to locals of this test, which is why the test waits below until
    // the thread object is gone before it returns.
    SleepUtil::msleep(100, [&] {
        ++calls;
        QThread* self = QThread::currentThread();
        callbackThread = self;
        // The connection is made from inside the callback, while the thread object surely exists,
        // so its destruction can't be missed. With no receiver object given, the handler runs in
        // whichever thread destroys it.
        QObject::connect(self, &QObject::destroyed, [&] { deleted = true; });
    });
    // The call must return at once: it may take less than 50 ms although the delay is 100 ms, and
    // the callback must not have run yet.
    EXPECT_LT(timer.elapsed(), 50);
    EXPECT_EQ(calls.load(), 0);
    // Events have to be processed while waiting, because Qt carries out a deferred delete in the
    // event loop of the thread the object belongs to. The 5000 ms limit turns a thread that is
    // never deleted into a failure instead of a hang.
    while (!deleted && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_GE(timer.elapsed(), 100);
    // The stored pointer is only compared, never followed, since its thread object has been
    // deleted by now.
    EXPECT_NE(callbackThread.load(), QThread::currentThread());
    // Tells a real deletion from a loop that ended because its time ran out.
    EXPECT_TRUE(deleted);
}

TEST(SleepUtilTest, EmptyCallbackIsNotCalled)
{
    // Calling an empty std::function throws std::bad_function_call, and an exception that leaves a
    // thread ends the process. The test therefore has no expectation of its own: getting through
    // the wait is the result.
    SleepUtil::msleep(1, std::function<void()>());
    QElapsedTimer timer;
    timer.start();
    // 100 ms is far beyond the 1 ms delay, so a wrong call would fall within this test.
    while (timer.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(PeerTrackModelTest, ReadsTheTrackInfoAndRefusesWrongTypes)
{
    // The model is made without a track, so only the id is known. Width and height start at -1,
    // which can't be mistaken for a real size.
    PeerTrackModel model(nullptr, "consumer-1", nullptr);
    EXPECT_EQ(model.id, "consumer-1");
    EXPECT_EQ(model.width, -1);
    EXPECT_EQ(model.height, -1);

    // Track info that isn't an object is ignored without an exception, and the fields keep their
    // starting values.
    model.fromJson(json::array({1, 2}));
    model.fromJson(nullptr);
    EXPECT_TRUE(model.peerId.isEmpty());

    // The info uses short keys: "dt" fills deviceType, "dn" deviceName, and "w" and "h" the size.
    model.fromJson(json{{"dn", "caméra"}, {"dt", "camera"}, {"h", 360}, {"kind", "video"}, {"peerId", "bob"}, {"routerId", "default"}, {"w", 640}});
    EXPECT_EQ(model.peerId, "bob");
    EXPECT_EQ(model.deviceType, "camera");
    EXPECT_EQ(model.deviceName, QString::fromUtf8("caméra"));
    EXPECT_TRUE(model.deviceId.isEmpty()); // no "did"
    EXPECT_EQ(model.width, 640);
    EXPECT_EQ(model.height, 360);
    EXPECT_TRUE(model.kind.isEmpty()); // the kind comes from the track only

    // A later info with fewer keys changes only what it names: deviceId is filled in, while peerId
    // keeps "bob" from the call before.
    model.fromJson(json{{"did", "producer-9"}});
    EXPECT_EQ(model.deviceId, "producer-9");
    EXPECT_EQ(model.peerId, "bob");

    // A key that is present with the wrong type is refused, even the string "640" for a number or
    // a null for a text. This differs from a missing key, which leaves the field as it was.
    for (const json& bad : {json{{"w", "640"}}, json{{"peerId", 7}}, json{{"h", json::object()}},
                            json{{"did", nullptr}}})
        EXPECT_THROW(model.fromJson(bad), json::type_error) << bad.dump();
    // Another peer's numbers that no int holds refuse the track info too, whatever else it says.
    for (const json& number : {json(1e30), json(int64_t{1} << 40), json(2.5), json(-1e30)}) {
        // The type is right here but the value is not: 1 << 40 is 1099511627776, above the largest
        // 32-bit int 2147483647, and 2.5 is not whole. That is reported as std::range_error, so a
        // handler for json::type_error alone would not catch it.
        EXPECT_THROW(model.fromJson(json{{"peerId", "carol"}, {"w", number}}), std::range_error) << number.dump();
        // The width keeps 640 from the earlier info, so the number is checked before it is stored.
        EXPECT_EQ(model.width, 640) << number.dump();
    }
}

} // namespace
