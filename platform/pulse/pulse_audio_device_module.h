#pragma once

// The SDK's audio device module on Linux, over PulseAudio: lists the server's sinks (playout) and
// sources (recording) by the names the server reports (the names Qt's QAudioDeviceInfo gives, in
// Qt's order: the default device first); selects them by index at any time, moving a running
// stream to the newly selected device; and exchanges 10 ms blocks of 16-bit samples at 48 kHz with the registered audio
// transport on a capture thread and a playout thread of its own. Volume, mute and the built-in
// effects are not supported and say so (-1 or false). With no server reachable it still comes up,
// lists no devices and writes one error line.
//
// This module keeps the plain registration rule (the last registration wins while idle); wrap it in
// ChainingAudioDeviceModule for the SDK's rule (see createPlatformAudioDeviceModule).
//
// Thread affinity: every control call on any thread (the GUI thread and WebRTC's worker thread),
// serialised by one lock; the audio transport is called on the module's own two threads.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <api/scoped_refptr.h>
#include <modules/audio_device/include/audio_device.h>

#include "platform/pulse/pulse_device_list.h"

namespace zorva::pulse {

class PulseStreamThread;

class PulseAudioDeviceModule : public webrtc::AudioDeviceModule {
public:
    static constexpr int kSampleRate = 48000;

    static rtc::scoped_refptr<PulseAudioDeviceModule> Create();
    PulseAudioDeviceModule();

    int32_t ActiveAudioLayer(AudioLayer* audioLayer) const override;
    int32_t RegisterAudioCallback(webrtc::AudioTransport* audioCallback) override;

    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override;

    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetPlayoutDevice(WindowsDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t SetRecordingDevice(WindowsDeviceType device) override;

    int32_t PlayoutIsAvailable(bool* available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t RecordingIsAvailable(bool* available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;

    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override;

    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;

    int32_t SpeakerVolumeIsAvailable(bool* available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t* volume) const override;
    int32_t MaxSpeakerVolume(uint32_t* maxVolume) const override;
    int32_t MinSpeakerVolume(uint32_t* minVolume) const override;
    int32_t MicrophoneVolumeIsAvailable(bool* available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t* volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t* maxVolume) const override;
    int32_t MinMicrophoneVolume(uint32_t* minVolume) const override;
    int32_t SpeakerMuteIsAvailable(bool* available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t SpeakerMute(bool* enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool* available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t MicrophoneMute(bool* enabled) const override;

    int32_t StereoPlayoutIsAvailable(bool* available) const override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool* enabled) const override;
    int32_t StereoRecordingIsAvailable(bool* available) const override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool* enabled) const override;

    int32_t PlayoutDelay(uint16_t* delayMS) const override;

    bool BuiltInAECIsAvailable() const override;
    bool BuiltInAGCIsAvailable() const override;
    bool BuiltInNSIsAvailable() const override;
    int32_t EnableBuiltInAEC(bool enable) override;
    int32_t EnableBuiltInAGC(bool enable) override;
    int32_t EnableBuiltInNS(bool enable) override;

    // The name of the selected device (empty: the server's default, the first listed).
    std::string playoutDeviceName() const;
    std::string recordingDeviceName() const;

protected:
    ~PulseAudioDeviceModule() override;

private:
    enum class Side { Playout,
                      Recording };

    void refreshDevicesLocked(bool force);
    const std::vector<PulseDevice>& devicesLocked(Side side) const;
    int32_t deviceNameLocked(Side side, uint16_t index, char* name, char* guid);
    int32_t selectDeviceLocked(Side side, uint16_t index);
    int32_t moveStreamLocked(Side side);
    std::string chosenDeviceLocked(Side side) const;
    int32_t startStreamLocked(Side side);
    void onCaptured(int16_t* block, size_t frames, int latencyMs);
    void onPlayout(int16_t* block, size_t frames, int latencyMs);

    mutable std::mutex m_mutex;
    bool m_initialized{false};
    PulseDeviceList m_devices;
    std::chrono::steady_clock::time_point m_listedAt;
    bool m_unreachableLogged{false};
    std::string m_playoutDevice;
    std::string m_recordingDevice;
    bool m_speakerInitialized{false};
    bool m_microphoneInitialized{false};
    bool m_playoutInitialized{false};
    bool m_recordingInitialized{false};
    bool m_stereoPlayout{false};
    bool m_stereoRecording{false};
    std::unique_ptr<PulseStreamThread> m_playout;
    std::unique_ptr<PulseStreamThread> m_recording;
    // Read on the audio threads; changes only while both streams are stopped.
    std::atomic<webrtc::AudioTransport*> m_callback{nullptr};
    std::atomic<int> m_playoutChannels{2};
    std::atomic<int> m_recordingChannels{1};
    std::atomic<int> m_playoutDelayMs{0};
};

} // namespace zorva::pulse
