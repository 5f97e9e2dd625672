#pragma once

// An audio transport that can forward what it handles to a transport chained behind it.
//
// An audio device module of this SDK keeps the first transport registered on it for good; when that
// transport is a ChainableAudioTransport, every later registration (a null one included) becomes its
// next transport instead of replacing it (see ChainingAudioDeviceModule).
//
// Thread affinity: setNextTransport runs on the thread that registers a callback on the audio device,
// never while the device plays or records; onPlayoutStopped on the thread that stops playout, after
// the last playout request has returned.

#include <modules/audio_device/include/audio_device_defines.h>

namespace zorva {

class ChainableAudioTransport : public webrtc::AudioTransport {
public:
    // Stores next (null allowed), replacing any earlier one.
    virtual void setNextTransport(webrtc::AudioTransport* next) = 0;
    // The device stopped playing: no playout request comes until it starts again.
    virtual void onPlayoutStopped() {}

protected:
    ~ChainableAudioTransport() override = default;
};

} // namespace zorva
