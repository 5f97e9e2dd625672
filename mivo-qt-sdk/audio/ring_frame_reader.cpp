/*
 * Takes 10 ms of samples from a ring, resamples them if the mixer wants another rate, applies the
 * gain and fills the mixer's frame. It takes no lock, so the caller must guard the ring and this
 * reader, whose scratch buffers and resampler persist between calls.
 */
#include "audio/ring_frame_reader.h"

RingFrameReader::RingFrameReader() = default;
RingFrameReader::~RingFrameReader() = default;

RingFrameReader::AudioFrameInfo RingFrameReader::serve(CircularBuffer<short>& ring, int sourceRate,
                                                       int channels, int targetRate,
                                                       webrtc::AudioFrame* frame, int gainPercent)
{
    if (sourceRate <= 0 || channels <= 0 || targetRate <= 0)
        return AudioFrameInfo::kMuted;
    // Samples of all channels in 10 ms: 48000 Hz stereo needs 960. When fewer are buffered the
    // ring is left untouched, and they wait for a later call.
    const int need = sourceRate * channels / 100;
    if (need <= 0 || ring.size() < need)
        return AudioFrameInfo::kMuted;
    if (static_cast<int>(m_input.size()) < need)
        m_input.resize(need);
    ring.read(m_input.data(), need);

    const int16_t* samples = m_input.data();
    int count = need;
    if (targetRate != sourceRate) {
        samples = resample(sourceRate, channels, targetRate, need, &count);
        if (!samples)
            return AudioFrameInfo::kMuted;
    }
    const size_t perChannel = static_cast<size_t>(count / channels);
    if (perChannel * channels > webrtc::AudioFrame::kMaxDataSizeSamples)
        return AudioFrameInfo::kMuted;
    frame->UpdateFrame(0, samples, perChannel, targetRate, webrtc::AudioFrame::kNormalSpeech,
                       webrtc::AudioFrame::kVadUnknown, static_cast<size_t>(channels));
    if (gainPercent < 100) {
        int16_t* data = frame->mutable_data();
        // The product is computed as int, so it cannot overflow 16 bits before the division: 30000
        // at 50 percent becomes 15000.
        for (size_t i = 0; i < perChannel * channels; ++i)
            data[i] = static_cast<int16_t>(data[i] * gainPercent / 100);
    }
    return AudioFrameInfo::kNormal;
}

const int16_t* RingFrameReader::resample(int sourceRate, int channels, int targetRate, int need,
                                         int* produced)
{
    if (!m_resampler)
        m_resampler = std::make_unique<webrtc::PushResampler<int16_t>>();
    if (m_resampler->InitializeIfNeeded(sourceRate, targetRate, channels) != 0)
        return nullptr;
    // 10 ms at the target rate: 320 samples for 16000 Hz stereo.
    const int outNeed = targetRate * channels / 100;
    if (static_cast<int>(m_output.size()) < outNeed)
        m_output.resize(outNeed);
    *produced = m_resampler->Resample(m_input.data(), need, m_output.data(), outNeed);
    // A zero or negative count gives null, which serve answers as muted.
    return *produced > 0 ? m_output.data() : nullptr;
}
