// The lines of the client thread keep the component name under which the session has always
// logged them.
#define MSC_CLASS "mivo_client_pri"

#include "common/client_thread.h"

#include <csignal>

#include <system_error>

#include <mediasoupclient/Logger.hpp>

#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"

namespace {

// A write to a connection the peer has reset raises SIGPIPE in the writing thread, which would end
// the process. Blocked on the client thread, such writes fail with EPIPE and are reported instead.
void blockBrokenPipeSignal()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

} // namespace

ClientThread& ClientThread::shared()
{
    // Never destroyed: see the class comment.
    static ClientThread* const instance = new ClientThread;
    return *instance;
}

void ClientThread::setListener(ClientThreadListener* listener)
{
    m_listener.store(listener);
}

void ClientThread::sendUVAsyncMsg(UVAsyncMsg* msg)
{
    if (msg == nullptr)
        return;
    // The list node is made outside the lock and spliced in under it.
    std::list<UVAsyncMsg*> node{msg};
    bool accepted = false;
    size_t size = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueLock);
        if (m_accepting) {
            accepted = true;
            m_queue.splice(m_queue.end(), node);
            size = m_queue.size();
            // Only the post that fills the empty queue wakes the loop: a queue that already holds
            // records has a wake-up pending or is being drained. The handle cannot go away while
            // records are accepted, since the lock is held.
            if (size == 1)
                uv_async_send(m_async);
        }
    }
    if (!accepted) {
        MSC_WARN("client thread not running, record dropped: %s", msg->getAction().c_str());
        delete msg;
        return;
    }
    MSC_DEBUG("add uv queue task %d", static_cast<int>(size));
}

void ClientThread::sendProtooClientMessageThreadSafe(ProtooChannel* client, std::string text)
{
    sendUVAsyncMsg(new UVAsyncMsg("message", client, std::move(text)));
}

void ClientThread::postProtooSentNow(ProtooChannel* client)
{
    sendUVAsyncMsg(new UVAsyncMsg("written", client, std::string()));
}

void ClientThread::postProtooConnect(ProtooChannel* client)
{
    sendUVAsyncMsg(new UVAsyncMsg("connect", client, std::string()));
}

void ClientThread::on_uv_async_cb(uv_async_t* handle)
{
    auto* self = static_cast<ClientThread*>(handle->data);
    size_t remaining = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(self->m_queueLock);
        remaining = self->m_queue.size();
    }
    while (remaining > 0) {
        UVAsyncMsg* msg = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_queueLock);
            msg = self->m_queue.front();
        }
        // The record stays queued while it runs, so that a post made meanwhile sees a non-empty
        // queue and leaves the wake-up to this drain.
        MSC_DEBUG("async signal received %s", msg->getAction().c_str());
        self->runAction(*msg);
        {
            std::lock_guard<std::recursive_mutex> lock(self->m_queueLock);
            self->m_queue.pop_front();
            remaining = self->m_queue.size();
        }
        delete msg;
    }
    MSC_DEBUG("uv queue finished %d", static_cast<int>(remaining));
}

void ClientThread::runAction(const UVAsyncMsg& msg)
{
    const std::string action = msg.getAction();
    if (action == "message") {
        if (auto* client = static_cast<ProtooChannel*>(msg.getObj()))
            client->send(msg.getData());
    } else if (action == "written") {
        if (auto* client = static_cast<ProtooChannel*>(msg.getObj()))
            client->sentNow();
    } else if (action == "connect") {
        if (auto* client = static_cast<ProtooChannel*>(msg.getObj()))
            client->connect();
    } else if (action == "destory") {
        // Nothing new is taken from here on; the layer above closes its connections now, while the
        // loop still runs, so that every request waiting for a reply ends with a failure.
        {
            std::lock_guard<std::recursive_mutex> lock(m_queueLock);
            m_accepting = false;
        }
        if (ClientThreadListener* listener = m_listener.load())
            listener->onStopping();
        uv_stop(&m_loop);
    } else if (ClientThreadListener* listener = m_listener.load()) {
        listener->onAction(msg);
    }
}

void ClientThread::createAsyncHandle()
{
    m_async = new uv_async_t;
    uv_async_init(&m_loop, m_async, &ClientThread::on_uv_async_cb);
    m_async->data = this;
}

void ClientThread::coreHandle()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueLock);
        if (m_async == nullptr)
            createAsyncHandle();
        // Records posted between start and now may not have woken anything yet.
        if (!m_queue.empty())
            uv_async_send(m_async);
    }
    uv_run(&m_loop, UV_RUN_DEFAULT);
    endLoop();
}

void ClientThread::onAsyncClosed(uv_handle_t* handle)
{
    auto* self = static_cast<ClientThread*>(handle->data);
    delete reinterpret_cast<uv_async_t*>(handle);
    std::lock_guard<std::recursive_mutex> lock(self->m_queueLock);
    self->m_async = nullptr;
}

void ClientThread::endLoop()
{
    std::list<UVAsyncMsg*> unrun;
    uv_async_t* async = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueLock);
        m_accepting = false;
        unrun.swap(m_queue);
        async = m_async;
    }
    if (!unrun.empty())
        MSC_WARN("loop ended, %d records dropped unrun", static_cast<int>(unrun.size()));
    for (UVAsyncMsg* msg : unrun)
        delete msg;

    if (async != nullptr)
        uv_close(reinterpret_cast<uv_handle_t*>(async), &ClientThread::onAsyncClosed);
    uv_run(&m_loop, UV_RUN_NOWAIT);
    // The loop is closed, not freed: its memory stays valid and a later start initialises it anew.
    int result = uv_loop_close(&m_loop);
    if (result != 0)
        MSC_ERROR("loop still holds open handles: %s", uv_strerror(result));
}

bool ClientThread::start()
{
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_threadRunning) {
        MSC_WARN("client thread already running");
        return false;
    }
    if (m_thread != nullptr) {
        // An earlier client thread ended its loop; collect it before the loop is used again.
        if (m_thread->joinable())
            m_thread->join();
        delete m_thread;
        m_thread = nullptr;
    }

    // Reported under the name of the library's init, which starts the thread.
    auto startFailed = [] {
        using mediasoupclient::Logger;
        if (Logger::Enabled(Logger::LogLevel::LOG_ERROR))
            Logger::Write(Logger::LogLevel::LOG_ERROR, "[ERROR] %s::%s() | client thread start fail", MSC_CLASS, "init");
        return false;
    };
    if (uv_loop_init(&m_loop) != 0)
        return startFailed();
    {
        // The wake-up handle exists before any record can be accepted.
        std::lock_guard<std::recursive_mutex> lock(m_queueLock);
        createAsyncHandle();
        m_accepting = true;
    }
    m_threadRunning = true;
    try {
        m_thread = new std::thread([this] {
            blockBrokenPipeSignal();
            MSC_DEBUG("client thread created");
            coreHandle();
            MSC_DEBUG("client thread end");
            m_threadRunning = false;
        });
    } catch (const std::system_error&) {
        m_threadRunning = false;
        endLoop();
        return startFailed();
    }
    return true;
}

void ClientThread::stop()
{
    sendUVAsyncMsg(new UVAsyncMsg("destory", nullptr, std::string()));
}

void ClientThread::join()
{
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    if (m_thread == nullptr || !m_thread->joinable() || m_thread->get_id() == std::this_thread::get_id())
        return;
    m_thread->join();
    delete m_thread;
    m_thread = nullptr;
}

bool ClientThread::running()
{
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    return m_accepting;
}

bool ClientThread::isCurrent()
{
    std::lock_guard<std::mutex> threadLock(m_threadLock);
    return m_thread != nullptr && m_thread->get_id() == std::this_thread::get_id();
}

bool ClientThread::queueEmpty()
{
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    return m_queue.empty();
}
