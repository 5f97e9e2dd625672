// ZORVAClient: publishing the camera, the microphone and one screen or window, switching their
// devices while they are published, closing them, the loudspeaker, the background music and the
// listing of what can be shared.

#define MSC_CLASS "zorva_client"

#include "zorva_client.h"

#include <QAudioDeviceInfo>
#include <QFileInfo>

#include <optional>

#include <api/peer_connection_interface.h>

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_file_mix_source.h"
#include "core/q_camera_track_source.h"
#include "core/q_desktop_source_listing.h"
#include "core/q_desktop_track_source.h"
#include "internal/audio_device_lookup.h"
#include "internal/audio_util.h"
#include "internal/camera_track_source_maker.h"
#include "internal/local_device_types.h"
#include "internal/local_track_publisher.h"
#include "internal/utf8_text.h"
#include "internal/video_util.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "string_util.h"

namespace {

using zorva::kCameraDevice;
using zorva::kDesktopDevice;
using zorva::kMicDevice;
using zorva::toUtf8;

webrtc::PeerConnectionFactoryInterface* factory()
{
    return zorva::MivoClient::getPeerConnectionFactory();
}

std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>> encodingsOf(QList<QRtpEncodingParameters>* encodings)
{
    return std::unique_ptr<std::vector<webrtc::RtpEncodingParameters>>(mivo::VideoUtil::buildEncodingsParam(encodings));
}

// A camera source that runs, or null (with its line) when the camera did not start.
QCameraTrackSource* startedCameraSource(const QCameraSource& source)
{
    QCameraTrackSource* camera = zorva::makeCameraTrackSource(source);
    camera->startCapture();
    if (camera->isCapturing())
        return camera;
    MSC_ERROR("The camera %s could not be started", toUtf8(source.getCameraInfo().deviceName()).c_str());
    delete camera;
    return nullptr;
}

// A desktop source that captures, or null when its screen or window could not be captured (the
// source has written why).
QDesktopTrackSource* startedDesktopSource(const QDesktopShareOptions& options)
{
    auto* desktop = new QDesktopTrackSource(options);
    desktop->startCapture();
    if (desktop->isCapturing())
        return desktop;
    delete desktop;
    return nullptr;
}

rtc::scoped_refptr<webrtc::AudioTrackInterface> microphoneTrack(QAudioOptions& options, const QString& deviceId)
{
    rtc::scoped_refptr<webrtc::AudioSourceInterface> source =
        factory()->CreateAudioSource(mivo::AudioUtil::fromQAudioOptions(options));
    return factory()->CreateAudioTrack(toUtf8(deviceId), source.get());
}

// The codec and codec options of a publish, as the session takes them.
struct PublishCodecs {
    nlohmann::json codec;
    nlohmann::json options;
};

// A codec or codec options given as no valid JSON text (a lone surrogate in a string): refused,
// as the message of sendMessage is.
bool invalidJson(const nlohmann::json& value, const char* what)
{
    if (!value.is_discarded())
        return false;
    MSC_ERROR("The %s is not valid JSON: nothing is published", what);
    return true;
}

std::optional<PublishCodecs> validCodecs(PublishCodecs codecs)
{
    if (invalidJson(codecs.codec, "codec") || invalidJson(codecs.options, "codec options"))
        return std::nullopt;
    return codecs;
}

// A video's codec is the one given, else the room's first VP8; the microphone's is the one given.
std::optional<PublishCodecs> videoCodecs(QJsonObject* codec, QJsonObject* codecOptions, const QJsonArray& capability)
{
    return validCodecs({mivo::VideoUtil::buildCodec(codec, capability),
                        zorva::LocalTrackPublisher::optionalObject(codecOptions)});
}

std::optional<PublishCodecs> audioCodecs(QJsonObject* codec, QJsonObject* codecOptions)
{
    return validCodecs(
        {zorva::LocalTrackPublisher::optionalObject(codec), zorva::LocalTrackPublisher::optionalObject(codecOptions)});
}

// A switched device's new source takes the old one's place; the old one goes from the event loop.
template <typename Source>
void replaceSource(Source*& current, Source* next)
{
    current->deleteLater();
    current = next;
}

// A published device whose producer the session has closed (the server withdrew publishing, the
// room ended): there is nothing to switch, and its source and handle are left as they are.
bool producerGone(const ZORVAPeerTrack& handle, const QString& deviceType)
{
    if (!handle.isClosed())
        return false;
    MSC_ERROR("The %s track could not be switched: its producer is gone", toUtf8(deviceType).c_str());
    return true;
}

} // namespace

bool ZORVAClient::produceCheck()
{
    if (!core->isJoined()) {
        MSC_DEBUG("Not join room");
        return false;
    }
    if (!core->canProduce()) {
        MSC_DEBUG("Can not produce media track");
        return false;
    }
    return true;
}

bool ZORVAClient::mayPublish(const QString& deviceType, const char* publishedLine)
{
    if (!produceCheck())
        return false;
    if (localTracks->contains(deviceType)) {
        MSC_ERROR("%s", publishedLine);
        return false;
    }
    return true;
}

// ---- camera ---------------------------------------------------------------------------------

ZORVAPeerTrack* ZORVAClient::openCamera(const QCameraSource& source, QJsonObject* codec, QJsonObject* codecOptions,
                                        QList<QRtpEncodingParameters>* encodings)
{
    if (calledOnSdkThread("openCamera") || !mayPublish(kCameraDevice, "The camera has opened!"))
        return nullptr;
    if (source.getCapturerSettings().isNull()) {
        MSC_ERROR("The camera capturer setting is not assigned");
        return nullptr;
    }
    std::optional<PublishCodecs> codecs = videoCodecs(codec, codecOptions, getCodecCapability());
    if (!codecs)
        return nullptr;
    delete cameraSource;
    cameraSource = startedCameraSource(source);
    if (!cameraSource)
        return nullptr;
    const QCameraInfo camera = source.getCameraInfo();
    const zorva::LocalDevice device{kCameraDevice, camera.description(), mivo::StringUtil::md5sum(camera.deviceName()),
                                    source.getCapturerSettings().resolution()};
    return keepLocalTrack(kCameraDevice, zorva::LocalTrackPublisher(core).publishVideo(
                                             zorva::LocalVideoSource::of(cameraSource), device, peerId,
                                             encodingsOf(encodings), std::move(codecs->options), std::move(codecs->codec)));
}

ZORVAPeerTrack* ZORVAClient::switchCamera(const QCameraSource& source)
{
    ZORVAPeerTrack* old = localHandle(kCameraDevice);
    if (!cameraSource || !old) {
        MSC_ERROR("can not find the switched camera");
        return nullptr;
    }
    if (source.getCapturerSettings().isNull()) {
        MSC_ERROR("The camera capturer setting is not assigned");
        return nullptr;
    }
    if (producerGone(*old, kCameraDevice))
        return nullptr;
    // The old camera stops first: the new one may be the same device with other settings.
    cameraSource->stopCapture();
    QCameraTrackSource* next = startedCameraSource(source);
    if (!next) {
        cameraSource->startCapture(); // the share goes on as it was
        return nullptr;
    }
    ZORVAPeerTrack* handle = switchVideoTrack(kCameraDevice, zorva::LocalVideoSource::of(next),
                                              source.getCameraInfo().deviceName(),
                                              source.getCapturerSettings().resolution());
    if (handle)
        replaceSource(cameraSource, next);
    return handle;
}

void ZORVAClient::closeCamera()
{
    closeDevice("closeCamera", kCameraDevice);
}

// ---- microphone -----------------------------------------------------------------------------

QString ZORVAClient::selectMicrophone(const QString& deviceName)
{
    const int index = deviceName.isEmpty()
                          ? -1
                          : zorva::findAudioDevice(audioDeviceModule(), zorva::AudioDeviceSide::Recording, deviceName);
    if (index < 0)
        return QAudioDeviceInfo::defaultInputDevice().deviceName();
    audioDeviceModule()->SetRecordingDevice(static_cast<uint16_t>(index));
    return deviceName;
}

ZORVAPeerTrack* ZORVAClient::openMic(QString deviceName, const QAudioOptions& options, QJsonObject* codec,
                                     QJsonObject* codecOptions)
{
    audioOptions = options;
    if (calledOnSdkThread("openMic") || !mayPublish(kMicDevice, "The mic has opened!"))
        return nullptr;
    std::optional<PublishCodecs> codecs = audioCodecs(codec, codecOptions);
    if (!codecs)
        return nullptr;
    const QString usedName = selectMicrophone(deviceName);
    const zorva::LocalDevice device{kMicDevice, usedName, mivo::StringUtil::md5sum(usedName)};
    rtc::scoped_refptr<webrtc::AudioTrackInterface> track = microphoneTrack(audioOptions, device.id);
    ZORVAPeerTrack* handle = zorva::LocalTrackPublisher(core).publish(
        *track, device, peerId, nullptr, std::move(codecs->options), std::move(codecs->codec));
    if (!handle) {
        MSC_ERROR("send mic track fail");
        return nullptr;
    }
    keepLocalTrack(kMicDevice, handle);
    if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
        mixer->setMicEnable(true);
    return handle;
}

ZORVAPeerTrack* ZORVAClient::switchMic(QString deviceName)
{
    ZORVAPeerTrack* old = localHandle(kMicDevice);
    if (!old) {
        MSC_ERROR("The switched mic cannot be found.");
        return nullptr;
    }
    webrtc::AudioDeviceModule* adm = audioDeviceModule();
    const int index = zorva::findAudioDevice(adm, zorva::AudioDeviceSide::Recording, deviceName);
    if (index < 0) {
        MSC_ERROR("Cannot find the mic %s to switch.", toUtf8(deviceName).c_str());
        return nullptr;
    }
    if (producerGone(*old, kMicDevice))
        return nullptr;
    adm->StopRecording();
    const int32_t result = adm->SetRecordingDevice(static_cast<uint16_t>(index));
    MSC_DEBUG("SetRecordingDevice %s %d", toUtf8(deviceName).c_str(), result);
    adm->InitRecording();
    adm->StartRecording();
    const QString deviceId = mivo::StringUtil::md5sum(deviceName);
    rtc::scoped_refptr<webrtc::AudioTrackInterface> track = microphoneTrack(audioOptions, deviceId);
    ZORVAPeerTrack* handle = switchLocalTrack(kMicDevice, track.get(), deviceId, QSize());
    // The old handle's pause took the microphone out of the mix; the new handle plays.
    if (handle)
        if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
            mixer->setMicEnable(true);
    return handle;
}

void ZORVAClient::closeMic()
{
    closeDevice("closeMic", kMicDevice);
}

QStringList ZORVAClient::audioDeviceNames(QAudio::Mode mode)
{
    return zorva::audioDeviceNames(audioDeviceModule(), mode == QAudio::AudioInput ? zorva::AudioDeviceSide::Recording
                                                                                   : zorva::AudioDeviceSide::Playout);
}

void ZORVAClient::switchLoudspeaker(QString deviceName)
{
    if (!initialised("switchLoudspeaker"))
        return;
    webrtc::AudioDeviceModule* adm = audioDeviceModule();
    const int index = zorva::findAudioDevice(adm, zorva::AudioDeviceSide::Playout, deviceName);
    if (index < 0) {
        MSC_ERROR("The switched playout device %s not found", toUtf8(deviceName).c_str());
        return;
    }
    const bool joined = core->isJoined();
    if (joined)
        adm->StopPlayout();
    const int32_t result = adm->SetPlayoutDevice(static_cast<uint16_t>(index));
    MSC_DEBUG("switchPlayout %s %d", toUtf8(deviceName).c_str(), result);
    if (joined) {
        adm->InitPlayout();
        adm->StartPlayout();
    }
}

// ---- desktop --------------------------------------------------------------------------------

ZORVAPeerTrack* ZORVAClient::shareDesktop(const QDesktopShareOptions& options,
                                          QList<QRtpEncodingParameters>* encodings, QJsonObject* codecOptions,
                                          QJsonObject* codec)
{
    if (calledOnSdkThread("shareDesktop") || !mayPublish(kDesktopDevice, "The desktop is sharing"))
        return nullptr;
    std::optional<PublishCodecs> codecs = videoCodecs(codec, codecOptions, getCodecCapability());
    if (!codecs)
        return nullptr;
    if (desktopSource) {
        desktopSource->stopCapture();
        delete desktopSource;
    }
    desktopSource = startedDesktopSource(options);
    if (!desktopSource)
        return nullptr;
    const zorva::LocalDevice device{kDesktopDevice, options.getLabel(),
                                    mivo::StringUtil::md5sum(QString::number(options.getId())),
                                    desktopSource->getCaptureActualSize()};
    return keepLocalTrack(kDesktopDevice, zorva::LocalTrackPublisher(core).publishVideo(
                                              zorva::LocalVideoSource::of(desktopSource), device, peerId,
                                              encodingsOf(encodings), std::move(codecs->options), std::move(codecs->codec)));
}

ZORVAPeerTrack* ZORVAClient::switchDesktop(const QDesktopShareOptions& options)
{
    ZORVAPeerTrack* old = localHandle(kDesktopDevice);
    if (!desktopSource || !old || options.getId() == desktopSource->getDesktopShareOptions().getId()) {
        MSC_ERROR("Can not switch the same desktop.");
        return nullptr;
    }
    if (producerGone(*old, kDesktopDevice))
        return nullptr;
    // The new source starts before the old one stops, so a screen or window that cannot be
    // captured leaves the share as it was.
    QDesktopTrackSource* next = startedDesktopSource(options);
    if (!next)
        return nullptr;
    desktopSource->stopCapture();
    ZORVAPeerTrack* handle = switchVideoTrack(kDesktopDevice, zorva::LocalVideoSource::of(next),
                                              QString::number(options.getId()), next->getCaptureActualSize());
    if (handle)
        replaceSource(desktopSource, next);
    return handle;
}

void ZORVAClient::stopShareDesktop()
{
    closeDevice("stopShareDesktop", kDesktopDevice);
}

QList<QDesktopCapturerSource> ZORVAClient::getDesktopSources(int type)
{
    return QDesktopSourceListing::list(type);
}

// ---- every device ---------------------------------------------------------------------------

// The video part of a switch: the producer sends a track made on the started source, and the new
// handle keeps the source; when the producer is gone the source stops and goes again.
ZORVAPeerTrack* ZORVAClient::switchVideoTrack(const QString& deviceType, const zorva::LocalVideoSource& next,
                                              const QString& deviceId, QSize size)
{
    rtc::scoped_refptr<webrtc::VideoTrackInterface> track = factory()->CreateVideoTrack(toUtf8(deviceId), next.track);
    ZORVAPeerTrack* handle = switchLocalTrack(deviceType, track.get(), deviceId, size);
    if (!handle) {
        track = nullptr; // the track goes before its source
        next.capture->stopCapture();
        delete next.owner;
        return nullptr;
    }
    handle->keepSource(next.owner, next.sinks);
    return handle;
}

// The old handle gives its track up first (it answers closed from then on and is the
// application's), then the producer sends the new track. When the session no longer holds the
// producer the device is left unpublished: the old handle stays in the map, closed, until the
// device is closed.
ZORVAPeerTrack* ZORVAClient::switchLocalTrack(const QString& deviceType, webrtc::MediaStreamTrackInterface* track,
                                              const QString& deviceId, QSize size)
{
    ZORVAPeerTrack* old = localHandle(deviceType);
    const bool pausedInSession = old->detach();
    ZORVAPeerTrack* handle = zorva::LocalTrackPublisher(core).switchTo(*old, *track, deviceId, size, pausedInSession);
    if (!handle) {
        MSC_ERROR("The %s track could not be switched: its producer is gone", toUtf8(deviceType).c_str());
        return nullptr;
    }
    keepLocalTrack(deviceType, handle);
    return handle;
}

void ZORVAClient::closeDevice(const char* operation, const QString& deviceType)
{
    // The server is told, which waits for its answer on the client thread.
    if (calledOnSdkThread(operation))
        return;
    closeTrack(deviceType, true);
}

void ZORVAClient::closeTrack(QString deviceType, bool notifyServer)
{
    // Telling the server waits for its answer on the client thread.
    if (notifyServer && calledOnSdkThread("closeTrack"))
        return;
    closeLocalTrack(deviceType, notifyServer);
}

// ---- background music -----------------------------------------------------------------------

void ZORVAClient::playBackgroundMusic(QString file)
{
    if (!initialised("playBackgroundMusic"))
        return;
    AudioInputMixer* mixer = AudioInputMixer::processMixer();
    if (backgroundMusicSource || !mixer)
        return;
    const QFileInfo musicFile(file);
    if (!musicFile.isFile() || !musicFile.isReadable()) {
        MSC_ERROR("The background music file %s cannot be read: nothing is played", toUtf8(file).c_str());
        return;
    }
    auto* music = new QAudioFileMixSource(file);
    if (!mixer->AddSource(music)) {
        MSC_ERROR("The background music could not be mixed in");
        delete music;
        return;
    }
    backgroundMusicSource = music;
}

void ZORVAClient::stopBackgroundMusic()
{
    removeBackgroundMusic();
}
