#pragma once

// The byte sink of the Matroska muxer: an interface, and its implementation over a stdio file.
//
// Thread affinity: none of its own; the muxer that uses a writer calls it from one thread at a time.
//
// The muxer classes live in namespace mkvmuxer. The inline namespace gives their symbols a name of
// their own, so that they never meet those of another muxer build (libwebm's shared library has one)
// loaded in the same process.

#include <cstdint>
#include <cstddef>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <memory>

namespace mkvmuxer {
inline namespace zorva_muxer {

class IMkvWriter {
public:
    virtual ~IMkvWriter() = default;
    // Writes len bytes at the current position; 0 on success, -1 on failure.
    virtual int32_t Write(const void* buffer, uint32_t length) = 0;
    // The current position in bytes from the start of the output.
    virtual int64_t Position() const = 0;
    // Moves to the position; 0 on success, -1 on failure (or when not seekable).
    virtual int32_t Position(int64_t position) = 0;
    // Whether Position(int64_t) can move backwards to rewrite earlier bytes.
    virtual bool Seekable() const = 0;
};

// Writes through a stdio file that the caller opened and closes; the writer never closes it.
// Small writes (element headers, block headers, audio packets) are gathered in a buffer of its
// own and handed to the file in large pieces; a seek, Flush and the destructor hand over what
// is gathered. Bytes reach the file at the latest when kBufferSize more have been written.
class MkvWriter : public IMkvWriter {
public:
    static constexpr size_t kBufferSize = 1024 * 1024;

    explicit MkvWriter(FILE* file);
    ~MkvWriter() override;
    MkvWriter(const MkvWriter&) = delete;
    MkvWriter& operator=(const MkvWriter&) = delete;

    int32_t Write(const void* buffer, uint32_t length) override;
    int64_t Position() const override;
    int32_t Position(int64_t position) override;
    bool Seekable() const override;
    // Hands the gathered bytes to the file and flushes the file; 0 on success, -1 on failure.
    int32_t Flush();

private:
    bool writeGathered();

    FILE* m_file;
    int64_t m_position{0};
    bool m_seekable{false};
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_gathered{0};
};

} // namespace zorva_muxer
} // namespace mkvmuxer
