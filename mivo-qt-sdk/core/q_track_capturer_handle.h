#pragma once

// Control interface of the local video track sources (camera and desktop): the client facade
// starts, stops, pauses and resumes capture through it.
//
// Thread affinity: every operation is called on the application's GUI thread.
class QTrackCapturerHandle {
public:
    virtual void startCapture() = 0;
    virtual void stopCapture() = 0;
    virtual void pauseCapture() = 0;
    virtual void resumeCapture() = 0;
    virtual bool isCapturing() = 0;
    virtual bool isPaused() = 0;
};
