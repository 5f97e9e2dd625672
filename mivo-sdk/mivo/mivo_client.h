#pragma once

// The door into the room session for the rest of the SDK: it hides MivoClientPri behind a
// pointer and forwards every operation to it.
//
// Thread affinity: the class-wide operations run on the application's thread during start-up
// and at process end; the per-session ones on the application's thread, under the rules of the
// session they forward to. The facade adds no lock and no thread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>

#include "mivo/mivo_client_listener.h"
#include "network/signalling_limits.h"

class MivoClientPri;
class ProtooClient;
class AudioTransportInterceptor;

namespace zorva {

class AudioInputMixerInterface;

class MivoClient {
public:
    using json = nlohmann::json;

    MivoClient();
    virtual ~MivoClient();
    MivoClient(const MivoClient&) = delete;
    MivoClient& operator=(const MivoClient&) = delete;

    // ---- process-wide ----
    static void init(std::string packageName, std::string appId, std::string appKey);
    static void cleanup();
    // May be called before init; init honours it.
    static void logEnable(bool enable);
    static webrtc::PeerConnectionFactoryInterface* getPeerConnectionFactory();
    static void createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm);
    // No caller; kept for the interface.
    static void setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory);
    // Takes ownership of mixer (the Qt layer's AudioInputMixer; null: captured audio passes
    // unmixed).
    static rtc::scoped_refptr<webrtc::AudioDeviceModule> createAudioDeviceModuleForPC(
        AudioInputMixerInterface* mixer);
    // The mixer given to createAudioDeviceModuleForPC, until cleanup. Name kept from the
    // interface, misspelt on purpose.
    static AudioInputMixerInterface* getAudioInpputMixer();
    // No caller; kept for the interface (always null).
    static void* getAudioOutputMixer();
    static AudioTransportInterceptor* getAudioTransportInterceptor();
    // No caller; kept for the interface.
    static ProtooClient* createProtooClient(const std::string& url);

    // ---- this session ----
    void setListener(MivoClientListener* listener);
    json getCodecCapability();
    // The time limits and bounds of the signalling connection, for the joins that follow.
    void setSignallingLimits(const SignallingLimits& limits);
    void joinRoom(std::string url, std::string roomId, std::string peerId);
    std::string sendTrack(webrtc::MediaStreamTrackInterface* track, json& appData,
                          std::vector<webrtc::RtpEncodingParameters>* encodings, json codecOptions,
                          json codec);
    bool switchTrack(std::string producerId, webrtc::MediaStreamTrackInterface* track);
    void closeTrack(std::string trackId, bool notifyServer);
    void pauseTrack(std::string trackId);
    void resumeTrack(std::string trackId);
    bool isTrackClosed(std::string trackId);
    void getKeyFrame(std::string consumerId);
    int getTrackScore(std::string trackId);
    void setPlayPreferredLayers(int spatialLayer, int temporalLayer, std::string consumerId);
    json getMaxPreferredLayers(std::string trackId);
    void setMaxBitrate(int maxBitrate);
    void sendMessage(json& data);
    void exitRoom();
    void closeRoom();
    // Closes the transports of the connection of that join generation; nothing once a later
    // connection has started (it closed them itself when it started).
    void closeRoom(unsigned generation);
    // The generation of the current connection: every join's connection gets the next one (a
    // redirect stays in its join's). Reports of an earlier connection never act on a later one.
    unsigned joinGeneration();
    bool isJoined();
    bool canProduce();
    // Whether the caller runs on the SDK's client thread (where a blocking request would wait for
    // itself) or its media thread.
    static bool onClientThread();
    static bool onMediaThread();

private:
    static bool debugLog;
    MivoClientPri* m_pri;
};

} // namespace zorva
