/*
 * Wraps WebRTC's VP8 encoder for recording. The constructor configures it through a
 * ConfigRecordingLibvpx, which is kept at hand to answer later questions about the configuration,
 * controls, deadline and CPU time. encode() fits each picture to the configured size, stamps it
 * and passes it on; the encoded result goes to the registered callback. After release() nothing
 * more is encoded.
 */
#include "core/record_video_encoder.h"

#include "core/config_recording_libvpx.h"
#include "core/record_picture_fit.h"
#include "core/record_settings.h"

#include "api/video/video_frame.h"
#include "api/video_codecs/video_codec.h"
#include "modules/video_coding/codecs/vp8/include/vp8.h"
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"
#include "modules/video_coding/include/video_error_codes.h"

#define MSC_CLASS "q_room_record"
#include "mediasoupclient/Logger.hpp"

namespace zorva::record {

namespace {

constexpr uint32_t kRtpTicksPerMs = 90;

webrtc::VideoCodec codecSettings(QSize size, int fps)
{
    webrtc::VideoCodec codec;
    codec.codecType = webrtc::kVideoCodecVP8;
    // The codec's sides are 16 bits wide; sizes from recordedSize() stay within 65532 and so
    // survive the cast.
    codec.width = static_cast<uint16_t>(size.width());
    codec.height = static_cast<uint16_t>(size.height());
    // Start, maximum and minimum are equal, which leaves the rate no range to move in.
    codec.startBitrate = kVideoBitrateKbps;
    codec.maxBitrate = kVideoBitrateKbps;
    codec.minBitrate = kVideoBitrateKbps;
    codec.maxFramerate = static_cast<uint32_t>(fps);
    codec.mode = webrtc::VideoCodecMode::kScreensharing;
    // With dropping off, the encoder does not skip pictures to hold the bitrate.
    codec.SetFrameDropEnabled(false);
    webrtc::VideoCodecVP8* vp8 = codec.VP8();
    vp8->denoisingOn = false;
    vp8->automaticResizeOn = false;
    vp8->keyFrameInterval = 0;
    return codec;
}

} // namespace

RecordVideoEncoder::RecordVideoEncoder(QSize size, int fps, webrtc::EncodedImageCallback* callback) : m_size(size)
{
    auto libvpx = std::make_unique<ConfigRecordingLibvpx>();
    // The pointer is taken before the move, after which the encoder owns the object. It therefore
    // stays valid only as long as m_encoder exists.
    m_libvpx = libvpx.get();
    m_encoder = std::make_unique<webrtc::LibvpxVp8Encoder>(std::move(libvpx), webrtc::VP8Encoder::Settings());
    const webrtc::VideoCodec codec = codecSettings(size, fps);
    const webrtc::VideoEncoder::Settings settings(webrtc::VideoEncoder::Capabilities(false), encoderCores(size),
                                                  kMaxPayloadSize);
    const int result = m_encoder->InitEncode(&codec, settings);
    if (result != WEBRTC_VIDEO_CODEC_OK) {
        MSC_ERROR("the VP8 encoder refused %dx%d at %d fps: %d", size.width(), size.height(), fps, result);
        // Leaves m_config empty and the callback unregistered.
        return;
    }
    m_encoder->RegisterEncodeCompleteCallback(callback);
    m_config = m_libvpx->initialConfig();
    MSC_DEBUG("vpx_configs size %d", m_config ? 1 : 0);
    // A time base with a zero or negative part cannot convert timestamps, so the configuration is
    // discarded as if there were none.
    if (m_config && (m_config->g_timebase.num <= 0 || m_config->g_timebase.den <= 0)) {
        MSC_ERROR("the VP8 encoder has no time base");
        m_config.reset();
    }
}

RecordVideoEncoder::~RecordVideoEncoder()
{
    release();
}

std::map<int, int> RecordVideoEncoder::controls() const
{
    return m_libvpx->initialControls();
}

uint64_t RecordVideoEncoder::deadline() const
{
    return m_libvpx->lastDeadline();
}

int64_t RecordVideoEncoder::encodeCallCpuNs() const
{
    return m_libvpx->encodeCallCpuNs();
}

int RecordVideoEncoder::encode(const rtc::scoped_refptr<webrtc::I420Buffer>& picture, int64_t timestampMs)
{
    if (!ready() || m_released || !picture)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    // Counts the pictures handed to the encoder, whatever Encode() returns.
    ++m_pictures;
    const webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                         .set_video_frame_buffer(fitPicture(picture, m_size.width(), m_size.height()))
                                         .set_timestamp_ms(timestampMs)
                                         .set_timestamp_rtp(static_cast<uint32_t>(timestampMs) * kRtpTicksPerMs)
                                         .set_rotation(webrtc::kVideoRotation_0)
                                         .build();
    // No key frame is ever asked for: the encoder makes the first one itself.
    const std::vector<webrtc::VideoFrameType> frameTypes;
    return m_encoder->Encode(frame, &frameTypes);
}

void RecordVideoEncoder::release()
{
    // The destructor calls this as well, so an earlier explicit release must not reach the encoder
    // twice.
    if (m_released)
        return;
    m_released = true;
    m_encoder->Release();
}

} // namespace zorva::record
