/*
 * Turns a list of tracks into nested EBML elements. An element's header states its payload length
 * ahead of the payload, so each level sums its children's sizes before it writes anything: Tracks
 * asks each Track for Size, Track::Write emits the common fields, and the virtual WriteSettings
 * appends the audio or video child. Writing stops at the first refused write. A video track also
 * remembers where its frame rate landed, so that WriteFps can replace the value after Write.
 */
#include "core/mkv_tracks.h"

#include "core/ebml_element.h"

#define MSC_CLASS "mkv_tracks"
#include "mediasoupclient/Logger.hpp"

namespace mkvmuxer {
inline namespace zorva_muxer {

using namespace ebml;

Track::Track(uint64_t number, Type type, uint64_t uid) : m_number(number), m_type(type), m_uid(uid) {}

// Each optional field is counted under the same test that Write uses: a codec delay of 0 is
// neither counted here nor written there. A field changed on one side only would make the header
// announce a wrong length, and a reader would look for the next element at the wrong byte.
uint64_t Track::PayloadSize() const
{
    uint64_t size = uintElementSize(kTrackNumber, m_number) + uintElementSize(kTrackUid, m_uid) + uintElementSize(kTrackType, m_type) + stringElementSize(kCodecId, m_codecId);
    if (!m_codecPrivate.empty())
        size += binaryElementSize(kCodecPrivate, m_codecPrivate.size());
    if (m_codecDelay > 0)
        size += uintElementSize(kCodecDelay, m_codecDelay);
    if (m_seekPreRoll > 0)
        size += uintElementSize(kSeekPreRoll, m_seekPreRoll);
    return size + SettingsSize();
}

uint64_t Track::Size() const
{
    const uint64_t payload = PayloadSize();
    return masterHeaderSize(kTrackEntry, payload) + payload;
}

bool Track::Write(IMkvWriter* writer)
{
    // The chain fixes the order of the fields and ends at the first failure; what was written
    // before it stays in the output.
    if (!writeMasterHeader(writer, kTrackEntry, PayloadSize()) || !writeUInt(writer, kTrackNumber, m_number) || !writeUInt(writer, kTrackUid, m_uid) || !writeUInt(writer, kTrackType, m_type) || !writeString(writer, kCodecId, m_codecId))
        return false;
    if (!m_codecPrivate.empty() && !writeBinary(writer, kCodecPrivate, m_codecPrivate.data(), m_codecPrivate.size()))
        return false;
    if (m_codecDelay > 0 && !writeUInt(writer, kCodecDelay, m_codecDelay))
        return false;
    if (m_seekPreRoll > 0 && !writeUInt(writer, kSeekPreRoll, m_seekPreRoll))
        return false;
    return WriteSettings(writer);
}

AudioTrack::AudioTrack(uint64_t number, uint64_t uid, double sampleRate, uint64_t channels)
    : Track(number, kAudio, uid), m_sampleRate(sampleRate), m_channels(channels)
{
}

uint64_t AudioTrack::settingsPayloadSize() const
{
    return floatElementSize(kSamplingFrequency) + uintElementSize(kChannels, m_channels);
}

uint64_t AudioTrack::SettingsSize() const
{
    const uint64_t payload = settingsPayloadSize();
    // The qualifier matters: inside this class plain kAudio is Track's enumerator, 2, not the
    // element's id.
    return masterHeaderSize(ebml::kAudio, payload) + payload;
}

bool AudioTrack::WriteSettings(IMkvWriter* writer)
{
    // A 4-byte float holds whole numbers exactly up to 16777216, so rates such as 44100 or 48000
    // survive the narrowing.
    return writeMasterHeader(writer, ebml::kAudio, settingsPayloadSize()) && writeFloat(writer, kSamplingFrequency, static_cast<float>(m_sampleRate)) && writeUInt(writer, kChannels, m_channels);
}

VideoTrack::VideoTrack(uint64_t number, uint64_t uid, uint64_t width, uint64_t height)
    : Track(number, kVideo, uid), m_width(width), m_height(height)
{
}

// A refused mode, say 15, leaves the earlier one in place.
bool VideoTrack::SetStereoMode(uint64_t mode)
{
    // Matroska's stereo modes run from 0 (mono) to 14.
    if (mode > 14)
        return false;
    m_stereoMode = mode;
    return true;
}

uint64_t VideoTrack::settingsPayloadSize() const
{
    uint64_t size = uintElementSize(kPixelWidth, m_width) + uintElementSize(kPixelHeight, m_height);
    // 0 stands for "not set": the element is left out, and Matroska readers then fall back on the
    // pixel size.
    if (m_displayWidth > 0)
        size += uintElementSize(kDisplayWidth, m_displayWidth);
    if (m_displayHeight > 0)
        size += uintElementSize(kDisplayHeight, m_displayHeight);
    if (m_stereoMode > kMono)
        size += uintElementSize(kStereoMode, m_stereoMode);
    if (m_frameRate > 0.0)
        size += floatElementSize(kFrameRate);
    return size;
}

uint64_t VideoTrack::SettingsSize() const
{
    const uint64_t payload = settingsPayloadSize();
    return masterHeaderSize(ebml::kVideo, payload) + payload;
}

bool VideoTrack::Write(IMkvWriter* writer)
{
    return Track::Write(writer);
}

bool VideoTrack::WriteSettings(IMkvWriter* writer)
{
    if (!writeMasterHeader(writer, ebml::kVideo, settingsPayloadSize()) || !writeUInt(writer, kPixelWidth, m_width) || !writeUInt(writer, kPixelHeight, m_height))
        return false;
    if (m_displayWidth > 0 && !writeUInt(writer, kDisplayWidth, m_displayWidth))
        return false;
    if (m_displayHeight > 0 && !writeUInt(writer, kDisplayHeight, m_displayHeight))
        return false;
    if (m_stereoMode > kMono && !writeUInt(writer, kStereoMode, m_stereoMode))
        return false;
    if (m_frameRate > 0.0) {
        // Taken before the write, because WriteFps replaces the whole element, id and size
        // included, and not just its value.
        frame_rate_pos_ = writer->Position();
        MSC_DEBUG("frame_rate_pos_ %lld", static_cast<long long>(frame_rate_pos_));
        if (!writeFloat(writer, kFrameRate, static_cast<float>(m_frameRate)))
            return false;
    }
    return true;
}

bool VideoTrack::WriteFps(IMkvWriter* writer) const
{
    // A position of -1 means that Write put out no rate. To change the rate later, one above 0
    // must be set before Write: 30 written first can become 24.5 here, but a rate first set after
    // Write has no place to go.
    if (writer == nullptr || m_frameRate <= 0.0 || !writer->Seekable() || frame_rate_pos_ == -1)
        return false;
    const int64_t resume = writer->Position();
    if (writer->Position(frame_rate_pos_) != 0)
        return false;
    // The same 4-byte float element as the first one, so nothing around it moves.
    if (!writeFloat(writer, kFrameRate, static_cast<float>(m_frameRate)))
        return false;
    // Back to where the caller was, so that the next write continues there and doesn't overwrite
    // what follows the frame rate.
    return writer->Position(resume) == 0;
}

bool Tracks::AddTrack(std::unique_ptr<Track> track)
{
    // The list owns what it accepts. After 1 and 2, a second track numbered 2 is refused and
    // destroyed with the parameter.
    if (!track || track->number() == 0 || GetTrackByNumber(track->number()) != nullptr)
        return false;
    m_tracks.push_back(std::move(track));
    return true;
}

Track* Tracks::GetTrackByNumber(uint64_t number) const
{
    for (const auto& track : m_tracks)
        if (track->number() == number)
            return track.get();
    return nullptr;
}

uint64_t Tracks::Size() const
{
    uint64_t payload = 0;
    for (const auto& track : m_tracks)
        payload += track->Size();
    return masterHeaderSize(kTracks, payload) + payload;
}

bool Tracks::Write(IMkvWriter* writer)
{
    // The sum is taken afresh, so changing a track's fields between Size and Write can change the
    // length.
    uint64_t payload = 0;
    for (const auto& track : m_tracks)
        payload += track->Size();
    if (!writeMasterHeader(writer, kTracks, payload))
        return false;
    for (const auto& track : m_tracks)
        if (!track->Write(writer))
            return false;
    return true;
}

} // namespace zorva_muxer
} // namespace mkvmuxer
