#pragma once

// The room session: one per zorva::MivoClient facade. It joins a room over a protoo connection,
// drives the media-client device and transports, and reports through zorva::MivoClientListener.
// Its class-wide part holds what exists once per process: the credentials and the client thread
// with its libuv loop and work queue (ClientThread of the signalling layer, under the names of the
// interface); its class-wide operations on the media thread "zorva_thread", WebRTC's threads, the
// peer-connection factory and the audio device module with its interceptor and input mixer
// forward to the media engine (media_engine.h).
//
// Thread affinity: the public per-session operations run on the application's (GUI) thread; the
// connection handlers and reply handlers on the client thread; transport creation and consuming
// on the media thread. The session lock guards the maps and the send-transport handles; the flags
// are atomic. The class-wide set-up runs on the GUI thread during start-up and at process end.
//
// Its definitions live by concern: client_thread.cpp (the client thread's forwarders and the
// session's actions on it), session_startup.cpp (process-wide start-up, forwarding to the media
// engine), session_lifecycle.cpp (construction, the start of a join, the connection handlers,
// leaving and closing), session_join.cpp (the join's steps), session_requests.cpp (requests and
// media-thread records), session_notifications.cpp (server notifications and consuming) and
// session_tracks.cpp (track operations).

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <uv.h>

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>

#include "mivo/join_state.h"
#include "mivo/mivo_client_listener.h"
#include "network/signalling_limits.h"

namespace rtc {
class Thread;
}
namespace mediasoupclient {
class Device;
class SendTransport;
class RecvTransport;
class Producer;
class Consumer;
struct PreparedSendTransport;
} // namespace mediasoupclient

class ProtooChannel;
class ProtooClient;
class ProtooMsg;
class UVAsyncMsg;
class AudioTransportInterceptor;
class SendTransportListener;
class RecvTransportListener;
class ProducerListener;
class ConsumerListener;
class SessionGuard;
namespace zorva {
class AudioInputMixerInterface;
}

class MivoClientPri {
public:
    using json = nlohmann::json;

    MivoClientPri();
    virtual ~MivoClientPri();
    MivoClientPri(const MivoClientPri&) = delete;
    MivoClientPri& operator=(const MivoClientPri&) = delete;

    // ---- process-wide start-up (GUI thread): init, cleanup and logEnable are the session's own
    // (cleanup retires the engine after the client thread); the rest forward to the media engine ----
    static void init(std::string packageName, std::string appId, std::string appKey);
    static void cleanup();
    static void logEnable(bool enable);
    static void createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm);
    // No caller; kept for the interface.
    static void setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory);
    // Takes ownership of mixer, the input mixer of the layer above (null: captured audio passes
    // unmixed).
    static rtc::scoped_refptr<webrtc::AudioDeviceModule> createAudioDeviceModuleForPC(
        zorva::AudioInputMixerInterface* mixer);
    static webrtc::PeerConnectionFactoryInterface* getPeerConnectionFactory();
    // Name kept from the interface, misspelt on purpose.
    static zorva::AudioInputMixerInterface* getAudioInpputMixer();
    static AudioTransportInterceptor* getAudioTransportInterceptor();
    // No caller; kept for the interface (always null).
    static void* getAudioOutputMixer();
    static rtc::Thread* getMediasoupThread();

    // ---- client thread and work queue ----
    // The process's client thread (common/client_thread.h), under the names of the interface;
    // startClientThread also gives it the session's actions ("redirect", "close", "release").
    static void sendUVAsyncMsg(UVAsyncMsg* msg);
    static void sendProtooClientMessageThreadSafe(ProtooChannel* client, std::string text);
    static void postProtooConnect(ProtooChannel* client);
    static void on_uv_async_cb(uv_async_t* handle);
    static void coreHandle();
    static bool startClientThread();
    // Posts "destory" (the action's name kept from the interface, misspelt on purpose).
    static void stopClientThread();
    static void joinClientThread();
    static bool clientThreadRunning();
    // Whether the calling thread is the client thread, or the media thread "zorva_thread".
    static bool onClientThread();
    static bool onMediaThread();
    static bool workQueueEmpty();
    // A new protoo client on the client loop for url, its "connect" posted; the caller owns it.
    // No caller; kept for the interface.
    static ProtooClient* createProtooClient(const std::string& url);
    // The "release" action: closes a protoo client the session let go of and deletes it.
    static void releaseProtooClientAction(void* obj);

    // ---- the session (GUI thread unless stated) ----
    void setListener(zorva::MivoClientListener* listener);
    // The time limits and bounds of the signalling connections of later joins.
    void setSignallingLimits(const SignallingLimits& limits);
    SignallingLimits signallingLimits() const;
    // The application's join: builds the session URL, then joinRoomPrivate().
    void joinRoom(std::string url, std::string roomId, std::string peerId);
    // Name kept from the interface: starts a connection for sessionUrl (GUI thread, or the client
    // thread for a join that waited for an exit to close its connection).
    void joinRoomPrivate();
    void exitRoom();
    // Any thread: posts the close of the connection once.
    void close();
    void closeRoom();
    // closeRoom() while the connection of that generation is still the last one started.
    void closeRoom(unsigned generation);
    unsigned joinGeneration() const { return generation; }
    bool isJoined() const;
    bool canProduce() const;
    json getCodecCapability();

    // ---- track operations (the application's thread) ----
    // Publishes a local track; the producer id, or empty when refused or failed.
    std::string sendTrack(webrtc::MediaStreamTrackInterface* track, json& appData,
                          std::vector<webrtc::RtpEncodingParameters>* encodings, json codecOptions,
                          json codec);
    bool switchTrack(std::string producerId, webrtc::MediaStreamTrackInterface* track);
    void closeTrack(std::string trackId, bool notifyServer);
    void pauseTrack(std::string trackId);
    void resumeTrack(std::string trackId);
    bool isTrackClosed(std::string trackId);
    int getTrackScore(std::string trackId);
    void setPlayPreferredLayers(int spatialLayer, int temporalLayer, std::string consumerId);
    json getMaxPreferredLayers(std::string trackId);
    void getKeyFrame(std::string consumerId);
    void setMaxBitrate(int maxBitrate);
    void sendMessage(json& data);
    // The "close" action (client thread): closes the protoo client that close() was called for.
    void closeCurrentClient();
    // The "redirect" action (client thread): starts the connection to the redirect's address,
    // unless the application left meanwhile.
    void continueRedirect();
    // Part of the "destory" action (client thread): closes every session's connection, so that
    // nothing waits for a reply that a stopped loop could never deliver.
    static void closeEveryConnection();
    // A channel that the "close" action closes instead of the session's own protoo client.
    ProtooChannel* protooClient() const { return m_protooClient; }
    void setProtooClient(ProtooChannel* channel) { m_protooClient = channel; }

    // The URL of a join: address, then the query with the ids percent-encoded.
    static std::string buildSessionUrl(const std::string& address, const std::string& roomId,
                                       const std::string& peerId);

    // The session's current protoo client, shared while it is used (any thread).
    std::shared_ptr<ProtooClient> currentClient() const;
    zorva::MivoClientListener* getListener() const { return listener; }
    // Runs fn with a copy of data on the media thread, unless the session is gone by then.
    void postThread(const json& data, std::function<void(const json&)> fn, bool sync);

    // The client thread's loop, wake-up handle, work queue and its lock (ClientThread's own).
    static uv_loop_t* m_pLoop;
    static uv_async_t*& m_pAsync;
    static std::list<UVAsyncMsg*>& m_asyncMsgList;
    static std::recursive_mutex& m_globalLock;

private:
    friend class SendTransportListener;
    friend class RecvTransportListener;

    // Join steps and connection handlers (client thread, the send transport on the media thread).
    void installClientCallbacks(ProtooClient* protoo);
    bool isCurrent(ProtooClient* protoo) const;
    void onClientConnect(int code);
    void onClientClose();
    void joinPrepare();
    void onJoinPrepareReply(ProtooMsg& reply);
    void redirect(const std::string& address);
    void initDevice();
    void onRouterRtpCapabilities(ProtooMsg& reply);
    void afterDeviceReady();
    void initSendTransport();
    void createJoinSendTransport(const json& data);
    void prepareSendTransport();
    void dropPreparedSendTransport();
    void createSendTransport(const json& data);
    // Name kept from the interface: the join's last step, the "join" request, not a new join.
    void joinRoom();
    // Reports the join's result once: a code of 10000 or above closes the connection first.
    void onRoomJoinedCallback(int code);
    // Ends the join with a failure that leaves nothing to wait for (no reply in time, too many
    // redirects): the connection is closed first, then the code is reported once.
    void failJoin(int code);
    static int failureCode(const ProtooMsg& reply);
    // Sends a request on the current client; the handler runs on the client thread while the
    // session lives, and an exception it raises is logged.
    void request(const std::string& method, const json& data,
                 std::function<void(ProtooMsg&)> onReply, std::function<void()> onTimedOut = nullptr);
    // The same for a step of the join: a reply it cannot use fails the join, and so does no
    // reply within the request's time limit (UV_ETIMEDOUT).
    void joinStepRequest(const std::string& method, const json& data,
                         std::function<void(ProtooMsg&)> onReply);
    // The start of a connection for sessionUrl: the application's join, or the second half of a
    // redirect. mayStartConnection runs under stateMutex.
    void startConnection(bool afterRedirect);
    bool mayStartConnection(bool afterRedirect, const JoinState::StateLock& held);
    void retireClient(std::shared_ptr<ProtooClient> old, bool waitForRelease);
    // Waits (at most as long as for a release) until the client thread has run every record
    // posted so far; returns at once when the client thread is not running.
    void waitForClientThread();
    void replaceSendTransport(std::shared_ptr<mediasoupclient::SendTransport> transport,
                              std::shared_ptr<SendTransportListener> transportListener);
    void dropUnusedListeners();

    // Server notifications (client thread) and consuming (media thread).
    void notificationHandle(ProtooMsg& msg);
    void consumerClosed(ProtooMsg* msg);
    void enableProduce(ProtooMsg* msg);
    void disableProduce(ProtooMsg* msg);
    void broadcastMsg(ProtooMsg* msg);
    // Whether the notification's "roomId" is empty or part of the session URL.
    bool isCurrentRoom(const json& data);
    // The producers a notification of that join generation announced; nothing for a later one.
    void newProducers(const json& data, unsigned announcedIn);
    void consumeProducer(const json& entry, json appData, const std::string& producerId,
                         unsigned announcedIn);
    std::shared_ptr<mediasoupclient::RecvTransport> createReceiveTransport(std::string routerId);
    // A blocking request on the current client (never on the client thread); throws when it
    // fails or cannot be answered.
    std::string requestSync(const std::string& method, const json& data);

    // ---- per-session state ----
    std::mutex lock;
    std::shared_ptr<ProtooClient> client;
    zorva::MivoClientListener* listener{nullptr};
    std::string peerId;
    std::string roomId;
    std::string sessionUrl;
    std::unique_ptr<mediasoupclient::Device> device;
    std::atomic<bool> onlyConsumer{true};
    std::atomic<int> maxBitrate{0};
    std::shared_ptr<mediasoupclient::SendTransport> sendTransport;
    std::shared_ptr<SendTransportListener> sendTransportListener;
    // The next send transport's certificate and peer connection, made on the media thread from
    // the start of a join while the connection is made and the server answers.
    std::shared_ptr<mediasoupclient::PreparedSendTransport> preparedSendTransport;
    // Whether the last join may publish (assumed before the first): a join prepares a send
    // transport from its start only then.
    std::atomic<bool> lastJoinMayProduce{true};
    std::map<std::string, std::shared_ptr<mediasoupclient::RecvTransport>> recvTransports;
    std::map<std::string, std::shared_ptr<RecvTransportListener>> recvTransportListeners;
    std::map<std::string, std::shared_ptr<mediasoupclient::Consumer>> consumers;
    std::map<std::string, std::shared_ptr<ConsumerListener>> consumerListeners;
    std::map<std::string, std::shared_ptr<mediasoupclient::Producer>> producers;
    std::map<std::string, std::shared_ptr<ProducerListener>> producerListeners;

    // Guards client, peerId, roomId and sessionUrl (read on every thread, replaced by joins and
    // redirects).
    mutable std::mutex stateMutex;
    // The join state; its transitions that take a StateLock run under stateMutex.
    JoinState state;
    // Guarded by stateMutex.
    SignallingLimits limits;
    // The join generation: one more for every connection a join starts (not for a redirect's).
    // Changed under both stateMutex and the session lock, so that either one keeps it still.
    std::atomic<unsigned> generation{0};
    // Redirects followed by the current join.
    std::atomic<int> redirectsFollowed{0};
    // Lets work posted to other threads find out whether the session still exists.
    std::shared_ptr<SessionGuard> guard;
    ProtooChannel* m_protooClient{nullptr};

    // ---- process-wide state (the media engine's is in zorva::MediaEngine) ----
    static std::string m_packageName;
    static std::string m_appId;
    static std::string m_appKey;
};
