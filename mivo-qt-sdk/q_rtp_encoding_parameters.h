#pragma once

// One simulcast encoding of a published video track, handed to openCamera and shareDesktop.
// The five limits are QVariants holding an int; a null one is not set and leaves WebRTC's default.
//
// Thread affinity: none (a value, filled and read on the application's thread).

#include <QVariant>

class QRtpEncodingParameters {
public:
    QRtpEncodingParameters() = default;
    QRtpEncodingParameters(const QRtpEncodingParameters& other) = default;
    QRtpEncodingParameters& operator=(const QRtpEncodingParameters& other) = default;

    // Whether the encoding is sent.
    bool getActive() const { return active; }
    void setActive(bool value) { active = value; }
    // Bits per second.
    QVariant getMaxBitrateBps() const { return maxBitrateBps; }
    void setMaxBitrateBps(int value) { maxBitrateBps = value; }
    QVariant getMinBitrateBps() const { return minBitrateBps; }
    void setMinBitrateBps(int value) { minBitrateBps = value; }
    // Frames per second.
    QVariant getMaxFramerate() const { return maxFramerate; }
    void setMaxFramerate(int value) { maxFramerate = value; }
    QVariant getNumTemporalLayers() const { return numTemporalLayers; }
    void setNumTemporalLayers(int value) { numTemporalLayers = value; }
    // The factor by which the picture is scaled down.
    QVariant getScaleResolutionDownBy() const { return scaleResolutionDownBy; }
    void setScaleResolutionDownBy(int value) { scaleResolutionDownBy = value; }

private:
    bool active = true;
    QVariant maxBitrateBps;
    QVariant minBitrateBps;
    QVariant maxFramerate;
    QVariant numTemporalLayers;
    QVariant scaleResolutionDownBy;
};
