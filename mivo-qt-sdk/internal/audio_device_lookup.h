#pragma once

// Finds an audio device of the process's audio device module by the name Qt gives it
// (QAudioDeviceInfo::deviceName()), for the microphone and loudspeaker operations of the facade,
// and lists the names of the devices the module can open.
//
// Thread affinity: the GUI thread (the module serialises its own calls).

#include <QString>
#include <QStringList>

namespace webrtc {
class AudioDeviceModule;
}

namespace zorva {

enum class AudioDeviceSide { Playout,
                             Recording };

// The index of the first device whose name equals the name's UTF-8 bytes in full, or -1 when
// none has it (also with no module or no device).
int findAudioDevice(webrtc::AudioDeviceModule* module, AudioDeviceSide side, const QString& name);

// The names of the module's devices of that side, in its order; a device whose name cannot be
// read is left out. Empty with no module.
QStringList audioDeviceNames(webrtc::AudioDeviceModule* module, AudioDeviceSide side);

} // namespace zorva
