#define MSC_CLASS "mivo_client"

#include "mivo/mivo_client.h"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/mediasoupclient.hpp"
#include "mediasoupclient/Device.hpp"
#include "mivo/mivo_client_pri.h"

namespace zorva {

using Level = mediasoupclient::Logger::LogLevel;

bool MivoClient::debugLog = false;

MivoClient::MivoClient() : m_pri(new MivoClientPri()) {}

MivoClient::~MivoClient()
{
    delete m_pri;
}

void MivoClient::init(std::string packageName, std::string appId, std::string appKey)
{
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
    MivoClientPri::cleanup();
}

void MivoClient::logEnable(bool enable)
{
    debugLog = enable;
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

rtc::scoped_refptr<webrtc::AudioDeviceModule> MivoClient::createAudioDeviceModuleForPC()
{
    return MivoClientPri::createAudioDeviceModuleForPC();
}

AudioInputMixer* MivoClient::getAudioInpputMixer()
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

bool MivoClient::isJoined()
{
    return m_pri->isJoined();
}

bool MivoClient::canProduce()
{
    return m_pri->canProduce();
}

} // namespace zorva
