#pragma once

// The recording's VP8 encoder: WebRTC's libvpx VP8 encoder in screen-sharing mode, without frame
// dropping, denoising, resizing or periodic key frames, over a libvpx interface that keeps the
// configuration it was given (the WebM writer needs its time base and size). Every picture is
// made the configured size before it is encoded.
//
// Thread affinity: created and released on the GUI thread; encode runs on one thread at a time
// (the recorder's thread, or the GUI thread from 31 frames a second), which also receives the
// encoded images through the callback before encode returns.

#include <QSize>

#include <map>
#include <memory>
#include <optional>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_encoder.h"
#include "vpx/vpx_encoder.h"

namespace zorva::record {

class ConfigRecordingLibvpx;

class RecordVideoEncoder {
public:
    // The size must already be a recorded size (record_settings.h).
    RecordVideoEncoder(QSize size, int fps, webrtc::EncodedImageCallback* callback);
    ~RecordVideoEncoder();
    RecordVideoEncoder(const RecordVideoEncoder&) = delete;
    RecordVideoEncoder& operator=(const RecordVideoEncoder&) = delete;

    // True when the encoder is initialised and its configuration is known.
    bool ready() const { return m_config.has_value(); }
    // The first stream's libvpx configuration; null unless ready.
    const vpx_codec_enc_cfg_t* config() const { return m_config ? &*m_config : nullptr; }
    // The integer controls the encoder set on libvpx at initialisation.
    std::map<int, int> controls() const;
    uint64_t deadline() const;
    // CPU time spent inside libvpx's encode calls on the encoding thread, in nanoseconds.
    int64_t encodeCallCpuNs() const;
    // Pictures handed to encode so far; each gives one encoded image unless the encoder dropped it.
    int64_t pictures() const { return m_pictures; }
    QSize size() const { return m_size; }

    // Encodes one picture, letterboxed or scaled to the size first; WebRTC's result code.
    int encode(const rtc::scoped_refptr<webrtc::I420Buffer>& picture, int64_t timestampMs);
    void release();

private:
    const QSize m_size;
    ConfigRecordingLibvpx* m_libvpx{nullptr}; // owned by the encoder
    std::unique_ptr<webrtc::VideoEncoder> m_encoder;
    std::optional<vpx_codec_enc_cfg_t> m_config;
    bool m_released{false};
    int64_t m_pictures{0};
};

} // namespace zorva::record
