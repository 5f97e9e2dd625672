#pragma once

// The Tracks element of the muxer: one Track per TrackEntry, with the audio and video settings
// the WebM recordings use.
//
// Thread affinity: owned by a Segment and used on the thread that drives it.

#include "core/mkv_writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mkvmuxer {
inline namespace zorva_muxer {

class Track {
public:
    enum Type : uint64_t { kVideo = 1,
                           kAudio = 2 };

    Track(uint64_t number, Type type, uint64_t uid);
    virtual ~Track() = default;

    // Bytes of the TrackEntry's payload, and of the whole element.
    virtual uint64_t PayloadSize() const;
    virtual uint64_t Size() const;
    // Writes the whole TrackEntry at the writer's position.
    virtual bool Write(IMkvWriter* writer);

    uint64_t number() const { return m_number; }
    Type type() const { return m_type; }
    uint64_t uid() const { return m_uid; }
    const std::string& codec_id() const { return m_codecId; }
    void set_codec_id(const std::string& codecId) { m_codecId = codecId; }
    void set_codec_private(const uint8_t* data, size_t length) { m_codecPrivate.assign(data, data + length); }
    const std::vector<uint8_t>& codec_private() const { return m_codecPrivate; }
    void set_codec_delay(uint64_t nanoseconds) { m_codecDelay = nanoseconds; }
    void set_seek_pre_roll(uint64_t nanoseconds) { m_seekPreRoll = nanoseconds; }

protected:
    // The type-specific child (Audio or Video) that follows the common fields.
    virtual uint64_t SettingsSize() const = 0;
    virtual bool WriteSettings(IMkvWriter* writer) = 0;

private:
    uint64_t m_number;
    Type m_type;
    uint64_t m_uid;
    std::string m_codecId;
    std::vector<uint8_t> m_codecPrivate;
    uint64_t m_codecDelay{0};
    uint64_t m_seekPreRoll{0};
};

class AudioTrack : public Track {
public:
    AudioTrack(uint64_t number, uint64_t uid, double sampleRate, uint64_t channels);

    double sample_rate() const { return m_sampleRate; }
    uint64_t channels() const { return m_channels; }

protected:
    uint64_t SettingsSize() const override;
    bool WriteSettings(IMkvWriter* writer) override;

private:
    uint64_t settingsPayloadSize() const;

    double m_sampleRate;
    uint64_t m_channels;
};

class VideoTrack : public Track {
public:
    // Stereo mode 0 is mono: nothing is written for it.
    enum StereoMode : uint64_t { kMono = 0 };

    VideoTrack(uint64_t number, uint64_t uid, uint64_t width, uint64_t height);

    // Records, while it writes, where the FrameRate element starts (when a rate above 0 is set).
    bool Write(IMkvWriter* writer) override;
    // Rewrites the FrameRate element in place with the current rate; the writer's position is
    // restored afterwards. Does nothing unless Write recorded the element and the writer can seek.
    virtual bool WriteFps(IMkvWriter* writer) const;

    bool SetStereoMode(uint64_t mode);
    void set_display_width(uint64_t width) { m_displayWidth = width; }
    void set_display_height(uint64_t height) { m_displayHeight = height; }
    void set_frame_rate(double rate) { m_frameRate = rate; }
    double frame_rate() const { return m_frameRate; }
    uint64_t width() const { return m_width; }
    uint64_t height() const { return m_height; }
    int64_t frame_rate_pos() const { return frame_rate_pos_; }

protected:
    uint64_t SettingsSize() const override;
    bool WriteSettings(IMkvWriter* writer) override;

private:
    uint64_t settingsPayloadSize() const;

    uint64_t m_width;
    uint64_t m_height;
    uint64_t m_displayWidth{0};
    uint64_t m_displayHeight{0};
    uint64_t m_stereoMode{kMono};
    double m_frameRate{0.0};
    int64_t frame_rate_pos_{-1};
};

class Tracks {
public:
    // Adds a track; false when its number is 0 or already taken.
    bool AddTrack(std::unique_ptr<Track> track);
    Track* GetTrackByNumber(uint64_t number) const;
    size_t Count() const { return m_tracks.size(); }
    uint64_t Size() const;
    bool Write(IMkvWriter* writer);

private:
    std::vector<std::unique_ptr<Track>> m_tracks;
};

} // namespace zorva_muxer
} // namespace mkvmuxer
