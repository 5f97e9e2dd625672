#pragma once

// Real VP8 and Opus packets for the WebM tests, made with libvpx and libopus directly.
// Thread affinity: one thread at a time.

#include <opus/opus.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <vector>

namespace zorva::test {

struct EncodedPacket {
    std::vector<uint8_t> data;
    int64_t pts{0}; // in the encoder configuration's time base (1/90000)
    bool key{false};
};

// A VP8 encoder at the given size with the 1/90000 time base of the recorder's encoder; each
// frame is a moving gradient, so every packet differs.
class Vp8PacketSource {
public:
    Vp8PacketSource(unsigned width, unsigned height, unsigned bitrateKbps = 2000);
    ~Vp8PacketSource();
    Vp8PacketSource(const Vp8PacketSource&) = delete;
    Vp8PacketSource& operator=(const Vp8PacketSource&) = delete;

    const vpx_codec_enc_cfg_t& config() const { return m_cfg; }
    // Encodes one frame at pts; a forced key frame when asked (the first frame is always one).
    EncodedPacket encode(int64_t pts, bool forceKey = false);

private:
    vpx_codec_enc_cfg_t m_cfg{};
    vpx_codec_ctx_t m_codec{};
    vpx_image_t m_image{};
    int m_frameIndex{0};
};

// An Opus encoder at 48 kHz, stereo, encoding 10 ms blocks of a tone.
class OpusPacketSource {
public:
    OpusPacketSource();
    ~OpusPacketSource();
    OpusPacketSource(const OpusPacketSource&) = delete;
    OpusPacketSource& operator=(const OpusPacketSource&) = delete;

    std::vector<uint8_t> encodeBlock();

private:
    OpusEncoder* m_encoder{nullptr};
    int64_t m_sample{0};
};

// The packet record the writer takes, pointing into the packet's bytes.
vpx_codec_cx_pkt_t toVpxPacket(const EncodedPacket& packet);

} // namespace zorva::test
