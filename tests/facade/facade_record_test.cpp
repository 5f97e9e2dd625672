// The facade's recording members on the test display: the target a recording gets (a file path,
// or a ws address with its own query and percent signs, to which the peer id and the upload
// action are added), one recording at a time, and exitRoom and the destructor ending it.

#include "child_process.h"
#include "core/q_room_record_config.h"
#include "facade_fixture.h"
#include "log_capture.h"
#include "record_probe.h"
#include "test_env.h"

#include <QFile>
#include <QWidget>
#include <QtTest/QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>

using namespace zorva::test;

namespace {

// A shown top-level window with a view to record.
class RecordedWindow {
public:
    // The constructor waits until the window is exposed, because the tests start recording the
    // view right away. A window that doesn't appear is a failed expectation here, but the test
    // goes on.
    RecordedWindow()
    {
        m_window.setWindowTitle(QString("facade record %1").arg(QCoreApplication::applicationPid()));
        m_window.resize(400, 320);
        // The window is the parent of the view and deletes it, so this class has no destructor of
        // its own.
        m_view = new QWidget(&m_window);
        m_view->setGeometry(40, 40, 320, 240);
        m_view->setAutoFillBackground(true);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    QWidget* view() { return m_view; }

private:
    QWidget m_window;
    QWidget* m_view;
};

// The last two numbers equal the size of the view in RecordedWindow, 320 by 240.
const QRoomRecordConfig kConfig(30, 320, 240);

// A stream the probe did not find counts as an empty codec name, so a missing track fails as a
// plain mismatch with the path in the message, where at() alone would throw.
void expectRecording(const std::string& path)
{
    const auto fields = probeRecording(path);
    EXPECT_EQ(fields.count("video.codec_name") ? fields.at("video.codec_name") : "", "vp8") << path;
    EXPECT_EQ(fields.count("audio.codec_name") ? fields.at("audio.codec_name") : "", "opus") << path;
}

class FacadeRecordTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = makeTempDir("facade_record"); }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }

    LogCapture m_log;
    std::string m_dir;
    RecordedWindow m_window;
};

TEST_F(FacadeRecordTest, APlainPathIsRecordedAsItIsWithWebmAdded)
{
    ZORVAClient client;
    EXPECT_FALSE(client.isRecording());
    // A stop with nothing running must have no effect: the start that follows still has to
    // succeed.
    client.stopRecord();
    client.startRecord(QString::fromStdString(file("plain")), kConfig, m_window.view());
    EXPECT_TRUE(client.isRecording());
    // The second start is refused with one logged error and the first recording goes on. The
    // missing second.webm at the end shows that the refused start left no file behind.
    client.startRecord(QString::fromStdString(file("second")), kConfig, m_window.view());
    EXPECT_EQ(m_log.count("[ERROR] zorva_client::startRecord() | a recording runs already"), 1);
    spinFor(std::chrono::milliseconds(800));
    client.stopRecord();
    EXPECT_FALSE(client.isRecording());
    EXPECT_TRUE(m_log.contains("[DEBUG] q_room_record::openRecording() | filePath " + file("plain.webm")));
    expectRecording(file("plain.webm"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file("second.webm"))));
}

TEST_F(FacadeRecordTest, AStartThatCannotRecordLeavesNoRecording)
{
    ZORVAClient client;
    // The folders in this path don't exist, so the file cannot be opened. The same client is then
    // used for the second attempt, so the first failure must leave nothing behind that counts as a
    // running recording.
    client.startRecord(QString::fromStdString(file("no/such/folder/x")), kConfig, m_window.view());
    EXPECT_FALSE(client.isRecording());
    // This widget is never shown, so the start is refused because of the view although the path is
    // usable.
    QWidget hidden;
    client.startRecord(QString::fromStdString(file("hidden")), kConfig, &hidden);
    EXPECT_FALSE(client.isRecording());
    client.stopRecord();
}

TEST_F(FacadeRecordTest, AnUploadAddressGetsThePeerIdAndTheActionAsTheyStand)
{
    const std::string out = makeTempDir("facade_upload");
    ChildProcess server({"/usr/bin/python3", sourceDir() + "/tests/upload/upload_server.py", "--out", out});
    // The server prints the port it listens on, and the first group of the match holds it for the
    // address below.
    const auto ready = server.waitForLine(std::regex("ready (\\d+)"));
    ASSERT_TRUE(ready.has_value()) << server.output();

    ZORVAClient client;
    // The peer id comes from the join, which fails here (nothing listens): it is kept all the same.
    client.joinRoom("ws://127.0.0.1:9", "room1", "peer%2Fx%1");
    // One arg() call replaces only the lowest-numbered marker, here %1, with the port. Qt would
    // also read %20 and %2F as markers 20 and 2, so a second arg() on this string would damage the
    // query.
    const QString target = QString("ws://127.0.0.1:%1/record?rid=a%20b&x=%2F").arg((*ready)[1].c_str());
    client.startRecord(target, kConfig, m_window.view());
    ASSERT_TRUE(client.isRecording());
    spinFor(std::chrono::milliseconds(800));
    client.stopRecord();
    // The server's output is read only after it has reported the close.
    ASSERT_TRUE(spinUntil([&] { return server.output().find("closed 1 ") != std::string::npos; }));
    // Qt's URL keeps valid escapes and writes a lone "%" as "%25".
    EXPECT_THAT(server.output(), ::testing::HasSubstr("opened 1 /record?rid=a%20b&x=%2F&peerId=peer%2Fx%251&action=upload"));
    EXPECT_TRUE(m_log.waitFor("upload complete, "));
}

TEST_F(FacadeRecordTest, ExitRoomAndTheDestructorFinishTheRecording)
{
    {
        ZORVAClient client;
        // The name already ends in .webm and the check below reads exit.webm, so no second suffix
        // may be added. The client has joined no room: exitRoom has to end the recording all the
        // same.
        client.startRecord(QString::fromStdString(file("exit.webm")), kConfig, m_window.view());
        ASSERT_TRUE(client.isRecording());
        spinFor(std::chrono::milliseconds(500));
        client.exitRoom();
        EXPECT_FALSE(client.isRecording());
        spinFor(std::chrono::milliseconds(50));
    }
    expectRecording(file("exit.webm"));
    {
        auto client = std::make_unique<ZORVAClient>();
        client->startRecord(QString::fromStdString(file("destroyed")), kConfig, m_window.view());
        ASSERT_TRUE(client->isRecording());
        spinFor(std::chrono::milliseconds(500));
        // Destroys the client in the middle of a recording, with neither stopRecord nor exitRoom
        // before it. The file must still be complete enough to probe.
        client.reset();
    }
    expectRecording(file("destroyed.webm"));
}

} // namespace
