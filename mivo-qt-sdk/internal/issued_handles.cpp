/*
 * Collects guarded pointers to handles under a mutex and later detaches those still alive.
 */
#include "internal/issued_handles.h"

#include <algorithm>

#include "zorva_peer_track.h"

void IssuedHandles::add(ZORVAPeerTrack* handle)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    // The ones the application deleted leave, so that a long session's list stays short.
    m_handles.erase(std::remove_if(m_handles.begin(), m_handles.end(),
                                   [](const QPointer<ZORVAPeerTrack>& issued) { return issued.isNull(); }),
                    m_handles.end());
    m_handles.emplace_back(handle);
}

void IssuedHandles::detachAll()
{
    std::vector<QPointer<ZORVAPeerTrack>> handles;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Swapping the list out lets detach run without the lock held, and a second call does not
        // meet the same handles again.
        handles.swap(m_handles);
    }
    for (const QPointer<ZORVAPeerTrack>& handle : handles)
        if (handle)
            handle->detach();
}
