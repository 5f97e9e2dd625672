#pragma once

// Ends the application's event loop when the process is asked to end (SIGTERM, SIGINT, SIGHUP),
// as closing the window does, so that the window's destructor runs and finishes what it holds (a
// recording's file above all). The handler only writes a byte into a pipe; a socket notifier on
// the other end quits the loop from the event loop itself.
//
// The handlers stay in place while the object lives, so a second signal during the shut-down that
// the first one started is absorbed too. Once it is gone, the signals have their former effect.
//
// Thread affinity: created and destroyed on the GUI thread, after the QApplication and before its
// end; the handler runs on whichever thread the signal reaches.

#include <csignal>

#include <QObject>

class QSocketNotifier;

class QuitOnSignal : public QObject {
    Q_OBJECT

public:
    QuitOnSignal();
    ~QuitOnSignal() override;

    // Whether a signal asked the process to end. A request that came while no event loop of the
    // application ran yet (or only a nested one, during the window's start-up) is not lost: the
    // caller then does not enter the application's loop at all.
    bool endRequested() const { return m_endRequested; }

private:
    static void onSignal(int number);
    void onPipeReadable();

    QSocketNotifier* m_notifier = nullptr;
    bool m_endRequested = false;
    struct sigaction m_previous[3] = {};
};
