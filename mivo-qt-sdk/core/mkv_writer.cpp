#include "core/mkv_writer.h"

#include <cstring>

namespace mkvmuxer {
inline namespace zorva_muxer {

MkvWriter::MkvWriter(FILE* file) : m_file(file), m_buffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize))
{
    if (m_file == nullptr)
        return;
    // A pipe or a terminal has no position: such an output is written straight through.
    const long start = std::ftell(m_file);
    m_seekable = start >= 0;
    m_position = start >= 0 ? start : 0;
}

MkvWriter::~MkvWriter()
{
    writeGathered();
}

bool MkvWriter::writeGathered()
{
    if (m_gathered == 0)
        return true;
    const size_t written = std::fwrite(m_buffer.get(), 1, m_gathered, m_file);
    const bool whole = written == m_gathered;
    m_gathered = 0;
    return whole;
}

int32_t MkvWriter::Write(const void* buffer, uint32_t length)
{
    if (m_file == nullptr || (buffer == nullptr && length > 0))
        return -1;
    if (length == 0)
        return 0;
    if (m_gathered + length > kBufferSize && !writeGathered())
        return -1;
    if (length >= kBufferSize) {
        if (std::fwrite(buffer, 1, length, m_file) != length)
            return -1;
    } else {
        std::memcpy(m_buffer.get() + m_gathered, buffer, length);
        m_gathered += length;
    }
    m_position += length;
    return 0;
}

int32_t MkvWriter::Flush()
{
    if (m_file == nullptr)
        return -1;
    const bool written = writeGathered();
    return written && std::fflush(m_file) == 0 ? 0 : -1;
}

int64_t MkvWriter::Position() const
{
    return m_position;
}

int32_t MkvWriter::Position(int64_t position)
{
    if (m_file == nullptr || !m_seekable || position < 0)
        return -1;
    if (!writeGathered())
        return -1;
    if (fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
        return -1;
    m_position = position;
    return 0;
}

bool MkvWriter::Seekable() const
{
    return m_seekable;
}

} // namespace zorva_muxer
} // namespace mkvmuxer
