/*
 * Frames go from AddFrame to writePlaced, either directly or through m_held and writeHeldFront.
 * writePlaced has writeFrame open clusters, collect cue points and write the block, then
 * noteWritten records the block's end as a place where the file could be cut. Init and the tracks
 * must come before the first frame, since that frame writes the header. Finalize drains m_held,
 * recovers from a failed write if there was one, and completes the file; its rewrites depend on
 * the positions saved while the header and clusters were written.
 */
#include "core/mkv_segment.h"

#include "core/ebml_element.h"

#define MSC_CLASS "mkv_segment"
#include "mediasoupclient/Logger.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

namespace mkvmuxer {
// Being inline, this namespace gives the symbols link names of their own while callers still write
// mkvmuxer::Segment.
inline namespace zorva_muxer {

using namespace ebml;

const char kMuxingAppText[] = "zorva-qt-sdk webm muxer";

namespace {

// Space kept after the Segment's header for the seek head: three entries (Info, Tracks, Cues),
// each with an 8-byte position, so the final seek head always has the same size or less.
constexpr uint64_t kSeekEntrySize = 21;
// The 5 is the SeekHead's four-byte id and one-byte size, so the space is 5 + 3 * 21 = 68 bytes.
constexpr uint64_t kSeekHeadSpace = 5 + 3 * kSeekEntrySize;
// The Duration written first, replaced by the real value at the end.
constexpr double kDurationPlaceholder = 1.0;
// Frames of other tracks wait for video at most this long (in nanoseconds) before they are written.
constexpr uint64_t kMaxHoldNs = 3000ULL * 1000 * 1000;
// A block stores its time relative to its cluster as a signed 16-bit number; at the default scale
// of 1 ms it reaches about 32.8 seconds either way.
constexpr int64_t kMaxRelativeTimecode = std::numeric_limits<int16_t>::max();
constexpr int64_t kMinRelativeTimecode = std::numeric_limits<int16_t>::min();

uint64_t seekEntryPayloadSize()
{
    return binaryElementSize(kSeekId, 4) + masterHeaderSize(kSeekPosition, 8) + 8;
}

// The position has a fixed width of 8 bytes, so an entry takes kSeekEntrySize bytes whatever the
// position is: 3 for the Seek header, 7 for the id element and 11 for the position element.
bool writeSeekEntry(IMkvWriter* writer, uint64_t id, uint64_t position)
{
    // The ids of Info, Tracks and Cues are four bytes long in Matroska and are stored with the
    // highest byte first.
    const uint8_t idBytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                                static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    return writeMasterHeader(writer, kSeek, seekEntryPayloadSize()) && writeBinary(writer, kSeekId, idBytes, 4) && writeUIntFixed(writer, kSeekPosition, position, 8);
}

} // namespace

void SegmentInfo::Init()
{
    m_timecodeScale = 1000000;
    m_muxingApp = kMuxingAppText;
    m_writingApp = kMuxingAppText;
}

bool SegmentInfo::Write(IMkvWriter* writer)
{
    // An element's size precedes its contents, so this sum must cover exactly the elements written
    // below, with the same values. An element added to one and not the other would make the reader
    // lose its place.
    uint64_t payload = uintElementSize(kTimecodeScale, m_timecodeScale) + stringElementSize(kMuxingApp, m_muxingApp) + stringElementSize(kWritingApp, m_writingApp);
    if (m_duration > 0.0)
        payload += floatElementSize(kDuration);
    if (!writeMasterHeader(writer, kInfo, payload) || !writeUInt(writer, kTimecodeScale, m_timecodeScale))
        return false;
    if (m_duration > 0.0) {
        // Marks the start of the whole Duration element, not of its value, because Finalize writes
        // id, size and value again.
        m_durationPos = writer->Position();
        if (!writeFloat(writer, kDuration, static_cast<float>(m_duration)))
            return false;
    }
    return writeString(writer, kMuxingApp, m_muxingApp) && writeString(writer, kWritingApp, m_writingApp);
}

bool SegmentInfo::Finalize(IMkvWriter* writer) const
{
    // Without a Duration element written earlier there is no place to overwrite, and a writer that
    // cannot seek could not go back to it.
    if (m_duration <= 0.0 || m_durationPos < 0 || !writer->Seekable())
        return false;
    const int64_t resume = writer->Position();
    if (writer->Position(m_durationPos) != 0)
        return false;
    if (!writeFloat(writer, kDuration, static_cast<float>(m_duration)))
        return false;
    return writer->Position(resume) == 0;
}

Segment::Segment() : m_random(std::random_device{}())
{
    m_info.Init();
}

Segment::~Segment() = default;

bool Segment::Init(IMkvWriter* writer)
{
    // A segment takes one writer for its lifetime; a second Init is refused and leaves the first
    // writer in place.
    if (writer == nullptr || m_writer != nullptr)
        return false;
    m_writer = writer;
    return true;
}

// Returns 0 for a negative or taken number, which the callers treat as failure. With tracks 1 and
// 3 present, a request for 0 gives 2, and a request for 3 gives 0.
uint64_t Segment::nextTrackNumber(int requested) const
{
    if (requested < 0)
        return 0;
    if (requested > 0)
        return m_tracks.GetTrackByNumber(static_cast<uint64_t>(requested)) ? 0 : static_cast<uint64_t>(requested);
    uint64_t number = 1;
    while (m_tracks.GetTrackByNumber(number) != nullptr)
        ++number;
    return number;
}

uint64_t Segment::makeUid()
{
    // 55 random bits under a set top bit: never 0, and always 7 bytes long, so the header's
    // layout does not depend on the draw.
    return (m_random() >> 9) | (uint64_t{1} << 55);
}

uint64_t Segment::AddAudioTrack(int sampleRate, int channels, int number)
{
    const uint64_t trackNumber = nextTrackNumber(number);
    // Track numbers are written as one-byte coded values in every block.
    if (m_headerWritten || sampleRate <= 0 || channels <= 0 || trackNumber == 0 || trackNumber > 126)
        return 0;
    auto track = std::make_unique<AudioTrack>(trackNumber, makeUid(), sampleRate, static_cast<uint64_t>(channels));
    return m_tracks.AddTrack(std::move(track)) ? trackNumber : 0;
}

uint64_t Segment::AddVideoTrack(int width, int height, int number)
{
    const uint64_t trackNumber = nextTrackNumber(number);
    if (m_headerWritten || width <= 0 || height <= 0 || trackNumber == 0 || trackNumber > 126)
        return 0;
    auto track = std::make_unique<VideoTrack>(trackNumber, makeUid(), static_cast<uint64_t>(width),
                                              static_cast<uint64_t>(height));
    if (!m_tracks.AddTrack(std::move(track)))
        return 0;
    // Only the first video track starts clusters and gets cues; key frames of further video tracks
    // are written as ordinary blocks.
    if (m_videoTrack == 0)
        m_videoTrack = trackNumber;
    return trackNumber;
}

Track* Segment::GetTrackByNumber(uint64_t number) const
{
    return m_tracks.GetTrackByNumber(number);
}

// Decides whether sizes, duration and seek head may be patched later. It reads m_writer, so Init
// must have succeeded before.
bool Segment::rewritable() const
{
    return m_mode == kFile && m_writer->Seekable();
}

bool Segment::writeEbmlHeader()
{
    const std::string docType = "webm";
    // Sums the same elements and values as the writes below; the two lists must change together.
    const uint64_t payload = uintElementSize(kEbmlVersion, 1) + uintElementSize(kEbmlReadVersion, 1) + uintElementSize(kEbmlMaxIdLength, 4) + uintElementSize(kEbmlMaxSizeLength, 8) + stringElementSize(kDocType, docType) + uintElementSize(kDocTypeVersion, 4) + uintElementSize(kDocTypeReadVersion, 2);
    return writeMasterHeader(m_writer, kEbml, payload) && writeUInt(m_writer, kEbmlVersion, 1) && writeUInt(m_writer, kEbmlReadVersion, 1) && writeUInt(m_writer, kEbmlMaxIdLength, 4) && writeUInt(m_writer, kEbmlMaxSizeLength, 8) && writeString(m_writer, kDocType, docType) && writeUInt(m_writer, kDocTypeVersion, 4) && writeUInt(m_writer, kDocTypeReadVersion, 2);
}

bool Segment::writeHeader()
{
    if (!writeEbmlHeader() || !writeId(m_writer, kSegment))
        return false;
    // Saved so that Finalize can replace the unknown size. The size is written 8 bytes wide here,
    // and rewriteSize uses the same width, so no byte after it moves.
    m_segmentSizePos = m_writer->Position();
    if (!writeCodedSize(m_writer, kUnknownSize, 8))
        return false;
    // Matroska counts seek and cue positions from here, the first byte after the Segment's size,
    // and not from the start of the file.
    m_payloadStart = m_writer->Position();
    m_seekHeadPos = m_payloadStart;
    if (!writeVoid(m_writer, kSeekHeadSpace))
        return false;
    // In file mode the duration is known only at the end: a placeholder keeps its place.
    if (rewritable())
        m_info.set_duration(kDurationPlaceholder);
    m_infoPos = m_writer->Position();
    if (!m_info.Write(m_writer))
        return false;
    m_tracksPos = m_writer->Position();
    if (!m_tracks.Write(m_writer))
        return false;
    // Set only once the whole header has been accepted. If a write above fails it stays false, and
    // recovery then cuts to byte 0 so that Finalize can write the header afresh.
    m_headerWritten = true;
    m_headerEnd = m_writer->Position();
    return true;
}

bool Segment::openCluster(uint64_t timecode)
{
    // The old cluster is closed before the new id is written, because closeCluster measures its
    // size up to the current position.
    if (m_clusterOpen && !closeCluster())
        return false;
    if (!writeId(m_writer, kCluster))
        return false;
    m_clusterSizePos = m_writer->Position();
    if (!writeCodedSize(m_writer, kUnknownSize, 8) || !writeUInt(m_writer, kTimecode, timecode))
        return false;
    m_clusterOpen = true;
    m_clusterTimecode = timecode;
    return true;
}

bool Segment::closeCluster()
{
    if (!m_clusterOpen)
        return true;
    m_clusterOpen = false;
    // Without rewriting, the cluster keeps its unknown size, which a reader ends at the next
    // cluster or other element of the Segment's level.
    if (!rewritable())
        return true;
    // The payload begins right after the 8-byte size field, so the Timecode element counts towards
    // the cluster's size.
    const int64_t payloadStart = m_clusterSizePos + 8;
    return rewriteSize(m_clusterSizePos, static_cast<uint64_t>(m_writer->Position() - payloadStart));
}

bool Segment::rewriteSize(int64_t sizePosition, uint64_t size)
{
    const int64_t resume = m_writer->Position();
    if (m_writer->Position(sizePosition) != 0)
        return false;
    const bool written = writeCodedSize(m_writer, size, 8);
    // Goes back to the end even when the size could not be written, so that later writes do not
    // land in the middle of the file.
    return m_writer->Position(resume) == 0 && written;
}

bool Segment::writeFrame(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key)
{
    // The division drops the remainder: at the default scale 33366700 ns becomes timecode 33.
    const uint64_t timecode = timestampNs / m_info.timecode_scale();
    const bool videoKey = track == m_videoTrack && key;
    // Signed, because a late frame may lie before its cluster's start: timecode 990 in a cluster
    // at 1000 gives -10.
    const int64_t relative = static_cast<int64_t>(timecode) - static_cast<int64_t>(m_clusterTimecode);
    const bool outOfRange = relative > kMaxRelativeTimecode || relative < kMinRelativeTimecode;
    // Without video key frames, as in a recording of sound alone, a new cluster starts only when
    // the range runs out: after a cluster at 0, timecode 32767 still fits and 32768 opens the next
    // one.
    if (!m_clusterOpen || videoKey || outOfRange) {
        // Taken before openCluster, while the writer stands where the new cluster's id will go.
        // Closing the old cluster returns to this same place.
        const int64_t clusterPosition = m_writer->Position() - m_payloadStart;
        if (!openCluster(timecode))
            return false;
        // A video key frame has just opened its own cluster, so the cue leads to a cluster whose
        // first block is that key frame.
        if (videoKey && m_outputCues)
            m_cues.push_back({timecode, track, static_cast<uint64_t>(clusterPosition)});
    }
    // The element's header and the block's own (track, relative time, flags) go out as one write.
    constexpr int kBlockHeaderSize = 4;
    uint8_t header[kMaxMasterHeaderSize + kBlockHeaderSize];
    const int elementHeader = encodeMasterHeader(kSimpleBlock, length + kBlockHeaderSize, header);
    if (elementHeader == 0)
        return false;
    // Computed again because openCluster may have changed m_clusterTimecode; a frame that opened
    // its cluster gets 0. The range check above makes the cast to 16 bits lossless.
    const int16_t blockTime = static_cast<int16_t>(static_cast<int64_t>(timecode) - static_cast<int64_t>(m_clusterTimecode));
    uint8_t* block = header + elementHeader;
    // The set top bit marks a number coded in one byte, so track 2 becomes 0x82. The relative time
    // follows, high byte first.
    block[0] = static_cast<uint8_t>(0x80 | track);
    block[1] = static_cast<uint8_t>(static_cast<uint16_t>(blockTime) >> 8);
    block[2] = static_cast<uint8_t>(blockTime & 0xFF);
    block[3] = static_cast<uint8_t>(key ? 0x80 : 0x00);
    return m_writer->Write(header, static_cast<uint32_t>(elementHeader + kBlockHeaderSize)) == 0 && m_writer->Write(data, static_cast<uint32_t>(length)) == 0;
}

// Null until the track's first frame has been noted. The pointer lasts only until another track is
// appended to m_trackTimes.
Segment::TrackTimes* Segment::findTrackTimes(uint64_t track)
{
    for (TrackTimes& times : m_trackTimes)
        if (times.track == track)
            return &times;
    return nullptr;
}

void Segment::noteLate(TrackTimes& times, uint64_t timestampNs)
{
    // Compares with the latest time written on any track. The warning comes once per late stretch:
    // the flag stays set while frames keep coming late and is cleared by the first that does not.
    const bool late = m_anyWritten && timestampNs < m_lastWrittenNs;
    if (late && !times.late)
        MSC_WARN("track %llu came %llu ms after later frames were written; its frames are written at their own times",
                 static_cast<unsigned long long>(times.track),
                 static_cast<unsigned long long>((m_lastWrittenNs - timestampNs) / 1000000));
    times.late = late;
}

void Segment::noteWritten()
{
    const uint64_t maxWritten = m_writtenBlocks.empty() ? m_lastWrittenNs
                                                        : std::max(m_writtenBlocks.back().maxTimestampNs, m_lastWrittenNs);
    // Stores the cluster and the highest time as they stand after this block, so that recovery can
    // return to this point without reading the file.
    m_writtenBlocks.push_back({m_writer->Position(), m_clusterSizePos, m_clusterTimecode, maxWritten});
    // Only a hand-over to the file moves what reached it: then the blocks before the last one
    // that reached it are forgotten.
    const int64_t committed = m_writer->CommittedPosition();
    if (committed == m_prunedAt)
        return;
    m_prunedAt = committed;
    auto lastCommitted = m_writtenBlocks.begin();
    // Keeps the last committed block as the place to cut to. With blocks ending at 100, 200, 300
    // and 400 and 310 bytes committed, the first two go and 300 and 400 stay. If none is
    // committed, nothing is erased.
    while (std::next(lastCommitted) != m_writtenBlocks.end() && std::next(lastCommitted)->end <= committed)
        ++lastCommitted;
    m_writtenBlocks.erase(m_writtenBlocks.begin(), lastCommitted);
}

bool Segment::writePlaced(const uint8_t* data, uint64_t length, uint64_t track, uint64_t timestampNs, bool key)
{
    const bool ok = writeFrame(data, length, track, timestampNs, key);
    // Keeps the maximum, since a late frame must not move the time back. It is updated before
    // noteWritten, which reads it.
    m_lastWrittenNs = m_anyWritten ? std::max(m_lastWrittenNs, timestampNs) : timestampNs;
    m_anyWritten = true;
    // A block whose write failed is not recorded, so it cannot become the place where the file is
    // cut.
    if (ok)
        noteWritten();
    return ok;
}

bool Segment::writeHeldFront()
{
    const HeldFrames::Frame& frame = m_held.front();
    const bool ok = writePlaced(m_held.bytes(frame), frame.length, frame.track, frame.timestampNs, frame.key);
    // The frame is dropped even when its write failed, so the loops that drain m_held come to an
    // end. It must follow the write, which still uses the frame's record and bytes.
    m_held.popFront();
    return ok;
}

bool Segment::allTracksDelivered() const
{
    // m_trackTimes gets one entry per track, at its first accepted frame, so comparing the counts
    // is enough.
    return m_trackTimes.size() >= m_tracks.Count();
}

// The time up to which no track can still deliver an earlier frame: the earliest of the times
// the tracks' next frames can have.
uint64_t Segment::releasedUpTo() const
{
    uint64_t released = std::numeric_limits<uint64_t>::max();
    for (const TrackTimes& times : m_trackTimes)
        released = std::min(released, times.nextEarliestNs);
    return released;
}

bool Segment::writeHeldUpTo(uint64_t timestampNs)
{
    bool ok = true;
    // The limit is inclusive: a track whose next frame may come at exactly this time would only
    // add its block after those of equal time. The call stands before "&& ok" so that an earlier
    // failure does not stop the draining.
    while (!m_held.empty() && m_held.front().timestampNs <= timestampNs)
        ok = writeHeldFront() && ok;
    return ok;
}

// Writes every held frame that no track can still precede. Until every track has delivered a
// frame nothing is released here.
bool Segment::writeReleased()
{
    // Waiting for a track's first frame is no failure.
    if (!allTracksDelivered())
        return true;
    return writeHeldUpTo(releasedUpTo());
}

bool Segment::writeHeldOverflow()
{
    bool ok = true;
    // Works without regard to which tracks have delivered, so a track that never starts cannot
    // block the file. Frames held at 0 and 3001 ms cause the first to be written; a span of
    // exactly 3000 ms is still held.
    while (!m_held.empty() && m_held.back().timestampNs - m_held.front().timestampNs > kMaxHoldNs)
        ok = writeHeldFront() && ok;
    return ok;
}

bool Segment::AddFrame(const uint8_t* data, uint64_t length, uint64_t trackNumber, uint64_t timestampNs, bool isKey,
                       uint64_t durationNs)
{
    // The margin of 16 keeps the length together with the block's own header bytes within the
    // writer's 32-bit sizes.
    if (m_writer == nullptr || m_finalized || m_recovered || m_writer->Failed() || data == nullptr || length == 0 || length > UINT32_MAX - 16)
        return false;
    TrackTimes* times = findTrackTimes(trackNumber);
    if (times == nullptr && m_tracks.GetTrackByNumber(trackNumber) == nullptr)
        return false;
    // Equal times within a track are accepted; only a step back is refused. This check comes
    // before any state changes, so a refused frame leaves no trace.
    if (times != nullptr && timestampNs < times->lastNs)
        return false;
    if (!m_headerWritten && !writeHeader())
        return false;
    if (times == nullptr)
        times = &m_trackTimes.emplace_back(TrackTimes{trackNumber, timestampNs, timestampNs, false});
    noteLate(*times, timestampNs);
    times->lastNs = timestampNs;
    // The duration is capped so that the sum stops at the largest value instead of wrapping round
    // to an early time.
    times->nextEarliestNs = timestampNs + std::min(durationNs, std::numeric_limits<uint64_t>::max() - timestampNs);
    if (!m_anyFrame || timestampNs > m_maxTimestamp)
        m_maxTimestamp = timestampNs;
    m_anyFrame = true;

    bool ok = true;
    // Say audio at 0 ms lasting 20 is held until video comes at 0 without a duration; both are
    // then written. Audio at 20 is held, as video could still deliver from 0 on. Video at 33
    // raises the limit to min(40, 33) = 33, so the audio at 20 is written first and the video
    // directly after it.
    if (allTracksDelivered() && timestampNs <= releasedUpTo()) {
        // Its place is known now: after the held frames up to its time (those of equal time came
        // first), before the later ones this frame releases. It is written without a copy.
        ok = writeHeldUpTo(timestampNs);
        ok = writePlaced(data, length, trackNumber, timestampNs, isKey) && ok;
        ok = writeReleased() && ok;
    } else {
        m_held.add(data, length, trackNumber, timestampNs, isKey);
        ok = writeReleased();
    }
    return writeHeldOverflow() && ok && !m_writer->Failed();
}

bool Segment::writeCues()
{
    // Having nothing to write counts as success; m_cuesPos stays at -1 and the seek head leaves
    // the cues out.
    if (!m_outputCues || m_cues.empty())
        return true;
    auto pointPayload = [](const CuePoint& point) {
        const uint64_t positions = uintElementSize(kCueTrack, point.track) + uintElementSize(kCueClusterPosition, point.clusterPosition);
        return uintElementSize(kCueTime, point.timecode) + masterHeaderSize(kCueTrackPositions, positions) + positions;
    };
    // Sizes are worked out from the inside outwards, because each header states its payload's size
    // before the payload is written.
    uint64_t payload = 0;
    for (const CuePoint& point : m_cues) {
        const uint64_t size = pointPayload(point);
        payload += masterHeaderSize(kCuePoint, size) + size;
    }
    m_cuesPos = m_writer->Position();
    if (!writeMasterHeader(m_writer, kCues, payload))
        return false;
    for (const CuePoint& point : m_cues) {
        // Must give the same sum as in pointPayload, or the sizes of the nested elements would
        // disagree.
        const uint64_t positions = uintElementSize(kCueTrack, point.track) + uintElementSize(kCueClusterPosition, point.clusterPosition);
        if (!writeMasterHeader(m_writer, kCuePoint, pointPayload(point)) || !writeUInt(m_writer, kCueTime, point.timecode) || !writeMasterHeader(m_writer, kCueTrackPositions, positions) || !writeUInt(m_writer, kCueTrack, point.track) || !writeUInt(m_writer, kCueClusterPosition, point.clusterPosition))
            return false;
    }
    return true;
}

bool Segment::writeSeekHead()
{
    struct Entry {
        uint64_t id;
        int64_t position;
    };
    std::vector<Entry> entries = {{kInfo, m_infoPos}, {kTracks, m_tracksPos}};
    if (m_cuesPos >= 0)
        entries.push_back({kCues, m_cuesPos});
    // With Info and Tracks alone this is 42 bytes, 47 with the header, and a Void of 21 fills the
    // remaining space up to 68. Info, which follows directly, stays untouched.
    const uint64_t payload = entries.size() * kSeekEntrySize;
    const int64_t resume = m_writer->Position();
    if (m_writer->Position(m_seekHeadPos) != 0)
        return false;
    bool ok = writeMasterHeader(m_writer, kSeekHead, payload);
    for (const Entry& entry : entries)
        ok = ok && writeSeekEntry(m_writer, entry.id, static_cast<uint64_t>(entry.position - m_payloadStart));
    const uint64_t used = masterHeaderSize(kSeekHead, payload) + payload;
    if (ok && used < kSeekHeadSpace)
        ok = writeVoid(m_writer, kSeekHeadSpace - used);
    return m_writer->Position(resume) == 0 && ok;
}

bool Segment::RecoverFromFailedWrite()
{
    if (!m_writer->Failed())
        return true;
    if (m_recovered)
        return false;
    // Recovery is tried once. From here on AddFrame refuses frames, even if the writer works
    // again.
    m_recovered = true;
    m_held.clear();
    const int64_t committed = m_writer->CommittedPosition();
    const WrittenBlock* kept = nullptr;
    // Blocks are recorded in file order, so the last match is the furthest one that was committed
    // whole.
    for (const WrittenBlock& block : m_writtenBlocks)
        if (block.end <= committed)
            kept = &block;
    int64_t cut = 0;
    if (kept != nullptr) {
        cut = kept->end;
        // Goes back to the cluster that holds the kept block, so that closeCluster in Finalize
        // gives it a size ending at the cut.
        m_clusterOpen = true;
        m_clusterSizePos = kept->clusterSizePos;
        m_clusterTimecode = kept->clusterTimecode;
        m_maxTimestamp = kept->maxTimestampNs;
    } else {
        m_clusterOpen = false;
        m_anyFrame = false;
        m_maxTimestamp = 0;
        // With no whole block, a complete header is kept and the file ends after it; otherwise the
        // cut stays at 0 and the header counts as unwritten.
        if (m_headerWritten && m_headerEnd <= committed)
            cut = m_headerEnd;
        else
            m_headerWritten = false;
    }
    // Only now may the list be emptied, since kept points into it.
    m_writtenBlocks.clear();
    std::erase_if(m_cues, [&](const CuePoint& point) {
        // A cluster starting at or after the cut is gone, and a cue to it would lead past the end
        // of the clusters.
        return m_payloadStart + static_cast<int64_t>(point.clusterPosition) >= cut;
    });
    MSC_WARN("a write failed (%s); the file ends at byte %lld, after the last whole block",
             std::strerror(m_writer->FailureError()), static_cast<long long>(cut));
    return m_writer->RecoverAt(cut);
}

// Appends the cues; when they no longer fit on the output, the file ends without them.
bool Segment::finishCues()
{
    const int64_t start = m_writer->Position();
    // The cues are handed to the output at once, so that a refusal shows here.
    if (writeCues() && m_writer->Commit())
        return true;
    // Only a failure of the writer itself can be undone by going back to the start of the cues.
    if (!m_writer->Failed())
        return false;
    MSC_WARN("no room for the cues; the file is finished without them");
    // Must be reset, or writeSeekHead would add an entry for cues that were cut off.
    m_cuesPos = -1;
    m_cues.clear();
    return m_writer->RecoverAt(start);
}

bool Segment::Finalize()
{
    if (m_writer == nullptr || m_finalized)
        return false;
    // Set before anything is written, so a second Finalize is refused even when this one fails.
    m_finalized = true;
    // A recording without frames still gets its header, so the file names its tracks.
    if (!m_headerWritten && !m_writer->Failed())
        writeHeader();
    bool ok = true;
    while (!m_held.empty() && !m_writer->Failed())
        ok = writeHeldFront() && ok;
    if (m_writer->Failed()) {
        if (!RecoverFromFailedWrite())
            return false;
        // Earlier write failures no longer count, because the cut removed what they left behind.
        ok = true;
    }
    if (!m_headerWritten && !writeHeader())
        return false;
    // The cluster is closed before the cues are written, so that its size does not take them in.
    ok = closeCluster() && ok;
    if (!rewritable())
        return writeCues() && ok;

    // Counted in timecode units and up to the start of the latest frame: 5000000000 ns at the
    // default scale gives 5000.
    const double duration = static_cast<double>(m_maxTimestamp) / static_cast<double>(m_info.timecode_scale());
    MSC_DEBUG("duration %f", duration);
    if (duration > 0.0) {
        m_info.set_duration(duration);
        ok = m_info.Finalize(m_writer) && ok;
    }
    ok = finishCues() && ok;
    // Follows finishCues, which settles whether there are cues and where they begin.
    ok = writeSeekHead() && ok;
    // The writer stands at the end of the file again here, so the size covers everything from the
    // seek head to the cues.
    ok = rewriteSize(m_segmentSizePos, static_cast<uint64_t>(m_writer->Position() - m_payloadStart)) && ok;
    return ok && !m_writer->Failed();
}

} // namespace zorva_muxer
} // namespace mkvmuxer
