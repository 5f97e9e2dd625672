#pragma once

// Keeps the recording's audio on the clock its pictures are timed by. The audio track is an
// unbroken run of 10 ms blocks from the start of the recording, block n belonging at n × 10 ms of
// the file; the clock says, for each block a producer delivers and whenever none comes, how many
// silent blocks go first (audio that fell behind the clock: a paused microphone, playout that
// stopped) and whether the delivered block is kept (one too far ahead of the clock is dropped).
// The first block, the first after a gap made up with silence and the first after realign (the
// recording moved to another producer) are placed exactly on the clock.
//
// Thread affinity: none of its own; the recorder calls it under its audio lock.

#include <cstdint>

namespace zorva::record {

class RecordAudioClock {
public:
    struct Step {
        int64_t silentBlocks{0};
        bool keep{true};
    };

    // A block delivered at elapsedMs after the start of the recording.
    Step delivered(int64_t elapsedMs);
    // No block delivered: the silent blocks due at elapsedMs, when audio fell too far behind.
    int64_t idle(int64_t elapsedMs);
    // The next delivered block is placed on the clock again.
    void realign() { m_aligned = false; }
    // Blocks written so far (silent ones included): the next block's index.
    int64_t blocks() const { return m_blocks; }

private:
    int64_t m_blocks{0};
    bool m_aligned{false};
};

} // namespace zorva::record
