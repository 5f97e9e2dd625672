#define MSC_CLASS "zorva_client"

// ZORVAClient: construction and destruction, the process-wide operations, the room and the
// application messages. The local tracks' teardown is in zorva_client_local_tracks.cpp.

#include "zorva_client.h"

#include <QMetaType>

#include <set>

#include "audio/audio_input_mixer.h"
#include "core/q_camera_track_source.h"
#include "core/q_desktop_track_source.h"
#include "core/q_i420_buffer.h"
#include "internal/issued_handles.h"
#include "internal/q_mivo_client_listener.h"
#include "internal/utf8_text.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "string_util.h"

namespace {

// The process's audio device module. The peer-connection factory holds it alive from init on.
webrtc::AudioDeviceModule* m_adm = nullptr;
bool m_initialised = false;
// The clients alive (application's thread), whose handles cleanup detaches.
std::set<ZORVAClient*> m_clients;

void registerMetaTypes()
{
    qRegisterMetaType<ZORVAPeerTrack*>();
    qRegisterMetaType<ZORVAPeerTrack*>("QMivoPeerTrack");
    qRegisterMetaType<QI420Buffer>("QI420Buffer");
}

} // namespace

void ZORVAClient::init(QString packageName, QString appId, QString appKey)
{
    rtc::scoped_refptr<webrtc::AudioDeviceModule> adm = zorva::MivoClient::createAudioDeviceModuleForPC(new AudioInputMixer());
    m_adm = adm.get();
    zorva::MivoClient::createPeerConnectionFactory(adm);
    zorva::MivoClient::init(zorva::toUtf8(packageName), zorva::toUtf8(appId), zorva::toUtf8(appKey));
    registerMetaTypes();
    m_initialised = true;
}

void ZORVAClient::cleanup()
{
    for (ZORVAClient* client : m_clients)
        client->detachIssuedHandles();
    zorva::MivoClient::cleanup();
    // The factory that held the module alive is gone.
    m_adm = nullptr;
}

bool ZORVAClient::initialised(const char* operation)
{
    if (m_initialised)
        return true;
    // Before init nothing has set up the logger: errors are let through to standard output.
    if (mediasoupclient::Logger::GetLogLevel() == mediasoupclient::Logger::LogLevel::LOG_NONE) {
        mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_ERROR);
        mediasoupclient::Logger::SetDefaultHandler();
    }
    MSC_ERROR("%s does nothing: ZORVAClient::init has not been called (call it once, before any client "
              "is used)",
              operation);
    return false;
}

const char* ZORVAClient::sdkThreadName()
{
    if (zorva::MivoClient::onClientThread())
        return "client";
    if (zorva::MivoClient::onMediaThread())
        return "media";
    return nullptr;
}

bool ZORVAClient::calledOnSdkThread(const char* operation)
{
    const char* sdkThread = sdkThreadName();
    if (!sdkThread)
        return false;
    MSC_ERROR("%s refused: called on the SDK's %s thread; call it on the thread the client lives in "
              "(the application's): connect to the client's signals with Qt::AutoConnection or "
              "Qt::QueuedConnection, not Qt::DirectConnection",
              operation, sdkThread);
    return true;
}

void ZORVAClient::detachIssuedHandles()
{
    issuedHandles->detachAll();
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
    : core(new zorva::MivoClient()), localTracks(nullptr), listener(nullptr),
      issuedHandles(new IssuedHandles())
{
    listener = new QMivoClientListener(this, core);
    core->setListener(listener);
    localTracks = new QMap<QString, LocalTrack>();
    m_clients.insert(this);
    // Made before the application can connect, so it runs before the application's slots.
    connect(this, &ZORVAClient::onMediaDisable, this, &ZORVAClient::releaseWithdrawnLocalMedia,
            Qt::QueuedConnection);
}

ZORVAClient::~ZORVAClient()
{
    // The session's end waits for the SDK's threads: it may hang there, and cannot be refused.
    if (const char* sdkThread = sdkThreadName())
        MSC_ERROR("ZORVAClient destroyed on the SDK's %s thread: destroy it on the thread it lives in "
                  "(the application's), for example with deleteLater",
                  sdkThread);
    m_clients.erase(this);
    // While the session still holds their tracks, so that their views leave them.
    detachIssuedHandles();
    delete core;
    // Those the session announced while it went.
    detachIssuedHandles();
    for (const LocalTrack& local : *localTracks)
        delete local.handle.data();
    delete localTracks;
    delete listener;
    delete issuedHandles;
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
    if (!initialised("joinRoom"))
        return;
    // A room that ended left nothing published: a new join starts without its local tracks.
    if (!core->isJoined())
        forgetLocalTracks();
    this->peerId = peerId;
    core->joinRoom(zorva::toUtf8(url), zorva::toUtf8(roomId), zorva::toUtf8(peerId));
}

void ZORVAClient::exitRoom()
{
    // Whatever the right to publish: tracks whose producers the server closed are forgotten too.
    closeLocalMedia();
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
    nlohmann::json data = nlohmann::json::parse(zorva::toUtf8(mivo::StringUtil::jsonObjectToString(message)),
                                                nullptr, false);
    if (data.is_discarded()) {
        MSC_ERROR("message not sent: it is not JSON");
        return;
    }
    core->sendMessage(data);
}

ZORVAPeerTrack* ZORVAClient::getTrack(QString deviceType)
{
    return localHandle(deviceType);
}

ZORVAPeerTrack* ZORVAClient::localHandle(const QString& deviceType) const
{
    return localTracks->value(deviceType).handle.data();
}

ZORVAPeerTrack* ZORVAClient::keepLocalTrack(const QString& deviceType, ZORVAPeerTrack* handle)
{
    if (!handle)
        return nullptr;
    localTracks->insert(deviceType, LocalTrack{handle, handle->getId()});
    issuedHandles->add(handle);
    return handle;
}
