#pragma once

// Every track handle one client gave out, local and remote, held through guarded pointers: when
// the client goes (or the process's cleanup runs), each handle still alive is detached, so that it
// answers closed and touches neither the released session nor its tracks again.
//
// Thread affinity: add() on any thread (remote handles are made on the media thread);
// detachAll() on the application's thread, where the handles live and are deleted.

#include <mutex>
#include <vector>

#include <QPointer>

class ZORVAPeerTrack;

class IssuedHandles {
public:
    void add(ZORVAPeerTrack* handle);
    void detachAll();

private:
    std::mutex m_mutex;
    std::vector<QPointer<ZORVAPeerTrack>> m_handles;
};
