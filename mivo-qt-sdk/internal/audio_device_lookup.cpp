#include "internal/audio_device_lookup.h"

#include <cstring>

#include <modules/audio_device/include/audio_device.h>

namespace zorva {

namespace {

constexpr int kNameBufferSize = 128;
static_assert(kNameBufferSize == webrtc::kAdmMaxDeviceNameSize && kNameBufferSize == webrtc::kAdmMaxGuidSize,
              "the module's name and GUID buffers are 128 bytes");

} // namespace

int findAudioDevice(webrtc::AudioDeviceModule* module, AudioDeviceSide side, const QString& name)
{
    if (!module)
        return -1;
    const bool playout = side == AudioDeviceSide::Playout;
    const QByteArray wanted = name.toUtf8();
    const int count = playout ? module->PlayoutDevices() : module->RecordingDevices();
    for (int index = 0; index < count; ++index) {
        char deviceName[kNameBufferSize];
        char guid[kNameBufferSize];
        std::memset(deviceName, 0, sizeof deviceName);
        std::memset(guid, 0, sizeof guid);
        const auto position = static_cast<uint16_t>(index);
        const int32_t result = playout ? module->PlayoutDeviceName(position, deviceName, guid)
                                       : module->RecordingDeviceName(position, deviceName, guid);
        if (result != 0)
            continue;
        const size_t length = strnlen(deviceName, sizeof deviceName);
        if (length == static_cast<size_t>(wanted.size()) && std::memcmp(deviceName, wanted.constData(), length) == 0)
            return index;
    }
    return -1;
}

} // namespace zorva
