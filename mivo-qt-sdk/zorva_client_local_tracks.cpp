// ZORVAClient: the teardown of the local tracks and the background music, shared by exitRoom,
// the room's end, a new join and the destructor.

#include "zorva_client.h"

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_file_mix_source.h"
#include "core/q_camera_track_source.h"
#include "core/q_desktop_track_source.h"
#include "mivo/mivo_client.h"

void ZORVAClient::closeLocalTrack(const QString& deviceType, bool notifyServer)
{
    if (!localTracks->contains(deviceType))
        return;
    const LocalTrack local = localTracks->take(deviceType);
    if (deviceType == "camera" && cameraSource)
        cameraSource->stopCapture();
    else if (deviceType == "desktop" && desktopSource)
        desktopSource->stopCapture();
    else if (deviceType == "mic")
        if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
            mixer->setMicEnable(false);
    // The producer goes first: the handle's stop then finds its track closed and asks the server
    // for nothing (a pause of a producer being closed would only fail).
    core->closeTrack(local.producerId.toUtf8().toStdString(), notifyServer);
    if (local.handle)
        local.handle->stop();
}

// The sources would go on capturing for producers that no longer exist, into previews that the
// released tracks cannot take back.
void ZORVAClient::releaseWithdrawnLocalMedia()
{
    for (const char* deviceType : {"mic", "camera", "desktop"}) {
        if (!localTracks->contains(deviceType))
            continue;
        const LocalTrack local = localTracks->value(deviceType);
        if (!core->isTrackClosed(local.producerId.toUtf8().toStdString()))
            continue;
        if (local.handle)
            local.handle->detach();
        if (deviceType == QLatin1String("camera") && cameraSource)
            cameraSource->stopCapture();
        else if (deviceType == QLatin1String("desktop") && desktopSource)
            desktopSource->stopCapture();
        else if (deviceType == QLatin1String("mic"))
            if (AudioInputMixer* mixer = AudioInputMixer::processMixer())
                mixer->setMicEnable(false);
    }
}

void ZORVAClient::forgetLocalTracks()
{
    for (const char* deviceType : {"mic", "camera", "desktop"})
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
