#pragma once

// A ring of samples with a fixed capacity.
//
// A write that does not fit drops the oldest samples: the ring then holds the newest `capacity`
// samples, in order. A read takes `count` samples only when at least that many are buffered;
// otherwise it takes nothing and answers 0.
//
// Thread affinity: none of its own; the owner guards it.

#include <algorithm>
#include <memory>

template <typename T>
class CircularBuffer {
public:
    explicit CircularBuffer(int capacity)
        : m_capacity(std::max(capacity, 0)),
          m_storage(m_capacity > 0 ? std::make_unique<T[]>(m_capacity) : nullptr)
    {
    }
    virtual ~CircularBuffer() = default;
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    void write(const T* data, int count)
    {
        if (count <= 0 || m_capacity <= 0)
            return;
        if (count > m_capacity) {
            data += count - m_capacity;
            count = m_capacity;
        }
        int dropped = std::max(0, m_size + count - m_capacity);
        m_readPos = wrap(m_readPos + dropped);
        m_size -= dropped;
        copyIn(data, count);
        m_writePos = wrap(m_writePos + count);
        m_size += count;
    }

    int read(T* out, int count)
    {
        if (count <= 0 || m_size < count)
            return 0;
        int first = std::min(count, m_capacity - m_readPos);
        std::copy_n(m_storage.get() + m_readPos, first, out);
        std::copy_n(m_storage.get(), count - first, out + first);
        m_readPos = wrap(m_readPos + count);
        m_size -= count;
        return count;
    }

    // Un-reads count samples: they are served again by the next read (capped at the capacity).
    void readBackspace(int count)
    {
        if (count <= 0 || m_capacity <= 0)
            return;
        count = std::min(count, m_capacity - m_size);
        m_readPos = wrap(m_readPos - count + m_capacity);
        m_size += count;
    }

    int size() const { return m_size; }
    int capacity() const { return m_capacity; }
    int freeSpace() const { return m_capacity - m_size; }

    void reset()
    {
        m_readPos = 0;
        m_writePos = 0;
        m_size = 0;
    }

private:
    int wrap(int position) const { return position % m_capacity; }

    void copyIn(const T* data, int count)
    {
        int first = std::min(count, m_capacity - m_writePos);
        std::copy_n(data, first, m_storage.get() + m_writePos);
        std::copy_n(data + first, count - first, m_storage.get());
    }

    int m_readPos{0};
    int m_writePos{0};
    int m_size{0};
    const int m_capacity;
    std::unique_ptr<T[]> m_storage;
};

extern template class CircularBuffer<short>;
