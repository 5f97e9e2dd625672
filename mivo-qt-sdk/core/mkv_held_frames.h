#pragma once

// The frames a Segment holds back until every track has caught up with them: kept in time order
// (frames of equal time in the order they came), their bytes copied into one store that is
// reused, so that holding a frame costs one copy and no allocation once the store has grown.
//
// Thread affinity: not thread-safe; used by the one thread that drives its Segment.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mkvmuxer {
inline namespace zorva_muxer {

class HeldFrames {
public:
    struct Frame {
        size_t offset; // of its bytes in the store
        uint64_t length;
        uint64_t track;
        uint64_t timestampNs;
        bool key;
    };

    // Copies the frame in, after the held frames of the same or an earlier time.
    void add(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key);
    bool empty() const { return m_first == m_frames.size(); }
    // The earliest and the latest held frame; only while not empty.
    const Frame& front() const { return m_frames[m_first]; }
    const Frame& back() const { return m_frames.back(); }
    // The bytes of a held frame, valid until the next add, popFront or clear.
    const uint8_t* bytes(const Frame& frame) const { return m_store.data() + frame.offset; }
    void popFront();
    void clear();

private:
    // Moves the held frames' bytes to the start of the store, dropping those of written frames.
    void compact();

    // Bytes of written frames left in the store before it is compacted: a store that never
    // empties (one track held for long) stays within about twice what it holds.
    static constexpr size_t kCompactAt = 1024 * 1024;
    // Likewise for the records of written frames before the held ones.
    static constexpr size_t kCompactFramesAt = 256;

    // The held frames are those from m_first on; the ones before it were written.
    std::vector<Frame> m_frames;
    size_t m_first{0};
    std::vector<uint8_t> m_store;
    size_t m_heldBytes{0};
};

} // namespace zorva_muxer
} // namespace mkvmuxer
