/*
 * Walks the audio module's devices of one side by index, reading each name into a fixed buffer,
 * either to find the first exact match or to list the names. Both walks pass over a device whose
 * name cannot be read.
 */
#include "internal/audio_device_lookup.h"

#include <cstring>

#include <modules/audio_device/include/audio_device.h>

namespace zorva {

namespace {

constexpr int kNameBufferSize = 128;
static_assert(kNameBufferSize == webrtc::kAdmMaxDeviceNameSize && kNameBufferSize == webrtc::kAdmMaxGuidSize,
              "the module's name and GUID buffers are 128 bytes");

int deviceCount(webrtc::AudioDeviceModule* module, AudioDeviceSide side)
{
    return side == AudioDeviceSide::Playout ? module->PlayoutDevices() : module->RecordingDevices();
}

// The UTF-8 name of the device at index; false when the module cannot tell it.
bool deviceNameAt(webrtc::AudioDeviceModule* module, AudioDeviceSide side, int index, QByteArray* name)
{
    // The module fills both buffers in one call; the GUID is required by that call but not used
    // here.
    char deviceName[kNameBufferSize];
    char guid[kNameBufferSize];
    // Zero filling ends a short name cleanly, and strnlen below stops at 128 bytes should no
    // terminator be there.
    std::memset(deviceName, 0, sizeof deviceName);
    std::memset(guid, 0, sizeof guid);
    const auto position = static_cast<uint16_t>(index);
    const int32_t result = side == AudioDeviceSide::Playout ? module->PlayoutDeviceName(position, deviceName, guid)
                                                            : module->RecordingDeviceName(position, deviceName, guid);
    if (result != 0)
        return false;
    *name = QByteArray(deviceName, static_cast<int>(strnlen(deviceName, sizeof deviceName)));
    return true;
}

} // namespace

int findAudioDevice(webrtc::AudioDeviceModule* module, AudioDeviceSide side, const QString& name)
{
    if (!module)
        return -1;
    const QByteArray wanted = name.toUtf8();
    const int count = deviceCount(module, side);
    // A count of zero or below skips the loop and gives -1. The index returned is the module's
    // own, unreadable devices included.
    for (int index = 0; index < count; ++index) {
        QByteArray deviceName;
        if (deviceNameAt(module, side, index, &deviceName) && deviceName == wanted)
            return index;
    }
    return -1;
}

QStringList audioDeviceNames(webrtc::AudioDeviceModule* module, AudioDeviceSide side)
{
    QStringList names;
    if (!module)
        return names;
    const int count = deviceCount(module, side);
    for (int index = 0; index < count; ++index) {
        QByteArray deviceName;
        // Positions in this list are not device indices: if device 0 cannot be read, the first
        // name belongs to device 1.
        if (deviceNameAt(module, side, index, &deviceName))
            names.append(QString::fromUtf8(deviceName));
    }
    return names;
}

} // namespace zorva
