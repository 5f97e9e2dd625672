/*
 * Runs the join_room example as a publishing peer in a child process that starts with the object
 * and ends with leave() or, at the latest, the destructor.
 */
#include "peer_process.h"

#include "test_settings.h"

namespace {

// Longer than any test: the test ends the peer itself.
constexpr int kPeerSeconds = 200;

} // namespace

PeerProcess::PeerProcess(const QString& url, const QString& roomId, const QString& peerId) : m_peerId(peerId)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(qEnvironmentVariable("ZORVA_BINARY_DIR") + "/examples/join_room/join_room",
                    {"--publish", "--seconds", QString::number(kPeerSeconds), url, roomId, peerId});
    m_process.waitForStarted();
}

PeerProcess::~PeerProcess()
{
    leave();
}

void PeerProcess::leave()
{
    // Makes a second call harmless, such as the destructor's after an explicit leave().
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(test_settings::kProcessStopTimeoutMs))
        m_process.kill();
    // Needed after kill(), which doesn't wait; after a timely exit it returns at once.
    m_process.waitForFinished();
}
