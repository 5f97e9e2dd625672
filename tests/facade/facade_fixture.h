#pragma once

// What the facade tests share: the SDK started through ZORVAClient::init, a recorder of a
// client's signals received on the GUI thread, and waits that run the Qt event loop.
//
// Thread affinity: the GUI (test) thread.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "zorva_client.h"

namespace zorva::test {

// ZORVAClient::init with the credentials the test room servers accept, once per process.
void startFacadeOnce();

// Runs the GUI thread's event loop until the condition holds or the time is up.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Runs the event loop for a while.
void spinFor(std::chrono::milliseconds duration);

// Every signal of one client as it reaches a slot on the GUI thread, in order: "onRoomJoined 0",
// "onMessage {...}", "onPeerMediaJoined <id>", "onPeerMediaExited <id>", "onMediaEnable audio",
// "onMediaDisable", "onPeerTotalNum 2", "onRoomExited".
class SignalRecorder : public QObject {
public:
    explicit SignalRecorder(ZORVAClient& client);

    QStringList events() const { return m_events; }
    QStringList eventsStartingWith(const QString& prefix) const;
    // The remote handles announced so far, in order.
    const std::vector<ZORVAPeerTrack*>& joinedTracks() const { return m_joined; }
    bool waitFor(const QString& prefix, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    QStringList m_events;
    std::vector<ZORVAPeerTrack*> m_joined;
};

// Joins and waits for onRoomJoined; answers its code, or kNoJoinReport.
constexpr int kNoJoinReport = 123456789;
int joinAndWait(ZORVAClient& client, SignalRecorder& recorder, const std::string& url,
                const QString& roomId, const QString& peerId);

} // namespace zorva::test
