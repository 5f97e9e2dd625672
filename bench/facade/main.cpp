// What the public facade adds to the room's events, against the room server on loopback, in one
// run: joinRoom to onRoomJoined(0) through ZORVAClient (to the application's slot on the GUI
// thread) beside the same join through zorva::MivoClient (to its listener), new clients and
// peers each time, interleaved; and a remote producer's announcement ("newProducers") to
// onPeerMediaJoined, for a facade client (its slot) and a session (its listener) each alone in a
// room with a publishing session, alternating, timed from the moment the publisher sends "produce"
// (the server announces the producer as soon as it has it).
// Medians of kRuns each, and of the facade's own hop for both: from its signal leaving the bridge
// on the session's thread to the application's slot. The last line is one JSON object:
// join_facade_ms, join_session_ms, join_added_ms, join_signal_to_slot_ms, media_joined_facade_ms,
// media_joined_session_ms, media_joined_added_ms, media_joined_signal_to_slot_ms (goal: what the
// facade adds under 1 ms).
//
// Needs a PulseAudio server (ZORVAClient::init opens the audio device), as the tests start.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "media_probes.h"
#include "mivo/mivo_client.h"
#include "room_server.h"
#include "session_fixture.h"
#include "test_env.h"
#include "zorva_client.h"

using namespace zorva::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 20;
constexpr std::chrono::seconds kWait{20};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// Runs the GUI thread's event loop, sleeping until events come as an application's loop does,
// until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition)
{
    QTimer tick;
    tick.start(10); // wakes the loop to look at the clock
    auto deadline = Clock::now() + kWait;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A session listener that stamps the reports the benchmark times.
class StampingListener : public RecordingListener {
public:
    void onRoomJoined(int code) override
    {
        stamp(joinedAt);
        RecordingListener::onRoomJoined(code);
    }
    void onPeerMediaJoined(std::string consumerId, const json& info, webrtc::MediaStreamTrackInterface* track) override
    {
        stamp(mediaJoinedAt);
        RecordingListener::onPeerMediaJoined(consumerId, info, track);
    }
    Clock::time_point joined() { return read(joinedAt); }
    Clock::time_point mediaJoined() { return read(mediaJoinedAt); }

private:
    void stamp(Clock::time_point& at)
    {
        std::lock_guard<std::mutex> hold(m_stampMutex);
        at = Clock::now();
    }
    Clock::time_point read(Clock::time_point& at)
    {
        std::lock_guard<std::mutex> hold(m_stampMutex);
        return at;
    }
    std::mutex m_stampMutex;
    Clock::time_point joinedAt, mediaJoinedAt;
};

// The moments a signal left the bridge, stamped on the emitting thread and read on the GUI thread.
class HopStamp {
public:
    void stamp()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_last = Clock::now();
        ++m_count;
    }
    int count()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_count;
    }
    Clock::time_point last()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    Clock::time_point m_last;
    int m_count = 0;
};

// The join's time to the application's slot; `hop` gets the part from the signal leaving the
// bridge on the client thread to the slot.
double facadeJoin(RoomServer& server, int run, std::vector<double>& hop)
{
    ZORVAClient client;
    // Stamped on the emitting thread as the signal leaves the bridge. Connected first, so that it
    // runs before the queued slot's event is posted: the slot can never see it unset.
    HopStamp emitted;
    QObject::connect(
        &client, &ZORVAClient::onRoomJoined, &client, [&](int) { emitted.stamp(); },
        Qt::DirectConnection);
    Clock::time_point joinedAt;
    int code = -1;
    QObject::connect(&client, &ZORVAClient::onRoomJoined, &client, [&](int reported) {
        joinedAt = Clock::now();
        code = reported;
    });
    auto start = Clock::now();
    client.joinRoom(QString::fromStdString(server.url()), QString("bench-join-facade-%1").arg(run),
                    QString("facade-%1").arg(run));
    if (!spinUntil([&] { return code != -1 && emitted.count() > 0; }) || code != 0)
        return -1;
    double ms = msSince(start, joinedAt);
    hop.push_back(msSince(emitted.last(), joinedAt));
    bool exited = false;
    QObject::connect(&client, &ZORVAClient::onRoomExited, &client, [&] { exited = true; });
    client.exitRoom();
    spinUntil([&] { return exited; });
    return ms;
}

double sessionJoin(RoomServer& server, int run)
{
    zorva::MivoClient client;
    StampingListener listener;
    client.setListener(&listener);
    auto start = Clock::now();
    client.joinRoom(server.url(), "bench-join-session-" + std::to_string(run), "session-" + std::to_string(run));
    if (!listener.waitFor("onRoomJoined") || listener.eventsStartingWith("onRoomJoined").front() != "onRoomJoined 0")
        return -1;
    double ms = msSince(start, listener.joined());
    client.exitRoom();
    listener.waitFor("onRoomExited");
    return ms;
}

struct MediaTimes {
    std::vector<double> facade, session;
    // From the facade's signal on the media thread to the application's slot on the GUI thread.
    std::vector<double> hop;
};

// One publishing session in a room of its own with one receiver.
class PublishingRoom {
public:
    PublishingRoom(RoomServer& server, std::string room) : m_server(server), m_room(std::move(room)) {}
    bool join() { return zorva::test::joinAndWait(m_publisher, m_server.url(), m_room, "publisher") == 0; }
    const std::string& room() const { return m_room; }

    // Publishes a camera from a thread of its own (the GUI thread keeps running its loop) and
    // waits until the receiver has it; answers the time from the publish, or a negative value.
    double timeAnnouncement(const std::function<bool()>& received, const std::function<Clock::time_point()>& receivedAt)
    {
        std::atomic<bool> published{false};
        Clock::time_point start;
        std::string producerId;
        std::thread publish([&] {
            auto track = makeVideoTrack("bench-camera-" + std::to_string(++m_runs), m_source.get());
            nlohmann::json info{{"dn", "bench"}, {"dt", "camera"}, {"h", 180}, {"kind", "video"}, {"peerId", "publisher"}, {"w", 320}};
            start = Clock::now();
            producerId = m_publisher.client->sendTrack(track.get(), info, nullptr, nullptr, nullptr);
            published = true;
        });
        bool ok = spinUntil([&] { return published && received(); });
        publish.join();
        if (!ok || producerId.empty())
            return -1;
        double ms = msSince(start, receivedAt());
        m_publisher.client->closeTrack(producerId, true);
        return ms;
    }

    ~PublishingRoom() { m_source->stop(); }

private:
    RoomServer& m_server;
    std::string m_room;
    Session m_publisher;
    rtc::scoped_refptr<PatternSource> m_source = rtc::make_ref_counted<PatternSource>(320, 180, Pattern::flat(128));
    int m_runs = 0;
};

// A camera published kRuns times into each of two rooms, one received by a facade client, the
// other by a session, alternating, so that the two never share the client and media threads at
// the same moment.
bool timeAnnouncements(RoomServer& server, MediaTimes& times)
{
    PublishingRoom facadeRoom(server, "bench-media-facade"), sessionRoom(server, "bench-media-session");

    ZORVAClient viewer;
    int joinCode = -1, announced = 0, exited = 0;
    Clock::time_point facadeAt;
    QObject::connect(&viewer, &ZORVAClient::onRoomJoined, &viewer, [&](int code) { joinCode = code; });
    // Stamped on the emitting thread as the signal leaves the bridge; connected before the queued
    // slot, so that it runs before that slot's event is posted.
    HopStamp emitted;
    QObject::connect(
        &viewer, &ZORVAClient::onPeerMediaJoined, &viewer, [&](ZORVAPeerTrack*) { emitted.stamp(); },
        Qt::DirectConnection);
    QObject::connect(&viewer, &ZORVAClient::onPeerMediaJoined, &viewer, [&](ZORVAPeerTrack*) {
        facadeAt = Clock::now();
        ++announced;
    });
    // The application's to delete once the SDK reports its end.
    QObject::connect(&viewer, &ZORVAClient::onPeerMediaExited, &viewer, [&](ZORVAPeerTrack* track) {
        delete track;
        ++exited;
    });
    viewer.joinRoom(QString::fromStdString(server.url()), QString::fromStdString(facadeRoom.room()), "viewer");
    zorva::MivoClient watcher;
    StampingListener watcherListener;
    watcher.setListener(&watcherListener);
    watcher.joinRoom(server.url(), sessionRoom.room(), "viewer");
    if (!spinUntil([&] { return joinCode == 0; }) || !watcherListener.waitFor("onRoomJoined 0") ||
        !facadeRoom.join() || !sessionRoom.join())
        return false;

    auto facadeRun = [&] {
        int before = announced;
        double ms = facadeRoom.timeAnnouncement(
            [&] { return announced > before && emitted.count() > before; }, [&] { return facadeAt; });
        if (ms >= 0)
            times.hop.push_back(msSince(emitted.last(), facadeAt));
        spinUntil([&] { return exited == announced; });
        return ms;
    };
    auto sessionRun = [&] {
        size_t before = watcherListener.eventsStartingWith("onPeerMediaJoined").size();
        double ms = sessionRoom.timeAnnouncement(
            [&] { return watcherListener.eventsStartingWith("onPeerMediaJoined").size() > before; },
            [&] { return watcherListener.mediaJoined(); });
        watcherListener.waitFor("onPeerMediaExited", before + 1);
        // What the facade's bridge does with an ended remote track.
        watcher.closeTrack(watcherListener.consumerIds().back(), false);
        return ms;
    };
    for (int run = 0; run < kRuns; ++run) {
        // Alternating which room goes first.
        double facade, session;
        if (run % 2) {
            session = sessionRun();
            facade = facadeRun();
        } else {
            facade = facadeRun();
            session = sessionRun();
        }
        if (facade < 0 || session < 0) {
            std::fprintf(stderr, "run %d: an announcement did not arrive (facade %.2f, session %.2f)\n", run,
                         facade, session);
            return false;
        }
        times.facade.push_back(facade);
        times.session.push_back(session);
    }
    viewer.exitRoom();
    spinUntil([&] { return !viewer.isJoined(); });
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ZORVAClient::init(QString::fromStdString(kPackageName), QString::fromStdString(kAppId),
                      QString::fromStdString(kAppKey));
    RoomServer server(roomServerArgs());
    if (!server.ready()) {
        std::fprintf(stderr, "room server did not start\n");
        return 1;
    }

    std::vector<double> facadeJoins, sessionJoins, joinHops;
    for (int run = 0; run < kRuns; ++run) {
        // Alternating which goes first, so neither always follows the other's leaving.
        double facade, session;
        if (run % 2) {
            session = sessionJoin(server, run);
            facade = facadeJoin(server, run, joinHops);
        } else {
            facade = facadeJoin(server, run, joinHops);
            session = sessionJoin(server, run);
        }
        if (facade < 0 || session < 0) {
            std::fprintf(stderr, "join %d failed (facade %.2f, session %.2f)\n", run, facade, session);
            return 1;
        }
        facadeJoins.push_back(facade);
        sessionJoins.push_back(session);
    }
    MediaTimes media;
    if (!timeAnnouncements(server, media)) {
        std::fprintf(stderr, "publishing or its announcement failed\n");
        return 1;
    }

    double joinFacade = median(facadeJoins), joinSession = median(sessionJoins);
    double mediaFacade = median(media.facade), mediaSession = median(media.session), hop = median(media.hop);
    std::printf("median of %d, loopback\n", kRuns);
    std::printf("joinRoom to onRoomJoined(0)     ZORVAClient %7.2f ms   zorva::MivoClient %7.2f ms\n",
                joinFacade, joinSession);
    std::printf("produce to onPeerMediaJoined    ZORVAClient %7.2f ms   zorva::MivoClient %7.2f ms\n",
                mediaFacade, mediaSession);
    std::printf("signal to the application's slot: onRoomJoined %.3f ms, onPeerMediaJoined %.3f ms\n",
                median(joinHops), hop);
    std::printf("{\"join_facade_ms\": %.3f, \"join_session_ms\": %.3f, \"join_added_ms\": %.3f, "
                "\"join_signal_to_slot_ms\": %.3f, \"media_joined_facade_ms\": %.3f, \"media_joined_session_ms\": %.3f, "
                "\"media_joined_added_ms\": %.3f, \"media_joined_signal_to_slot_ms\": %.3f}\n",
                joinFacade, joinSession, joinFacade - joinSession, median(joinHops), mediaFacade, mediaSession,
                mediaFacade - mediaSession, hop);
    return 0;
}
