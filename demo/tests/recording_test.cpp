// Recording the peer-view area from the window: the file it writes is a valid WebM (ffprobe),
// also when the window closes or the room ends while it records; the record action tells whether
// a recording runs.

#include <gtest/gtest.h>

#include <memory>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "peer_process.h"
#include "room_server_process.h"
#include "test_settings.h"
#include "window_driver.h"

using namespace window_driver;

namespace {

// The defaults are what a failed probe yields: no codecs and zero seconds, so the codec and
// duration checks in the tests fail.
struct Probe {
    QStringList codecs;
    double seconds = 0;
};

// Runs ffprobe to its end, at most 30 seconds, and reads its JSON from standard output. Unparsable
// or empty output becomes an empty object, so a missing or broken file gives an empty Probe
// instead of an error.
Probe probe(const QString& path)
{
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", path});
    ffprobe.waitForFinished(30000);
    const QJsonObject info = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    Probe result;
    for (const QJsonValue& stream : info.value("streams").toArray())
        result.codecs << stream.toObject().value("codec_name").toString();
    // The order of the streams in the file doesn't matter to the tests: sorted, audio and video
    // compare equal to {"opus", "vp8"} either way.
    result.codecs.sort();
    result.seconds = info.value("format").toObject().value("duration").toString().toDouble();
    return result;
}

// Starts a recording from the record action into dir; answers the dialog's title.
QString startRecording(MainWindow& window, const QString& dir)
{
    QString title;
    // The answer has to be in place before the trigger, and title is read as soon as trigger()
    // returns.
    answerNextDirectoryDialog(dir, &title);
    action(window, "recordAction")->trigger();
    return title;
}

// Names only, without the directory, so callers join them with dir.filePath(). A directory without
// a match gives an empty list.
QStringList recordings(const QString& dir)
{
    return QDir(dir).entryList({"*.webm"}, QDir::Files);
}

} // namespace

// The reference case: one remote peer is in view, and the recording is both started and stopped
// through the same action, whose text flips each time.
TEST(DemoRecording, StartedAndStoppedFromTheWindowGivesAValidWebm)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "rec", "me"));
    PeerProcess peer(server.url(), "rec", "remote");
    ASSERT_TRUE(waitFor([&] { return viewPositions(window).size() == 1; }));

    // Taken just before and just after the start, these two times bracket the millisecond number
    // in the file name. A name made when the recording stops would be later than the second one
    // and fail.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(startRecording(window, dir.path()), QStringLiteral("选择录像存储目录"));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("停止录制"));
    QTest::qWait(test_settings::kRecordingMs);
    action(window, "recordAction")->trigger();
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制"));

    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1);
    // The single capture is the number in the name, for example 1700000000000 in
    // zorva_1700000000000.webm; it needs 64 bits, hence toLongLong().
    const QRegularExpressionMatch name = QRegularExpression(R"(^zorva_(\d+)\.webm$)").match(files[0]);
    ASSERT_TRUE(name.hasMatch()) << files[0].toStdString();
    EXPECT_GE(name.captured(1).toLongLong(), before);
    EXPECT_LE(name.captured(1).toLongLong(), after);
    const Probe file = probe(dir.filePath(files[0]));
    EXPECT_EQ(file.codecs, (QStringList{"opus", "vp8"}));
    // The codecs come from the file's headers, so the length is checked too: a file with both
    // streams but hardly any media would pass without this line.
    EXPECT_GT(file.seconds, 1.0);
}

// No remote peer joins here, yet both streams are still expected in the file.
TEST(DemoRecording, ClosingTheWindowWhileRecordingFinishesTheFile)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    QTemporaryDir dir;
    auto window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(join(*window, server.url(), "rec-close", "me"));
    startRecording(*window, dir.path());
    QTest::qWait(test_settings::kRecordingMs);

    // The window is closed and then destroyed while the recording runs, without a second trigger
    // of the record action. The file is looked at only after the destructor has returned, so by
    // then it must be complete.
    window->close();
    window.reset();

    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1);
    const Probe file = probe(dir.filePath(files[0]));
    EXPECT_EQ(file.codecs, (QStringList{"opus", "vp8"}));
    EXPECT_GT(file.seconds, 1.0);
}

// The server sits in a unique_ptr so that the test can end it before the window, which is
// destroyed last otherwise only by scope.
TEST(DemoRecording, ARoomThatEndsByItselfFinishesTheRecording)
{
    auto server = std::make_unique<RoomServerProcess>();
    ASSERT_TRUE(server->isReady());
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server->url(), "rec-drop", "me"));
    startRecording(window, dir.path());
    QTest::qWait(test_settings::kRecordingMs);

    // The destructor waits for the server process to exit, so the connection is gone when this
    // returns. The window learns of it through its event loop, which is why the join text is
    // polled for.
    server.reset();
    ASSERT_TRUE(waitFor([&] { return action(window, "joinAction")->text() == QStringLiteral("加入房间"); }));
    EXPECT_FALSE(action(window, "recordAction")->isEnabled());

    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1);
    // The window is still alive here, so a file finished only by its destructor would not pass.
    const Probe file = probe(dir.filePath(files[0]));
    EXPECT_EQ(file.codecs, (QStringList{"opus", "vp8"}));
    EXPECT_GT(file.seconds, 1.0) << "finished while the window still runs";
}

// Runs a failed start and then a good one in the same window and room, to show that the failure
// leaves no state behind.
TEST(DemoRecording, AStartThatFailsLeavesTheActionOfferingToStart)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "rec-fail", "me"));

    // A folder nobody can write into, the superuser included.
    const QString unwritable = QStringLiteral("/proc");
    // Makes sure the start fails because the folder can't be written to, not because it doesn't
    // exist.
    ASSERT_TRUE(QFileInfo(unwritable).isDir());
    startRecording(window, unwritable);
    ASSERT_TRUE(waitFor([] { return QApplication::activeModalWidget() == nullptr; })) << "the dialog was answered";
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制")) << "nothing records";
    EXPECT_TRUE(recordings(unwritable).isEmpty());

    // The next trigger starts a recording (it does not stop one that never ran).
    QTemporaryDir dir;
    startRecording(window, dir.path());
    // Had the failed start counted as running, this trigger would have stopped it and the text
    // would be the start text.
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("停止录制"));
    QTest::qWait(test_settings::kRecordingMs);
    action(window, "recordAction")->trigger();
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制"));
    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(probe(dir.filePath(files[0])).seconds, 1.0);
}

// Leaving and joining again in one window: the recording must end with the first stay and must not
// resume in the second.
TEST(DemoRecording, LeavingTheRoomWhileRecordingEndsTheRecordingAndTheActionSaysSo)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    QTemporaryDir dir;
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "rec-leave", "me"));
    startRecording(window, dir.path());
    ASSERT_EQ(action(window, "recordAction")->text(), QStringLiteral("停止录制"));
    QTest::qWait(test_settings::kRecordingMs);

    ASSERT_TRUE(leave(window));
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制")) << "the exit stopped the recording";
    ASSERT_TRUE(join(window, server.url(), "rec-leave", "me"));
    EXPECT_EQ(action(window, "recordAction")->text(), QStringLiteral("开始录制"));
    // Still one file after the second join, so the join started no recording of its own.
    const QStringList files = recordings(dir.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_GT(probe(dir.filePath(files[0])).seconds, 1.0);
    ASSERT_TRUE(leave(window));
}
