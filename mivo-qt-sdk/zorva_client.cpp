#define MSC_CLASS "zorva_client"

// ZORVAClient: construction and destruction, the process-wide operations, the room and the
// application messages. The local tracks' teardown is in zorva_client_local_tracks.cpp.

#include "zorva_client.h"

#include <QMetaType>

#include "core/q_camera_track_source.h"
#include "core/q_desktop_track_source.h"
#include "core/q_i420_buffer.h"
#include "internal/q_mivo_client_listener.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "string_util.h"

namespace {

// The process's audio device module. The peer-connection factory holds it alive from init on.
webrtc::AudioDeviceModule* m_adm = nullptr;

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

void registerMetaTypes()
{
    qRegisterMetaType<ZORVAPeerTrack*>();
    qRegisterMetaType<ZORVAPeerTrack*>("QMivoPeerTrack");
    qRegisterMetaType<QI420Buffer>("QI420Buffer");
}

} // namespace

void ZORVAClient::init(QString packageName, QString appId, QString appKey)
{
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = zorva::MivoClient::createAudioDeviceModuleForPC();
    m_adm = adm.get();
    zorva::MivoClient::createPeerConnectionFactory(adm);
    zorva::MivoClient::init(utf8(packageName), utf8(appId), utf8(appKey));
    registerMetaTypes();
}

void ZORVAClient::cleanup()
{
    zorva::MivoClient::cleanup();
    // The factory that held the module alive is gone.
    m_adm = nullptr;
}

void ZORVAClient::logEnable(bool enable)
{
    zorva::MivoClient::logEnable(enable);
}

webrtc::AudioDeviceModule* ZORVAClient::audioDeviceModule()
{
    return m_adm;
}

ZORVAClient::ZORVAClient()
    : core(new zorva::MivoClient()), localTracks(nullptr), listener(nullptr)
{
    listener = new QMivoClientListener(this, core);
    core->setListener(listener);
    localTracks = new QMap<QString, ZORVAPeerTrack*>();
    // Made before the application can connect, so it runs before the application's slots.
    connect(this, &ZORVAClient::onMediaDisable, this, &ZORVAClient::releaseWithdrawnLocalMedia,
            Qt::QueuedConnection);
}

ZORVAClient::~ZORVAClient()
{
    delete core;
    qDeleteAll(*localTracks);
    delete localTracks;
    delete listener;
    if (desktopSource) {
        desktopSource->stopCapture();
        delete desktopSource;
    }
    delete cameraSource;
    removeBackgroundMusic();
    // The recorder's thread ends in its stop, before it is deleted.
    endRecording(false);
}

void ZORVAClient::joinRoom(QString url, QString roomId, QString peerId)
{
    this->peerId = peerId;
    listener->roomJoining();
    core->joinRoom(utf8(url), utf8(roomId), utf8(peerId));
}

void ZORVAClient::exitRoom()
{
    if (core->canProduce())
        for (const char* deviceType : {"mic", "camera", "desktop"})
            closeLocalTrack(deviceType, false);
    removeBackgroundMusic();
    stopRecord();
    core->exitRoom();
}

bool ZORVAClient::isJoined()
{
    return core->isJoined();
}

bool ZORVAClient::mediaEnable()
{
    return core->canProduce();
}

QJsonArray ZORVAClient::getCodecCapability()
{
    QJsonArray codecs;
    nlohmann::json capability = core->getCodecCapability();
    if (!capability.is_array())
        return codecs;
    for (const nlohmann::json& codec : capability) {
        std::string text = codec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        codecs.append(mivo::StringUtil::stringToJsonObject(QString::fromStdString(text)));
    }
    return codecs;
}

void ZORVAClient::setMaxBitrate(int maxBitrate)
{
    core->setMaxBitrate(maxBitrate);
}

void ZORVAClient::sendMessage(const QJsonObject& message)
{
    nlohmann::json data = nlohmann::json::parse(utf8(mivo::StringUtil::jsonObjectToString(message)),
                                                nullptr, false);
    if (data.is_discarded()) {
        MSC_ERROR("message not sent: it is not JSON");
        return;
    }
    core->sendMessage(data);
}

ZORVAPeerTrack* ZORVAClient::getTrack(QString deviceType)
{
    return localTracks->value(deviceType, nullptr);
}
