/*
 * Serialises straight socket writes with libuv's under one mutex, keeping the unsent rest of a
 * partial write for the client thread.
 */
#include "network/socket_write_gate.h"

#include <cerrno>

#include <sys/socket.h>

void SocketWriteGate::open(int fd)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_fd = fd;
}

void SocketWriteGate::close()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    closeLocked();
}

void SocketWriteGate::closeLocked()
{
    // m_libuvWrites stays as it is: completions of writes already handed over still arrive and
    // count it down.
    m_fd = -1;
    m_carryOver.clear();
}

bool SocketWriteGate::writeNow(const char* data, size_t len)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_fd < 0 || m_libuvWrites > 0 || !m_carryOver.empty() || len == 0) {
        return false;
    }
    ssize_t written;
    do {
        // Never SIGPIPE: a reset connection fails here and the client thread's write reports it.
        written = ::send(m_fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    if (written <= 0) {
        return false;
    }
    if (static_cast<size_t>(written) < len) {
        // If the kernel takes 300 of 500 bytes, the last 200 wait here, and further straight
        // writes are refused until they are taken.
        m_carryOver.assign(data + written, len - static_cast<size_t>(written));
    }
    return true;
}

std::string SocketWriteGate::takeCarryOverLocked()
{
    std::string carryOver;
    carryOver.swap(m_carryOver);
    return carryOver;
}

void SocketWriteGate::libuvWriteEnded()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_libuvWrites > 0) {
        --m_libuvWrites;
    }
}
