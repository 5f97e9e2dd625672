/*
 * Queues frames by time in m_frames while their bytes lie in m_store in the order they arrived,
 * linked by each record's offset. Popping only moves m_first on and lowers m_heldBytes; the dead
 * records and bytes are dropped later in bulk, so a pop seldom moves memory. add and compact can
 * move the store, which ends the life of pointers from bytes.
 */
#include "core/mkv_held_frames.h"

#include <iterator>

namespace mkvmuxer {
inline namespace zorva_muxer {

void HeldFrames::add(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key)
{
    // Runs before the offset is taken, because compacting moves the end of the store. A 3 MiB
    // store holding 1 MiB is compacted: 2 MiB are dead, more than half.
    if (m_store.size() - m_heldBytes > kCompactAt && m_store.size() > 2 * m_heldBytes)
        compact();
    const size_t offset = m_store.size();
    m_store.insert(m_store.end(), data, data + length);
    m_heldBytes += length;
    const Frame frame{offset, length, track, timestampNs, key};
    // Mostly the latest frame; otherwise its place is searched from the end.
    if (empty() || m_frames.back().timestampNs <= timestampNs) {
        m_frames.push_back(frame);
        return;
    }
    const auto first = m_frames.begin() + static_cast<std::ptrdiff_t>(m_first);
    auto position = std::prev(m_frames.end());
    while (position != first && std::prev(position)->timestampNs > timestampNs)
        --position;
    m_frames.insert(position, frame);
}

void HeldFrames::popFront()
{
    // Must come before m_first moves, since front() reads through it.
    m_heldBytes -= front().length;
    ++m_first;
    // Nothing held: both start over (keeping their memory).
    if (empty()) {
        clear();
        return;
    }
    if (m_first >= kCompactFramesAt && 2 * m_first > m_frames.size()) {
        m_frames.erase(m_frames.begin(), m_frames.begin() + static_cast<std::ptrdiff_t>(m_first));
        m_first = 0;
    }
}

void HeldFrames::clear()
{
    m_frames.clear();
    m_first = 0;
    m_store.clear();
    m_heldBytes = 0;
}

void HeldFrames::compact()
{
    // Late frames make offsets fall out of time order, so moving bytes within one store could
    // overwrite some not yet copied.
    std::vector<uint8_t> store;
    store.reserve(m_heldBytes);
    for (size_t i = m_first; i < m_frames.size(); ++i) {
        Frame& frame = m_frames[i];
        const size_t offset = store.size();
        store.insert(store.end(), m_store.begin() + static_cast<std::ptrdiff_t>(frame.offset),
                     m_store.begin() + static_cast<std::ptrdiff_t>(frame.offset + frame.length));
        frame.offset = offset;
    }
    m_store.swap(store);
}

} // namespace zorva_muxer
} // namespace mkvmuxer
