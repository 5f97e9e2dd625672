#pragma once

// The playout devices (sinks) and recording devices (sources, monitors included) of the PulseAudio
// server, with the names the server reports: the same names Qt's QAudioDeviceInfo::deviceName()
// gives, in the order Qt lists them: the server's default device first, the others by the server's
// own device index (the order in which they appeared), so the order is the same on every query
// while the server's devices and defaults do not change.
//
// Thread affinity: any thread; each query uses a connection of its own.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zorva::pulse {

struct PulseDevice {
    std::string name;
    std::string description;
    uint32_t serverIndex{0};
};

struct PulseDeviceList {
    bool reachable{false};
    std::string error;
    std::vector<PulseDevice> sinks;
    std::vector<PulseDevice> sources;
};

PulseDeviceList queryPulseDevices(std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace zorva::pulse
