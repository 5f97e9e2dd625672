#include "core/mkv_writer.h"

#include <cerrno>
#include <cstring>

#include <sys/types.h>
#include <unistd.h>

namespace mkvmuxer {
inline namespace zorva_muxer {

MkvWriter::MkvWriter(FILE* file) : m_file(file), m_buffer(std::make_unique_for_overwrite<uint8_t[]>(kBufferSize))
{
    if (m_file == nullptr)
        return;
    // The writer gathers on its own; a second buffer below it would hide which bytes a failed
    // write lost.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    // A pipe or a terminal has no position: such an output is written straight through.
    const long start = std::ftell(m_file);
    m_seekable = start >= 0;
    m_position = start >= 0 ? start : 0;
}

MkvWriter::~MkvWriter()
{
    writeGathered();
}

void MkvWriter::fail(int error)
{
    if (m_failed)
        return;
    m_failed = true;
    m_error = error != 0 ? error : EIO;
}

// Hands bytes to the file; on a refusal the position counts only those that reached it.
bool MkvWriter::writeToFile(const void* data, size_t length)
{
    errno = 0;
    const size_t written = std::fwrite(data, 1, length, m_file);
    if (written == length)
        return true;
    const int error = errno;
    m_position -= static_cast<int64_t>(length - written);
    std::clearerr(m_file);
    fail(error);
    return false;
}

bool MkvWriter::writeGathered()
{
    if (m_gathered == 0)
        return !m_failed;
    const size_t gathered = m_gathered;
    m_gathered = 0;
    return writeToFile(m_buffer.get(), gathered);
}

int32_t MkvWriter::Write(const void* buffer, uint32_t length)
{
    if (m_file == nullptr || m_failed || (buffer == nullptr && length > 0))
        return -1;
    if (length == 0)
        return 0;
    if (m_gathered + length > kBufferSize && !writeGathered())
        return -1;
    if (length >= kBufferSize) {
        m_position += length;
        return writeToFile(buffer, length) ? 0 : -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_gathered == 0)
        m_oldestGathered = now;
    std::memcpy(m_buffer.get() + m_gathered, buffer, length);
    m_gathered += length;
    m_position += length;
    if (now - m_oldestGathered >= kMaxBufferAge && !writeGathered())
        return -1;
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

bool MkvWriter::RecoverAt(int64_t position)
{
    if (m_file == nullptr || !m_seekable || position < 0)
        return false;
    m_gathered = 0;
    if (ftruncate(fileno(m_file), static_cast<off_t>(position)) != 0 || fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    m_position = position;
    m_failed = false;
    m_error = 0;
    return true;
}

} // namespace zorva_muxer
} // namespace mkvmuxer
