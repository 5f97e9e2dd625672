#pragma once

// Control interface of the local video track sources (camera and desktop): the client facade
// starts, stops, pauses and resumes capture through it. Each source starts and stops in its own
// way; the paused and capturing flags and their four operations are the same for both and live
// here. Pausing only sets the flag: the source keeps running and drops what it captures while it
// is set.
//
// Thread affinity: every operation is called on the application's GUI thread. The flags are
// read on the source's capture thread as well, so they are atomic: a pause takes effect from the
// next capture.

#include <atomic>

class QTrackCapturerHandle {
public:
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    virtual void pauseCapture() { m_paused = true; }
    virtual void resumeCapture() { m_paused = false; }
    virtual bool isCapturing() { return m_capturing; }
    virtual bool isPaused() { return m_paused; }

protected:
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_capturing{false};
};
