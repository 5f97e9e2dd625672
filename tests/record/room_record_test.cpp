// The room recorder on the test display (Xvfb under openbox): a coloured window recorded with its
// audio, each file read back with ffprobe, mkvinfo and ffmpeg's decoder; the start and stop edges;
// and an upload to a local WebSocket endpoint.

#include "audio/audio_input_mixer.h"
#include "audio_device_pump.h"
#include "audio_test_util.h"
#include "child_process.h"
#include "core/mkv_segment.h"
#include "core/q_room_record.h"
#include "core/record_cover.h"
#include "core/record_video_encoder.h"
#include "log_capture.h"
#include "mivo/audio_transport_interceptor.h"
#include "record_probe.h"
#include "test_env.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtTest/QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include <sys/statvfs.h>

#include <vpx/vpx_codec.h>

using namespace zorva::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The colours lie further apart than the tolerances used on them, so no area can pass for another.
// The window's colour surrounds the view, so a capture that took in more than the view would lower
// the view's share.
const QColor kViewColour(0, 200, 0);
const QColor kWindowColour(200, 0, 200);
const QColor kCoverColour(0, 0, 220);
const QColor kTitleColour(255, 255, 0);
// The recorded widget is smaller than the recording: it arrives unscaled and is letterboxed.
constexpr int kViewWidth = 320;
constexpr int kViewHeight = 240;
constexpr int kRecordWidth = 320;
// 240 rows of view in 360 rows of recording leave (360 - 240) / 2 = 60 black rows above and below,
// with the view on rows 60 to 299. The rectangles checked in the tests keep some rows away from
// these edges, where scaling and compression blur the colours.
constexpr int kRecordHeight = 360;

void paintWith(QWidget& widget, const QColor& colour)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    // A child widget does not fill its background by itself, so without this the view would let
    // the window's colour through.
    widget.setAutoFillBackground(true);
}

// A top-level window with one coloured view in it, shown and exposed.
class TestWindow {
public:
    // With show set to false the window gets no native handle, and handle() returns null. The test
    // of a widget that was never shown relies on that.
    explicit TestWindow(QSize viewSize = QSize(kViewWidth, kViewHeight), bool show = true)
    {
        static int counter = 0;
        // The process id and the counter keep the title unique, both among the windows of one run
        // and among test processes that share a display.
        m_window.setWindowTitle(QString("录制测试 record test %1-%2").arg(QCoreApplication::applicationPid()).arg(++counter));
        m_window.resize(viewSize.width() + 80, viewSize.height() + 80);
        paintWith(m_window, kWindowColour);
        m_view = new QWidget(&m_window);
        m_view->setGeometry(40, 40, viewSize.width(), viewSize.height());
        paintWith(*m_view, kViewColour);
        if (show) {
            m_window.show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
            // Exposure says that the window system has mapped the window, not that its colours are
            // on the screen yet, so the events run a little longer before a test records it.
            QTest::qWait(200);
        }
    }
    QWidget* view() { return m_view; }
    QWindow* handle() { return m_window.windowHandle(); }

private:
    QWidget m_window;
    // Owned by m_window as its child and deleted with it.
    QWidget* m_view;
};

// The process's audio path as the recorder sees it: an input mixer behind an interceptor, whose
// next transport plays a tone, driven by a pump that stands for the audio device.
struct AudioPath {
    AudioPath(PumpFormat playout, PumpFormat capture, double playoutHz)
        : voice(playoutHz), pump(interceptor, playout, capture)
    {
        // The mixer and the next transport are in place before the pump starts, because start()
        // runs its first block at once, on this thread. A capture rate of 0 also leaves the
        // microphone off in the mixer.
        interceptor.setAudioInputMixer(&mixer);
        interceptor.setNextTransport(&voice);
        mixer.setMicEnable(capture.rate > 0);
        pump.start();
    }
    ~AudioPath()
    {
        // The pump's thread is joined first, so no block is on its way through the interceptor
        // while the mixer is taken out.
        pump.stop();
        interceptor.setAudioInputMixer(nullptr);
    }
    // These are plain pointers into this object, so it has to outlive the recorder that gets them.
    // The tests declare the audio path before the recorder for that reason.
    QRoomRecord::AudioProducers producers() { return {&mixer, &interceptor}; }

    AudioInputMixer mixer;
    AudioTransportInterceptor interceptor;
    FakeVoiceTransport voice;
    // Declared last because it is built with a reference to the interceptor, and so it is also the
    // first member to be destroyed.
    AudioDevicePump pump;
};

std::string writeCoverImage(const std::string& dir)
{
    // 640x480 has the shape of 320x240, so in a 320x360 recording the cover fills the same rows as
    // the view, 60 to 299, with black above and below.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(kCoverColour);
    const std::string path = dir + "/cover.png";
    image.save(QString::fromStdString(path));
    return path;
}

QRoomRecordConfig configWith(int fps, const std::string& cover = {})
{
    QRoomRecordConfig config(fps, kRecordWidth, kRecordHeight);
    // Without a cover path the title and subtitle stay unset as well. With one, the texts mix
    // Chinese and Latin letters and the subtitle has a line break, so the drawing of both is
    // exercised.
    if (!cover.empty()) {
        config.coverImagePath = QString::fromStdString(cover);
        config.title = QString::fromUtf8("会议 Title");
        config.titleColor = "yellow";
        config.subtitle = QString::fromUtf8("第一行\nsecond line");
        config.subtitleColor = "white";
    }
    return config;
}

struct StopLine {
    long long durationMs;
    int frames;
    double rate;
};

// Reads the recorder's own summary back from the log. The first match counts, which is enough
// because the log belongs to a single test; nullopt means that no recording was finished.
std::optional<StopLine> stopLine(const LogCapture& log)
{
    const std::regex pattern("stopRecord duration: (\\d+), frame: (\\d+), ([0-9.]+)");
    for (const std::string& line : log.lines()) {
        std::smatch match;
        if (std::regex_search(line, match, pattern))
            return StopLine{std::stoll(match[1]), std::stoi(match[2]), std::stod(match[3])};
    }
    return std::nullopt;
}

struct Recorded {
    std::string path;
    double wallSeconds;
};

// Records the window's view for the time given, running Qt's events meanwhile.
Recorded recordFor(QRoomRecord& recorder, const QString& target, QWidget* view, int milliseconds)
{
    // The measured time includes the start and stop calls themselves, so it can be a little longer
    // than the file. Callers allow half a second between the two.
    const qint64 begin = QDateTime::currentMSecsSinceEpoch();
    recorder.startRecord(target, view);
    EXPECT_TRUE(recorder.isRecording());
    // Waiting in Qt's event loop, not in a plain sleep, keeps the window painting and delivers
    // what is queued for this thread.
    QTest::qWait(milliseconds);
    recorder.stopRecord();
    EXPECT_FALSE(recorder.isRecording());
    const double wall = (QDateTime::currentMSecsSinceEpoch() - begin) / 1000.0;
    return {recorder.filePath().toStdString(), wall};
}

void expectStreams(const std::string& path, QSize size)
{
    const auto fields = probeRecording(path);
    // A missing field is compared as an empty string, so it fails with a readable message where
    // at() alone would throw and end the test.
    EXPECT_EQ(fields.count("video.codec_name") ? fields.at("video.codec_name") : "", "vp8") << path;
    EXPECT_EQ(fields.count("video.width") ? fields.at("video.width") : "", std::to_string(size.width()));
    EXPECT_EQ(fields.count("video.height") ? fields.at("video.height") : "", std::to_string(size.height()));
    EXPECT_EQ(fields.count("audio.codec_name") ? fields.at("audio.codec_name") : "", "opus");
    EXPECT_EQ(fields.count("audio.sample_rate") ? fields.at("audio.sample_rate") : "", "48000");
    EXPECT_EQ(fields.count("audio.channels") ? fields.at("audio.channels") : "", "2");
}

double durationOf(const std::string& path)
{
    const auto fields = probeRecording(path);
    // -1 lies outside the ranges the callers accept, so a file without a duration fails their
    // checks.
    return fields.count("format.duration") ? std::stod(fields.at("format.duration")) : -1.0;
}

// The part of a decoded audio stream's left channel from one time to another.
std::vector<int16_t> audioBetween(const std::vector<int16_t>& stereo, double from, double to)
{
    // The time is cut to a whole frame before it is doubled, so the range begins on a left sample:
    // 0.5 s gives 24000 frames and index 48000. The result still holds both channels interleaved,
    // which is why callers pass 2 to toneShare(). A range that starts past the end gives an empty
    // vector.
    const size_t first = static_cast<size_t>(from * 48000) * 2;
    const size_t last = std::min(stereo.size(), static_cast<size_t>(to * 48000) * 2);
    return first < last ? std::vector<int16_t>(stereo.begin() + first, stereo.begin() + last) : std::vector<int16_t>();
}

using SteadyClock = std::chrono::steady_clock;

// Runs Qt's events until the time, counted from begin, has come.
void runEventsUntil(SteadyClock::time_point begin, int milliseconds)
{
    // The deadline is absolute, so the few milliseconds by which one wait overshoots do not add up
    // over a sequence of waits with the same begin.
    const auto until = begin + std::chrono::milliseconds(milliseconds);
    while (SteadyClock::now() < until)
        QTest::qWait(5);
}

// The first time between from and to (seconds) at which a burst of the tone starts: a 5 ms window
// whose power lies mostly at hz; -1 when there is none.
double burstOnset(const std::vector<int16_t>& stereo, double from, double to, double hz)
{
    // 240 frames are 5 ms at 48 kHz. The window moves on by a quarter of that, 60 frames or 1.25
    // ms, which is the finest step in which an onset can be told.
    constexpr size_t kWindow = 240;
    const size_t first = static_cast<size_t>(from * 48000);
    const size_t last = std::min(stereo.size() / 2, static_cast<size_t>(to * 48000));
    for (size_t frame = first; frame + kWindow <= last; frame += kWindow / 4) {
        const std::vector<int16_t> window(stereo.begin() + static_cast<long>(frame * 2),
                                          stereo.begin() + static_cast<long>((frame + kWindow) * 2));
        // The level is checked first so that near silence, where a share of the power means
        // little, is not taken for a burst. The window has to be loud and mostly at hz.
        if (rms(window) > 500 && toneShare(window, 2, 48000, hz) > 0.4)
            return static_cast<double>(frame) / 48000;
    }
    return -1.0;
}

// GoogleTest builds a new fixture for each test, so the counts read from m_log cover that test
// alone and m_dir is set anew before its body runs.
class RoomRecordTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = makeTempDir("room_record"); }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

    LogCapture m_log;
    std::string m_dir;
};

struct RecordCase {
    const char* name;
    int fps;
    bool cover;
};

class RoomRecordRates : public RoomRecordTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RoomRecordRates, RecordsTheWindowWithTheRoomsAudio)
{
    const RecordCase& c = GetParam();
    TestWindow window;
    // Playout is 48 kHz stereo and the microphone 16 kHz mono, so both have to be brought to one
    // format before they can share a track. Tones of 440 and 1000 Hz tell them apart afterwards.
    AudioPath audio({48000, 2, 0}, {16000, 1, 1000.0}, 440.0);
    const std::string cover = c.cover ? writeCoverImage(m_dir) : std::string();
    Recorded recorded;
    int64_t pictures = 0;
    {
        // The recorder lives only in this block, so the file is read after it is gone. The
        // encoder's picture count has to be taken before that.
        QRoomRecord recorder(configWith(c.fps, cover), audio.producers());
        recorded = recordFor(recorder, QString::fromStdString(file(c.name)), window.view(), 3000);
        EXPECT_EQ(recorded.path, file(c.name) + ".webm");
        pictures = recorder.videoEncoder().pictures();
    }
    const std::string& path = recorded.path;
    expectStreams(path, QSize(kRecordWidth, kRecordHeight));
    EXPECT_NEAR(durationOf(path), recorded.wallSeconds, 0.5);
    std::string errors;
    EXPECT_TRUE(decodesCleanly(path, &errors)) << errors;

    // The measured rate: whole frames a second over the start to the last frame, near the asked one.
    const auto stop = stopLine(m_log);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->frames, pictures) << "every picture handed to the encoder is in the file";
    // The range is wider below than above, since a busy machine loses pictures but does not gain
    // them: at 30 asked, 26 to 31 pass.
    EXPECT_GE(stop->rate, c.fps - 4);
    EXPECT_LE(stop->rate, c.fps + 1);
    const std::string info = mkvinfoText(path);
    char rateText[64];
    // %g prints a whole rate without decimals, 30 and not 30.000000, to match mkvinfo's text.
    std::snprintf(rateText, sizeof rateText, "Frame rate: %g", stop->rate);
    EXPECT_THAT(info, HasSubstr(rateText));
    EXPECT_THAT(info, HasSubstr(std::string("Multiplexing application: ") + mkvmuxer::kMuxingAppText));
    EXPECT_THAT(info, HasSubstr(std::string("Writing application: vpxenc ") + vpx_codec_version_str()));

    // Later pictures: the view's colour, letterboxed in black above and below.
    const QImage later = decodedPictureAt(path, 2.0);
    ASSERT_FALSE(later.isNull());
    ASSERT_EQ(later.size(), QSize(kRecordWidth, kRecordHeight));
    // Columns 20 to 299 and rows 80 to 279 lie well inside the view. The two black strips, rows 0
    // to 49 and 310 to 359, stop 10 rows short of it.
    EXPECT_GT(colourShare(later, QRect(20, 80, 280, 200), kViewColour), 0.9);
    EXPECT_GT(colourShare(later, QRect(0, 0, kRecordWidth, 50), Qt::black, 24), 0.9);
    EXPECT_GT(colourShare(later, QRect(0, 310, kRecordWidth, 50), Qt::black, 24), 0.9);

    // The first second: the cover with its title, or the view already.
    const QImage early = decodedPictureAt(path, 0.3);
    ASSERT_FALSE(early.isNull());
    if (c.cover) {
        EXPECT_GT(colourShare(early, QRect(200, 230, 100, 60), kCoverColour), 0.8);
        // Letters fill only a small part of their rectangle, so a share of 5 percent is enough to
        // show that the title was drawn.
        EXPECT_GT(colourShare(early, QRect(44, 100, 250, 44), kTitleColour, 60), 0.05) << "the title";
        EXPECT_GT(colourShare(early, QRect(0, 0, kRecordWidth, 50), Qt::black, 24), 0.9) << "black around the cover";
        // The cover covers the file's first second, not a second counted from a later picture.
        const QImage lastCover = decodedPictureAt(path, 0.95);
        const QImage firstView = decodedPictureAt(path, 1.1);
        ASSERT_FALSE(lastCover.isNull());
        ASSERT_FALSE(firstView.isNull());
        EXPECT_GT(colourShare(lastCover, QRect(200, 230, 100, 60), kCoverColour), 0.8) << "the cover at 0.95 s";
        EXPECT_GT(colourShare(firstView, QRect(20, 80, 280, 200), kViewColour), 0.9) << "the view at 1.1 s";
    } else {
        EXPECT_GT(colourShare(early, QRect(20, 80, 280, 200), kViewColour), 0.9);
    }

    // The played-out tone and the microphone's tone are both in the recording.
    const std::vector<int16_t> samples = audioBetween(decodedAudio(path), 0.5, 2.5);
    ASSERT_GT(samples.size(), 48000u);
    EXPECT_GT(toneShare(samples, 2, 48000, 440.0), 0.1) << "the played-out tone";
    EXPECT_GT(toneShare(samples, 2, 48000, 1000.0), 0.1) << "the microphone's tone";
}

// The name serves as the test's suffix and as the file's name, so it must be unique and keep to
// letters, digits and underscores.
const RecordCase kRecordCases[] = {
    {"fps30", 30, false},
    {"fps31", 31, false},
    {"fps30_cover", 30, true},
    {"fps31_cover", 31, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, RoomRecordRates, ::testing::ValuesIn(kRecordCases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

struct CoverCase {
    const char* name;
    const char* file; // written into the test folder: "png" a wide white image, "text" a text file
    bool expectCover;
};

TEST_F(RoomRecordTest, CoverOnlyFromAnImageOnBlack)
{
    QImage wide(640, 120, QImage::Format_RGB32);
    wide.fill(Qt::white);
    wide.save(QString::fromStdString(file("wide.png")));
    QFile text(QString::fromStdString(file("text.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image\n");
    text.close();
    const CoverCase cases[] = {
        {"no path", "", false},
        {"missing file", "missing.png", false},
        {"missing resource", ":/no/such/cover.png", false},
        {"a file that is not an image", "text.png", false},
        {"a wide image", "wide.png", true},
    };
    for (const CoverCase& c : cases) {
        SCOPED_TRACE(c.name);
        QRoomRecordConfig config(30, kRecordWidth, kRecordHeight);
        const std::string name = c.file;
        // An empty path and a Qt resource path, which starts with a colon, go in as they are;
        // other names are placed in the test's folder.
        config.coverImagePath = QString::fromStdString(name.empty() || name[0] == ':' ? name : file(name));
        const auto cover = zorva::record::createRecordCover(config, QSize(kRecordWidth, kRecordHeight));
        ASSERT_EQ(cover != nullptr, c.expectCover);
        if (!cover)
            continue;
        ASSERT_EQ(cover->width(), kRecordWidth);
        ASSERT_EQ(cover->height(), kRecordHeight);
        // 640x120 scaled to 320x60 and centred: white rows 150 to 209, black above and below.
        const auto luma = [&](int x, int y) { return static_cast<int>(cover->DataY()[y * cover->StrideY() + x]); };
        EXPECT_EQ(luma(10, 10), 16) << "black above";
        EXPECT_EQ(luma(300, 350), 16) << "black below";
        EXPECT_GT(luma(160, 180), 230) << "the image";
    }
    EXPECT_EQ(m_log.count("is not an image; recording without a cover"), 2) << "the text file and the resource";
}

// One recording: the size asked for and the size it must get, the two device formats, and whether
// the recorder is given audio producers at all. A rate of 0 means that the device makes no calls
// in that direction.
struct FormatCase {
    const char* name;
    QSize asked;
    QSize recorded;
    PumpFormat playout;
    PumpFormat capture;
    bool producers;
};

TEST_F(RoomRecordTest, EdgeSizesChannelsAndRatesFinishValidFiles)
{
    // Between them the rows cover a size that is cut down (322x363 to 320x360), mono and stereo,
    // rates that need resampling to 48 kHz, one direction at a time, and no producers.
    const FormatCase cases[] = {
        {"size_not_multiple_of_4", QSize(322, 363), QSize(320, 360), {48000, 2, 0}, {0, 1, 0}, true},
        {"mono_playout_16k", QSize(320, 360), QSize(320, 360), {16000, 1, 0}, {0, 1, 0}, true},
        {"no_playout_mic_44k_mono", QSize(320, 360), QSize(320, 360), {0, 2, 0}, {44100, 1, 700.0}, true},
        {"playout_32k_mic_48k_stereo", QSize(320, 360), QSize(320, 360), {32000, 2, 0}, {48000, 2, 900.0}, true},
        {"no_audio_producers", QSize(320, 360), QSize(320, 360), {0, 2, 0}, {0, 1, 0}, false},
    };
    TestWindow window;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        AudioPath audio(c.playout, c.capture, 440.0);
        QRoomRecordConfig config(30, c.asked.width(), c.asked.height());
        QRoomRecord recorder(config, c.producers ? audio.producers() : QRoomRecord::AudioProducers{});
        EXPECT_EQ(recorder.recordedSize(), c.recorded);
        const Recorded recorded = recordFor(recorder, QString::fromStdString(file(c.name)), window.view(), 1200);
        // The same streams are expected from every row, so even a recording without producers has
        // to carry a 48 kHz stereo Opus track.
        expectStreams(recorded.path, c.recorded);
        std::string errors;
        EXPECT_TRUE(decodesCleanly(recorded.path, &errors)) << errors;
    }
}

TEST_F(RoomRecordTest, AudioKeepsItsPlaceThroughAPausedMicrophoneAndTheOnlyPeerLeavingAndAnotherJoining)
{
    // 20 s: the remote peer leaves at 3 s (playout stops), the microphone is paused from 5 s to
    // 10 s with nobody else in the room, a peer joins again at 13 s. A burst of another tone on
    // the microphone after each gap is found where it was played.
    TestWindow window;
    AudioPath audio({48000, 2, 0}, {48000, 2, 1000.0}, 440.0);
    constexpr double kBurstHz = 2500.0;
    constexpr int kBurstMs = 300;
    // The first burst falls where the microphone is alone again, between 10 and 13 s, and the
    // second after the peer has joined. An error in the length of a gap before them would move
    // them in the file.
    const int bursts[] = {11260, 16260};
    QRoomRecord recorder(configWith(30), audio.producers());
    const auto begin = SteadyClock::now();
    recorder.startRecord(QString::fromStdString(file("gaps")), window.view());
    ASSERT_TRUE(recorder.isRecording());
    runEventsUntil(begin, 3000);
    audio.pump.setPlayout(false);
    runEventsUntil(begin, 5000);
    // The pause is made in the mixer. The pump goes on handing over captured blocks, as a device
    // does when only the application has muted the microphone.
    audio.mixer.setMicEnable(false);
    runEventsUntil(begin, 10000);
    audio.mixer.setMicEnable(true);
    runEventsUntil(begin, bursts[0]);
    // The pump takes up the new tone with its next block, so a burst can start up to 10 ms after
    // this call.
    audio.pump.setCaptureTone(kBurstHz);
    runEventsUntil(begin, bursts[0] + kBurstMs);
    audio.pump.setCaptureTone(1000.0);
    runEventsUntil(begin, 13000);
    audio.pump.setPlayout(true);
    runEventsUntil(begin, bursts[1]);
    audio.pump.setCaptureTone(kBurstHz);
    runEventsUntil(begin, bursts[1] + kBurstMs);
    audio.pump.setCaptureTone(1000.0);
    runEventsUntil(begin, 20000);
    recorder.stopRecord();
    const double wall = std::chrono::duration<double>(SteadyClock::now() - begin).count();

    const std::string path = recorder.filePath().toStdString();
    expectStreams(path, QSize(kRecordWidth, kRecordHeight));
    EXPECT_NEAR(durationOf(path), wall, 0.5);
    std::string errors;
    EXPECT_TRUE(decodesCleanly(path, &errors)) << errors;
    // One move each way is expected: to the mixer after playout stops at 3 s, and back after it
    // starts at 13 s. The microphone's pause in between must not cause another.
    EXPECT_EQ(m_log.count("the recording's audio now follows the input mixer"), 1);
    EXPECT_EQ(m_log.count("the recording's audio now follows playout"), 1);

    const std::vector<int16_t> decoded = decodedAudio(path);
    for (int burst : bursts) {
        SCOPED_TRACE("the burst played at " + std::to_string(burst) + " ms");
        // The search covers a second on either side, 10.26 to 12.26 s for the first burst, so it
        // cannot find the other one. The 60 ms allowed below leave room for the wait's steps, the
        // pump's 10 ms blocks and the search's own step, but not for a misplaced gap.
        const double onset = burstOnset(decoded, burst / 1000.0 - 1.0, burst / 1000.0 + 1.0, kBurstHz);
        ASSERT_GE(onset, 0.0) << "the burst is in the file";
        EXPECT_NEAR(onset, burst / 1000.0, 0.060);
    }
    // The microphone is there while nobody plays, and to the end; the played tone only while a
    // peer is in the room; nothing while both are quiet.
    EXPECT_GT(toneShare(audioBetween(decoded, 0.5, 2.5), 2, 48000, 440.0), 0.1) << "played out before the leave";
    // Where the microphone is alone its tone must hold a larger share, 0.3, than where it is mixed
    // with the played tone, 0.1. The ranges keep clear of the moments at which something is
    // switched.
    EXPECT_GT(toneShare(audioBetween(decoded, 3.5, 4.8), 2, 48000, 1000.0), 0.3) << "the microphone after the leave";
    EXPECT_LT(toneShare(audioBetween(decoded, 3.5, 4.8), 2, 48000, 440.0), 0.02) << "nothing played after the leave";
    EXPECT_LT(rms(audioBetween(decoded, 5.3, 9.7)), 50.0) << "silence while the microphone is paused alone";
    EXPECT_GT(toneShare(audioBetween(decoded, 10.2, 11.0), 2, 48000, 1000.0), 0.3) << "the microphone back";
    EXPECT_GT(toneShare(audioBetween(decoded, 14.0, 16.0), 2, 48000, 440.0), 0.1) << "played out after the join";
    EXPECT_GT(toneShare(audioBetween(decoded, 17.0, 19.5), 2, 48000, 1000.0), 0.1) << "the microphone to the end";
}

TEST_F(RoomRecordTest, ARecordingStartedAfterTheLastPeerLeftHasTheMicrophone)
{
    TestWindow window;
    AudioPath audio({48000, 2, 0}, {48000, 2, 1000.0}, 440.0);
    audio.pump.setPlayout(false);
    // setPlayout() only leaves a wish, which the pump's thread acts on at its next block. Without
    // this wait the recorder could be built while the interceptor still has playout channels, and
    // the case would not be a start after the leave.
    ASSERT_TRUE(waitUntil([&] { return audio.interceptor.getChannelNum() == 0; }, std::chrono::seconds(2)))
        << "playout stopped";
    QRoomRecord recorder(configWith(30), audio.producers());
    const Recorded recorded = recordFor(recorder, QString::fromStdString(file("alone")), window.view(), 2000);
    const std::vector<int16_t> decoded = decodedAudio(recorded.path);
    EXPECT_GT(toneShare(audioBetween(decoded, 0.3, 1.8), 2, 48000, 1000.0), 0.3);
}

// A tmpfs of its own, mounted for one test and unmounted at its end.
class SmallDisk {
public:
    // The directory has to exist already. Mounting needs privileges, so a failure is only noted
    // here, and the test asks mounted() before it goes on.
    explicit SmallDisk(const std::string& dir) : m_dir(dir)
    {
        m_mounted = runCommand("mount -t tmpfs -o size=256k zorva-record-test '" + dir + "' 2>/dev/null") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            runCommand("umount '" + m_dir + "'");
    }
    bool mounted() const { return m_mounted; }
    // Fills the disk up to the room left.
    bool leaveFree(size_t bytes)
    {
        struct statvfs disk {};
        if (statvfs(m_dir.c_str(), &disk) != 0)
            return false;
        // The space is counted in f_frsize units. With 256 KiB free and 48 KiB to be left, the
        // filler takes 262144 - 49152 = 212992 bytes; a disk that already has no more than that
        // free is left alone.
        const size_t free = static_cast<size_t>(disk.f_bavail) * disk.f_frsize;
        if (free <= bytes)
            return true;
        std::ofstream filler(m_dir + "/filler", std::ios::binary);
        const std::string block(free - bytes, 'x');
        filler.write(block.data(), static_cast<std::streamsize>(block.size()));
        return static_cast<bool>(filler);
    }

private:
    const std::string m_dir;
    bool m_mounted{false};
};

TEST_F(RoomRecordTest, AFullDiskStopsTheRecordingAtOnceAndLeavesAFileThatSaysWhatItHolds)
{
    const std::string dir = file("small");
    ASSERT_EQ(runCommand("mkdir -p '" + dir + "'"), 0);
    // Declared before the recorder and so destroyed after it: the unmount comes when the recorder
    // has let go of its file.
    SmallDisk disk(dir);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs on " << dir << " (mounting needs root); the full-disk case is not run";
    ASSERT_TRUE(disk.leaveFree(48 * 1024));

    TestWindow window;
    AudioPath audio({48000, 2, 0}, {48000, 2, 1000.0}, 440.0);
    QRoomRecord recorder(configWith(30), audio.producers());
    const auto begin = SteadyClock::now();
    recorder.startRecord(QString::fromStdString(dir + "/full"), window.view());
    ASSERT_TRUE(recorder.isRecording());
    ASSERT_TRUE(waitUntil([&] {
        // The condition runs Qt's events itself, so that what the recorder queues for this thread
        // is delivered while the test waits.
        QCoreApplication::processEvents();
        return !recorder.isRecording();
    },
                          std::chrono::seconds(60)))
        << "the recording stops by itself";
    const double failedAt = std::chrono::duration<double>(SteadyClock::now() - begin).count();
    const std::string path = recorder.filePath().toStdString();
    // Blocks still arrive after the first failed write, and they must not add error lines of their
    // own.
    EXPECT_EQ(m_log.count("[ERROR] q_room_record::"), 1) << "one error line";
    EXPECT_EQ(m_log.count("writing the recording " + path + " failed (No space left on device); the recording stops"),
              1);
    // The finish follows from the event loop, without a stopRecord.
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        return m_log.count("stopRecord duration: ") > 0;
    },
                          std::chrono::seconds(10)));
    // A stop after the recording has finished by itself must leave the file as it is; the checks
    // below read it after this call.
    recorder.stopRecord();

    // A whole WebM that says what it holds: its duration is that of its last block, which is not
    // far before the failure (nothing counted that was not written).
    expectStreams(path, QSize(kRecordWidth, kRecordHeight));
    std::string errors;
    EXPECT_TRUE(decodesCleanly(path, &errors)) << errors;
    const ToolOutput packets = runTool("ffprobe -v error -show_entries packet=pts_time,duration_time -of csv=p=0 '" + path + "'");
    double lastEnd = 0.0;
    std::istringstream lines(packets.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        // A line holds a packet's start and its duration, so 1.98,0.02 ends at 2.0. A duration
        // that starts with N stands for N/A and counts as 0. The largest end is kept because the
        // packets of the two streams are interleaved.
        const double end = std::stod(line.substr(0, comma)) + (comma + 1 < line.size() && line[comma + 1] != 'N' ? std::stod(line.substr(comma + 1)) : 0.0);
        lastEnd = std::max(lastEnd, end);
    }
    const double duration = durationOf(path);
    EXPECT_GT(duration, 0.5);
    EXPECT_NEAR(duration, lastEnd, 0.05) << "the duration is what the file holds";
    // The file may end a little before the failure but not after it: for a failure seen at 6 s, a
    // duration from just over 3.5 s to 6.1 s passes.
    EXPECT_GT(duration, failedAt - 2.5) << "written up to shortly before the failure";
    EXPECT_LE(duration, failedAt + 0.1);
    const std::string info = mkvinfoText(path);
    EXPECT_THAT(info, Not(HasSubstr("Unknown"))) << "every size is known";
}

TEST_F(RoomRecordTest, StartAndStopEdges)
{
    AudioPath audio({48000, 2, 0}, {0, 1, 0}, 440.0);
    {
        SCOPED_TRACE("stop without a start");
        QRoomRecord recorder(configWith(30), audio.producers());
        recorder.stopRecord();
        EXPECT_FALSE(recorder.isRecording());
    }
    {
        SCOPED_TRACE("a widget that was never shown has no window");
        TestWindow hidden(QSize(kViewWidth, kViewHeight), false);
        QRoomRecord recorder(configWith(30), audio.producers());
        recorder.startRecord(QString::fromStdString(file("hidden")), hidden.view());
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_TRUE(m_log.contains("[ERROR] q_room_record::startRecord() | no window to record"));
        recorder.stopRecord();
        // The missing window has to be noticed before the file is created, so that no empty
        // recording is left behind.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file("hidden.webm"))));
    }
    TestWindow window;
    {
        SCOPED_TRACE("a file that cannot be opened");
        QRoomRecord recorder(configWith(30), audio.producers());
        // A running recording changes the window's flags, as the block after the next shows. They
        // are kept here to prove that a start which fails at the file leaves no such change.
        const Qt::WindowFlags before = window.handle()->flags();
        recorder.startRecord(QString::fromStdString(m_dir + "/no/such/folder/x"), window.view());
        EXPECT_FALSE(recorder.isRecording());
        EXPECT_EQ(m_log.count("cannot open the recording file"), 1);
        EXPECT_EQ(window.handle()->flags(), before) << "the window is left as it was";
        recorder.stopRecord();
    }
    {
        SCOPED_TRACE("flags while recording, a second start, and stop");
        QRoomRecord recorder(configWith(30), audio.producers());
        recorder.startRecord(QString::fromStdString(file("twice")), window.view());
        ASSERT_TRUE(recorder.isRecording());
        // While it records, the window stays on top and has no minimize button; the stop below has
        // to undo both.
        EXPECT_TRUE(window.handle()->flags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(window.handle()->flags() & Qt::WindowMinimizeButtonHint);
        // The second start is refused with a log line. The first recording goes on under its own
        // name, and the second file is never made.
        recorder.startRecord(QString::fromStdString(file("second")), window.view());
        EXPECT_EQ(m_log.count("a recorder records once"), 1);
        QTest::qWait(1500);
        // The writer holds its bytes for about a second at most: the file grows while it records
        // (and an upload streams it), long before 64 KiB have gathered.
        EXPECT_GT(QFileInfo(QString::fromStdString(file("twice.webm"))).size(), 0) << "on disk while recording";
        recorder.stopRecord();
        // The repeated stop must not touch the finished file, whose streams are read afterwards.
        recorder.stopRecord();
        EXPECT_FALSE(window.handle()->flags() & Qt::WindowStaysOnTopHint);
        EXPECT_TRUE(window.handle()->flags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(QFile::exists(QString::fromStdString(file("second.webm"))));
        expectStreams(file("twice.webm"), QSize(kRecordWidth, kRecordHeight));
    }
    {
        SCOPED_TRACE("destroyed while recording: the thread ends and the file is finished");
        auto recorder = std::make_unique<QRoomRecord>(configWith(30), audio.producers());
        recorder->startRecord(QString::fromStdString(file("destroyed.webm")), window.view());
        ASSERT_TRUE(recorder->isRecording());
        QTest::qWait(400);
        // Destroying the recorder stands in for stopRecord(): the file must be complete as soon as
        // the destructor returns, because it is probed right away.
        recorder.reset();
        expectStreams(file("destroyed.webm"), QSize(kRecordWidth, kRecordHeight));
        std::string errors;
        EXPECT_TRUE(decodesCleanly(file("destroyed.webm"), &errors)) << errors;
    }
}

TEST_F(RoomRecordTest, AnUploadTargetStreamsTheWholeFileAndRemovesIt)
{
    const std::string out = makeTempDir("record_upload");
    ChildProcess server({"/usr/bin/python3", sourceDir() + "/tests/upload/upload_server.py", "--out", out});
    // The server prints the port it listens on, and the target address is built from that, so no
    // fixed port has to be free.
    const auto ready = server.waitForLine(std::regex("ready (\\d+)"));
    ASSERT_TRUE(ready.has_value()) << server.output();
    const QString target = QString("ws://127.0.0.1:%1/record?&rid=room1&peerId=alice&action=upload").arg((*ready)[1].c_str());

    TestWindow window;
    AudioPath audio({48000, 2, 0}, {0, 1, 0}, 440.0);
    QString path;
    {
        // The recorder goes away at the end of this block while the upload may still be running,
        // so the upload cannot depend on it.
        QRoomRecord recorder(configWith(30), audio.producers());
        const Recorded recorded = recordFor(recorder, target, window.view(), 1500);
        path = QString::fromStdString(recorded.path);
        EXPECT_TRUE(path.startsWith(QDir::tempPath()));
        EXPECT_TRUE(path.endsWith(".webm"));
    }
    // The upload finishes on its own after the recorder is gone.
    std::smatch closed;
    ASSERT_TRUE(waitUntil([&] {
        QCoreApplication::processEvents();
        // processEvents() does not deliver deferred deletions, so they are sent by hand; otherwise
        // objects released with deleteLater() would stay alive during the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return server.output().find("closed 1 ") != std::string::npos;
    },
                          std::chrono::seconds(30)));
    // The match below points into this string, so the output is kept in a variable that lives as
    // long as the match is read.
    const std::string output = server.output();
    ASSERT_TRUE(std::regex_search(output, closed, std::regex("closed 1 (\\d+) (\\d+)")));
    const std::string bytes = closed[2];
    // The client's log has to name the byte count that the server reports for the connection,
    // which shows that nothing was lost on the way before the local file was removed.
    EXPECT_TRUE(m_log.waitFor("upload complete, " + bytes + " bytes; removed " + path.toStdString()));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_GT(std::stoll(bytes), 10000);
    EXPECT_THAT(output, HasSubstr("opened 1 /record?&rid=room1&peerId=alice&action=upload"));
    FILE* received = std::fopen((out + "/conn-1.bin").c_str(), "rb");
    ASSERT_NE(received, nullptr);
    unsigned char magic[4] = {};
    EXPECT_EQ(std::fread(magic, 1, 4, received), 4u);
    std::fclose(received);
    // 1A 45 DF A3 is the EBML header's id, with which a WebM file begins, so the stream was
    // received from its first byte.
    EXPECT_EQ(magic[0], 0x1A);
    EXPECT_EQ(magic[1], 0x45);
    EXPECT_EQ(magic[2], 0xDF);
    EXPECT_EQ(magic[3], 0xA3);
    // What arrived is a whole recording: both streams, every block decodable.
    expectStreams(out + "/conn-1.bin", QSize(kRecordWidth, kRecordHeight));
    std::string errors;
    EXPECT_TRUE(decodesCleanly(out + "/conn-1.bin", &errors)) << errors;
}

} // namespace
