// Runs room sessions on two threads: a client thread, whose libuv loop drains a queue of posted
// records, and WebRTC's media thread, which makes transports and waits for replies. A join goes
// through connect, joinPrepare, device load, a send transport if the session may publish, and the
// join request, each step started by the outcome of the one before; a redirect starts the chain
// again at another address. stateMutex covers the connection, URL and ids, lock covers the
// mediasoup objects and their listeners, and m_globalLock covers the queue.
#define MSC_CLASS "mivo_client_pri"

#include "mivo/mivo_client_pri.h"

#include <csignal>

#include <atomic>
#include <system_error>
#include <thread>

#include <mediasoupclient/Logger.hpp>

#include "common/protoo_channel.h"
#include "common/uv_async_msg.h"

#include "mediasoupclient/mediasoupclient.hpp"
#include "mediasoupclient/Device.hpp"
#include "mivo/consumer_listener.h"
#include "mivo/producer_listener.h"
#include "mivo/recv_transport_listener.h"
#include "mivo/send_transport_listener.h"
#include "mivo/session_guard.h"
#include "mivo/track_layers.h"
#include "network/protoo_client.h"
#include "common/rtc_thread_msg.h"
#include "audio/audio_input_mixer.h"
#include "mivo/audio_device_setup.h"
#include "mivo/audio_transport_interceptor.h"
#include <api/audio_codecs/audio_decoder_factory_template.h>
#include <api/audio_codecs/audio_encoder_factory_template.h>
#include <api/audio_codecs/g711/audio_decoder_g711.h>
#include <api/audio_codecs/g711/audio_encoder_g711.h>
#include <api/audio_codecs/g722/audio_decoder_g722.h>
#include <api/audio_codecs/g722/audio_encoder_g722.h>
#include <api/audio_codecs/opus/audio_decoder_opus.h>
#include <api/audio_codecs/opus/audio_encoder_opus.h>
#include <api/create_peerconnection_factory.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/video_codecs/builtin_video_decoder_factory.h>
#include <api/video_codecs/builtin_video_encoder_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>
#include <chrono>
#include <future>

namespace {

// Static storage: the loop's memory outlives every thread, process exit included.
uv_loop_t s_loop;

// Whether records are accepted: from startClientThread() until the loop has ended. Guarded by
// MivoClientPri::m_globalLock, like m_pAsync.
bool s_accepting = false;

// Start, stop and join of the client thread. Never destroyed (see m_asyncMsgList).
std::mutex& s_threadLock = *new std::mutex;
std::thread*& s_clientThread = *new std::thread*(nullptr);
// Set before the thread is created and cleared as the thread's last act. A start therefore finds
// either true and refuses, or a thread whose loop has ended and which can be joined without a long
// wait.
std::atomic<bool> s_threadRunning{false};

// A write to a connection the peer has reset raises SIGPIPE in the writing thread, which would end
// the process. Blocked on the client thread, such writes fail with EPIPE and are reported instead.
void blockBrokenPipeSignal()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    // Changes the mask of the calling thread only, so this has to run on the client thread itself,
    // before its loop writes to a socket.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Runs on the loop once libuv has finished with the handle. uv_close still needs the memory until
// then, which is why the handle is freed here and not next to that call.
void onAsyncClosed(uv_handle_t* handle)
{
    delete reinterpret_cast<uv_async_t*>(handle);
    std::lock_guard<std::recursive_mutex> lock(MivoClientPri::m_globalLock);
    // A null m_pAsync is what cleanup, retireClient and waitForClientThread take as "no loop to
    // post to".
    MivoClientPri::m_pAsync = nullptr;
}

} // namespace

uv_loop_t* MivoClientPri::m_pLoop = &s_loop;
uv_async_t* MivoClientPri::m_pAsync = nullptr;
// The queue and its lock are allocated once and never destroyed, so a thread that is still running
// while static objects are torn down at process exit finds both of them valid.
std::list<UVAsyncMsg*>& MivoClientPri::m_asyncMsgList = *new std::list<UVAsyncMsg*>;
std::recursive_mutex& MivoClientPri::m_globalLock = *new std::recursive_mutex;

// Hands a record to the client thread; callable from any thread. Takes ownership of msg: an
// accepted record is deleted after it has run or when the loop ends, a refused one is deleted
// here. Records run in the order in which they were accepted.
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
    // Reached with the lock released, so neither the logging nor the delete holds up other
    // posters. The poster is not told that the record was dropped.
    if (!accepted) {
        MSC_WARN("client thread not running, record dropped: %s", msg->getAction().c_str());
        delete msg;
        return;
    }
    MSC_DEBUG("add uv queue task %d", static_cast<int>(size));
}

// libuv handles may be used on the loop's thread only, so text written on another thread travels
// as a record. The record holds a plain pointer; the client has to live until it has run, which
// for a session's client follows from retireClient posting its release behind it.
void MivoClientPri::sendProtooClientMessageThreadSafe(ProtooChannel* client, const std::string& text)
{
    sendUVAsyncMsg(new UVAsyncMsg("message", client, text));
}

// The parameter type matters: it turns a ProtooClient pointer into a ProtooChannel pointer before
// the record stores it untyped, and runAction casts back to exactly that type.
void MivoClientPri::postProtooConnect(ProtooChannel* client)
{
    sendUVAsyncMsg(new UVAsyncMsg("connect", client, std::string()));
}

// Runs on the client thread and drains the queue until it is empty, because libuv may merge
// several uv_async_send calls into one callback. With two records queued, of which the first posts
// a third, remaining is 2 after the first has been popped, and the third still runs in this drain.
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
            // Only looked at, not removed. While the loop runs, no other thread takes records out,
            // so the pointer stays valid after the lock is released.
            msg = m_asyncMsgList.front();
        }
        // The record stays queued while it runs, so that a post made meanwhile sees a non-empty
        // queue and leaves the wake-up to this drain.
        MSC_DEBUG("async signal received %s", msg->getAction().c_str());
        // Runs without the lock, so other threads can go on posting during a long action.
        runAction(*msg);
        {
            std::lock_guard<std::recursive_mutex> lock(m_globalLock);
            // Posts append at the end only, so the front is still the record that has just run.
            // Popping and reading the size under one lock decides whether the next post has to
            // wake the loop.
            m_asyncMsgList.pop_front();
            remaining = m_asyncMsgList.size();
        }
        delete msg;
    }
    MSC_DEBUG("uv queue finished %d", static_cast<int>(remaining));
}

// Chooses the work by the record's action text. The object is untyped and the casts are unchecked,
// so the poster must pass the matching type: a ProtooChannel for "message" and "connect", a
// session for "redirect" and "close", a ClientRelease for "release". An action that is not listed
// does nothing.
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
            session->joinRoomPrivate();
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
        // Only flags the loop to end after its current turn. Records that stand behind this one in
        // the queue still run, since the drain goes on until the queue is empty.
        uv_stop(m_pLoop);
    }
}

// The body of the client thread. The open wake-up handle keeps uv_run from returning for lack of
// work, so the loop lasts until a "destory" record stops it; it is then closed on the same thread.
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

// Takes the loop down, on the client thread after its run, or on the starting thread when no
// client thread could be created. Afterwards startClientThread can begin anew.
void MivoClientPri::endLoop()
{
    std::list<UVAsyncMsg*> unrun;
    uv_async_t* async = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_globalLock);
        // Refusing new records and emptying the queue happen under one lock. A record posted at
        // the same moment is either in unrun and deleted below, or refused and deleted by
        // sendUVAsyncMsg.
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
    // uv_close only schedules the closing; this one turn of the loop runs onAsyncClosed. Without
    // it the handle would still be open, uv_loop_close would fail with UV_EBUSY, and m_pAsync
    // would stay set.
    uv_run(m_pLoop, UV_RUN_NOWAIT);
    // The loop is closed, not freed: its memory stays valid and a later start initialises it anew.
    int result = uv_loop_close(m_pLoop);
    if (result != 0)
        MSC_ERROR("loop still holds open handles: %s", uv_strerror(result));
}

// Collects an ended thread, prepares loop and wake-up handle, opens the queue and starts the
// thread, in that order. Returns false when a client thread is already running or when the loop or
// the thread cannot be made. s_threadLock keeps starts and joins from overlapping.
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
        // A new handle for each start: onAsyncClosed freed the one of the run before.
        m_pAsync = new uv_async_t;
        uv_async_init(m_pLoop, m_pAsync, &MivoClientPri::on_uv_async_cb);
        // From here on posts are queued even though the thread does not exist yet; coreHandle
        // wakes the loop for them.
        s_accepting = true;
    }
    // Has to come before the thread is created. Set afterwards, it could overwrite the false of a
    // thread that had already ended, and no later start would be accepted.
    s_threadRunning = true;
    try {
        s_clientThread = new std::thread([] {
            blockBrokenPipeSignal();
            MSC_DEBUG("client thread created");
            coreHandle();
            MSC_DEBUG("client thread end");
            // Cleared after coreHandle has closed the loop, so a start that reads false may
            // initialise the loop's memory again.
            s_threadRunning = false;
        });
    } catch (const std::system_error&) {
        s_threadRunning = false;
        // Undoes the steps above: posts are refused again, records queued meanwhile are deleted,
        // and handle and loop are closed.
        endLoop();
        return startFailed();
    }
    return true;
}

// Asks only, and returns before the thread has ended. The request is a record like the others, so
// what was posted earlier runs first.
void MivoClientPri::stopClientThread()
{
    sendUVAsyncMsg(new UVAsyncMsg("destory", nullptr, std::string()));
}

// Waits for the client thread to end, which needs a stopClientThread beforehand. Returns at once
// when there is no thread or when called on the client thread, since a thread cannot join itself.
// s_threadLock is held during the wait, so a concurrent start comes after it.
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

using json = nlohmann::json;

namespace {

// protoo's own code for a failed request that names none.
constexpr int kDefaultFailureCode = 500;
// A reply of a join step that cannot be used (missing keys, wrong types, refused capabilities).
constexpr int kInvalidReplyCode = 500;
// Codes from here on close the signalling connection before they are reported.
constexpr int kClosingCodeThreshold = 10000;
// How long a destroyed session waits for the client thread to release its protoo client.
constexpr auto kReleaseWait = std::chrono::seconds(10);

// A protoo client the session no longer uses, on its way to the client thread, which closes it
// and deletes it once nobody else holds it. Records posted for the client before this one have
// run by then (the work queue runs in posting order).
struct ClientRelease {
    std::shared_ptr<ProtooClient> client;
    // Null when nobody waits. A waiter that has timed out and dropped its future does no harm: the
    // promise can still be fulfilled later.
    std::shared_ptr<std::promise<void>> done;
    // Set on the first run, so that a release which has to be posted again closes the connection
    // once.
    bool closed{false};
};

// Factories that cleanup() let go of while sessions may still use them; never released.
std::vector<webrtc::PeerConnectionFactoryInterface*>& g_retiredFactories =
    *new std::vector<webrtc::PeerConnectionFactoryInterface*>;

// Clients that could not be handed to a running client thread; kept, never touched again.
std::mutex g_orphanMutex;
std::vector<std::shared_ptr<ProtooClient>> g_orphans;

// The characters RFC 3986 lets stand unescaped in a URL. The ranges are written out because
// isalnum depends on the locale.
bool isUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Encodes byte by byte, so a UTF-8 character of two bytes becomes two escapes: "é", bytes C3 A9,
// gives "%C3%A9". Empty text stays empty.
std::string percentEncode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and give
    // a negative index into hex.
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // High half first, then low half: '/' is 0x2F, so hex[2] and hex[15] give "%2F".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

// Read anew for each transport, so a transport uses the factory installed at that moment. The
// pointer adds no reference; cleanup keeps its reference for this reason.
mediasoupclient::PeerConnection::Options transportOptions()
{
    mediasoupclient::PeerConnection::Options options;
    options.factory = MivoClientPri::getPeerConnectionFactory();
    return options;
}

rtc::scoped_refptr<webrtc::AudioEncoderFactory> audioEncoderFactory()
{
    // The template order is the order in which WebRTC lists the codecs: Opus first, G.711 last.
    // audioDecoderFactory follows the same order.
    return webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus, webrtc::AudioEncoderG722,
                                             webrtc::AudioEncoderG711>();
}

rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory()
{
    return webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus, webrtc::AudioDecoderG722,
                                             webrtc::AudioDecoderG711>();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------------

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> MivoClientPri::m_peerConFactory;
// The application's identity, written by init and read by joinPrepare without a lock, so init has
// to be finished before a session joins.
std::string MivoClientPri::m_packageName;
std::string MivoClientPri::m_appId;
std::string MivoClientPri::m_appKey;
// Plain pointers to running threads. They are released from their unique_ptr on purpose and never
// deleted.
rtc::Thread* MivoClientPri::m_mediasoupThread = nullptr;
rtc::Thread* MivoClientPri::m_networkThread = nullptr;
rtc::Thread* MivoClientPri::m_signalingThread = nullptr;
rtc::Thread* MivoClientPri::m_workerThread = nullptr;
AudioInputMixer* MivoClientPri::m_audioInputMixer = nullptr;
AudioTransportInterceptor* MivoClientPri::m_audioTransportInterceptor = nullptr;
void* MivoClientPri::m_audioOutputMixer = nullptr;
std::unique_ptr<webrtc::TaskQueueFactory> MivoClientPri::m_taskQueueFactory;
// Guards the factory and the thread pointers. The audio members are read and written without it.
std::mutex MivoClientPri::m_factoryMutex;

namespace {

// WebRTC's own lines would crowd the SDK's out of the output. Each step of the start-up calls this,
// whichever comes first.
void quietWebRtcLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::SetLogToStderr(false);
    });
}

} // namespace

// Stores the identity before the client thread exists, so nothing on that thread can see it half
// written. A second init while the thread runs only replaces the identity; startClientThread then
// warns and changes nothing.
void MivoClientPri::init(std::string packageName, std::string appId, std::string appKey)
{
    quietWebRtcLogging();
    m_packageName = std::move(packageName);
    m_appId = std::move(appId);
    m_appKey = std::move(appKey);
    startClientThread();
}

// Ends the process-wide part and returns without waiting for the client thread or for sessions.
// After it getPeerConnectionFactory returns null, and a later join would build a new factory.
void MivoClientPri::cleanup()
{
    bool loopRunning;
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        loopRunning = m_pAsync != nullptr;
    }
    if (loopRunning)
        stopClientThread();

    {
        std::lock_guard<std::mutex> hold(m_factoryMutex);
        // Sessions that still run keep using the factory: drop the pointer, keep the reference.
        if (webrtc::PeerConnectionFactoryInterface* kept = m_peerConFactory.release())
            g_retiredFactories.push_back(kept);
    }

    // The interceptor lets go of the mixer before it is deleted, since captured audio passes
    // through it. The interceptor itself stays, with no mixer set.
    if (m_audioTransportInterceptor)
        m_audioTransportInterceptor->setAudioInputMixer(nullptr);
    delete m_audioInputMixer;
    m_audioInputMixer = nullptr;
}

void MivoClientPri::logEnable(bool enable)
{
    mediasoupclient::Logger::SetLogLevel(enable ? mediasoupclient::Logger::LogLevel::LOG_DEBUG
                                                : mediasoupclient::Logger::LogLevel::LOG_ERROR);
}

// Builds three new threads and a factory on them, and installs the factory as its last step, so a
// failure on the way leaves the installed one in place. The lock is held throughout, so
// getPeerConnectionFactory and getMediasoupThread wait until the outcome is settled. Threads of an
// earlier call keep running for the objects that use them.
void MivoClientPri::createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
{
    quietWebRtcLogging();
    std::lock_guard<std::mutex> hold(m_factoryMutex);

    std::unique_ptr<rtc::Thread> media = rtc::Thread::Create();
    // The network thread polls sockets and therefore needs a socket server; the others only run
    // posted tasks.
    std::unique_ptr<rtc::Thread> network = rtc::Thread::CreateWithSocketServer();
    std::unique_ptr<rtc::Thread> signaling = rtc::Thread::Create();
    media->SetName("zorva_thread", nullptr);
    network->SetName("network_thread", nullptr);
    signaling->SetName("signaling_thread", nullptr);

    // Evaluation stops at the first thread that does not start; the ones after it are not tried.
    bool started = media->Start() && network->Start() && signaling->Start();
    // The threads are never stopped: sessions and WebRTC objects may use them until the end.
    m_mediasoupThread = media.release();
    m_networkThread = network.release();
    m_signalingThread = signaling.release();

    // One worker thread serves every factory. It is kept only if it started, so that the next call
    // tries again after a failure.
    if (!m_workerThread) {
        std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
        worker->SetName("worker_thread", nullptr);
        if (worker->Start())
            m_workerThread = worker.release();
        else
            started = false;
    }

    if (!started) {
        MSC_ERROR("rtc thread start errored");
        return;
    }

    // adm may be null, as in joinRoomPrivate; WebRTC then makes an audio device module of its own.
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> factory =
        webrtc::CreatePeerConnectionFactory(
            m_networkThread, m_workerThread, m_signalingThread, adm, audioEncoderFactory(),
            audioDecoderFactory(), webrtc::CreateBuiltinVideoEncoderFactory(),
            webrtc::CreateBuiltinVideoDecoderFactory(), nullptr /* audio mixer */,
            nullptr /* audio processing */, nullptr /* audio frame processor */);
    if (!factory) {
        MSC_ERROR("peer connection factory creation failed");
        return;
    }
    // Room servers on this machine are reached through the loopback adapter.
    webrtc::PeerConnectionFactoryInterface::Options options;
    // By default WebRTC leaves out loopback adapters when it gathers addresses; a mask of 0 leaves
    // out none.
    options.network_ignore_mask = 0;
    factory->SetOptions(options);
    // Installed with its options already set, so no transport can be made on a factory without
    // them.
    m_peerConFactory = factory;
}

// Adds a reference of its own to the given factory; the caller keeps the one it had. A media
// thread is made only when there is none, because postThread drops its tasks without one.
void MivoClientPri::setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory)
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    if (!m_mediasoupThread) {
        std::unique_ptr<rtc::Thread> media = rtc::Thread::Create();
        media->SetName("zorva_thread", nullptr);
        media->Start();
        m_mediasoupThread = media.release();
    }
    m_peerConFactory = rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface>(factory);
}

// Keeps the mixer and the interceptor for the getters and for cleanup, which deletes the mixer.
// The module goes back to the caller, to be passed on to createPeerConnectionFactory.
rtc::scoped_refptr<webrtc::AudioDeviceModule> MivoClientPri::createAudioDeviceModuleForPC()
{
    quietWebRtcLogging();
    // The module's threads come from this factory: it lives as long as the module (the process).
    if (!m_taskQueueFactory)
        m_taskQueueFactory = webrtc::CreateDefaultTaskQueueFactory();
    zorva::AudioDeviceSetup setup = zorva::createAudioDeviceModuleForPC(m_taskQueueFactory.get());
    m_audioInputMixer = setup.mixer;
    m_audioTransportInterceptor = setup.interceptor;
    return setup.module;
}

// Returns a plain pointer without adding a reference. Null means that none has been built or that
// cleanup has run; joinRoomPrivate takes it as the sign to build one.
webrtc::PeerConnectionFactoryInterface* MivoClientPri::getPeerConnectionFactory()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_peerConFactory.get();
}

AudioInputMixer* MivoClientPri::getAudioInpputMixer()
{
    return m_audioInputMixer;
}

AudioTransportInterceptor* MivoClientPri::getAudioTransportInterceptor()
{
    return m_audioTransportInterceptor;
}

void* MivoClientPri::getAudioOutputMixer()
{
    return m_audioOutputMixer;
}

// Null until one of the two factory operations has made a media thread.
rtc::Thread* MivoClientPri::getMediasoupThread()
{
    std::lock_guard<std::mutex> hold(m_factoryMutex);
    return m_mediasoupThread;
}

ProtooClient* MivoClientPri::createProtooClient(const std::string& url)
{
    auto* protoo = new ProtooClient(m_pLoop);
    protoo->setUrl(url);
    postProtooConnect(protoo);
    return protoo;
}

// Runs on the client thread, once or several times for the same release. The first run closes the
// connection; while someone else holds the client, the release is posted again; the last run
// deletes client and release. With a media-thread call still holding a copy, use_count is 2 and
// the record returns to the queue; at 1 the release is the only holder. A null client has a count
// of 0 and goes straight to the promise.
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
    // The client is deleted before the promise is fulfilled, so a waiting destructor continues
    // only when the client is gone.
    release->client.reset();
    if (release->done)
        release->done->set_value();
    delete release;
}

// ---------------------------------------------------------------------------------------------
// The session
// ---------------------------------------------------------------------------------------------

MivoClientPri::MivoClientPri() : guard(std::make_shared<SessionGuard>()) {}

// Works in phases whose order matters: shut out new callbacks, release the connection, wait for
// running work, flush the last records, close the transports, then drop the objects. Must not run
// on the client thread, which would then be waiting for its own records.
MivoClientPri::~MivoClientPri()
{
    // From now on no callback of the protoo client and no record posted to the media thread
    // reaches this session.
    guard->close();
    std::shared_ptr<ProtooClient> old;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        // With the member emptied, currentClient returns null and new requests fail at once
        // instead of using a connection that is going away.
        old = std::move(client);
    }
    // Closes the connection (which ends any request a media-thread task waits for) and waits
    // until the client thread has run every record posted before, those naming this session too.
    retireClient(std::move(old), true);
    // Comes after the release: a media-thread task that is blocked in requestSync leaves its guard
    // scope only when its request has ended, and closing the connection ends it.
    guard->waitIdle();
    // Work that was running when the guard closed may have posted records naming this session
    // ("close", "redirect") behind the release: let the client thread run them while it lives.
    waitForClientThread();

    // Close the transports first, so that WebRTC's threads stop calling their listeners.
    std::vector<std::shared_ptr<mediasoupclient::RecvTransport>> receiving;
    std::shared_ptr<mediasoupclient::SendTransport> sending;
    {
        // The pointers are copied under the lock and the transports closed outside it. The mutex
        // is not recursive, and the transports' listeners were given this session to call back
        // into.
        std::lock_guard<std::mutex> hold(lock);
        for (auto& [router, transport] : recvTransports)
            receiving.push_back(transport);
        sending = sendTransport;
    }
    for (auto& transport : receiving)
        if (!transport->IsClosed())
            transport->Close();
    if (sending && !sending->IsClosed())
        sending->Close();

    std::lock_guard<std::mutex> hold(lock);
    // Consumers, producers and transports each go before their listeners, because they hold only
    // plain pointers to them.
    device.reset();
    consumers.clear();
    consumerListeners.clear();
    producers.clear();
    producerListeners.clear();
    recvTransports.clear();
    recvTransportListeners.clear();
    sendTransport.reset();
    sendTransportListener.reset();
}

void MivoClientPri::setListener(zorva::MivoClientListener* newListener)
{
    // Not owned, and stored without a lock although the client and media threads read it, so it is
    // to be set before joining. Null is allowed: it is checked before each use.
    listener = newListener;
}

// Only room and peer are encoded; the address is taken as it is. Address A, room "a b" and peer
// "p1" give "A?&rid=a%20b&peerId=p1".
std::string MivoClientPri::buildSessionUrl(const std::string& address, const std::string& room,
                                           const std::string& peer)
{
    return address + "?&rid=" + percentEncode(room) + "&peerId=" + percentEncode(peer);
}

// Returns a copy of the shared pointer, which keeps the client alive for the caller's use even if
// another thread retires it meanwhile. releaseProtooClientAction waits for such copies to go, so
// they are not to be stored.
std::shared_ptr<ProtooClient> MivoClientPri::currentClient() const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    return client;
}

// Stores the ids beside the URL, since a redirect later builds a new URL from them for another
// address.
void MivoClientPri::joinRoom(std::string url, std::string newRoomId, std::string newPeerId)
{
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        // Built first: the two moves below leave the parameters empty.
        sessionUrl = buildSessionUrl(url, newRoomId, newPeerId);
        roomId = std::move(newRoomId);
        peerId = std::move(newPeerId);
    }
    joinRoomPrivate();
}

// Replaces the session's connection by a new one to sessionUrl. Runs on the caller's thread for a
// join and on the client thread for a "redirect" record. It returns as soon as the connect is
// posted; the outcome reaches the listener through onRoomJoined.
void MivoClientPri::joinRoomPrivate()
{
    // While the scope is alive, the destructor's waitIdle waits for this method; a session already
    // being destroyed starts no new connection.
    SessionGuard::Scope alive(guard);
    if (!alive)
        return;

    if (!getPeerConnectionFactory())
        createPeerConnectionFactory(nullptr);

    std::shared_ptr<ProtooClient> old;
    std::string url;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        // A join on a live connection is refused with a log line only; the listener hears nothing
        // and the connection stays.
        if (client && client->isConnected()) {
            MSC_ERROR("client has connected !");
            return;
        }
        old = std::move(client);
        url = sessionUrl;
    }
    // Must not wait: on the redirect path this is the client thread, which would be waiting for a
    // record that only it can run.
    retireClient(std::move(old), false);

    // The flags belong to one connection: closing lets close() post once, joinReported lets one
    // result through. They are reset before the new client is installed, because its callbacks
    // read them; those of the old client are already ignored, since it is no longer current.
    closing = false;
    exitRequested = false;
    joinReported = false;
    auto fresh = std::make_shared<ProtooClient>(m_pLoop);
    fresh->setUrl(url);
    installClientCallbacks(fresh.get());
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        // Installed before the connect is posted: the callbacks compare their client with this
        // member, and an early onConnect would otherwise be discarded.
        client = fresh;
    }
    postProtooConnect(fresh.get());
}

// Passes a client to the client thread for closing and deletion. Null is ignored. With
// waitForRelease the call returns when the client is gone or after kReleaseWait, and is then not
// allowed on the client thread.
void MivoClientPri::retireClient(std::shared_ptr<ProtooClient> old, bool waitForRelease)
{
    if (!old)
        return;
    bool loopRunning;
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        loopRunning = m_pAsync != nullptr;
    }
    if (!loopRunning) {
        // Nothing runs on the client loop any more (or yet): the client cannot be closed there.
        std::lock_guard<std::mutex> hold(g_orphanMutex);
        g_orphans.push_back(std::move(old));
        return;
    }
    auto* release = new ClientRelease{std::move(old), nullptr, false};
    std::future<void> released;
    if (waitForRelease) {
        release->done = std::make_shared<std::promise<void>>();
        // Taken before the post: once the record is queued, the client thread may finish and
        // delete the release at any moment.
        released = release->done->get_future();
    }
    sendUVAsyncMsg(new UVAsyncMsg("release", release, ""));
    // On a timeout the call goes on without the client. The release still belongs to the client
    // thread, which deletes it when it gets there.
    if (waitForRelease && released.wait_for(kReleaseWait) != std::future_status::ready)
        MSC_ERROR("the client thread did not release the protoo client in time");
}

// Returns when the records posted so far have run, at once when there is no loop, or after
// kReleaseWait. The barrier is marked closed and has no client, so releaseProtooClientAction goes
// directly to its promise.
void MivoClientPri::waitForClientThread()
{
    {
        std::lock_guard<std::recursive_mutex> hold(m_globalLock);
        if (m_pAsync == nullptr)
            return;
    }
    // A release without a client: it only tells when every record posted before it has run.
    auto* barrier = new ClientRelease{nullptr, std::make_shared<std::promise<void>>(), true};
    std::future<void> reached = barrier->done->get_future();
    sendUVAsyncMsg(new UVAsyncMsg("release", barrier, ""));
    if (reached.wait_for(kReleaseWait) != std::future_status::ready)
        MSC_ERROR("the client thread did not run the session's last records in time");
}

// Each callback owns a reference to the guard, which therefore outlives the session, and a plain
// pointer to the session, which is used only inside a live scope. The client's address is kept to
// tell a replaced connection from the current one.
void MivoClientPri::installClientCallbacks(ProtooClient* protoo)
{
    std::shared_ptr<SessionGuard> g = guard;
    protoo->onConnect([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        // The order of the two tests matters: isCurrent reads the session, which may be gone when
        // the scope is not alive.
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onConnect %d", code);
        onClientConnect(code);
    });
    protoo->onError([g, this, protoo](int code) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_ERROR("onError %d", code);
        // Before the room is joined, an error is the result of the join. Afterwards it is only
        // logged, and the close that follows leads to onRoomExited.
        if (!joined)
            onRoomJoinedCallback(code);
        // Comes after the report: the onClose this brings about finds joinReported set and does
        // not report the failed join again.
        close();
    });
    protoo->onClose([g, this, protoo]() {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onClose");
        onClientClose();
    });
    protoo->onNotification([g, this, protoo](ProtooMsg& msg) {
        SessionGuard::Scope alive(g);
        if (!alive || !isCurrent(protoo))
            return;
        MSC_DEBUG("onNotification %s %s", msg.method.c_str(), msg.dataToString().c_str());
        // The json accessors throw on missing keys and wrong types. A malformed notification is
        // logged here, so its exception does not unwind into the client and the loop that called.
        try {
            notificationHandle(msg);
        } catch (const std::exception& error) {
            MSC_ERROR("notification %s not handled: %s", msg.method.c_str(), error.what());
        }
    });
}

// Compares addresses and never dereferences protoo, so it also answers for a client that has been
// retired.
bool MivoClientPri::isCurrent(ProtooClient* protoo) const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    return client.get() == protoo;
}

void MivoClientPri::onClientConnect(int code)
{
    if (code != 0) {
        onRoomJoinedCallback(code);
        return;
    }
    // The application left while the connection was being made: the posted close ends it.
    if (closing)
        return;
    joinPrepare();
}

// Ends in one of three ways: onRoomExited after a completed join, a failed join with UV_ECONNRESET
// when the connection broke on the way, or no report when exitRoom was called during the join. A
// join whose failure was reported earlier is not reported twice, thanks to joinReported.
void MivoClientPri::onClientClose()
{
    close();
    // Reads and clears in one step, so one join gives at most one onRoomExited.
    if (joined.exchange(false)) {
        if (listener)
            listener->onRoomExited();
        return;
    }
    // The server went away in the middle of the join: the join failed, unless the application
    // itself left.
    if (!exitRequested)
        onRoomJoinedCallback(UV_ECONNRESET);
}

// Sends a request and returns without waiting; the reply is handled later inside a guard scope, so
// onReply may use the session. Without a connection the request is logged and onReply is never
// called. An exception from onReply is logged and goes no further.
void MivoClientPri::request(const std::string& method, const json& data,
                            std::function<void(ProtooMsg&)> onReply)
{
    std::shared_ptr<ProtooClient> protoo = currentClient();
    if (!protoo) {
        MSC_ERROR("%s request fail, no connection", method.c_str());
        return;
    }
    ProtooMsg msg;
    msg.buildRequest(method, data);
    std::shared_ptr<SessionGuard> g = guard;
    // Captures the guard and not the client: a client held by its own reply handler would keep its
    // use count above 1 and delay its release.
    protoo->request(msg, [g, method, onReply = std::move(onReply)](ProtooMsg& reply) {
        SessionGuard::Scope alive(g);
        if (!alive)
            return;
        try {
            onReply(reply);
        } catch (const std::exception& error) {
            MSC_ERROR("%s reply not handled: %s", method.c_str(), error.what());
        }
    });
}

// Like request, but an exception from onReply also ends the join. A joinPrepare reply without
// "onlyConsumer", for example, throws in at() and is reported as 500; with request alone it would
// be logged and the application would wait for a result that never comes.
void MivoClientPri::joinStepRequest(const std::string& method, const json& data,
                                    std::function<void(ProtooMsg&)> onReply)
{
    request(method, data, [this, method, onReply = std::move(onReply)](ProtooMsg& reply) {
        try {
            onReply(reply);
        } catch (const std::exception& error) {
            MSC_ERROR("invalid %s reply: %s", method.c_str(), error.what());
            onRoomJoinedCallback(kInvalidReplyCode);
        }
    });
}

// A failed reply may carry the code 0, which the listener would read as success. So 0 becomes 500,
// while 403 stays 403.
int MivoClientPri::failureCode(const ProtooMsg& reply)
{
    return reply.errorCode != 0 ? reply.errorCode : kDefaultFailureCode;
}

// The single exit of a join, whichever step ends it. The atomic exchange lets the first call
// through and drops the others until joinRoomPrivate resets the flag.
void MivoClientPri::onRoomJoinedCallback(int code)
{
    if (joinReported.exchange(true))
        return;
    // A code of 10000 closes the connection before the listener hears of it; 500 leaves it open.
    if (code >= kClosingCodeThreshold) {
        if (std::shared_ptr<ProtooClient> protoo = currentClient())
            protoo->close();
    }
    if (listener)
        listener->onRoomJoined(code);
}

// The first request on every new connection, the one after a redirect included.
void MivoClientPri::joinPrepare()
{
    json data{{"packageName", m_packageName}, {"appId", m_appId}, {"appKey", m_appKey}};
    joinStepRequest("joinPrepare", data, [this](ProtooMsg& reply) { onJoinPrepareReply(reply); });
}

// Three outcomes: a refusal ends the join, a "redirect" entry moves it to another server, and
// otherwise the reply says whether the session may only consume, which decides the steps that
// follow.
void MivoClientPri::onJoinPrepareReply(ProtooMsg& reply)
{
    // The request carries the app key; the reply never does.
    MSC_DEBUG("%s", reply.dataToString().c_str());
    if (!reply.ok) {
        onRoomJoinedCallback(failureCode(reply));
        return;
    }
    const json& data = reply.data;
    if (data.is_object() && data.contains("redirect")) {
        redirect(data["redirect"].get<std::string>());
        return;
    }
    onlyConsumer = data.at("onlyConsumer").get<bool>();
    initDevice();
}

// Keeps room and peer and changes only the address. The new connection is not made here, because
// this runs inside a reply handler of the client that joinRoomPrivate is about to retire; the
// posted record does it after the handler has returned.
void MivoClientPri::redirect(const std::string& address)
{
    std::shared_ptr<ProtooClient> protoo;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        sessionUrl = buildSessionUrl(address, roomId, peerId);
        protoo = client;
    }
    if (protoo) {
        // Leaving this server is part of the join: its close is not reported.
        protoo->onClose([] {});
        protoo->close();
    }
    sendUVAsyncMsg(new UVAsyncMsg("redirect", this, ""));
}

void MivoClientPri::initDevice()
{
    bool loaded;
    {
        std::lock_guard<std::mutex> hold(lock);
        // closeRoom leaves the device in place, so a second join of the same session skips the
        // capabilities request.
        loaded = device != nullptr;
    }
    // A device loaded by an earlier join of this session is used again.
    if (loaded) {
        afterDeviceReady();
        return;
    }
    joinStepRequest("getRouterRtpCapabilities", nullptr,
                    [this](ProtooMsg& reply) { onRouterRtpCapabilities(reply); });
}

void MivoClientPri::onRouterRtpCapabilities(ProtooMsg& reply)
{
    MSC_DEBUG("getRouterRtpCapabilities %d", reply.ok ? 1 : 0);
    if (!reply.ok) {
        onRoomJoinedCallback(failureCode(reply));
        return;
    }
    // Loaded as a local object and published only when complete. Load throws on capabilities it
    // cannot use; device then stays null, joinStepRequest reports the failure, and the next join
    // asks again.
    auto loaded = std::make_unique<mediasoupclient::Device>();
    mediasoupclient::PeerConnection::Options options = transportOptions();
    loaded->Load(reply.data, &options);
    {
        std::lock_guard<std::mutex> hold(lock);
        device = std::move(loaded);
    }
    MSC_DEBUG("device loaded");
    afterDeviceReady();
}

// A session that only consumes goes straight to the join request. It can still get a send
// transport later, through the enableProduce notification.
void MivoClientPri::afterDeviceReady()
{
    if (onlyConsumer)
        joinRoom();
    else
        initSendTransport();
}

void MivoClientPri::initSendTransport()
{
    joinStepRequest("createWebRtcTransport", json{{"forceTcp", false}}, [this](ProtooMsg& reply) {
        if (!reply.ok) {
            onRoomJoinedCallback(failureCode(reply));
            return;
        }
        MSC_DEBUG("%s", reply.dataToString().c_str());
        // Moved to the media thread without waiting, so the client thread stays free to serve the
        // connection while the transport is made.
        postThread(reply.data, [this](const json& data) { createJoinSendTransport(data); }, false);
    });
}

// Runs on the media thread and catches failures itself: postThread would only log them, and the
// join would end without a result.
void MivoClientPri::createJoinSendTransport(const json& data)
{
    try {
        createSendTransport(data);
    } catch (const std::exception& error) {
        MSC_ERROR("send transport not created: %s", error.what());
        onRoomJoinedCallback(kInvalidReplyCode);
        return;
    }
    // A limit set before the transport existed was only stored; it is sent now that there is a
    // transport id to name. A stored 0 sends nothing.
    if (int bitrate = maxBitrate)
        setMaxBitrate(bitrate);
    // The join request goes out last, so that a session allowed to publish has its send transport
    // when onRoomJoined reports success.
    joinRoom();
}

// Makes a send transport from the server's parameters and installs it. Throws when a key is
// missing, there is no device or the library refuses; both callers catch. The installed transport
// is replaced only at the end, so a failure leaves it as it was.
void MivoClientPri::createSendTransport(const json& data)
{
    const json& iceParameters = data.at("iceParameters");
    const json& iceCandidates = data.at("iceCandidates");
    const json& dtlsParameters = data.at("dtlsParameters");
    std::string id = data.at("id").get<std::string>();

    mediasoupclient::Device* loaded;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Used after the lock is released. That holds because an existing device is not replaced
        // and is freed only in the destructor, which first waits for the guard scope this task
        // runs in.
        loaded = device.get();
    }
    if (!loaded)
        throw std::runtime_error("no device");

    // The transport gets a plain pointer to its listener, so both are handed on together and
    // stored side by side.
    auto transportListener = std::make_shared<SendTransportListener>(this);
    mediasoupclient::PeerConnection::Options options = transportOptions();
    std::shared_ptr<mediasoupclient::SendTransport> transport(loaded->CreateSendTransport(
        transportListener.get(), id, iceParameters, iceCandidates, dtlsParameters, &options,
        json::object()));
    replaceSendTransport(std::move(transport), std::move(transportListener));
}

void MivoClientPri::replaceSendTransport(std::shared_ptr<mediasoupclient::SendTransport> transport,
                                         std::shared_ptr<SendTransportListener> transportListener)
{
    std::shared_ptr<mediasoupclient::SendTransport> oldTransport;
    std::shared_ptr<SendTransportListener> oldListener;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Both members change under one lock, so transport and listener always belong together.
        // The old pair lives on in the locals until the old transport has been closed.
        oldTransport = std::exchange(sendTransport, std::move(transport));
        oldListener = std::exchange(sendTransportListener, std::move(transportListener));
    }
    // The old transport goes before its listener does.
    if (oldTransport && !oldTransport->IsClosed())
        oldTransport->Close();
}

// Clears out listeners left behind by earlier connections. disableProduce, for one, takes
// producers out of their map but not their listeners, and closeRoom leaves closed consumers in
// theirs.
void MivoClientPri::dropUnusedListeners()
{
    // A listener stays as long as its consumer or producer can still call it.
    std::lock_guard<std::mutex> hold(lock);
    std::erase_if(consumerListeners, [this](const auto& entry) {
        auto consumer = consumers.find(entry.first);
        return consumer == consumers.end() || consumer->second->IsClosed();
    });
    std::erase_if(producerListeners, [this](const auto& entry) {
        auto producer = producers.find(entry.first);
        return producer == producers.end() || producer->second->IsClosed();
    });
}

// The last step of a join, not to be confused with the overload that starts one. Listeners are
// cleaned up here, once per join.
void MivoClientPri::joinRoom()
{
    dropUnusedListeners();
    joinStepRequest("join", nullptr, [this](ProtooMsg& reply) {
        MSC_DEBUG("join %d", reply.ok ? 1 : 0);
        // Set before the report, so that a listener asking isJoined inside onRoomJoined gets the
        // new answer.
        joined = reply.ok;
        onRoomJoinedCallback(reply.ok ? 0 : failureCode(reply));
    });
}

void MivoClientPri::exitRoom()
{
    // Also during the connect or the upgrade: the join must not complete after the application left.
    if (!currentClient())
        return;
    // Set before the close, because onClientClose reads it to tell a leaving application from a
    // lost server. A room already joined still gets its onRoomExited.
    exitRequested = true;
    close();
}

// Posts the closing to the client thread, where the connection lives. The exchange limits it to
// one record per connection, however many of exitRoom, onError and onClose ask for it.
void MivoClientPri::close()
{
    if (closing.exchange(true))
        return;
    sendUVAsyncMsg(new UVAsyncMsg("close", this, ""));
}

void MivoClientPri::closeCurrentClient()
{
    if (std::shared_ptr<ProtooClient> protoo = currentClient())
        protoo->close();
}

// Closes the transports but not the connection. Device, consumers and producers stay; the send
// transport stays as a closed object, which enableProduce recognises and replaces.
void MivoClientPri::closeRoom()
{
    std::shared_ptr<mediasoupclient::SendTransport> sending;
    std::vector<std::shared_ptr<mediasoupclient::RecvTransport>> receiving;
    {
        std::lock_guard<std::mutex> hold(lock);
        sending = sendTransport;
        for (auto& [router, transport] : recvTransports)
            receiving.push_back(transport);
    }
    // Closed outside the lock, as in the destructor; the receive transports and their listeners
    // are dropped only after that.
    if (sending && !sending->IsClosed())
        sending->Close();
    for (auto& transport : receiving)
        if (!transport->IsClosed())
            transport->Close();
    std::lock_guard<std::mutex> hold(lock);
    recvTransports.clear();
    recvTransportListeners.clear();
}

bool MivoClientPri::isJoined() const
{
    return joined;
}

bool MivoClientPri::canProduce() const
{
    // Follows the server's last word: joinPrepare, enableProduce and disableProduce set the flag.
    return !onlyConsumer;
}

// Null until a device has been loaded. The check comes first because GetRtpCapabilities throws on
// a device that is not loaded.
json MivoClientPri::getCodecCapability()
{
    std::lock_guard<std::mutex> hold(lock);
    if (!device || !device->IsLoaded())
        return nullptr;
    const json& capabilities = device->GetRtpCapabilities();
    if (capabilities.is_object() && capabilities.contains("codecs"))
        return capabilities["codecs"];
    return nullptr;
}

// Runs fn on the media thread inside a guard scope, so it may use the session. With sync the
// caller goes through RtcThreadMsg::sync, otherwise through async. Without a media thread the task
// is dropped. Exceptions are only logged, so a task whose failure has to be reported must catch it
// itself.
void MivoClientPri::postThread(const json& data, std::function<void(const json&)> fn, bool sync)
{
    rtc::Thread* thread = getMediasoupThread();
    if (!thread) {
        MSC_ERROR("no media thread: task dropped");
        return;
    }
    std::shared_ptr<SessionGuard> g = guard;
    RtcThreadMsg* msg = RtcThreadMsg::create(
        [g, fn = std::move(fn)](const json& argument) {
            SessionGuard::Scope alive(g);
            if (!alive)
                return;
            try {
                fn(argument);
            } catch (const std::exception& error) {
                MSC_ERROR("media thread task failed: %s", error.what());
            }
        },
        data);
    if (sync)
        msg->sync(thread);
    else
        msg->async(thread);
}

void MivoClientPri::setMaxBitrate(int bitrate)
{
    // Stored first, so that a call made before there is a send transport is not lost:
    // createJoinSendTransport sends the stored value.
    maxBitrate = bitrate;
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        transport = sendTransport;
    }
    if (!transport)
        return;
    request("setMaxBitrate", json{{"transportId", transport->GetId()}, {"maxBitrate", bitrate}},
            [](ProtooMsg& reply) { MSC_DEBUG("setMaxBitrate %d", reply.ok ? 1 : 0); });
}

// ---------------------------------------------------------------------------------------------
// Server notifications and consuming
// ---------------------------------------------------------------------------------------------

void MivoClientPri::notificationHandle(ProtooMsg& msg)
{
    // Runs in the onNotification callback. newProducers is handed to the media thread because it
    // waits for replies, which would block the client thread that has to receive them; the rest is
    // handled on the spot. An unknown method is ignored, and a missing key throws to the callback,
    // which logs it.
    const std::string& method = msg.method;
    if (method == "newProducers") {
        postThread(msg.data, [this](const json& data) { newProducers(data); }, false);
    } else if (method == "consumerClosed") {
        consumerClosed(&msg);
    } else if (method == "broadcastMsg") {
        if (listener)
            listener->onMessage(msg.data);
    } else if (method == "enableProduce") {
        enableProduce(&msg);
    } else if (method == "disableProduce") {
        disableProduce(&msg);
    } else if (method == "peerTotal") {
        int num = msg.data.at("num").get<int>();
        if (listener)
            listener->onPeerTotalNum(num);
    } else if (method == "networkScore") {
        int score = msg.data.at("score").get<int>();
        if (listener)
            listener->onNetworkScore(score);
    }
}

void MivoClientPri::broadcastMsg(ProtooMsg* msg)
{
    if (listener)
        listener->onMessage(msg->data);
}

// The server ended a consumer. It is only paused here and stays in the map, so isTrackClosed and
// closeTrack still find it by its id; closeTrack removes it. An unknown id is ignored and not
// reported.
void MivoClientPri::consumerClosed(ProtooMsg* msg)
{
    std::string consumerId = msg->data.at("consumerId").get<std::string>();
    std::shared_ptr<mediasoupclient::Consumer> consumer;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = consumers.find(consumerId);
        if (found == consumers.end())
            return;
        consumer = found->second;
    }
    if (!consumer->IsClosed())
        consumer->Pause();
    if (listener)
        listener->onPeerMediaExited(consumerId);
}

bool MivoClientPri::isCurrentRoom(const json& data)
{
    std::string room = data.at("roomId").get<std::string>();
    std::lock_guard<std::mutex> hold(stateMutex);
    return room.empty() || sessionUrl.find(room) != std::string::npos;
}

// The server lets a consuming session publish. The notification itself carries the transport
// parameters, so no request is needed; a transport that is still open makes it invalid.
void MivoClientPri::enableProduce(ProtooMsg* msg)
{
    if (!isCurrentRoom(msg->data)) {
        MSC_WARN("enableProduce roomId is not current room");
        return;
    }
    bool haveOpenTransport;
    {
        std::lock_guard<std::mutex> hold(lock);
        haveOpenTransport = sendTransport && !sendTransport->IsClosed();
    }
    if (haveOpenTransport) {
        MSC_WARN("The send transport already exists, enableProduce invalid");
        return;
    }
    postThread(msg->data, [this](const json& data) {
        try {
            createSendTransport(data);
        } catch (const std::exception& error) {
            MSC_ERROR("enableProduce send transport not created: %s", error.what());
            return;
        }
        // Cleared only when the transport exists, since sendTrack refuses tracks while this is
        // set.
        onlyConsumer = false;
        std::string kind = data.at("kind").get<std::string>();
        if (listener)
            listener->onMediaEnable(kind);
    }, false);
}

void MivoClientPri::disableProduce(ProtooMsg* msg)
{
    onlyConsumer = true;
    if (!isCurrentRoom(msg->data)) {
        MSC_WARN("disableProduce roomId is not current room");
        return;
    }
    // A local map that hides the session's closing flag within this method.
    std::map<std::string, std::shared_ptr<mediasoupclient::Producer>> closing;
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Empties the member under the lock, so the producers can be closed without it and are no
        // longer found by id.
        closing.swap(producers);
        transport = sendTransport;
    }
    for (auto& [id, producer] : closing)
        if (!producer->IsClosed())
            producer->Close();
    if (transport && !transport->IsClosed())
        transport->Close();
    if (listener)
        listener->onMediaDisable();
}

// Runs on the media thread, where the blocking requests of consumeProducer are allowed. Entries
// are handled one at a time, and one that fails is logged without stopping the rest.
void MivoClientPri::newProducers(const json& data)
{
    MSC_DEBUG("newProducers");
    if (data.is_null())
        return;
    // One entry that is not in a list is taken as the only entry.
    std::vector<json> entries;
    if (data.is_array())
        entries.assign(data.begin(), data.end());
    else
        entries.push_back(data);

    std::string ownPeerId;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        ownPeerId = peerId;
    }
    for (const json& entry : entries) {
        // Declared outside the try block so that the error line can show whatever had been read
        // before the failure.
        std::string entryPeer, kind, producerId;
        try {
            json appData = entry.at("appData");
            entryPeer = appData.at("peerId").get<std::string>();
            kind = appData.at("kind").get<std::string>();
            producerId = entry.at("id").get<std::string>();
            // The session's own producers are skipped; it does not consume itself.
            if (entryPeer == ownPeerId)
                continue;
            consumeProducer(entry, std::move(appData), producerId);
        } catch (const std::exception& error) {
            MSC_ERROR("Load peerId %s %s %s fail", entryPeer.c_str(), kind.c_str(),
                      producerId.c_str());
            MSC_DEBUG("consume failed: %s", error.what());
        }
    }
}

// Turns one remote producer into a local consumer: find or make the receive transport, have the
// server create the consumer, build the local one, register it and tell the listener. A step that
// fails throws to newProducers, and the listener hears nothing of that producer.
void MivoClientPri::consumeProducer(const json& entry, json appData, const std::string& producerId)
{
    // There is one receive transport per router. An entry without "routerId" shares the one kept
    // under "default".
    std::string routerKey = "default";
    if (entry.is_object() && entry.contains("routerId"))
        routerKey = entry["routerId"].get<std::string>();

    std::shared_ptr<mediasoupclient::RecvTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = recvTransports.find(routerKey);
        if (found != recvTransports.end())
            transport = found->second;
    }
    if (!transport)
        transport = createReceiveTransport(routerKey);

    json capabilities;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!device)
            throw std::runtime_error("no device");
        capabilities = device->GetRtpCapabilities();
    }
    // Asks the server for a paused consumer, in step with the local Pause below. It stays paused
    // until resumeTrack is called.
    json requestData{{"producerId", producerId},
                     {"transportId", transport->GetId()},
                     {"rtpCapabilities", capabilities},
                     {"appData", entry.at("appData")},
                     {"paused", true}};
    json reply = json::parse(requestSync("consume", requestData));

    auto consumerListener = std::make_shared<ConsumerListener>(this);
    // Goes into the consumer's own data, where closeTrack reads it to find the transport this
    // consumer counts for.
    appData["routerId"] = routerKey;
    json rtpParameters = reply.at("rtpParameters");
    std::shared_ptr<mediasoupclient::Consumer> consumer(transport->Consume(
        consumerListener.get(), reply.at("consumerId").get<std::string>(), producerId,
        reply.at("kind").get<std::string>(), &rtpParameters, appData));
    {
        std::lock_guard<std::mutex> hold(lock);
        json& transportData = transport->GetAppData();
        // Counts the consumers of this transport: 0 when it is made, 1 after the first, 2 after
        // the second. closeTrack counts down and closes the transport with the last one.
        transportData["consumerNum"] = transportData.value("consumerNum", 0) + 1;
    }
    // Needed for the first resumeTrack, which does nothing for a consumer that is not paused.
    consumer->Pause();
    {
        std::lock_guard<std::mutex> hold(lock);
        // Registered before the listener is called, so that it can pass the id to resumeTrack or
        // closeTrack straight away.
        consumers[consumer->GetId()] = consumer;
        consumerListeners[consumer->GetId()] = consumerListener;
    }
    appData["did"] = producerId;
    if (listener)
        listener->onPeerMediaJoined(consumer->GetId(), appData, consumer->GetTrack());
}

std::shared_ptr<mediasoupclient::RecvTransport> MivoClientPri::createReceiveTransport(
    std::string routerKey)
{
    json requestData{{"forceTcp", false}};
    // The key "default" is a local name for "no router given" and is not sent to the server.
    if (!routerKey.empty() && routerKey != "default")
        requestData["routerId"] = routerKey;
    json reply = json::parse(requestSync("createWebRtcTransport", requestData));
    const json& iceParameters = reply.at("iceParameters");
    const json& iceCandidates = reply.at("iceCandidates");
    const json& dtlsParameters = reply.at("dtlsParameters");
    std::string id = reply.at("id").get<std::string>();

    json appData{{"consumerNum", 0}, {"routerId", routerKey}};
    auto transportListener = std::make_shared<RecvTransportListener>(this);
    mediasoupclient::Device* loaded;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Listeners are kept by transport id, transports by router key, so closeTrack goes from
        // the router to the transport and from its id to the listener.
        recvTransportListeners[id] = transportListener;
        loaded = device.get();
    }
    if (!loaded)
        throw std::runtime_error("no device");
    mediasoupclient::PeerConnection::Options options = transportOptions();
    std::shared_ptr<mediasoupclient::RecvTransport> transport(loaded->CreateRecvTransport(
        transportListener.get(), id, iceParameters, iceCandidates, dtlsParameters, &options,
        appData));
    std::lock_guard<std::mutex> hold(lock);
    recvTransports[routerKey] = transport;
    return transport;
}

// Blocks until the request has ended, so it must not run on the client thread. Throws when there
// is no connection, and callers handle exceptions. The local copy keeps the client alive during
// the wait.
std::string MivoClientPri::requestSync(const std::string& method, const json& data)
{
    std::shared_ptr<ProtooClient> protoo = currentClient();
    if (!protoo)
        throw std::runtime_error(method + " request fail, no connection");
    ProtooMsg msg;
    msg.buildRequest(method, data);
    return protoo->requestSync(msg);
}

// ---------------------------------------------------------------------------------------------
// Track operations
// ---------------------------------------------------------------------------------------------

std::string MivoClientPri::sendTrack(webrtc::MediaStreamTrackInterface* track, json& appData,
                                     std::vector<webrtc::RtpEncodingParameters>* encodings,
                                     json codecOptions, json codec)
{
    // Each refusal below returns an empty id and leaves the session unchanged.
    if (onlyConsumer) {
        MSC_WARN("Only as a consumer.");
        return "";
    }
    if (!track) {
        MSC_ERROR("no track to send");
        return "";
    }
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        // CanProduce checks the track's kind, audio or video, against the capabilities the device
        // was loaded with.
        if (!device || !device->CanProduce(track->kind())) {
            MSC_ERROR("can not produce %s", track->kind().c_str());
            return "";
        }
        transport = sendTransport;
    }
    if (!transport) {
        MSC_ERROR("sendTrack: the send transport is not ready yet");
        return "";
    }
    auto producerListener = std::make_shared<ProducerListener>(this);
    std::shared_ptr<mediasoupclient::Producer> producer;
    try {
        // Called without the lock: Produce asks its listener for the producer's id and waits for
        // it. Null json values are passed as null pointers, which leaves the choice to the
        // library.
        producer.reset(transport->Produce(producerListener.get(), track, encodings,
                                          codecOptions.is_null() ? nullptr : &codecOptions,
                                          codec.is_null() ? nullptr : &codec, appData));
    } catch (const std::exception& error) {
        MSC_ERROR("sendTrack: produce failed: %s", error.what());
        return "";
    }
    std::string id = producer->GetId();
    std::lock_guard<std::mutex> hold(lock);
    // Stored only now because the id comes from the finished producer; producer and listener share
    // it as their key.
    producers[id] = producer;
    producerListeners[id] = producerListener;
    return id;
}

bool MivoClientPri::switchTrack(std::string producerId, webrtc::MediaStreamTrackInterface* track)
{
    std::shared_ptr<mediasoupclient::Producer> producer;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = producers.find(producerId);
        if (found != producers.end())
            producer = found->second;
    }
    if (!producer) {
        MSC_ERROR("The switched track(%s) was not found", producerId.c_str());
        return false;
    }
    // Takes a reference of its own, because the producer may let go of the old track when it is
    // replaced, and the track is still needed below.
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> previous(producer->GetTrack());
    try {
        producer->ReplaceTrack(track);
    } catch (const std::exception& error) {
        MSC_ERROR("switchTrack(%s) failed: %s", producerId.c_str(), error.what());
        return false;
    }
    // The track it sent before stops, unless it is the one it sends now.
    if (previous && previous.get() != track)
        previous->set_enabled(false);
    return true;
}

// Takes the track and its listener out of the maps under the lock, then closes it without the
// lock. An unknown id does nothing. notifyServer matters for producers only.
void MivoClientPri::closeTrack(std::string trackId, bool notifyServer)
{
    std::shared_ptr<mediasoupclient::Producer> producer;
    // The listeners are held in locals so that they outlive the Close calls, during which they can
    // still be called.
    std::shared_ptr<ProducerListener> producerListener;
    std::shared_ptr<mediasoupclient::Consumer> consumer;
    std::shared_ptr<ConsumerListener> consumerListener;
    std::shared_ptr<mediasoupclient::RecvTransport> lastTransport;
    std::shared_ptr<RecvTransportListener> lastTransportListener;
    bool noConsumerLeft = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto found = producers.find(trackId); found != producers.end()) {
            producer = found->second;
            producers.erase(found);
            if (auto l = producerListeners.find(trackId); l != producerListeners.end()) {
                producerListener = l->second;
                producerListeners.erase(l);
            }
        } else if (auto found = consumers.find(trackId); found != consumers.end()) {
            consumer = found->second;
            consumers.erase(found);
            if (auto l = consumerListeners.find(trackId); l != consumerListeners.end()) {
                consumerListener = l->second;
                consumerListeners.erase(l);
            }
            const json& appData = consumer->GetAppData();
            std::string router = appData.value("routerId", "");
            if (auto t = recvTransports.find(router); t != recvTransports.end()) {
                json& transportData = t->second->GetAppData();
                int count = transportData.value("consumerNum", 0);
                // The transport goes with its last consumer: a count of 1 takes it out of the map
                // to be closed below, a count of 3 becomes 2. The next producer of that router
                // then gets a new transport.
                if (count == 1) {
                    lastTransport = t->second;
                    recvTransports.erase(t);
                    if (auto l = recvTransportListeners.find(lastTransport->GetId());
                        l != recvTransportListeners.end()) {
                        lastTransportListener = l->second;
                        recvTransportListeners.erase(l);
                    }
                } else {
                    transportData["consumerNum"] = count - 1;
                }
            }
            noConsumerLeft = consumers.empty();
        }
    }

    if (producer) {
        if (producer->IsClosed())
            return;
        // Closed locally first, so sending stops even if the server cannot be told. A producer
        // that was already closed is not announced to the server again.
        producer->Close();
        if (!notifyServer)
            return;
        try {
            // Waits for the reply; a failure is logged and the track stays closed.
            requestSync("closeProduce", json{{"producerId", trackId}});
            MSC_DEBUG("closeProduce ok");
        } catch (const std::exception& error) {
            MSC_ERROR("closeProduce %s", error.what());
        }
        return;
    }
    if (consumer) {
        // The consumer is closed before the transport that carries it.
        if (!consumer->IsClosed())
            consumer->Close();
        if (lastTransport && !lastTransport->IsClosed())
            lastTransport->Close();
        if (noConsumerLeft)
            MSC_DEBUG("all consumes closed");
    }
}

// Looks an id up under the lock and returns a shared copy, or null. The caller then works without
// the lock, and the object stays alive even if closeTrack removes it meanwhile.
template <typename Track>
static std::shared_ptr<Track> findIn(std::mutex& mutex,
                                     std::map<std::string, std::shared_ptr<Track>>& map,
                                     const std::string& id)
{
    std::lock_guard<std::mutex> hold(mutex);
    auto found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

// Asks the server first and pauses locally when the reply arrives. The handler holds the track, so
// it is still there by then. Without a connection no request goes out and the track stays as it
// is.
void MivoClientPri::pauseTrack(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId)) {
        MSC_DEBUG("pauseProducer %s", trackId.c_str());
        request("pauseProducer", json{{"producerId", trackId}}, [producer](ProtooMsg& reply) {
            MSC_DEBUG("pauseProducer %d", reply.ok ? 1 : 0);
            producer->Pause();
        });
        return;
    }
    if (auto consumer = findIn(lock, consumers, trackId)) {
        // No request for a consumer that is already paused or closed, or while the connection is
        // being closed.
        if (closing || consumer->IsPaused() || consumer->IsClosed())
            return;
        request("pauseConsumer", json{{"consumerId", trackId}}, [consumer](ProtooMsg& reply) {
            MSC_DEBUG("pauseConsumer %d", reply.ok ? 1 : 0);
            consumer->Pause();
        });
    }
}

// The counterpart of pauseTrack: the local resume follows the reply. Consumers start out paused,
// so this is also what sets a newly joined one going.
void MivoClientPri::resumeTrack(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId)) {
        MSC_DEBUG("resumeProducer %s", trackId.c_str());
        request("resumeProducer", json{{"producerId", trackId}}, [producer](ProtooMsg& reply) {
            MSC_DEBUG("resumeProducer %d", reply.ok ? 1 : 0);
            producer->Resume();
        });
        return;
    }
    if (auto consumer = findIn(lock, consumers, trackId)) {
        if (!consumer->IsPaused())
            return;
        request("resumeConsumer", json{{"consumerId", trackId}}, [consumer](ProtooMsg& reply) {
            MSC_DEBUG("resumeConsumer %d", reply.ok ? 1 : 0);
            consumer->Resume();
        });
    }
}

bool MivoClientPri::isTrackClosed(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId))
        return producer->IsClosed();
    if (auto consumer = findIn(lock, consumers, trackId))
        return consumer->IsClosed();
    MSC_WARN("isTrackClosed: Not find the track %s", trackId.c_str());
    // An unknown id counts as closed, which fits a track that closeTrack has already removed.
    return true;
}

// Waits for the server's answer, so it must not run on the client thread. Returns 0 for an unknown
// track and for a failed request, so 0 alone does not tell a bad score from a missing one.
int MivoClientPri::getTrackScore(std::string trackId)
{
    if (!findIn(lock, producers, trackId) && !findIn(lock, consumers, trackId)) {
        MSC_WARN("getTrackScore: Not find the track %s", trackId.c_str());
        return 0;
    }
    try {
        json reply = json::parse(requestSync("getTrackScore", json{{"trackId", trackId}}));
        return reply.at("score").get<int>();
    } catch (const std::exception& error) {
        MSC_ERROR("getTrackScore %s failed: %s", trackId.c_str(), error.what());
        return 0;
    }
}

void MivoClientPri::setPlayPreferredLayers(int spatialLayer, int temporalLayer,
                                           std::string consumerId)
{
    if (!findIn(lock, consumers, consumerId)) {
        MSC_WARN("setPlayPreferredLayers: Not find the track %s", consumerId.c_str());
        return;
    }
    request("setPreferredLayers",
            json{{"consumerId", consumerId},
                 {"spatialLayer", spatialLayer},
                 {"temporalLayer", temporalLayer}},
            [](ProtooMsg& reply) { MSC_DEBUG("setPreferredLayers %d", reply.ok ? 1 : 0); });
}

// Answered from the track's own RTP parameters, without asking the server. The flag tells
// track_layers whether they belong to a consumer.
json MivoClientPri::getMaxPreferredLayers(std::string trackId)
{
    try {
        if (auto consumer = findIn(lock, consumers, trackId))
            return track_layers::getMaxPreferredLayers(consumer->GetKind(), true,
                                                       consumer->GetRtpParameters());
        if (auto producer = findIn(lock, producers, trackId))
            return track_layers::getMaxPreferredLayers(producer->GetKind(), false,
                                                       producer->GetRtpParameters());
    } catch (const std::exception& error) {
        MSC_ERROR("getMaxPreferredLayers %s: %s", trackId.c_str(), error.what());
    }
    // The answer for an unknown track and for parameters that cannot be evaluated.
    return json{{"spatialLayer", 1}, {"temporalLayer", 1}};
}

// For consumers only; another id is ignored without a log line. The reply is just logged.
void MivoClientPri::getKeyFrame(std::string consumerId)
{
    if (!findIn(lock, consumers, consumerId))
        return;
    request("getKeyFrame", json{{"trackId", consumerId}},
            [](ProtooMsg& reply) { MSC_DEBUG("getKeyFrame %d", reply.ok ? 1 : 0); });
}

// A notification, so no reply confirms it, and without a connection the message is dropped
// silently. Messages arriving under the same method name go to onMessage.
void MivoClientPri::sendMessage(json& data)
{
    if (std::shared_ptr<ProtooClient> protoo = currentClient())
        protoo->notify("broadcastMsg", data);
}
