#pragma once

// An audio device module around any inner module that keeps the first audio callback registered on
// it for good: each later registration (the null one included) becomes the next transport of the
// first when the first is a ChainableAudioTransport, and has no effect otherwise. While the device
// plays or records, a registration answers -1 and changes nothing. Every other call goes to the inner
// module unchanged, except that StopPlayout tells the first transport, when it is chainable, that
// playout has stopped.
//
// Thread affinity: any thread; registrations are serialised by the module's own lock.

#include <mutex>

#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>

namespace zorva {

class ChainableAudioTransport;

class ChainingAudioDeviceModule : public webrtc::AudioDeviceModule {
public:
    static rtc::scoped_refptr<webrtc::AudioDeviceModule> Create(
        rtc::scoped_refptr<webrtc::AudioDeviceModule> inner);

    explicit ChainingAudioDeviceModule(rtc::scoped_refptr<webrtc::AudioDeviceModule> inner);

    int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;

    int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override { return m_inner->ActiveAudioLayer(audioLayer); }
    int32_t Init() override { return m_inner->Init(); }
    int32_t Terminate() override { return m_inner->Terminate(); }
    bool Initialized() const override { return m_inner->Initialized(); }
    int16_t PlayoutDevices() override { return m_inner->PlayoutDevices(); }
    int16_t RecordingDevices() override { return m_inner->RecordingDevices(); }
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) override { return m_inner->PlayoutDeviceName(index, name, guid); }
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize], char guid[webrtc::kAdmMaxGuidSize]) override { return m_inner->RecordingDeviceName(index, name, guid); }
    int32_t SetPlayoutDevice(uint16_t index) override { return m_inner->SetPlayoutDevice(index); }
    int32_t SetPlayoutDevice(WindowsDeviceType device) override { return m_inner->SetPlayoutDevice(device); }
    int32_t SetRecordingDevice(uint16_t index) override { return m_inner->SetRecordingDevice(index); }
    int32_t SetRecordingDevice(WindowsDeviceType device) override { return m_inner->SetRecordingDevice(device); }
    int32_t PlayoutIsAvailable(bool* available) override { return m_inner->PlayoutIsAvailable(available); }
    int32_t InitPlayout() override { return m_inner->InitPlayout(); }
    bool PlayoutIsInitialized() const override { return m_inner->PlayoutIsInitialized(); }
    int32_t RecordingIsAvailable(bool* available) override { return m_inner->RecordingIsAvailable(available); }
    int32_t InitRecording() override { return m_inner->InitRecording(); }
    bool RecordingIsInitialized() const override { return m_inner->RecordingIsInitialized(); }
    int32_t StartPlayout() override { return m_inner->StartPlayout(); }
    int32_t StopPlayout() override;
    bool Playing() const override { return m_inner->Playing(); }
    int32_t StartRecording() override { return m_inner->StartRecording(); }
    int32_t StopRecording() override { return m_inner->StopRecording(); }
    bool Recording() const override { return m_inner->Recording(); }
    int32_t InitSpeaker() override { return m_inner->InitSpeaker(); }
    bool SpeakerIsInitialized() const override { return m_inner->SpeakerIsInitialized(); }
    int32_t InitMicrophone() override { return m_inner->InitMicrophone(); }
    bool MicrophoneIsInitialized() const override { return m_inner->MicrophoneIsInitialized(); }
    int32_t SpeakerVolumeIsAvailable(bool* available) override { return m_inner->SpeakerVolumeIsAvailable(available); }
    int32_t SetSpeakerVolume(uint32_t volume) override { return m_inner->SetSpeakerVolume(volume); }
    int32_t SpeakerVolume(uint32_t* volume) const override { return m_inner->SpeakerVolume(volume); }
    int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override { return m_inner->MaxSpeakerVolume(maxVolume); }
    int32_t MinSpeakerVolume(uint32_t* minVolume) const override { return m_inner->MinSpeakerVolume(minVolume); }
    int32_t MicrophoneVolumeIsAvailable(bool* available) override { return m_inner->MicrophoneVolumeIsAvailable(available); }
    int32_t SetMicrophoneVolume(uint32_t volume) override { return m_inner->SetMicrophoneVolume(volume); }
    int32_t MicrophoneVolume(uint32_t* volume) const override { return m_inner->MicrophoneVolume(volume); }
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override { return m_inner->MaxMicrophoneVolume(maxVolume); }
    int32_t MinMicrophoneVolume(uint32_t* minVolume) const override { return m_inner->MinMicrophoneVolume(minVolume); }
    int32_t SpeakerMuteIsAvailable(bool* available) override { return m_inner->SpeakerMuteIsAvailable(available); }
    int32_t SetSpeakerMute(bool enable) override { return m_inner->SetSpeakerMute(enable); }
    int32_t SpeakerMute(bool* enabled) const override { return m_inner->SpeakerMute(enabled); }
    int32_t MicrophoneMuteIsAvailable(bool* available) override { return m_inner->MicrophoneMuteIsAvailable(available); }
    int32_t SetMicrophoneMute(bool enable) override { return m_inner->SetMicrophoneMute(enable); }
    int32_t MicrophoneMute(bool* enabled) const override { return m_inner->MicrophoneMute(enabled); }
    int32_t StereoPlayoutIsAvailable(bool* available) const override { return m_inner->StereoPlayoutIsAvailable(available); }
    int32_t SetStereoPlayout(bool enable) override { return m_inner->SetStereoPlayout(enable); }
    int32_t StereoPlayout(bool* enabled) const override { return m_inner->StereoPlayout(enabled); }
    int32_t StereoRecordingIsAvailable(bool* available) const override { return m_inner->StereoRecordingIsAvailable(available); }
    int32_t SetStereoRecording(bool enable) override { return m_inner->SetStereoRecording(enable); }
    int32_t StereoRecording(bool* enabled) const override { return m_inner->StereoRecording(enabled); }
    int32_t PlayoutDelay(uint16_t* delayMS) const override { return m_inner->PlayoutDelay(delayMS); }
    bool BuiltInAECIsAvailable() const override { return m_inner->BuiltInAECIsAvailable(); }
    bool BuiltInAGCIsAvailable() const override { return m_inner->BuiltInAGCIsAvailable(); }
    bool BuiltInNSIsAvailable() const override { return m_inner->BuiltInNSIsAvailable(); }
    int32_t EnableBuiltInAEC(bool enable) override { return m_inner->EnableBuiltInAEC(enable); }
    int32_t EnableBuiltInAGC(bool enable) override { return m_inner->EnableBuiltInAGC(enable); }
    int32_t EnableBuiltInNS(bool enable) override { return m_inner->EnableBuiltInNS(enable); }
    int32_t GetPlayoutUnderrunCount() const override { return m_inner->GetPlayoutUnderrunCount(); }

    webrtc::AudioDeviceModule* inner() const { return m_inner.get(); }

protected:
    ~ChainingAudioDeviceModule() override;

private:
    const rtc::scoped_refptr<webrtc::AudioDeviceModule> m_inner;
    std::mutex m_registrationMutex;
    webrtc::AudioTransport* m_first{nullptr};
    ChainableAudioTransport* m_firstChainable{nullptr};
};

} // namespace zorva
