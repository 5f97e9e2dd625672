#pragma once

// A QProcess whose child is sent SIGTERM when the thread that started it ends (parent-death
// signal): a test process that crashes or is killed leaves no room server or peer behind.
//
// Thread affinity: as QProcess; started on the GUI thread, which lives as long as the test.

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

class LinkedProcess : public QProcess {
protected:
    // Runs in the child between fork and exec. A parent that died before the signal was set up
    // left the child with another parent already.
    void setupChildProcess() override
    {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != m_parent)
            _exit(127);
    }

private:
    const pid_t m_parent = getpid();
};
