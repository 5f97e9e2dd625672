#pragma once

// The microphone's audio-processing settings, handed to ZORVAClient::openMic. Each setting is a
// QVariant: a null one is "not set" and leaves WebRTC's own default in force. A default-made
// object sets echo cancellation on, automatic gain control off, noise suppression on and the
// high-pass filter on, and leaves the other fifteen unset.
//
// The WebRTC build this SDK runs on has no use for eight of the nineteen settings: the jitter
// buffer's RTX handling, the typing detection, the experimental AGC and NS, the residual echo
// detector, and the three transmit-AGC settings (target dBov, digital compression gain, limiter)
// are kept and read back here but have no effect on the microphone. Each is marked below.
//
// Thread affinity: none (a value, filled and read on the application's thread).

#include <QString>
#include <QVariant>

#include <cstdint>

class QAudioOptions {
public:
    QAudioOptions();
    QAudioOptions(const QAudioOptions& other) = default;
    QAudioOptions& operator=(const QAudioOptions& other) = default;
    ~QAudioOptions() = default;

    QVariant getEchoCancellation() const { return echoCancellation; }
    void setEchoCancellation(bool value) { echoCancellation = value; }
    QVariant getAutoGainControl() const { return autoGainControl; }
    void setAutoGainControl(bool value) { autoGainControl = value; }
    QVariant getNoiseSuppression() const { return noiseSuppression; }
    void setNoiseSuppression(bool value) { noiseSuppression = value; }
    QVariant getHighpassFilter() const { return highpassFilter; }
    void setHighpassFilter(bool value) { highpassFilter = value; }
    QVariant getStereoSwapping() const { return stereoSwapping; }
    void setStereoSwapping(bool value) { stereoSwapping = value; }
    QVariant getAudioJitterBufferMaxPackets() const { return audioJitterBufferMaxPackets; }
    void setAudioJitterBufferMaxPackets(int value) { audioJitterBufferMaxPackets = value; }
    QVariant getAudioJitterBufferFastAccelerate() const { return audioJitterBufferFastAccelerate; }
    void setAudioJitterBufferFastAccelerate(bool value) { audioJitterBufferFastAccelerate = value; }
    QVariant getAudioJitterBufferMinDelayMs() const { return audioJitterBufferMinDelayMs; }
    void setAudioJitterBufferMinDelayMs(int milliseconds) { audioJitterBufferMinDelayMs = milliseconds; }
    // No effect in this build.
    QVariant getAudioJitterBufferEnableRtxHandling() const { return audioJitterBufferEnableRtxHandling; }
    void setAudioJitterBufferEnableRtxHandling(bool value) { audioJitterBufferEnableRtxHandling = value; }
    // No effect in this build.
    QVariant getTypingDetection() const { return typingDetection; }
    void setTypingDetection(bool value) { typingDetection = value; }
    // No effect in this build.
    QVariant getExperimentalAgc() const { return experimentalAgc; }
    void setExperimentalAgc(bool value) { experimentalAgc = value; }
    // No effect in this build.
    QVariant getExperimentalNs() const { return experimentalNs; }
    void setExperimentalNs(bool value) { experimentalNs = value; }
    // No effect in this build.
    QVariant getResidualEchoDetector() const { return residualEchoDetector; }
    void setResidualEchoDetector(bool value) { residualEchoDetector = value; }
    // No effect in this build.
    QVariant getTxAgcTargetDbov() const { return txAgcTargetDbov; }
    void setTxAgcTargetDbov(uint16_t value) { txAgcTargetDbov = QVariant::fromValue(value); }
    // No effect in this build.
    QVariant getTxAgcDigitalCompressionGain() const { return txAgcDigitalCompressionGain; }
    void setTxAgcDigitalCompressionGain(uint16_t value) { txAgcDigitalCompressionGain = QVariant::fromValue(value); }
    // No effect in this build.
    QVariant getTxAgcLimiter() const { return txAgcLimiter; }
    void setTxAgcLimiter(bool value) { txAgcLimiter = value; }
    QVariant getCombinedAudioVideoBwe() const { return combinedAudioVideoBwe; }
    void setCombinedAudioVideoBwe(bool value) { combinedAudioVideoBwe = value; }
    QVariant getAudioNetworkAdaptor() const { return audioNetworkAdaptor; }
    void setAudioNetworkAdaptor(bool value) { audioNetworkAdaptor = value; }
    QVariant getAudioNetworkAdaptorConfig() const { return audioNetworkAdaptorConfig; }
    void setAudioNetworkAdaptorConfig(const QString& config) { audioNetworkAdaptorConfig = config; }

private:
    QVariant echoCancellation;
    QVariant autoGainControl;
    QVariant noiseSuppression;
    QVariant highpassFilter;
    QVariant stereoSwapping;
    QVariant audioJitterBufferMaxPackets;
    QVariant audioJitterBufferFastAccelerate;
    QVariant audioJitterBufferMinDelayMs;
    QVariant audioJitterBufferEnableRtxHandling;
    QVariant typingDetection;
    QVariant experimentalAgc;
    QVariant experimentalNs;
    QVariant residualEchoDetector;
    QVariant txAgcTargetDbov;
    QVariant txAgcDigitalCompressionGain;
    QVariant txAgcLimiter;
    QVariant combinedAudioVideoBwe;
    QVariant audioNetworkAdaptor;
    QVariant audioNetworkAdaptorConfig;
};
