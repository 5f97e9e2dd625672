#pragma once

// The Matroska muxer's Segment: the one top-level element of a WebM file, with its SeekHead, Info,
// Tracks, Clusters of SimpleBlocks and Cues, written in file mode (sizes, seek head, duration and
// the video frame rate rewritten in place at the end).
//
// Thread affinity: not thread-safe; one thread at a time drives a Segment and its writer.
//
// Layout: EBML header; Segment (size first written as "unknown"); a Void that Finalize replaces
// by the SeekHead; Info; Tracks; Clusters; Cues. The header is written when the first frame is
// added (or at Finalize when there was none). A cluster starts at every video key frame and before
// a block's time relative to its cluster would leave the 16-bit range.
//
// Time order: tracks are fed from different threads and run a little ahead of or behind each
// other, so a frame is held until each track has delivered a frame at or after its time (or one
// whose duration, when given, ends there: that track's next frame cannot come before); the file
// then gets every block in time order, none before its cluster's start. A frame that can be
// placed as it comes is written at once, without a copy. A track that falls
// silent holds the others for at most kMaxHoldNs; a frame that comes after later frames were
// written that way is still written at its own time (each track stays in order, a block may then
// lie before its cluster's start, which Matroska's signed block times allow): no frame is lost and
// no track is moved.
//
// Failed writes: once the writer refuses a write (a full disk), nothing more is added; Finalize
// then cuts the file back to the last block that reached it whole and finishes it from there, so
// that its sizes, duration and cues describe only what it holds (cues that no longer fit are left
// out).

#include "core/mkv_held_frames.h"
#include "core/mkv_tracks.h"
#include "core/mkv_writer.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mkvmuxer {
inline namespace zorva_muxer {

// The text that names this muxer as the file's muxing application.
extern const char kMuxingAppText[];

class SegmentInfo {
public:
    // Default settings: timecode scale 1 ms, both application texts the muxer's own.
    void Init();

    void set_timecode_scale(uint64_t scale) { m_timecodeScale = scale; }
    uint64_t timecode_scale() const { return m_timecodeScale; }
    void set_writing_app(const std::string& text) { m_writingApp = text; }
    const std::string& writing_app() const { return m_writingApp; }
    const std::string& muxing_app() const { return m_muxingApp; }
    void set_duration(double duration) { m_duration = duration; }
    double duration() const { return m_duration; }

    // Writes Info; with a duration above 0 the Duration element is written and its place kept.
    bool Write(IMkvWriter* writer);
    // Rewrites Duration in place (the writer's position is restored).
    bool Finalize(IMkvWriter* writer) const;

private:
    uint64_t m_timecodeScale{1000000};
    double m_duration{-1.0};
    int64_t m_durationPos{-1};
    std::string m_muxingApp;
    std::string m_writingApp;
};

class Segment {
public:
    enum Mode { kLive = 1,
                kFile = 2 };

    Segment();
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // The writer stays the caller's and must outlive the segment's use.
    bool Init(IMkvWriter* writer);
    void set_mode(Mode mode) { m_mode = mode; }
    void OutputCues(bool output) { m_outputCues = output; }
    SegmentInfo* GetSegmentInfo() { return &m_info; }

    // Track numbers start at 1; 0 asks for the next free one. Return the number, 0 on failure
    // (bad values, number taken, or the header already written).
    uint64_t AddAudioTrack(int sampleRate, int channels, int number);
    uint64_t AddVideoTrack(int width, int height, int number);
    Track* GetTrackByNumber(uint64_t number) const;

    // Adds one frame at the time in nanoseconds; false when it is refused (no data, unknown
    // track, a time before the track's previous frame, a write failure, after Finalize). A
    // duration above 0 promises that the track's next frame starts no earlier than this one's end.
    bool AddFrame(const uint8_t* data, uint64_t length, uint64_t trackNumber, uint64_t timestampNs, bool isKey,
                  uint64_t durationNs = 0);
    // Writes what is held, closes the last cluster, writes the cues and rewrites the sizes, the
    // seek head and the duration. Nothing can be added afterwards. After a failed write the file
    // is first cut back to what reached it (RecoverFromFailedWrite); true when the file is then
    // whole.
    bool Finalize();
    // Cuts the file back to the last block the writer handed over whole, and makes that the end
    // of the segment; nothing more is added. True when the writer has not failed, or the file
    // could be cut.
    bool RecoverFromFailedWrite();

private:
    struct CuePoint {
        uint64_t timecode;
        uint64_t track;
        uint64_t clusterPosition;
    };
    // What is known of a track's frames so far.
    struct TrackTimes {
        uint64_t track;
        uint64_t lastNs;         // the latest frame's time as placed
        uint64_t nextEarliestNs; // the earliest time its next frame can have
        bool late;               // its latest frame came after later frames were written
    };
    // Where a written block ends, with the state the segment would have if the file ended there.
    struct WrittenBlock {
        int64_t end;
        int64_t clusterSizePos;
        uint64_t clusterTimecode;
        uint64_t maxTimestampNs;
    };

    uint64_t nextTrackNumber(int requested) const;
    uint64_t makeUid();
    bool rewritable() const;
    bool writeHeader();
    bool writeEbmlHeader();
    bool writeFrame(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key);
    TrackTimes* findTrackTimes(uint64_t track);
    void noteLate(TrackTimes& times, uint64_t timestampNs);
    void noteWritten();
    bool finishCues();
    bool writePlaced(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key);
    bool writeHeldFront();
    bool allTracksDelivered() const;
    uint64_t releasedUpTo() const;
    bool writeHeldUpTo(uint64_t timestampNs);
    bool writeReleased();
    bool writeHeldOverflow();
    bool openCluster(uint64_t timecode);
    bool closeCluster();
    bool writeCues();
    bool writeSeekHead();
    bool rewriteSize(int64_t sizePosition, uint64_t size);

    IMkvWriter* m_writer{nullptr};
    Mode m_mode{kFile};
    bool m_outputCues{false};
    SegmentInfo m_info;
    Tracks m_tracks;
    uint64_t m_videoTrack{0};
    std::mt19937_64 m_random;

    bool m_headerWritten{false};
    bool m_finalized{false};
    int64_t m_segmentSizePos{-1};
    int64_t m_payloadStart{-1};
    int64_t m_seekHeadPos{-1};
    int64_t m_infoPos{-1};
    int64_t m_tracksPos{-1};
    int64_t m_cuesPos{-1};

    bool m_clusterOpen{false};
    int64_t m_clusterSizePos{-1};
    uint64_t m_clusterTimecode{0};

    // Frames not yet written, in time order.
    HeldFrames m_held;
    // Each track that delivered a frame, in the order of their first frames.
    std::vector<TrackTimes> m_trackTimes;
    // The blocks handed to the writer that may not have reached the file yet, and the last one
    // that did (a failed write cuts the file back to it).
    std::vector<WrittenBlock> m_writtenBlocks;
    int64_t m_prunedAt{-1};
    int64_t m_headerEnd{-1};
    bool m_recovered{false};
    bool m_anyWritten{false};
    uint64_t m_lastWrittenNs{0};
    uint64_t m_maxTimestamp{0};
    bool m_anyFrame{false};
    std::vector<CuePoint> m_cues;
};

} // namespace zorva_muxer
} // namespace mkvmuxer
