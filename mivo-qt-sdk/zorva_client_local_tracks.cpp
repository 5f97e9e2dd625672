// ZORVAClient: the teardown of the local tracks and the background music, shared by exitRoom,
// the room's end, a new join and the destructor.

#include "zorva_client.h"

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_file_mix_source.h"
#include "core/q_camera_track_source.h"
#include "core/q_desktop_track_source.h"
#include "internal/local_device_types.h"
#include "internal/utf8_text.h"
#include "mivo/mivo_client.h"

void ZORVAClient::stopLocalSource(const QString& deviceType)
{
    if (deviceType == zorva::kCameraDevice && cameraSource)
        cameraSource->stopCapture();
    else if (deviceType == zorva::kDesktopDevice && desktopSource)
        desktopSource->stopCapture();
    else if (deviceType == zorva::kMicDevice)
        if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
            mixer->setMicEnable(false);
}

void ZORVAClient::closeLocalTrack(const QString& deviceType, bool notifyServer)
{
    if (!localTracks->contains(deviceType))
        return;
    const LocalTrack local = localTracks->take(deviceType);
    stopLocalSource(deviceType);
    // The producer goes first: the handle's stop then finds its track closed and asks the server
    // for nothing (a pause of a producer being closed would only fail).
    core->closeTrack(zorva::toUtf8(local.producerId), notifyServer);
    if (local.handle)
        local.handle->stop();
}

// The sources would go on capturing for producers that no longer exist, into previews that the
// released tracks cannot take back.
void ZORVAClient::releaseWithdrawnLocalMedia()
{
    for (const QString& deviceType : zorva::kLocalDeviceTypes) {
        if (!localTracks->contains(deviceType))
            continue;
        const LocalTrack local = localTracks->value(deviceType);
        if (!core->isTrackClosed(zorva::toUtf8(local.producerId)))
            continue;
        if (local.handle)
            local.handle->detach();
        stopLocalSource(deviceType);
    }
}

void ZORVAClient::forgetLocalTracks()
{
    for (const QString& deviceType : zorva::kLocalDeviceTypes)
        closeLocalTrack(deviceType, false);
}

void ZORVAClient::closeLocalMedia()
{
    forgetLocalTracks();
    removeBackgroundMusic();
}

void ZORVAClient::removeBackgroundMusic()
{
    if (!backgroundMusicSource)
        return;
    if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
        mixer->RemoveSource(backgroundMusicSource);
    delete backgroundMusicSource;
    backgroundMusicSource = nullptr;
}
