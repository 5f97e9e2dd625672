#define MSC_CLASS "mivo_client_pri"

// The session's side of the client thread (common/client_thread.h): the class-wide statics and
// operations of MivoClientPri that the interface names, kept as forwarders to the process's
// ClientThread, and the actions that name the session's own objects ("redirect", "close",
// "release"), which the client thread hands to the session's listener.
//
// Thread affinity: posting from any thread; the actions on the client thread; start, stop and join
// from the application's thread.

#include "mivo/mivo_client_pri.h"

#include <rtc_base/thread.h>

#include "common/client_thread.h"
#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"
#include "mivo/client_release.h"
#include "network/protoo_client.h"

namespace {

// Runs the session's actions on the client thread.
class SessionActions final : public ClientThreadListener {
public:
    void onAction(const UVAsyncMsg& msg) override
    {
        const std::string action = msg.getAction();
        if (action == "redirect") {
            if (auto* session = static_cast<MivoClientPri*>(msg.getObj()))
                session->continueRedirect();
        } else if (action == "close") {
            // The protoo client the session holds now, not the one it held when the record was
            // posted.
            auto* session = static_cast<MivoClientPri*>(msg.getObj());
            if (session != nullptr && session->protooClient() != nullptr)
                session->protooClient()->close();
            else if (session != nullptr)
                session->closeCurrentClient();
        } else if (action == "release") {
            MivoClientPri::releaseProtooClientAction(msg.getObj());
        }
    }

    void onStopping() override { MivoClientPri::closeEveryConnection(); }
};

SessionActions& sessionActions()
{
    // Never destroyed, like the client thread that calls it.
    static SessionActions* const actions = new SessionActions;
    return *actions;
}

ClientThread& clientThread()
{
    return ClientThread::shared();
}

} // namespace

uv_loop_t* MivoClientPri::m_pLoop = ClientThread::shared().loop();
uv_async_t*& MivoClientPri::m_pAsync = ClientThread::shared().asyncHandle();
std::list<UVAsyncMsg*>& MivoClientPri::m_asyncMsgList = ClientThread::shared().queue();
std::recursive_mutex& MivoClientPri::m_globalLock = ClientThread::shared().queueLock();

void MivoClientPri::sendUVAsyncMsg(UVAsyncMsg* msg)
{
    clientThread().sendUVAsyncMsg(msg);
}

void MivoClientPri::sendProtooClientMessageThreadSafe(ProtooChannel* client, std::string text)
{
    clientThread().sendProtooClientMessageThreadSafe(client, std::move(text));
}

void MivoClientPri::postProtooConnect(ProtooChannel* client)
{
    clientThread().postProtooConnect(client);
}

void MivoClientPri::on_uv_async_cb(uv_async_t* handle)
{
    ClientThread::on_uv_async_cb(handle);
}

void MivoClientPri::coreHandle()
{
    clientThread().coreHandle();
}

bool MivoClientPri::startClientThread()
{
    clientThread().setListener(&sessionActions());
    return clientThread().start();
}

void MivoClientPri::stopClientThread()
{
    clientThread().stop();
}

void MivoClientPri::joinClientThread()
{
    clientThread().join();
}

bool MivoClientPri::clientThreadRunning()
{
    return clientThread().running();
}

bool MivoClientPri::onClientThread()
{
    return clientThread().isCurrent();
}

bool MivoClientPri::onMediaThread()
{
    rtc::Thread* media = getMediasoupThread();
    return media != nullptr && media->IsCurrent();
}

bool MivoClientPri::workQueueEmpty()
{
    return clientThread().queueEmpty();
}

ProtooClient* MivoClientPri::createProtooClient(const std::string& url)
{
    auto* protoo = new ProtooClient(m_pLoop);
    protoo->setUrl(url);
    postProtooConnect(protoo);
    return protoo;
}

void MivoClientPri::releaseProtooClientAction(void* obj)
{
    auto* release = static_cast<ClientRelease*>(obj);
    if (!release->closed) {
        release->closed = true;
        if (release->client)
            release->client->close();
    }
    // Another thread may be in the middle of a call on it (a request that fails now that the
    // connection is closed): come back once it has let go.
    if (release->client.use_count() > 1) {
        sendUVAsyncMsg(new UVAsyncMsg("release", release, ""));
        return;
    }
    // The last other holder may have posted records for the client behind this one: let them
    // run first. Nobody can post new ones now, since nobody else holds the client.
    if (release->client && !release->drained) {
        release->drained = true;
        sendUVAsyncMsg(new UVAsyncMsg("release", release, ""));
        return;
    }
    release->client.reset();
    if (release->done)
        release->done->set_value();
    delete release;
}
