#define MSC_CLASS "mivo_client_pri"

// The client thread and its work queue: the class-wide part of MivoClientPri that runs the
// process-wide libuv loop, takes UVAsyncMsg records from any thread and runs them in posting order
// on the client thread.
//
// Thread affinity: posting from any thread; draining, the actions and the loop's end on the client
// thread; start, stop and join from the application's thread.

#include "mivo/mivo_client_pri.h"

#include <csignal>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include <mediasoupclient/Logger.hpp>
#include <rtc_base/thread.h>

#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"
#include "mivo/client_release.h"
#include "network/protoo_client.h"

namespace {

// Static storage: the loop's memory outlives every thread, process exit included.
uv_loop_t s_loop;

// Whether records are accepted: from startClientThread() until the loop has ended. Guarded by
// MivoClientPri::m_globalLock, like m_pAsync.
bool s_accepting = false;

// Start, stop and join of the client thread. Never destroyed (see m_asyncMsgList).
std::mutex& s_threadLock = *new std::mutex;
std::thread*& s_clientThread = *new std::thread*(nullptr);
std::atomic<bool> s_threadRunning{false};

// A write to a connection the peer has reset raises SIGPIPE in the writing thread, which would end
// the process. Blocked on the client thread, such writes fail with EPIPE and are reported instead.
void blockBrokenPipeSignal()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void onAsyncClosed(uv_handle_t* handle)
{
    delete reinterpret_cast<uv_async_t*>(handle);
    std::lock_guard<std::recursive_mutex> lock(MivoClientPri::m_globalLock);
    MivoClientPri::m_pAsync = nullptr;
}

} // namespace

uv_loop_t* MivoClientPri::m_pLoop = &s_loop;
uv_async_t* MivoClientPri::m_pAsync = nullptr;
std::list<UVAsyncMsg*>& MivoClientPri::m_asyncMsgList = *new std::list<UVAsyncMsg*>;
std::recursive_mutex& MivoClientPri::m_globalLock = *new std::recursive_mutex;

void MivoClientPri::sendUVAsyncMsg(UVAsyncMsg* msg)
{
    if (msg == nullptr)
        return;
    // The list node is made outside the lock and spliced in under it.
    std::list<UVAsyncMsg*> node{msg};
    bool accepted = false;
    size_t size = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        if (s_accepting) {
            accepted = true;
            m_asyncMsgList.splice(m_asyncMsgList.end(), node);
            size = m_asyncMsgList.size();
            // Only the post that fills the empty queue wakes the loop: a queue that already holds
            // records has a wake-up pending or is being drained. The handle cannot go away while
            // records are accepted, since the lock is held.
            if (size == 1)
                uv_async_send(m_pAsync);
        }
    }
    if (!accepted) {
        MSC_WARN("client thread not running, record dropped: %s", msg->getAction().c_str());
        delete msg;
        return;
    }
    MSC_DEBUG("add uv queue task %d", static_cast<int>(size));
}

void MivoClientPri::sendProtooClientMessageThreadSafe(ProtooChannel* client, std::string text)
{
    sendUVAsyncMsg(new UVAsyncMsg("message", client, std::move(text)));
}

void MivoClientPri::postProtooConnect(ProtooChannel* client)
{
    sendUVAsyncMsg(new UVAsyncMsg("connect", client, std::string()));
}

void MivoClientPri::on_uv_async_cb(uv_async_t*)
{
    size_t remaining = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        remaining = m_asyncMsgList.size();
    }
    while (remaining > 0) {
        UVAsyncMsg* msg = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(m_globalLock);
            msg = m_asyncMsgList.front();
        }
        // The record stays queued while it runs, so that a post made meanwhile sees a non-empty
        // queue and leaves the wake-up to this drain.
        MSC_DEBUG("async signal received %s", msg->getAction().c_str());
        runAction(*msg);
        {
            std::lock_guard<std::recursive_mutex> lock(m_globalLock);
            m_asyncMsgList.pop_front();
            remaining = m_asyncMsgList.size();
        }
        delete msg;
    }
    MSC_DEBUG("uv queue finished %d", static_cast<int>(remaining));
}

void MivoClientPri::runAction(const UVAsyncMsg& msg)
{
    const std::string action = msg.getAction();
    if (action == "message") {
        if (auto* client = static_cast<ProtooChannel*>(msg.getObj()))
            client->send(msg.getData());
    } else if (action == "connect") {
        if (auto* client = static_cast<ProtooChannel*>(msg.getObj()))
            client->connect();
    } else if (action == "redirect") {
        if (auto* session = static_cast<MivoClientPri*>(msg.getObj()))
            session->continueRedirect();
    } else if (action == "close") {
        // The protoo client the session holds now, not the one it held when the record was posted.
        auto* session = static_cast<MivoClientPri*>(msg.getObj());
        if (session != nullptr && session->m_protooClient != nullptr)
            session->m_protooClient->close();
        else if (session != nullptr)
            session->closeCurrentClient();
    } else if (action == "release") {
        releaseProtooClientAction(msg.getObj());
    } else if (action == "destory") {
        // Nothing new is taken from here on; the connections close now, while the loop still
        // runs, so that every request waiting for a reply ends with a failure.
        {
            std::lock_guard<std::recursive_mutex> lock(m_globalLock);
            s_accepting = false;
        }
        closeEveryConnection();
        uv_stop(m_pLoop);
    }
}

void MivoClientPri::coreHandle()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        if (m_pAsync == nullptr) {
            m_pAsync = new uv_async_t;
            uv_async_init(m_pLoop, m_pAsync, &MivoClientPri::on_uv_async_cb);
        }
        // Records posted between start and now may not have woken anything yet.
        if (!m_asyncMsgList.empty())
            uv_async_send(m_pAsync);
    }
    uv_run(m_pLoop, UV_RUN_DEFAULT);
    endLoop();
}

void MivoClientPri::endLoop()
{
    std::list<UVAsyncMsg*> unrun;
    uv_async_t* async = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        s_accepting = false;
        unrun.swap(m_asyncMsgList);
        async = m_pAsync;
    }
    if (!unrun.empty())
        MSC_WARN("loop ended, %d records dropped unrun", static_cast<int>(unrun.size()));
    for (UVAsyncMsg* msg : unrun)
        delete msg;

    if (async != nullptr)
        uv_close(reinterpret_cast<uv_handle_t*>(async), onAsyncClosed);
    uv_run(m_pLoop, UV_RUN_NOWAIT);
    // The loop is closed, not freed: its memory stays valid and a later start initialises it anew.
    int result = uv_loop_close(m_pLoop);
    if (result != 0)
        MSC_ERROR("loop still holds open handles: %s", uv_strerror(result));
}

bool MivoClientPri::startClientThread()
{
    std::lock_guard<std::mutex> threadLock(s_threadLock);
    if (s_threadRunning) {
        MSC_WARN("client thread already running");
        return false;
    }
    if (s_clientThread != nullptr) {
        // An earlier client thread ended its loop; collect it before the loop is used again.
        if (s_clientThread->joinable())
            s_clientThread->join();
        delete s_clientThread;
        s_clientThread = nullptr;
    }

    // Reported under the name of the library's init, which starts the thread.
    auto startFailed = [] {
        using mediasoupclient::Logger;
        if (Logger::Enabled(Logger::LogLevel::LOG_ERROR))
            Logger::Write(Logger::LogLevel::LOG_ERROR, "[ERROR] %s::%s() | client thread start fail", MSC_CLASS, "init");
        return false;
    };
    if (uv_loop_init(m_pLoop) != 0)
        return startFailed();
    {
        // The wake-up handle exists before any record can be accepted.
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        m_pAsync = new uv_async_t;
        uv_async_init(m_pLoop, m_pAsync, &MivoClientPri::on_uv_async_cb);
        s_accepting = true;
    }
    s_threadRunning = true;
    try {
        s_clientThread = new std::thread([] {
            blockBrokenPipeSignal();
            MSC_DEBUG("client thread created");
            coreHandle();
            MSC_DEBUG("client thread end");
            s_threadRunning = false;
        });
    } catch (const std::system_error&) {
        s_threadRunning = false;
        endLoop();
        return startFailed();
    }
    return true;
}

void MivoClientPri::stopClientThread()
{
    sendUVAsyncMsg(new UVAsyncMsg("destory", nullptr, std::string()));
}

bool MivoClientPri::clientThreadRunning()
{
    std::lock_guard<std::recursive_mutex> lock(m_globalLock);
    return s_accepting;
}

bool MivoClientPri::onClientThread()
{
    std::lock_guard<std::mutex> threadLock(s_threadLock);
    return s_clientThread != nullptr && s_clientThread->get_id() == std::this_thread::get_id();
}

bool MivoClientPri::onMediaThread()
{
    rtc::Thread* media = getMediasoupThread();
    return media != nullptr && media->IsCurrent();
}

bool MivoClientPri::workQueueEmpty()
{
    std::lock_guard<std::recursive_mutex> lock(m_globalLock);
    return m_asyncMsgList.empty();
}

void MivoClientPri::joinClientThread()
{
    std::lock_guard<std::mutex> threadLock(s_threadLock);
    if (s_clientThread == nullptr || !s_clientThread->joinable() ||
        s_clientThread->get_id() == std::this_thread::get_id())
        return;
    s_clientThread->join();
    delete s_clientThread;
    s_clientThread = nullptr;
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
