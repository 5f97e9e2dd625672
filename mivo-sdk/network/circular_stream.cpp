#include "network/circular_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

CircularStream::CircularStream(int capacity) : m_capacity(capacity > 0 ? capacity : 0)
{
    if (m_capacity > 0) {
        m_buffer = new char[m_capacity];
    }
}

CircularStream::~CircularStream()
{
    delete[] m_buffer;
}

void CircularStream::grow(int needed)
{
    long long newCapacity = std::max(m_capacity, 1024);
    while (newCapacity < needed) {
        newCapacity *= 2;
    }
    if (newCapacity > std::numeric_limits<int>::max()) {
        throw std::bad_alloc();
    }
    char* bigger = new char[newCapacity];
    // Unwrap the unread bytes to the start of the new buffer.
    int first = std::min(m_size, m_capacity - m_readPos);
    if (first > 0) {
        std::memcpy(bigger, m_buffer + m_readPos, first);
    }
    if (m_size - first > 0) {
        std::memcpy(bigger + first, m_buffer, m_size - first);
    }
    delete[] m_buffer;
    m_buffer = bigger;
    m_capacity = static_cast<int>(newCapacity);
    m_readPos = 0;
    m_writePos = m_size == m_capacity ? 0 : m_size;
}

void CircularStream::write(const char* data, int len)
{
    if (len <= 0) {
        return;
    }
    if (static_cast<long long>(m_size) + len > m_capacity) {
        long long needed = static_cast<long long>(m_size) + len;
        if (needed > std::numeric_limits<int>::max()) {
            throw std::bad_alloc();
        }
        grow(static_cast<int>(needed));
    }
    int first = std::min(len, m_capacity - m_writePos);
    std::memcpy(m_buffer + m_writePos, data, first);
    if (len > first) {
        std::memcpy(m_buffer, data + first, len - first);
    }
    m_writePos = (m_writePos + len) % m_capacity;
    m_size += len;
}

int CircularStream::read(char* out, int n)
{
    if (m_size == 0 || n <= 0) {
        return 0;
    }
    int taken = std::min(n, m_size);
    int first = std::min(taken, m_capacity - m_readPos);
    std::memcpy(out, m_buffer + m_readPos, first);
    if (taken > first) {
        std::memcpy(out + first, m_buffer, taken - first);
    }
    m_readPos = (m_readPos + taken) % m_capacity;
    m_size -= taken;
    return taken == n ? n : 0;
}

int CircularStream::readLine(char* out, int outLen)
{
    int limit = std::min(m_size, outLen);
    for (int i = 0; i < limit; ++i) {
        if (m_buffer[(m_readPos + i) % m_capacity] == '\n') {
            return read(out, i + 1);
        }
    }
    if (m_size >= outLen) {
        return -1;
    }
    if (outLen > 0) {
        out[0] = '\0';
    }
    return 0;
}

void CircularStream::readBackspace(int n)
{
    if (n <= 0 || m_capacity == 0) {
        return;
    }
    n = std::min(n, m_capacity - m_size);
    m_readPos = ((m_readPos - n) % m_capacity + m_capacity) % m_capacity;
    m_size += n;
}

int CircularStream::skip(int n)
{
    if (n <= 0 || m_size == 0) {
        return 0;
    }
    const int dropped = std::min(n, m_size);
    m_readPos = (m_readPos + dropped) % m_capacity;
    m_size -= dropped;
    return dropped;
}
