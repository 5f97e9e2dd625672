#pragma once

// One connection to the PulseAudio server on a main loop of its own, driven by the thread that owns
// the object: connects with a deadline and iterates the loop until a condition holds.
//
// Thread affinity: one thread (the owner's); wakeUp may be called from any thread.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <string>

namespace zorva::pulse {

class PulseConnection {
public:
    using Clock = std::chrono::steady_clock;

    explicit PulseConnection(const char* clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Connects to the server named by the environment (PULSE_SERVER) or the default one; never
    // spawns a server. False with a reason when the server cannot be reached before the deadline.
    bool connect(Clock::time_point deadline, std::string* error);
    // Runs the loop until done() holds (true), the deadline passes or the context fails (false).
    bool runUntil(const std::function<bool()>& done, Clock::time_point deadline);
    // Runs one iteration, blocking until an event or wakeUp.
    bool iterate();
    // Interrupts a blocking iterate from another thread.
    void wakeUp();

    pa_context* context() const { return m_context; }
    pa_mainloop* mainloop() const { return m_mainloop; }
    std::string lastError() const;

private:
    pa_mainloop* m_mainloop{nullptr};
    pa_context* m_context{nullptr};
};

} // namespace zorva::pulse
