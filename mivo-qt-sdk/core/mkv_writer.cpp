#include "core/mkv_writer.h"

namespace mkvmuxer {
inline namespace zorva_muxer {

MkvWriter::MkvWriter(FILE* file) : m_file(file)
{
    if (m_file == nullptr)
        return;
    // A pipe or a terminal has no position: such an output is written straight through.
    const long start = std::ftell(m_file);
    m_seekable = start >= 0;
    m_position = start >= 0 ? start : 0;
}

int32_t MkvWriter::Write(const void* buffer, uint32_t length)
{
    if (m_file == nullptr || (buffer == nullptr && length > 0))
        return -1;
    if (length == 0)
        return 0;
    if (std::fwrite(buffer, 1, length, m_file) != length)
        return -1;
    m_position += length;
    return 0;
}

int64_t MkvWriter::Position() const
{
    return m_position;
}

int32_t MkvWriter::Position(int64_t position)
{
    if (m_file == nullptr || !m_seekable || position < 0)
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
