#include "core/mkv_writer.h"

#include <algorithm>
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
    m_gatherStart = m_position;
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

// Appends bytes to the file; on a refusal only those that reached it count, and the position
// moves back to the file's end.
bool MkvWriter::writeToFile(const void* data, size_t length)
{
    errno = 0;
    const size_t written = std::fwrite(data, 1, length, m_file);
    m_gatherStart += static_cast<int64_t>(written);
    if (written == length)
        return true;
    const int error = errno;
    m_position = m_gatherStart;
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

// Reads the clock only every few writes: a write is far cheaper than a clock read.
bool MkvWriter::gatheredTooLong()
{
    if (++m_writesSinceAgeCheck < kWritesPerAgeCheck)
        return false;
    m_writesSinceAgeCheck = 0;
    return m_gathered > 0 && std::chrono::steady_clock::now() - m_oldestGathered >= kMaxBufferAge;
}

// Fills the buffer and hands it over whole, so that the file grows in pieces of kBufferSize; what
// is that large on its own, with nothing gathered, goes straight through.
bool MkvWriter::append(const uint8_t* data, size_t length)
{
    while (length > 0) {
        if (m_gathered == 0 && length >= kBufferSize) {
            m_position += static_cast<int64_t>(length);
            return writeToFile(data, length);
        }
        if (m_gathered == 0) {
            m_oldestGathered = std::chrono::steady_clock::now();
            m_writesSinceAgeCheck = 0;
        }
        const size_t taken = std::min(length, kBufferSize - m_gathered);
        std::memcpy(m_buffer.get() + m_gathered, data, taken);
        m_gathered += taken;
        m_position += static_cast<int64_t>(taken);
        data += taken;
        length -= taken;
        if (m_gathered == kBufferSize && !writeGathered())
            return false;
    }
    return !gatheredTooLong() || writeGathered();
}

// Rewrites bytes before the end: those already in the file in place, those still gathered in the
// buffer. What runs past the end is appended.
bool MkvWriter::rewrite(const uint8_t* data, size_t length)
{
    const size_t beforeEnd = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), end() - m_position));
    size_t done = 0;
    if (m_position < m_gatherStart) {
        const size_t inFile = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(beforeEnd), m_gatherStart - m_position));
        errno = 0;
        if (pwrite(fileno(m_file), data, inFile, static_cast<off_t>(m_position)) != static_cast<ssize_t>(inFile)) {
            fail(errno);
            return false;
        }
        done = inFile;
    }
    if (done < beforeEnd) {
        std::memcpy(m_buffer.get() + (m_position + static_cast<int64_t>(done) - m_gatherStart), data + done, beforeEnd - done);
        done = beforeEnd;
    }
    m_position += static_cast<int64_t>(done);
    return done == length || append(data + done, length - done);
}

int32_t MkvWriter::Write(const void* buffer, uint32_t length)
{
    if (m_file == nullptr || m_failed || (buffer == nullptr && length > 0))
        return -1;
    if (length == 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    const bool written = m_position == end() ? append(bytes, length) : rewrite(bytes, length);
    return written ? 0 : -1;
}

bool MkvWriter::Commit()
{
    return m_file != nullptr && writeGathered();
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
    if (m_file == nullptr || !m_seekable || m_failed || position < 0 || position > end())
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
    if (m_file == nullptr || !m_seekable || position < 0 || position > m_gatherStart)
        return false;
    m_gathered = 0;
    if (ftruncate(fileno(m_file), static_cast<off_t>(position)) != 0 || fseeko(m_file, static_cast<off_t>(position), SEEK_SET) != 0)
        return false;
    m_position = position;
    m_gatherStart = position;
    m_failed = false;
    m_error = 0;
    return true;
}

} // namespace zorva_muxer
} // namespace mkvmuxer
