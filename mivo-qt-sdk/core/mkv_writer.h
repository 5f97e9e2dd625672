#pragma once

// The byte sink of the Matroska muxer: an interface, and its implementation over a stdio file.
//
// Thread affinity: none of its own; the muxer that uses a writer calls it from one thread at a time.
//
// The muxer classes live in namespace mkvmuxer. The inline namespace gives their symbols a name of
// their own, so that they never meet those of another muxer build (libwebm's shared library has one)
// loaded in the same process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    // Moves to the position, at most the end of what was written; 0 on success, -1 on failure (or
    // when not seekable).
    virtual int32_t Position(int64_t position) = 0;
    // Whether Position(int64_t) can move backwards to rewrite earlier bytes.
    virtual bool Seekable() const = 0;

    // After a write the output refused: true, with the system's error number, and every later
    // write refused until RecoverAt. Writers that cannot fail keep the defaults.
    virtual bool Failed() const { return false; }
    virtual int FailureError() const { return 0; }
    // The bytes that reached the output itself (not held in a buffer): what a reader of the file
    // sees, and what is left after a failure.
    virtual int64_t CommittedPosition() const { return Position(); }
    // Hands every byte written so far to the output itself; false when the output refuses them.
    virtual bool Commit() { return !Failed(); }
    // Cuts the output back to the position, clears the failure and moves there; false when the
    // output cannot be cut.
    virtual bool RecoverAt(int64_t /*position*/) { return false; }
};

// Writes through a stdio file that the caller opened and closes; the writer never closes it. The
// file's own stdio buffer is switched off, so every hand-over reaches the system at once and a
// failed one is known to the byte. Writes are gathered in a buffer of its own and handed to the
// file in pieces of kBufferSize (a write of that size or more goes straight through); Commit,
// Flush and the destructor hand over what is gathered. Bytes reach the file at the latest when
// kBufferSize more have been written or, once the oldest gathered byte is kMaxBufferAge old, with
// one of the next kWritesPerAgeCheck writes (the clock is read that seldom): a file that grows
// slowly is still read (and uploaded) while it grows.
//
// Moving back to rewrite earlier bytes (the muxer's sizes, once known) keeps the gathering going:
// bytes still gathered are rewritten in the buffer, bytes already in the file in place with one
// positioned write, and the file's own position stays at its end.
//
// A hand-over the file refuses (a full disk, an I/O error) makes the writer Failed: the position
// is set back to the bytes that reached the file, and nothing more is written until RecoverAt.
class MkvWriter : public IMkvWriter {
public:
    static constexpr size_t kBufferSize = 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxBufferAge{1000};
    static constexpr int kWritesPerAgeCheck = 16;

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

    bool Failed() const override { return m_failed; }
    int FailureError() const override { return m_error; }
    int64_t CommittedPosition() const override { return m_gatherStart; }
    bool Commit() override;
    bool RecoverAt(int64_t position) override;

private:
    int64_t end() const { return m_gatherStart + static_cast<int64_t>(m_gathered); }
    bool append(const uint8_t* data, size_t length);
    bool rewrite(const uint8_t* data, size_t length);
    bool gatheredTooLong();
    bool writeGathered();
    bool writeToFile(const void* data, size_t length);
    void fail(int error);

    FILE* m_file;
    // Where the next write goes: the end, or an earlier place being rewritten.
    int64_t m_position{0};
    // Where the gathered bytes go in the file: everything before it was handed over.
    int64_t m_gatherStart{0};
    bool m_seekable{false};
    std::unique_ptr<uint8_t[]> m_buffer;
    size_t m_gathered{0};
    std::chrono::steady_clock::time_point m_oldestGathered;
    int m_writesSinceAgeCheck{0};
    bool m_failed{false};
    int m_error{0};
};

} // namespace zorva_muxer
} // namespace mkvmuxer
