/*
 * Produces real compressed packets from generated input: a moving gradient goes through libvpx and
 * a 440 Hz tone through libopus. Both sources keep a counter between calls, so the picture keeps
 * moving and the tone runs on across blocks. Packet bytes are copied out of the encoder and belong
 * to the caller; toVpxPacket() then wraps them in libvpx's record without copying. Failures are
 * reported as std::runtime_error.
 */
#include "media_packets.h"

#include <vpx/vp8cx.h>

#include <cmath>
#include <stdexcept>

namespace zorva::test {

Vp8PacketSource::Vp8PacketSource(unsigned width, unsigned height, unsigned bitrateKbps)
{
    // Fills the whole configuration with defaults, so it has to come before the assignments below.
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &m_cfg, 0) != VPX_CODEC_OK)
        throw std::runtime_error("no VP8 default configuration");
    m_cfg.g_w = width;
    m_cfg.g_h = height;
    m_cfg.g_timebase.num = 1;
    m_cfg.g_timebase.den = 90000;
    // No look-ahead: the encoder returns a frame's packet in the same call, which encode() depends
    // on when it treats an empty result as an error.
    m_cfg.g_lag_in_frames = 0;
    m_cfg.g_threads = 2;
    m_cfg.rc_target_bitrate = bitrateKbps;
    // Turns off automatic key frames, so after the first frame a key frame comes when encode() is
    // asked for one.
    m_cfg.kf_mode = VPX_KF_DISABLED;
    if (vpx_codec_enc_init(&m_codec, vpx_codec_vp8_cx(), &m_cfg, 0) != VPX_CODEC_OK)
        throw std::runtime_error("VP8 encoder does not start");
    vpx_codec_control(&m_codec, VP8E_SET_CPUUSED, 16);
    if (vpx_img_alloc(&m_image, VPX_IMG_FMT_I420, width, height, 16) == nullptr)
        throw std::runtime_error("no image");
}

Vp8PacketSource::~Vp8PacketSource()
{
    vpx_img_free(&m_image);
    vpx_codec_destroy(&m_codec);
}

// pts has to increase from call to call, as libvpx requires. The picture depends on the number of
// calls and not on pts.
EncodedPacket Vp8PacketSource::encode(int64_t pts, bool forceKey)
{
    // The gradient moves by 3 per frame. In the third frame the shift is 6, so pixel (10, 20) is
    // 36, while (200, 60) reaches 266 and wraps to 10.
    const int shift = m_frameIndex++ * 3;
    for (unsigned y = 0; y < m_cfg.g_h; ++y)
        for (unsigned x = 0; x < m_cfg.g_w; ++x)
            m_image.planes[0][y * m_image.stride[0] + x] = static_cast<uint8_t>((x + y + shift) & 0xFF);
    // The chroma planes stay the same from frame to frame, starting at 148 and 168 and rising by 1
    // every 8 columns. Their sides are rounded up for odd picture sizes.
    for (int plane = 1; plane < 3; ++plane)
        for (unsigned y = 0; y < (m_cfg.g_h + 1) / 2; ++y)
            for (unsigned x = 0; x < (m_cfg.g_w + 1) / 2; ++x)
                m_image.planes[plane][y * m_image.stride[plane] + x] = static_cast<uint8_t>(128 + plane * 20 + (x >> 3));
    const vpx_enc_frame_flags_t flags = forceKey ? VPX_EFLAG_FORCE_KF : 0;
    // A duration of 3000 ticks of 1/90000 second is 1/30 second.
    if (vpx_codec_encode(&m_codec, &m_image, pts, 3000, flags, VPX_DL_REALTIME) != VPX_CODEC_OK)
        throw std::runtime_error("VP8 encode failed");
    EncodedPacket packet;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* out = vpx_codec_get_cx_data(&m_codec, &iter)) {
        if (out->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        const auto* bytes = static_cast<const uint8_t*>(out->data.frame.buf);
        // Copied because the encoder's buffer is valid only until the next call on the codec.
        packet.data.assign(bytes, bytes + out->data.frame.sz);
        packet.pts = pts;
        packet.key = (out->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    if (packet.data.empty())
        throw std::runtime_error("VP8 encoder gave no packet");
    return packet;
}

OpusPacketSource::OpusPacketSource()
{
    int error = 0;
    m_encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    if (m_encoder == nullptr || error != OPUS_OK)
        throw std::runtime_error("Opus encoder does not start");
}

OpusPacketSource::~OpusPacketSource()
{
    opus_encoder_destroy(m_encoder);
}

std::vector<uint8_t> OpusPacketSource::encodeBlock()
{
    // Samples per channel: 480 at 48 kHz are 10 ms. The PCM array holds twice as many, left and
    // right interleaved.
    constexpr int kSamples = 480;
    opus_int16 pcm[kSamples * 2];
    // m_sample is not reset between blocks. A block holds 4.4 periods of the tone, so restarting
    // it would put a jump at each block edge.
    for (int i = 0; i < kSamples; ++i, ++m_sample) {
        const auto value = static_cast<opus_int16>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(m_sample) / 48000));
        pcm[2 * i] = value;
        pcm[2 * i + 1] = value;
    }
    // Room for the largest packet accepted; it is cut to the encoded size below.
    std::vector<uint8_t> packet(1500);
    const int size = opus_encode(m_encoder, pcm, kSamples, packet.data(), static_cast<opus_int32>(packet.size()));
    if (size <= 0)
        throw std::runtime_error("Opus encode failed");
    packet.resize(static_cast<size_t>(size));
    return packet;
}

// The record points into packet.data, so the packet must outlive it and its data must not be
// changed meanwhile. The const_cast is there because the record's buffer pointer is not const.
vpx_codec_cx_pkt_t toVpxPacket(const EncodedPacket& packet)
{
    vpx_codec_cx_pkt_t record{};
    record.kind = VPX_CODEC_CX_FRAME_PKT;
    record.data.frame.buf = const_cast<uint8_t*>(packet.data.data());
    record.data.frame.sz = packet.data.size();
    record.data.frame.pts = packet.pts;
    record.data.frame.flags = packet.key ? VPX_FRAME_IS_KEY : 0;
    return record;
}

} // namespace zorva::test
