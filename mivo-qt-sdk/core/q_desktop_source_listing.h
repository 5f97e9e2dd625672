#pragma once

// The screens and windows that WebRTC's desktop capturer can capture, for the client facade's
// getDesktopSources: screens before windows, each group in its capturer's order, every entry with
// its title (or a numbered label for an untitled source), a thumbnail captured during the call
// and, for a window, the icon of the application that owns it. Nothing is kept: the capturers and
// the thumbnail callback live only within one listing.
//
// Thread affinity: the calling thread (the GUI thread). Every capture and its callback run on it.

#include <QList>

#include <memory>

#include "core/q_mivo_desktop_capturer_callback.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "q_desktop_capturer_source.h"

typedef struct _XDisplay Display;

class QDesktopSourceListing {
public:
    // What to list: both groups, the screens only, or the windows only; any other value lists
    // nothing.
    static constexpr int kScreensAndWindows = 0;
    static constexpr int kScreens = 1;
    static constexpr int kWindows = 2;

    static QList<QDesktopCapturerSource> list(int type);

private:
    QDesktopSourceListing();

    // With no capturer (no display) the group adds nothing. For the windows, `windowsOf` is the
    // capturer's X display, whose windows are found by a batched walk (null: the capturer lists).
    void addGroup(std::unique_ptr<webrtc::DesktopCapturer> capturer, Display* windowsOf, int entryType,
                  const QString& fallbackLabel);
    static bool listSources(webrtc::DesktopCapturer& capturer, Display* windowsOf,
                            webrtc::DesktopCapturer::SourceList* sources);
    QDesktopCapturerSource entryFor(webrtc::DesktopCapturer& capturer, const webrtc::DesktopCapturer::Source& source,
                                    int entryType, const QString& fallbackLabel);

    QMivoDesktopCapturerCallback m_callback;
    QList<QDesktopCapturerSource> m_result;
};
