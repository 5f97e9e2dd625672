// ZORVAClient: the teardown of the local tracks and the background music, shared by exitRoom,
// the room's end and the destructor.

#include "zorva_client.h"

#include "audio/audio_input_mixer.h"
#include "audio/q_audio_file_mix_source.h"
#include "core/q_camera_track_source.h"
#include "core/q_desktop_track_source.h"
#include "mivo/mivo_client.h"

void ZORVAClient::closeLocalTrack(const QString& deviceType, bool notifyServer)
{
    ZORVAPeerTrack* handle = localTracks->value(deviceType, nullptr);
    if (!handle)
        return;
    // Stopped while its producer is still open, so its view leaves the source's sinks.
    handle->stop();
    if (deviceType == "camera" && cameraSource)
        cameraSource->stopCapture();
    else if (deviceType == "desktop" && desktopSource)
        desktopSource->stopCapture();
    else if (deviceType == "mic")
        if (AudioInputMixer* mixer = zorva::MivoClient::getAudioInpputMixer())
            mixer->setMicEnable(false);
    core->closeTrack(handle->getId().toUtf8().toStdString(), notifyServer);
    localTracks->remove(deviceType);
}

// The sources would go on capturing for producers that no longer exist, into previews that the
// released tracks cannot take back.
void ZORVAClient::releaseWithdrawnLocalMedia()
{
    for (const char* deviceType : {"mic", "camera", "desktop"}) {
        ZORVAPeerTrack* handle = localTracks->value(deviceType, nullptr);
        if (!handle || !handle->isClosed())
            continue;
        handle->detach();
        if (deviceType == QLatin1String("camera") && cameraSource)
            cameraSource->stopCapture();
        else if (deviceType == QLatin1String("desktop") && desktopSource)
            desktopSource->stopCapture();
        else if (deviceType == QLatin1String("mic"))
            if (AudioInputMixer* mixer = zorva::MivoClient::getAudioInpputMixer())
                mixer->setMicEnable(false);
    }
}

void ZORVAClient::closeLocalMedia()
{
    for (const char* deviceType : {"mic", "camera", "desktop"})
        closeLocalTrack(deviceType, false);
    removeBackgroundMusic();
}

void ZORVAClient::removeBackgroundMusic()
{
    if (!backgroundMusicSource)
        return;
    if (AudioInputMixer* mixer = zorva::MivoClient::getAudioInpputMixer())
        mixer->RemoveSource(backgroundMusicSource);
    delete backgroundMusicSource;
    backgroundMusicSource = nullptr;
}
