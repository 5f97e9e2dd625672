/*
 * Lets a test wait for the client's signals while the Qt event loop that delivers them keeps
 * running. SignalRecorder turns signals into text lines, waitFor polls those lines through
 * spinUntil, and joinAndWait combines them to turn a join into its code. A recorder must be
 * connected before the signals it is to count.
 */
#include "facade_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <mutex>

#include "session_fixture.h"

namespace zorva::test {

void startFacadeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ZORVAClient::init(QString::fromStdString(kPackageName), QString::fromStdString(kAppId),
                          QString::fromStdString(kAppKey));
    });
}

// The condition is tested before the clock, so one already true returns without running events,
// and one met in the last pass still counts.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // deleteLater's events, which processEvents leaves for the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    // The extra second keeps spinUntil's own limit from ending the wait before the duration has
    // passed.
    spinUntil([&] { return timer.elapsed() >= duration.count(); }, duration + std::chrono::seconds(1));
}

SignalRecorder::SignalRecorder(ZORVAClient& client)
{
    connect(&client, &ZORVAClient::onRoomJoined, this,
            [this](int code) { m_events << QString("onRoomJoined %1").arg(code); });
    connect(&client, &ZORVAClient::onMessage, this,
            [this](const QString& msg) { m_events << "onMessage " + msg; });
    connect(&client, &ZORVAClient::onPeerMediaJoined, this, [this](ZORVAPeerTrack* track) {
        // Not owned and never removed: once a test deletes the handle, this entry dangles.
        m_joined.push_back(track);
        m_events << "onPeerMediaJoined " + track->getId();
    });
    // The id is read here, and Qt runs slots in connection order, so a slot that deletes the
    // handle must be connected after the recorder.
    connect(&client, &ZORVAClient::onPeerMediaExited, this,
            [this](ZORVAPeerTrack* track) { m_events << "onPeerMediaExited " + track->getId(); });
    connect(&client, &ZORVAClient::onMediaEnable, this,
            [this](const QString& kind) { m_events << "onMediaEnable " + kind; });
    connect(&client, &ZORVAClient::onMediaDisable, this, [this] { m_events << "onMediaDisable"; });
    connect(&client, &ZORVAClient::onPeerTotalNum, this,
            [this](int num) { m_events << QString("onPeerTotalNum %1").arg(num); });
    connect(&client, &ZORVAClient::onRoomExited, this, [this] { m_events << "onRoomExited"; });
}

QStringList SignalRecorder::eventsStartingWith(const QString& prefix) const
{
    QStringList matching;
    for (const QString& event : m_events)
        if (event.startsWith(prefix))
            matching << event;
    return matching;
}

bool SignalRecorder::waitFor(const QString& prefix, int count, std::chrono::milliseconds timeout)
{
    // Counts from the start of the recording, not from this call.
    return spinUntil([&] { return eventsStartingWith(prefix).size() >= count; }, timeout);
}

int joinAndWait(ZORVAClient& client, SignalRecorder& recorder, const std::string& url,
                const QString& roomId, const QString& peerId)
{
    // After one earlier join this waits for the second report, and "onRoomJoined 10001" then
    // yields 10001.
    int before = recorder.eventsStartingWith("onRoomJoined").size();
    client.joinRoom(QString::fromStdString(url), roomId, peerId);
    if (!recorder.waitFor("onRoomJoined", before + 1))
        return kNoJoinReport;
    return recorder.eventsStartingWith("onRoomJoined").last().section(' ', 1).toInt();
}

} // namespace zorva::test
