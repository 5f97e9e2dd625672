// Implements WebRTC's audio device interface on top of PulseAudio. Calls that use the device list,
// the per-side flags or the stream objects take one mutex, and the helpers ending in Locked expect
// it to be held already. A side starts in a fixed order: Init, then InitPlayout or InitRecording,
// then Start. Sound travels outside the mutex: the stream threads call onPlayout and onCaptured,
// which use only atomics and pass each block to the registered transport. Stopping a side drops
// its stream and its init flag, so the next start needs the init call again.
#define MSC_CLASS "pulse_audio_device_module"

#include "platform/pulse/pulse_audio_device_module.h"

#include <algorithm>
#include <cstring>

#include <api/make_ref_counted.h>

#include <mediasoupclient/Logger.hpp>

#include "platform/pulse/pulse_stream_thread.h"

namespace zorva::pulse {

namespace {

// A listing younger than this is reused, so that a loop over the device indexes sees one list.
constexpr auto kListingMaxAge = std::chrono::milliseconds(500);

// Clears the whole buffer first, so the text is zero-terminated and no old bytes remain behind it.
// At most size - 1 bytes are copied: a 200-byte name in a 128-byte buffer keeps its first 127. The
// size must be at least 1, because 0 would wrap around in the subtraction.
void copyName(const std::string& text, char* out, size_t size)
{
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(text.size(), size - 1));
}

const char* sideName(bool playout)
{
    return playout ? "playout" : "recording";
}

} // namespace

rtc::scoped_refptr<PulseAudioDeviceModule> PulseAudioDeviceModule::Create()
{
    return rtc::make_ref_counted<PulseAudioDeviceModule>();
}

PulseAudioDeviceModule::PulseAudioDeviceModule() = default;

PulseAudioDeviceModule::~PulseAudioDeviceModule()
{
    // The stream handlers hold a bare this pointer, so both streams have to be stopped before the
    // members are destroyed.
    Terminate();
}

int32_t PulseAudioDeviceModule::ActiveAudioLayer(AudioLayer* audioLayer) const
{
    *audioLayer = kLinuxPulseAudio;
    return 0;
}

int32_t PulseAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* audioCallback)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The transport cannot be exchanged or removed while a stream object exists; stop both sides
    // first. Null is accepted when idle: onPlayout then delivers silence and onCaptured drops its
    // blocks.
    if (m_playout || m_recording) {
        MSC_ERROR("Failed to set audio transport since media was active");
        return -1;
    }
    m_callback.store(audioCallback);
    return 0;
}

// ---- lifecycle ------------------------------------------------------------------------------

int32_t PulseAudioDeviceModule::Init()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialized)
        return 0;
    // Forced, so that a new start does not work from an old list. An unreachable server is no
    // failure here: Init still returns 0 with empty lists, and InitPlayout and InitRecording are
    // the calls that refuse.
    refreshDevicesLocked(true);
    m_initialized = true;
    return 0;
}

int32_t PulseAudioDeviceModule::Terminate()
{
    // The streams are moved out under the lock and stopped after its release, so other control
    // calls need not wait for the threads to end. The flags are cleared in the same locked step,
    // so a Start that comes in meanwhile finds the side uninitialised and returns -1.
    std::unique_ptr<PulseStreamThread> playout;
    std::unique_ptr<PulseStreamThread> recording;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        playout = std::move(m_playout);
        recording = std::move(m_recording);
        m_playoutInitialized = m_recordingInitialized = false;
        m_speakerInitialized = m_microphoneInitialized = false;
        m_initialized = false;
    }
    if (playout)
        playout->stop();
    if (recording)
        recording->stop();
    return 0;
}

bool PulseAudioDeviceModule::Initialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_initialized;
}

// ---- devices --------------------------------------------------------------------------------

void PulseAudioDeviceModule::refreshDevicesLocked(bool force)
{
    auto now = std::chrono::steady_clock::now();
    // The query runs with the mutex held, so each one avoided also spares the other control calls
    // a wait. A list 499 ms old is reused; at 500 ms the server is asked again.
    if (!force && now - m_listedAt < kListingMaxAge)
        return;
    m_devices = queryPulseDevices();
    // Read again after the query, which may take long. If a query took 2 s, an age counted from
    // its beginning would already exceed the limit, and the next call would wait for the server
    // once more.
    m_listedAt = std::chrono::steady_clock::now();
    if (m_devices.reachable) {
        m_unreachableLogged = false;
    } else if (!m_unreachableLogged) {
        // Gives one error line per outage: only a successful query clears the flag, after which a
        // new loss is logged again.
        m_unreachableLogged = true;
        MSC_ERROR("PulseAudio server not reachable (%s): no audio devices", m_devices.error.c_str());
    }
}

const std::vector<PulseDevice>& PulseAudioDeviceModule::devicesLocked(Side side) const
{
    return side == Side::Playout ? m_devices.sinks : m_devices.sources;
}

int16_t PulseAudioDeviceModule::PlayoutDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevicesLocked(false);
    return static_cast<int16_t>(m_devices.sinks.size());
}

int16_t PulseAudioDeviceModule::RecordingDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevicesLocked(false);
    return static_cast<int16_t>(m_devices.sources.size());
}

int32_t PulseAudioDeviceModule::deviceNameLocked(Side side, uint16_t index, char* name, char* guid)
{
    if (!name)
        return -1;
    // Only an empty cache is refreshed here. Otherwise the index stays tied to the list last
    // fetched, even when that list is older than the maximum age, so a caller can count the
    // devices first and then ask for each name.
    if (m_devices.sinks.empty() && m_devices.sources.empty())
        refreshDevicesLocked(false);
    const auto& devices = devicesLocked(side);
    if (index >= devices.size())
        return -1;
    copyName(devices[index].name, name, webrtc::kAdmMaxDeviceNameSize);
    if (guid)
        copyName(devices[index].name, guid, webrtc::kAdmMaxGuidSize);
    return 0;
}

int32_t PulseAudioDeviceModule::PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                                  char guid[webrtc::kAdmMaxGuidSize])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return deviceNameLocked(Side::Playout, index, name, guid);
}

int32_t PulseAudioDeviceModule::RecordingDeviceName(uint16_t index,
                                                    char name[webrtc::kAdmMaxDeviceNameSize],
                                                    char guid[webrtc::kAdmMaxGuidSize])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return deviceNameLocked(Side::Recording, index, name, guid);
}

// A device can be chosen at any time. While that side's stream runs, the stream moves to the new
// device at once, so that a caller that selects without stopping first (WebRTC's threads may have
// started the stream again meanwhile) still gets the device it asked for.
int32_t PulseAudioDeviceModule::selectDeviceLocked(Side side, uint16_t index)
{
    const bool playout = side == Side::Playout;
    // As in deviceNameLocked, the index is resolved against the list last fetched. A refresh at
    // this point could reorder it, for example after a change of the default device, and index 1
    // would then select another device than the one the caller saw.
    if (devicesLocked(side).empty())
        refreshDevicesLocked(false);
    const auto& devices = devicesLocked(side);
    if (index >= devices.size()) {
        MSC_ERROR("no %s device at index %u (%zu listed)", sideName(playout), unsigned{index},
                  devices.size());
        return -1;
    }
    (playout ? m_playoutDevice : m_recordingDevice) = devices[index].name;
    const auto& stream = playout ? m_playout : m_recording;
    if (!stream) {
        // With no stream, the stored name simply waits for the next start. The speaker or
        // microphone then counts as not initialised for the new device, unless InitPlayout or
        // InitRecording has already prepared the side, in which case Start can follow directly.
        if (!(playout ? m_playoutInitialized : m_recordingInitialized))
            (playout ? m_speakerInitialized : m_microphoneInitialized) = false;
        return 0;
    }
    if (stream->deviceName() == chosenDeviceLocked(side))
        return 0;
    return moveStreamLocked(side);
}

int32_t PulseAudioDeviceModule::moveStreamLocked(Side side)
{
    const bool playout = side == Side::Playout;
    auto& stream = playout ? m_playout : m_recording;
    stream->stop(); // the stream's thread never takes this lock
    // The pointer must be empty before startStreamLocked, which takes an existing stream as
    // already started and would return 0 without opening the new device. If the start fails, the
    // side has no stream but keeps its init flag, so a later StartPlayout or StartRecording can
    // try the chosen device again.
    stream.reset();
    if (startStreamLocked(side) != 0) {
        MSC_ERROR("%s stopped: it could not move to %s", sideName(playout), chosenDeviceLocked(side).c_str());
        return -1;
    }
    return 0;
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(uint16_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return selectDeviceLocked(Side::Playout, index);
}

int32_t PulseAudioDeviceModule::SetPlayoutDevice(WindowsDeviceType)
{
    MSC_ERROR("Windows device types are not supported");
    return -1;
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(uint16_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return selectDeviceLocked(Side::Recording, index);
}

int32_t PulseAudioDeviceModule::SetRecordingDevice(WindowsDeviceType)
{
    MSC_ERROR("Windows device types are not supported");
    return -1;
}

std::string PulseAudioDeviceModule::chosenDeviceLocked(Side side) const
{
    return side == Side::Playout ? m_playoutDevice : m_recordingDevice;
}

std::string PulseAudioDeviceModule::playoutDeviceName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playoutDevice;
}

std::string PulseAudioDeviceModule::recordingDeviceName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordingDevice;
}

// ---- playout and recording ------------------------------------------------------------------

int32_t PulseAudioDeviceModule::PlayoutIsAvailable(bool* available)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevicesLocked(false);
    *available = !m_devices.sinks.empty();
    return 0;
}

int32_t PulseAudioDeviceModule::RecordingIsAvailable(bool* available)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    refreshDevicesLocked(false);
    *available = !m_devices.sources.empty();
    return 0;
}

int32_t PulseAudioDeviceModule::InitPlayout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized)
        return -1;
    if (m_playoutInitialized) // also while playing
        return 0;
    // Uses the list already held and does not ask the server. While that list is empty, a call
    // that refreshes it, such as PlayoutIsAvailable, has to find a device first.
    if (m_devices.sinks.empty()) {
        MSC_ERROR("no playout device");
        return -1;
    }
    m_speakerInitialized = true;
    m_playoutInitialized = true;
    return 0;
}

int32_t PulseAudioDeviceModule::InitRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized)
        return -1;
    if (m_recordingInitialized) // also while recording
        return 0;
    if (m_devices.sources.empty()) {
        MSC_ERROR("no recording device");
        return -1;
    }
    m_microphoneInitialized = true;
    m_recordingInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::PlayoutIsInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playoutInitialized;
}

bool PulseAudioDeviceModule::RecordingIsInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordingInitialized;
}

int32_t PulseAudioDeviceModule::startStreamLocked(Side side)
{
    const bool playout = side == Side::Playout;
    auto& stream = playout ? m_playout : m_recording;
    if (!(playout ? m_playoutInitialized : m_recordingInitialized))
        return -1;
    if (stream)
        return 0;
    // The count is stored before the thread starts, since the callbacks compute their block sizes
    // from it. The stereo flag cannot change while the side is initialised, so a stream that moves
    // to another device keeps its channel count.
    const int channels = (playout ? m_stereoPlayout : m_stereoRecording) ? 2 : 1;
    (playout ? m_playoutChannels : m_recordingChannels).store(channels);
    // Two lambdas have two different types, so each is wrapped in BlockHandler to give the
    // conditional one common type. They capture this without holding a reference.
    auto handler = playout ? PulseStreamThread::BlockHandler([this](int16_t* b, size_t f, int l) { onPlayout(b, f, l); })
                           : PulseStreamThread::BlockHandler([this](int16_t* b, size_t f, int l) { onCaptured(b, f, l); });
    auto created = std::make_unique<PulseStreamThread>(
        playout ? PulseStreamThread::Direction::Playback : PulseStreamThread::Direction::Record,
        chosenDeviceLocked(side), kSampleRate, channels, std::move(handler));
    std::string error;
    if (!created->start(&error)) {
        MSC_ERROR("%s did not start: %s", sideName(playout), error.c_str());
        return -1;
    }
    // Stored only after a successful start, because Playing, Recording and the other checks take a
    // non-null pointer as a running stream. After a failure the new object is dropped and the init
    // flag stays set.
    stream = std::move(created);
    return 0;
}

int32_t PulseAudioDeviceModule::StartPlayout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return startStreamLocked(Side::Playout);
}

int32_t PulseAudioDeviceModule::StartRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return startStreamLocked(Side::Recording);
}

int32_t PulseAudioDeviceModule::StopPlayout()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_playout)
        m_playout->stop(); // the playout thread never takes this lock
    m_playout.reset();
    m_playoutInitialized = false;
    // onCaptured adds this value to its own latency, so an old playout delay must not remain in
    // the sum once playout has ended.
    m_playoutDelayMs.store(0);
    return 0;
}

int32_t PulseAudioDeviceModule::StopRecording()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recording)
        m_recording->stop(); // the capture thread never takes this lock
    m_recording.reset();
    m_recordingInitialized = false;
    return 0;
}

bool PulseAudioDeviceModule::Playing() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playout != nullptr;
}

bool PulseAudioDeviceModule::Recording() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recording != nullptr;
}

void PulseAudioDeviceModule::onCaptured(int16_t* block, size_t frames, int latencyMs)
{
    webrtc::AudioTransport* callback = m_callback.load();
    if (!callback)
        return;
    const size_t channels = static_cast<size_t>(m_recordingChannels.load());
    uint32_t newMicLevel = 0;
    // The bytes per frame cover all channels: 2 for mono, 4 for stereo. The delay joins both
    // directions, as WebRTC's echo canceller expects: 30 ms of playout and 20 ms of capture give
    // 50. The microphone level handed back is dropped, since this module sets no volume.
    callback->RecordedDataIsAvailable(block, frames, channels * sizeof(int16_t), channels, kSampleRate,
                                      static_cast<uint32_t>(latencyMs + m_playoutDelayMs.load()), 0, 0,
                                      false, newMicLevel);
}

void PulseAudioDeviceModule::onPlayout(int16_t* block, size_t frames, int latencyMs)
{
    m_playoutDelayMs.store(latencyMs);
    const size_t channels = static_cast<size_t>(m_playoutChannels.load());
    // Silence goes in first, so the block holds no leftover samples when there is no transport or
    // it writes nothing. The count is per channel: 480 stereo frames are 960 values.
    std::fill_n(block, frames * channels, int16_t{0});
    webrtc::AudioTransport* callback = m_callback.load();
    if (!callback)
        return;
    size_t filled = 0;
    int64_t elapsedMs = -1;
    int64_t ntpMs = -1;
    callback->NeedMorePlayData(frames, channels * sizeof(int16_t), channels, kSampleRate, block, filled,
                               &elapsedMs, &ntpMs);
}

// ---- speaker and microphone -----------------------------------------------------------------

int32_t PulseAudioDeviceModule::InitSpeaker()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A running stream already implies an initialised speaker, so the call succeeds without
    // changing anything; before Init it returns -1.
    if (!m_initialized || m_playout)
        return m_playout ? 0 : -1;
    if (m_devices.sinks.empty())
        return -1;
    m_speakerInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::SpeakerIsInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speakerInitialized;
}

int32_t PulseAudioDeviceModule::InitMicrophone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialized || m_recording)
        return m_recording ? 0 : -1;
    if (m_devices.sources.empty())
        return -1;
    m_microphoneInitialized = true;
    return 0;
}

bool PulseAudioDeviceModule::MicrophoneIsInitialized() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_microphoneInitialized;
}

// Volume and mute are left to the server's own mixer: this module does not control them.
int32_t PulseAudioDeviceModule::SpeakerVolumeIsAvailable(bool* available)
{
    *available = false;
    return 0;
}
// These calls fail without touching the output argument, in line with the availability call, which
// reports false.
int32_t PulseAudioDeviceModule::SetSpeakerVolume(uint32_t) { return -1; }
int32_t PulseAudioDeviceModule::SpeakerVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::MaxSpeakerVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::MinSpeakerVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneVolumeIsAvailable(bool* available)
{
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::MaxMicrophoneVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::MinMicrophoneVolume(uint32_t*) const { return -1; }
int32_t PulseAudioDeviceModule::SpeakerMuteIsAvailable(bool* available)
{
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetSpeakerMute(bool) { return -1; }
int32_t PulseAudioDeviceModule::SpeakerMute(bool*) const { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneMuteIsAvailable(bool* available)
{
    *available = false;
    return 0;
}
int32_t PulseAudioDeviceModule::SetMicrophoneMute(bool) { return -1; }
int32_t PulseAudioDeviceModule::MicrophoneMute(bool*) const { return -1; }

// ---- channels -------------------------------------------------------------------------------

int32_t PulseAudioDeviceModule::StereoPlayoutIsAvailable(bool* available) const
{
    *available = true;
    return 0;
}
int32_t PulseAudioDeviceModule::StereoRecordingIsAvailable(bool* available) const
{
    *available = true;
    return 0;
}

int32_t PulseAudioDeviceModule::SetStereoPlayout(bool enable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The channel count has to stay fixed from InitPlayout until the side is stopped, because
    // startStreamLocked reads the flag at the first start and again at each device move.
    if (m_playoutInitialized)
        return -1;
    m_stereoPlayout = enable;
    return 0;
}

int32_t PulseAudioDeviceModule::StereoPlayout(bool* enabled) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *enabled = m_stereoPlayout;
    return 0;
}

int32_t PulseAudioDeviceModule::SetStereoRecording(bool enable)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_recordingInitialized)
        return -1;
    m_stereoRecording = enable;
    return 0;
}

int32_t PulseAudioDeviceModule::StereoRecording(bool* enabled) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *enabled = m_stereoRecording;
    return 0;
}

// Reads the atomic without the mutex. The value is the latency of the latest playout block, or 0
// before the first one and after StopPlayout.
int32_t PulseAudioDeviceModule::PlayoutDelay(uint16_t* delayMS) const
{
    *delayMS = static_cast<uint16_t>(m_playoutDelayMs.load());
    return 0;
}

// ---- built-in effects (none: WebRTC's own audio processing does this work) ------------------

bool PulseAudioDeviceModule::BuiltInAECIsAvailable() const { return false; }
bool PulseAudioDeviceModule::BuiltInAGCIsAvailable() const { return false; }
bool PulseAudioDeviceModule::BuiltInNSIsAvailable() const { return false; }
int32_t PulseAudioDeviceModule::EnableBuiltInAEC(bool) { return -1; }
int32_t PulseAudioDeviceModule::EnableBuiltInAGC(bool) { return -1; }
int32_t PulseAudioDeviceModule::EnableBuiltInNS(bool) { return -1; }

} // namespace zorva::pulse
