// The public interface used wrongly, as an application built on the installed headers would use
// it (nothing of the SDK but its public headers): one row per misuse against the room server, each
// asserting the line the SDK prints or the code it answers, and then that the program goes on: a
// second join publishes its microphone and receives the other peer's.
//
// The calls made before ZORVAClient::init run in a child process of this program, started with
// --before-init, which never calls init.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "facade_fixture.h"
#include "gl_driver.h"
#include "loopback_socket.h"
#include "room_server.h"
#include "test_env.h"
#include "zorva_client.h"

namespace zorva::test {
// The room server's command line with the test credentials (session test support, whose header
// is not for a program that sees only the public headers).
std::vector<std::string> roomServerArgs(std::vector<std::string> extra = {});
} // namespace zorva::test

using namespace zorva::test;
using namespace std::chrono_literals;

namespace {

// The credentials the test room servers accept.
const QString kPackage = "com.zorva.test";
const QString kApp = "zorva-test-app";
const QString kKey = "k3y-only-the-server-knows";

// Everything printed on standard output while it exists (the SDK's log lines go there), passed on
// to the real standard output as well.
class PrintedLines {
public:
    PrintedLines()
    {
        std::fflush(stdout);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_original = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        m_reader = std::thread([this, in = fds[0]] { read(in); });
    }
    ~PrintedLines()
    {
        std::fflush(stdout);
        dup2(m_original, STDOUT_FILENO); // the pipe's last writer goes: the reader ends
        m_reader.join();
        close(m_original);
    }
    int count(const std::string& text) const
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        int found = 0;
        for (size_t at = m_text.find(text); at != std::string::npos; at = m_text.find(text, at + 1))
            ++found;
        return found;
    }
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 10s) const
    {
        return spinUntil([&] { return count(text) > 0; }, timeout);
    }

private:
    void read(int in)
    {
        char buffer[4096];
        for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) > 0;) {
            [[maybe_unused]] ssize_t written = write(m_original, buffer, static_cast<size_t>(got));
            std::lock_guard<std::mutex> hold(m_mutex);
            m_text.append(buffer, static_cast<size_t>(got));
        }
        close(in);
    }

    int m_original{-1};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_text;
};

// A codec whose text holds a lone surrogate: no JSON text can carry it.
QJsonObject loneSurrogateCodec()
{
    const QChar text[] = {QChar('x'), QChar(0xd800), QChar('y')};
    return QJsonObject{{"mimeType", "video/VP8"}, {"clockRate", 90000}, {"note", QString(text, 3)}};
}

QDesktopShareOptions firstScreen(ZORVAClient& client)
{
    const QList<QDesktopCapturerSource> screens = client.getDesktopSources(1);
    return screens.isEmpty() ? QDesktopShareOptions(1, 0, "screen", 15, 640, 360)
                             : QDesktopShareOptions(screens.first(), 15, 640, 360);
}

// One client of the application with the signals it received.
struct Peer {
    explicit Peer(QString id) : id(std::move(id)) { renew(); }
    // A new client (the row destroyed the last one).
    void renew()
    {
        heard.reset();
        client = std::make_unique<ZORVAClient>();
        heard = std::make_unique<SignalRecorder>(*client);
        // Guarded from their arrival on: a row may delete them.
        QObject::connect(client.get(), &ZORVAClient::onPeerMediaJoined, heard.get(),
                         [this](ZORVAPeerTrack* handle) { received.emplace_back(handle); });
    }

    QString id;
    std::unique_ptr<ZORVAClient> client;
    std::unique_ptr<SignalRecorder> heard;
    std::vector<QPointer<ZORVAPeerTrack>> received;

    // The live remote handles of that kind announced since the given count.
    std::vector<ZORVAPeerTrack*> announced(const QString& kind, size_t since = 0) const
    {
        std::vector<ZORVAPeerTrack*> found;
        for (size_t i = since; i < received.size(); ++i)
            if (received[i] && received[i]->getKind() == kind)
                found.push_back(received[i]);
        return found;
    }
    bool waitForAnnounced(const QString& kind, size_t since = 0, std::chrono::milliseconds timeout = 20s) const
    {
        return spinUntil([&] { return !announced(kind, since).empty(); }, timeout);
    }
};

class FacadeMisuseTest;
using Misuse = std::function<void(FacadeMisuseTest&)>;

struct MisuseRow {
    const char* name;
    Misuse misuse;
};

class FacadeMisuseTest : public ::testing::TestWithParam<MisuseRow> {
public:
    static void SetUpTestSuite() { server = new RoomServer(roomServerArgs()); }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->ready());
        room = QString("misuse-%1").arg(GetParam().name);
        // Peer ids of their own per row: the server's log of requests spans the whole run.
        me.id = QString("me-%1").arg(GetParam().name);
        other.id = QString("other-%1").arg(GetParam().name);
    }
    void TearDown() override
    {
        // The handles given to the application are its own to delete; a row may have deleted some.
        for (Peer* peer : {&me, &other})
            deleted.insert(deleted.end(), peer->received.begin(), peer->received.end());
        me.heard.reset();
        me.client.reset();
        other.heard.reset();
        other.client.reset();
        for (QPointer<ZORVAPeerTrack>& handle : deleted)
            delete handle.data();
    }

    // Both peers in the row's room (or the one given).
    void joinBoth(const QString& where = QString())
    {
        const QString target = where.isEmpty() ? room : where;
        ASSERT_EQ(joinAndWait(*me.client, *me.heard, server->url(), target, me.id), 0);
        ASSERT_EQ(joinAndWait(*other.client, *other.heard, server->url(), target, other.id), 0);
    }

    void leave(Peer& peer)
    {
        if (!peer.client->isJoined())
            return;
        const int exits = peer.heard->eventsStartingWith("onRoomExited").size();
        peer.client->exitRoom();
        ASSERT_TRUE(peer.heard->waitFor("onRoomExited", exits + 1));
    }

    // The program goes on: both peers (a fresh "me" when the row destroyed it) join a room of
    // their own again, publish their microphones and each receives the other's.
    void goesOn()
    {
        if (!me.client)
            me.renew();
        leave(me);
        leave(other);
        const size_t mine = me.received.size();
        const size_t others = other.received.size();
        joinBoth(room + "-after");
        if (HasFatalFailure())
            return;
        EXPECT_NE(me.client->openMic("", QAudioOptions()), nullptr);
        EXPECT_NE(other.client->openMic("", QAudioOptions()), nullptr);
        EXPECT_TRUE(me.waitForAnnounced("audio", mine)) << "me received nothing";
        EXPECT_TRUE(other.waitForAnnounced("audio", others)) << "the other peer received nothing";
    }

    // A handle given to the application, deleted at the end unless the row deleted it.
    ZORVAPeerTrack* keep(ZORVAPeerTrack* handle)
    {
        deleted.emplace_back(handle);
        return handle;
    }

    static RoomServer* server;
    QString room;
    Peer me{"me"};
    Peer other{"other"};
    std::vector<QPointer<ZORVAPeerTrack>> deleted;
    QWidget container;
};

RoomServer* FacadeMisuseTest::server = nullptr;

TEST_P(FacadeMisuseTest, AnswersWithALineOrACodeAndGoesOn)
{
    GetParam().misuse(*this);
    if (HasFatalFailure())
        return;
    goesOn();
}

// ---- the rows ----------------------------------------------------------------------------------

void startPlayOnClosedLocalVideo(FacadeMisuseTest& t)
{
    t.joinBoth();
    ZORVAPeerTrack* share = t.me.client->shareDesktop(firstScreen(*t.me.client));
    ASSERT_NE(share, nullptr);
    t.deleted.emplace_back(share);
    t.me.client->stopShareDesktop();
    PrintedLines printed;
    share->startPlay(&t.container);
    EXPECT_TRUE(printed.waitFor("startPlay fail: The track is closed"));
    EXPECT_FALSE(share->isPlaying());
    EXPECT_EQ(t.container.layout(), nullptr);
}

void startPlayOnClosedRemoteTracks(FacadeMisuseTest& t)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_NE(t.keep(t.other.client->shareDesktop(firstScreen(*t.other.client))), nullptr);
    ASSERT_TRUE(t.me.waitForAnnounced("audio"));
    ASSERT_TRUE(t.me.waitForAnnounced("video"));
    ZORVAPeerTrack* audio = t.me.announced("audio").front();
    ZORVAPeerTrack* video = t.me.announced("video").front();
    t.other.client->closeMic();
    t.other.client->stopShareDesktop();
    ASSERT_TRUE(t.me.heard->waitFor("onPeerMediaExited", 2));
    PrintedLines printed;
    video->startPlay(&t.container);
    audio->startPlay(nullptr);
    EXPECT_TRUE(spinUntil([&] { return printed.count("startPlay fail: The track is closed") == 2; }));
    EXPECT_FALSE(video->isPlaying());
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_EQ(t.container.layout(), nullptr);
}

void loneSurrogateInACodec(FacadeMisuseTest& t)
{
    t.joinBoth();
    QJsonObject codec = loneSurrogateCodec();
    PrintedLines printed;
    EXPECT_EQ(t.me.client->shareDesktop(firstScreen(*t.me.client), nullptr, nullptr, &codec), nullptr);
    // The camera is refused before it would be opened.
    QCameraSource camera{QCameraInfo()};
    camera.setCapturerSettings([] {
        QCameraViewfinderSettings settings;
        settings.setResolution(640, 360);
        return settings;
    }());
    EXPECT_EQ(t.me.client->openCamera(camera, &codec), nullptr);
    QJsonObject options = loneSurrogateCodec();
    EXPECT_EQ(t.me.client->openMic("", QAudioOptions(), nullptr, &options), nullptr);
    EXPECT_TRUE(spinUntil([&] { return printed.count("The codec is not valid JSON") == 2; }));
    EXPECT_TRUE(printed.waitFor("The codec options is not valid JSON"));
    EXPECT_EQ(t.me.client->getTrack("desktop"), nullptr);
    EXPECT_EQ(t.me.client->getTrack("mic"), nullptr);
}

// exitRoom and joinRoom in one turn of the GUI thread, which then stays busy for busyFor: the new
// connection's remote tracks are announced, and its microphone publishes.
void exitThenJoin(FacadeMisuseTest& t, std::chrono::milliseconds busyFor)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_TRUE(t.me.waitForAnnounced("audio"));
    ASSERT_NE(t.keep(t.me.client->openMic("", QAudioOptions())), nullptr);
    const size_t before = t.me.received.size();
    PrintedLines printed;
    t.me.client->exitRoom();
    t.me.client->joinRoom(QString::fromStdString(t.server->url()), t.room, t.me.id);
    std::this_thread::sleep_for(busyFor);
    ASSERT_TRUE(t.me.heard->waitFor("onRoomJoined 0", 2));
    EXPECT_TRUE(t.me.heard->waitFor("onRoomExited"));
    EXPECT_TRUE(t.me.waitForAnnounced("audio", before)) << "the new connection's tracks were not announced";
    EXPECT_NE(t.keep(t.me.client->openMic("", QAudioOptions())), nullptr);
    EXPECT_EQ(printed.count("SendTransport closed"), 0);
}

void directConnectionOpenMic(FacadeMisuseTest& t)
{
    std::atomic<bool> called{false};
    std::atomic<qint64> tookMs{-1};
    ZORVAPeerTrack* answered = reinterpret_cast<ZORVAPeerTrack*>(1);
    PrintedLines printed;
    const QMetaObject::Connection slot = QObject::connect(
        t.me.client.get(), &ZORVAClient::onRoomJoined, t.me.client.get(), [&](int code) {
            if (code != 0 || called.exchange(true))
                return;
            QElapsedTimer timer;
            timer.start();
            answered = t.me.client->openMic("", QAudioOptions());
            tookMs = timer.elapsed();
        },
        Qt::DirectConnection);
    t.joinBoth();
    ASSERT_TRUE(spinUntil([&] { return tookMs >= 0; }, 5s)) << "openMic did not return";
    EXPECT_LT(tookMs.load(), 1000);
    EXPECT_EQ(answered, nullptr);
    EXPECT_TRUE(printed.waitFor("openMic refused: called on the SDK's client thread"));
    // The score's round trip too, on a handle of a published track.
    ZORVAPeerTrack* mic = t.keep(t.me.client->openMic("", QAudioOptions()));
    ASSERT_NE(mic, nullptr);
    std::atomic<int> score{-1};
    const QMetaObject::Connection scoreSlot = QObject::connect(
        t.me.client.get(), &ZORVAClient::onPeerTotalNum, t.me.client.get(),
        [&](int) { if (score < 0) score = mic->getScore(); }, Qt::DirectConnection);
    t.other.client->exitRoom(); // the peer count changes
    EXPECT_TRUE(spinUntil([&] { return score >= 0; }, 5s)) << "getScore did not return";
    QObject::disconnect(scoreSlot);
    EXPECT_EQ(score.load(), 0);
    EXPECT_TRUE(printed.waitFor("getScore refused: called on the SDK's client thread"));
    QObject::disconnect(slot);
}

void handlesOutliveTheirClient(FacadeMisuseTest& t)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_NE(t.keep(t.other.client->shareDesktop(firstScreen(*t.other.client))), nullptr);
    ASSERT_TRUE(t.me.waitForAnnounced("audio"));
    ASSERT_TRUE(t.me.waitForAnnounced("video"));
    std::vector<ZORVAPeerTrack*> handles = t.me.announced("audio");
    handles.push_back(t.me.announced("video").front());
    ZORVAPeerTrack* video = t.me.announced("video").front();
    video->startPlay(&t.container);
    ZORVAPeerTrack* mic = t.me.client->openMic("", QAudioOptions());
    ASSERT_NE(mic, nullptr);
    t.me.client->closeMic();
    handles.push_back(mic);
    // The README's program: the client's scope ends, the application deletes its handles after.
    t.me.heard.reset();
    t.me.client.reset();
    EXPECT_EQ(t.container.layout(), nullptr);
    PrintedLines printed;
    QElapsedTimer timer;
    timer.start();
    for (ZORVAPeerTrack* handle : handles) {
        EXPECT_TRUE(handle->isClosed());
        EXPECT_EQ(handle->getScore(), 0);
        handle->pause();
        handle->resume();
        handle->stop();
        handle->setPlayPreferredLayers(1, 1);
        handle->startPlay(&t.container);
        EXPECT_FALSE(handle->isPlaying());
    }
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(spinUntil([&] {
        return printed.count("startPlay fail: The track is closed") >= static_cast<int>(handles.size());
    },
                          5s));
    EXPECT_EQ(t.container.layout(), nullptr);
    qDeleteAll(handles);
}

// Run under AddressSanitizer: nothing reads a handle after the application deleted it.
void handlesDeletedEarly(FacadeMisuseTest& t)
{
    QObject::connect(t.me.client.get(), &ZORVAClient::onPeerMediaJoined, t.me.client.get(),
                     [](ZORVAPeerTrack* handle) { delete handle; });
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_TRUE(t.me.heard->waitFor("onPeerMediaJoined"));
    ASSERT_TRUE(spinUntil([&] { return t.me.announced("audio").empty(); })) << "the handle is still there";
    t.other.client->closeMic();
    spinFor(500ms);
    EXPECT_TRUE(t.me.heard->eventsStartingWith("onPeerMediaExited").isEmpty());
    delete t.me.client->openMic("", QAudioOptions());
    EXPECT_EQ(t.me.client->getTrack("mic"), nullptr);
    // Still published: a second open says so, and the close closes its producer.
    PrintedLines printed;
    EXPECT_EQ(t.me.client->openMic("", QAudioOptions()), nullptr);
    EXPECT_TRUE(printed.waitFor("The mic has opened!"));
    t.me.client->closeMic();
    ZORVAPeerTrack* again = t.me.client->openMic("", QAudioOptions());
    EXPECT_NE(again, nullptr);
    delete again;
    t.me.client->exitRoom();
    ASSERT_TRUE(t.me.heard->waitFor("onRoomExited"));
    // The destructor finds nothing to delete twice.
    t.me.heard.reset();
    t.me.client.reset();
}

void publishingWithdrawn(FacadeMisuseTest& t)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.me.client->openMic("", QAudioOptions())), nullptr);
    t.server->control("/disable-produce", {{"roomId", t.room.toStdString()}, {"peerId", t.me.id.toStdString()}});
    ASSERT_TRUE(t.me.heard->waitFor("onMediaDisable"));
    ASSERT_FALSE(t.me.client->mediaEnable());
    t.leave(t.me);
    EXPECT_EQ(t.me.client->getTrack("mic"), nullptr);
    PrintedLines printed;
    ASSERT_EQ(joinAndWait(*t.me.client, *t.me.heard, t.server->url(), t.room, t.me.id), 0);
    EXPECT_NE(t.keep(t.me.client->openMic("", QAudioOptions())), nullptr);
    EXPECT_EQ(printed.count("The mic has opened!"), 0);
}

void closeOfPlayingTracks(FacadeMisuseTest& t)
{
    t.joinBoth();
    PrintedLines printed;
    ZORVAPeerTrack* mic = t.me.client->openMic("", QAudioOptions());
    ZORVAPeerTrack* share = t.me.client->shareDesktop(firstScreen(*t.me.client));
    ASSERT_TRUE(mic && share);
    t.deleted.emplace_back(mic);
    t.deleted.emplace_back(share);
    share->startPlay(&t.container);
    spinFor(200ms);
    t.me.client->stopShareDesktop();
    t.me.client->closeMic();
    EXPECT_EQ(t.container.layout(), nullptr);
    // A leave with a published microphone.
    ASSERT_NE(t.me.client->openMic("", QAudioOptions()), nullptr);
    t.deleted.emplace_back(t.me.client->getTrack("mic"));
    t.leave(t.me);
    const std::vector<std::string> methods = t.server->methodsOf(t.me.id.toStdString());
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "pauseProducer"), 0);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "closeProduce"), 2);
    EXPECT_EQ(printed.count("Producer closed"), 0);
    EXPECT_EQ(printed.count("fail: The track is closed"), 0);
}

void callsBeforeInit(FacadeMisuseTest& t)
{
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ChildProcess child({self, "--before-init", t.server->url()});
    for (const char* operation : {"joinRoom", "playBackgroundMusic", "switchLoudspeaker"})
        EXPECT_TRUE(child.waitForLine(std::regex(std::string(operation) +
                                                 " does nothing: ZORVAClient::init has not been called"),
                                      10s))
            << child.output();
    EXPECT_TRUE(child.waitForLine(std::regex("^before init: done$"), 10s)) << child.output();
    // Ended (a zombie until stop() reaps it) rather than stopped by stop()'s signal.
    auto ended = [&] {
        std::ifstream stat("/proc/" + std::to_string(child.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        return text.find(") Z ") != std::string::npos;
    };
    EXPECT_TRUE(spinUntil(ended, 10s)) << "the child did not end";
    EXPECT_EQ(child.stop(), 0);
}

void missingMusicFile(FacadeMisuseTest& t)
{
    t.joinBoth();
    PrintedLines printed;
    t.me.client->playBackgroundMusic("/nonexistent/music.wav");
    EXPECT_TRUE(printed.waitFor("The background music file /nonexistent/music.wav cannot be read"));
    t.me.client->stopBackgroundMusic();
}

void deleteLaterOfARemoteHandle(FacadeMisuseTest& t)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_TRUE(t.me.waitForAnnounced("audio"));
    QPointer<ZORVAPeerTrack> handle = t.me.announced("audio").front();
    EXPECT_EQ(handle->thread(), QThread::currentThread());
    handle->deleteLater();
    EXPECT_TRUE(spinUntil([&] { return handle.isNull(); }, 5s));
}

// Slots connected with Qt::DirectConnection run on the application's thread, after the SDK has
// stopped the handles.
void directSlotsSeeStoppedHandles(FacadeMisuseTest& t)
{
    t.joinBoth();
    ASSERT_NE(t.keep(t.other.client->shareDesktop(firstScreen(*t.other.client))), nullptr);
    ASSERT_NE(t.keep(t.other.client->openMic("", QAudioOptions())), nullptr);
    ASSERT_TRUE(t.me.waitForAnnounced("video"));
    ASSERT_TRUE(t.me.waitForAnnounced("audio"));
    ZORVAPeerTrack* video = t.me.announced("video").front();
    ZORVAPeerTrack* audio = t.me.announced("audio").front();
    video->startPlay(&t.container);
    audio->startPlay(nullptr);
    std::vector<std::string> seen;
    QThread* gui = QThread::currentThread();
    const QMetaObject::Connection exitedSlot = QObject::connect(
        t.me.client.get(), &ZORVAClient::onPeerMediaExited, t.me.client.get(), [&](ZORVAPeerTrack* handle) {
            seen.push_back(std::string("exited ") + (handle->isPlaying() ? "playing" : "stopped") +
                           (QThread::currentThread() == gui ? " on gui" : " elsewhere"));
        },
        Qt::DirectConnection);
    const QMetaObject::Connection roomSlot = QObject::connect(
        t.me.client.get(), &ZORVAClient::onRoomExited, t.me.client.get(), [&] {
            seen.push_back(std::string("room ") + (audio->isPlaying() ? "playing" : "stopped") +
                           (QThread::currentThread() == gui ? " on gui" : " elsewhere"));
        },
        Qt::DirectConnection);
    t.other.client->stopShareDesktop();
    ASSERT_TRUE(t.me.heard->waitFor("onPeerMediaExited"));
    t.leave(t.me);
    QObject::disconnect(exitedSlot);
    QObject::disconnect(roomSlot);
    EXPECT_EQ(seen, (std::vector<std::string>{"exited stopped on gui", "room stopped on gui"}));
    EXPECT_EQ(t.container.layout(), nullptr);
}

const std::vector<MisuseRow> kRows = {
    {"startPlayOnClosedLocalVideo", startPlayOnClosedLocalVideo},
    {"startPlayOnClosedRemoteTracks", startPlayOnClosedRemoteTracks},
    {"loneSurrogateInACodec", loneSurrogateInACodec},
    {"exitThenJoinInOneTurn", [](FacadeMisuseTest& t) { exitThenJoin(t, 0ms); }},
    {"exitThenJoinWithABusyGuiThread", [](FacadeMisuseTest& t) { exitThenJoin(t, 2s); }},
    {"openMicFromADirectConnection", directConnectionOpenMic},
    {"handlesOutliveTheirClient", handlesOutliveTheirClient},
    {"handlesDeletedEarly", handlesDeletedEarly},
    {"publishingWithdrawnThenRejoin", publishingWithdrawn},
    {"closeOfPlayingTracks", closeOfPlayingTracks},
    {"callsBeforeInit", callsBeforeInit},
    {"missingMusicFile", missingMusicFile},
    {"deleteLaterOfARemoteHandle", deleteLaterOfARemoteHandle},
    {"directSlotsSeeStoppedHandles", directSlotsSeeStoppedHandles},
};

INSTANTIATE_TEST_SUITE_P(Rows, FacadeMisuseTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<MisuseRow>& row) { return std::string(row.param.name); });

// The child of callsBeforeInit: a client used without init.
int runBeforeInit(const QString& url)
{
    ZORVAClient client;
    client.joinRoom(url, "misuse-before-init", "early");
    client.playBackgroundMusic("/nonexistent/music.wav");
    client.switchLoudspeaker("any");
    std::printf("before init: done\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    keepGlDriverMapped();
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--before-init")
        return runBeforeInit(QString::fromLocal8Bit(argv[2]));
    ::testing::InitGoogleTest(&argc, argv);
    ZORVAClient::init(kPackage, kApp, kKey);
    return RUN_ALL_TESTS();
}
