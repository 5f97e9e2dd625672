#pragma once

// The output-rate rule of the input mixer's WebRTC mixer: a fixed rate, or, with rate 0, the first
// preferred rate of the mixer's sources (the microphone's own rate, since the input mixer is always
// its first source).
//
// Thread affinity: called by the WebRTC mixer on the thread that mixes; immutable otherwise.

#include <modules/audio_mixer/output_rate_calculator.h>

class FixOutputRateCalculator : public webrtc::OutputRateCalculator {
public:
    // The rate used when the rate is 0 and no source states a preference.
    static constexpr int kFallbackRate = 48000;

    explicit FixOutputRateCalculator(int rate) : m_rate(rate) {}
    ~FixOutputRateCalculator() override = default;

    int CalculateOutputRateFromRange(rtc::ArrayView<const int> preferred_sample_rates) override;

private:
    const int m_rate;
};
