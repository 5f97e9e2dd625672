/*
 * Carries the public audio options over to WebRTC's field by field, keeping the difference between
 * a setting that was never made and one made to false or 0. The source marks the first case with a
 * null QVariant, the result with an empty optional.
 */
#include "internal/audio_util.h"

#include "internal/utf8_text.h"

namespace mivo {

namespace {

// A null value leaves the target empty, so that WebRTC does not take it for an explicit false; a
// stored false is copied as false.
void copyBool(const QVariant& value, absl::optional<bool>& target)
{
    if (!value.isNull())
        target = value.toBool();
}

// A value that is not null but does not convert to a number is copied as 0, as QVariant::toInt
// answers.
void copyInt(const QVariant& value, absl::optional<int>& target)
{
    if (!value.isNull())
        target = value.toInt();
}

} // namespace

cricket::AudioOptions AudioUtil::fromQAudioOptions(QAudioOptions& options)
{
    cricket::AudioOptions converted;
    copyBool(options.getEchoCancellation(), converted.echo_cancellation);
    copyBool(options.getAutoGainControl(), converted.auto_gain_control);
    copyBool(options.getNoiseSuppression(), converted.noise_suppression);
    copyBool(options.getHighpassFilter(), converted.highpass_filter);
    copyBool(options.getStereoSwapping(), converted.stereo_swapping);
    copyInt(options.getAudioJitterBufferMaxPackets(), converted.audio_jitter_buffer_max_packets);
    copyBool(options.getAudioJitterBufferFastAccelerate(), converted.audio_jitter_buffer_fast_accelerate);
    copyInt(options.getAudioJitterBufferMinDelayMs(), converted.audio_jitter_buffer_min_delay_ms);
    copyBool(options.getCombinedAudioVideoBwe(), converted.combined_audio_video_bwe);
    copyBool(options.getAudioNetworkAdaptor(), converted.audio_network_adaptor);
    QVariant config = options.getAudioNetworkAdaptorConfig();
    if (!config.isNull())
        converted.audio_network_adaptor_config = zorva::toUtf8(config.toString());
    // Jitter-buffer RTX handling, typing detection, experimental AGC and NS, the residual echo
    // detector and the transmit-AGC settings have no member in this build's options.
    return converted;
}

} // namespace mivo
