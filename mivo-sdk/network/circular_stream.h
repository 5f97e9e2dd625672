#pragma once

// The WebSocket's receive ring: bytes wait here between arrivals until a complete header line or
// frame can be taken. It starts at the capacity given and grows (doubling) when more unread
// bytes arrive than it holds; unread bytes are never overwritten. The frame reader bounds how
// much can wait in it.
//
// Thread affinity: one thread (the client thread).

class CircularStream {
public:
    explicit CircularStream(int capacity);
    CircularStream(const CircularStream&) = delete;
    CircularStream& operator=(const CircularStream&) = delete;
    virtual ~CircularStream();

    // Appends len bytes (nothing for len <= 0), growing the ring when needed.
    void write(const char* data, int len);
    // Takes n bytes: returns n when that many were unread. With fewer unread it takes what there
    // is and returns 0; with none it returns 0.
    int read(char* out, int n);
    // Takes one line up to and including its '\n' into out and returns its length. When no '\n'
    // is unread, or none within outLen bytes, nothing is taken: 0 when the ring ran empty first,
    // -1 when the line does not fit in outLen bytes.
    int readLine(char* out, int outLen);
    // Puts the last n bytes read back (the read position moves back by n).
    void readBackspace(int n);
    // Drops up to n unread bytes without copying them; returns how many were dropped.
    int skip(int n);
    int size() const { return m_size; }
    int capacity() const { return m_capacity; }

private:
    void grow(int needed);

    int m_readPos{0};
    int m_writePos{0};
    int m_size{0};
    int m_capacity;
    char* m_buffer{nullptr};
};
