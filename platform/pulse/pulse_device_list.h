#pragma once

// The playout devices (sinks) and recording devices (sources, monitors included) of the PulseAudio
// server, with the names the server reports: the same names Qt's QAudioDeviceInfo::deviceName()
// gives. The server's default device comes first in each list, the others follow in the server's
// order.
//
// Thread affinity: any thread; each query uses a connection of its own.

#include <chrono>
#include <string>
#include <vector>

namespace zorva::pulse {

struct PulseDevice {
    std::string name;
    std::string description;
};

struct PulseDeviceList {
    bool reachable{false};
    std::string error;
    std::vector<PulseDevice> sinks;
    std::vector<PulseDevice> sources;
};

PulseDeviceList queryPulseDevices(std::chrono::milliseconds timeout = std::chrono::seconds(3));

} // namespace zorva::pulse
