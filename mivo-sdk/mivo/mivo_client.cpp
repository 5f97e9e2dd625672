// Forwards the facade's calls to MivoClientPri, the static ones to its class-wide operations and
// the others to the instance the constructor makes. Beyond forwarding there are the debug flag and
// the order of steps in init and cleanup. init has to run before a join, because it starts the
// client thread, and the records a join posts are dropped while that thread does not run.
#define MSC_CLASS "mivo_client"

#include "mivo/mivo_client.h"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/mediasoupclient.hpp"
#include "mediasoupclient/Device.hpp"
#include "mivo/mivo_client_pri.h"

namespace zorva {

using Level = mediasoupclient::Logger::LogLevel;

// Holds the last logEnable value so that init can apply it after its own reset to errors. Read and
// written without a lock, so both calls belong on the same thread.
bool MivoClient::debugLog = false;

MivoClient::MivoClient() : m_pri(new MivoClientPri()) {}

MivoClient::~MivoClient()
{
    // Can block: the session's destructor waits for the client thread to release its connection,
    // up to ten seconds for each of its two timed waits. On the client thread itself those waits
    // could only time out.
    delete m_pri;
}

void MivoClient::init(std::string packageName, std::string appId, std::string appKey)
{
    // Errors only while the library initialises, even when debug output was asked for; the debug
    // level is set again below, before the client thread starts and writes its first lines.
    mediasoupclient::Logger::SetLogLevel(Level::LOG_ERROR);
    mediasoupclient::Logger::SetDefaultHandler();
    mediasoupclient::Initialize();
    if (debugLog)
        mediasoupclient::Logger::SetLogLevel(Level::LOG_DEBUG);
    MivoClientPri::init(packageName, appId, appKey);
}

void MivoClient::cleanup()
{
    mediasoupclient::Cleanup();
    // Posts the stop of the client thread and returns without joining it, so records queued before
    // the stop may still run after this call.
    MivoClientPri::cleanup();
}

void MivoClient::logEnable(bool enable)
{
    debugLog = enable;
    // Takes effect at once as well; the stored flag serves an init that follows.
    MivoClientPri::logEnable(enable);
}

webrtc::PeerConnectionFactoryInterface* MivoClient::getPeerConnectionFactory()
{
    return MivoClientPri::getPeerConnectionFactory();
}

void MivoClient::createPeerConnectionFactory(rtc::scoped_refptr<webrtc::AudioDeviceModule> adm)
{
    MivoClientPri::createPeerConnectionFactory(adm);
}

void MivoClient::setPeerConnectionFactory(webrtc::PeerConnectionFactoryInterface* factory)
{
    MivoClientPri::setPeerConnectionFactory(factory);
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> MivoClient::createAudioDeviceModuleForPC(
    AudioInputMixerInterface* mixer)
{
    return MivoClientPri::createAudioDeviceModuleForPC(mixer);
}

AudioInputMixerInterface* MivoClient::getAudioInpputMixer()
{
    return MivoClientPri::getAudioInpputMixer();
}

void* MivoClient::getAudioOutputMixer()
{
    return MivoClientPri::getAudioOutputMixer();
}

AudioTransportInterceptor* MivoClient::getAudioTransportInterceptor()
{
    return MivoClientPri::getAudioTransportInterceptor();
}

ProtooClient* MivoClient::createProtooClient(const std::string& url)
{
    return MivoClientPri::createProtooClient(url);
}

void MivoClient::setListener(MivoClientListener* listener)
{
    m_pri->setListener(listener);
}

MivoClient::json MivoClient::getCodecCapability()
{
    return m_pri->getCodecCapability();
}

void MivoClient::joinRoom(std::string url, std::string roomId, std::string peerId)
{
    m_pri->joinRoom(url, roomId, peerId);
}

std::string MivoClient::sendTrack(webrtc::MediaStreamTrackInterface* track, json& appData,
                                  std::vector<webrtc::RtpEncodingParameters>* encodings,
                                  json codecOptions, json codec)
{
    return m_pri->sendTrack(track, appData, encodings, codecOptions, codec);
}

bool MivoClient::switchTrack(std::string producerId, webrtc::MediaStreamTrackInterface* track)
{
    return m_pri->switchTrack(producerId, track);
}

void MivoClient::closeTrack(std::string trackId, bool notifyServer)
{
    // With notifyServer set, closing a producer waits for the server's reply, so that case does
    // not belong on the client thread.
    m_pri->closeTrack(trackId, notifyServer);
}

void MivoClient::pauseTrack(std::string trackId)
{
    m_pri->pauseTrack(trackId);
}

void MivoClient::resumeTrack(std::string trackId)
{
    m_pri->resumeTrack(trackId);
}

bool MivoClient::isTrackClosed(std::string trackId)
{
    return m_pri->isTrackClosed(trackId);
}

void MivoClient::getKeyFrame(std::string consumerId)
{
    m_pri->getKeyFrame(consumerId);
}

int MivoClient::getTrackScore(std::string trackId)
{
    return m_pri->getTrackScore(trackId);
}

void MivoClient::setPlayPreferredLayers(int spatialLayer, int temporalLayer, std::string consumerId)
{
    m_pri->setPlayPreferredLayers(spatialLayer, temporalLayer, consumerId);
}

MivoClient::json MivoClient::getMaxPreferredLayers(std::string trackId)
{
    return m_pri->getMaxPreferredLayers(trackId);
}

void MivoClient::sendMessage(json& data)
{
    m_pri->sendMessage(data);
}

void MivoClient::setSignallingLimits(const SignallingLimits& limits)
{
    m_pri->setSignallingLimits(limits);
}

void MivoClient::setMaxBitrate(int maxBitrate)
{
    m_pri->setMaxBitrate(maxBitrate);
}

void MivoClient::exitRoom()
{
    m_pri->exitRoom();
}

void MivoClient::closeRoom()
{
    m_pri->closeRoom();
}

void MivoClient::closeRoom(unsigned generation)
{
    m_pri->closeRoom(generation);
}

unsigned MivoClient::joinGeneration()
{
    return m_pri->joinGeneration();
}

bool MivoClient::onClientThread()
{
    return MivoClientPri::onClientThread();
}

bool MivoClient::onMediaThread()
{
    return MivoClientPri::onMediaThread();
}

bool MivoClient::isJoined()
{
    return m_pri->isJoined();
}

bool MivoClient::canProduce()
{
    return m_pri->canProduce();
}

} // namespace zorva
