#pragma once

// EBML element ids of the WebM subset the muxer writes, and the functions that size and write
// single elements (ids, coded sizes, unsigned integers, 4-byte floats, strings, binaries, voids).
//
// Thread affinity: none (pure functions over the writer they are given).

#include "core/mkv_writer.h"

#include <cstdint>
#include <string>

namespace mkvmuxer {
inline namespace zorva_muxer {
namespace ebml {

enum Id : uint64_t {
    kEbml = 0x1A45DFA3,
    kEbmlVersion = 0x4286,
    kEbmlReadVersion = 0x42F7,
    kEbmlMaxIdLength = 0x42F2,
    kEbmlMaxSizeLength = 0x42F3,
    kDocType = 0x4282,
    kDocTypeVersion = 0x4287,
    kDocTypeReadVersion = 0x4285,
    kVoid = 0xEC,
    kSegment = 0x18538067,
    kSeekHead = 0x114D9B74,
    kSeek = 0x4DBB,
    kSeekId = 0x53AB,
    kSeekPosition = 0x53AC,
    kInfo = 0x1549A966,
    kTimecodeScale = 0x2AD7B1,
    kDuration = 0x4489,
    kMuxingApp = 0x4D80,
    kWritingApp = 0x5741,
    kTracks = 0x1654AE6B,
    kTrackEntry = 0xAE,
    kTrackNumber = 0xD7,
    kTrackUid = 0x73C5,
    kTrackType = 0x83,
    kCodecId = 0x86,
    kCodecPrivate = 0x63A2,
    kCodecDelay = 0x56AA,
    kSeekPreRoll = 0x56BB,
    kVideo = 0xE0,
    kPixelWidth = 0xB0,
    kPixelHeight = 0xBA,
    kDisplayWidth = 0x54B0,
    kDisplayHeight = 0x54BA,
    kStereoMode = 0x53B8,
    kFrameRate = 0x2383E3,
    kAudio = 0xE1,
    kSamplingFrequency = 0xB5,
    kChannels = 0x9F,
    kCluster = 0x1F43B675,
    kTimecode = 0xE7,
    kSimpleBlock = 0xA3,
    kCues = 0x1C53BB6B,
    kCuePoint = 0xBB,
    kCueTime = 0xB3,
    kCueTrackPositions = 0xB7,
    kCueTrack = 0xF7,
    kCueClusterPosition = 0xF1,
};

// The coded size that means "unknown": 8 bytes, every value bit set.
constexpr uint64_t kUnknownSize = 0x01FFFFFFFFFFFFFFULL;
// The largest value a coded size of 8 bytes can hold (all ones is reserved for "unknown").
constexpr uint64_t kMaxCodedSize = 0x00FFFFFFFFFFFFFEULL;

int idSize(uint64_t id);
// Bytes of the shortest coded size (variable-length integer) that holds value.
int codedSizeLength(uint64_t value);
// Bytes of the shortest big-endian payload of an unsigned integer element (at least 1).
int uintLength(uint64_t value);

uint64_t masterHeaderSize(uint64_t id, uint64_t payloadSize);
uint64_t uintElementSize(uint64_t id, uint64_t value);
uint64_t floatElementSize(uint64_t id);
uint64_t stringElementSize(uint64_t id, const std::string& value);
uint64_t binaryElementSize(uint64_t id, uint64_t length);

// Each writer returns false when the writer refused the bytes.
bool writeId(IMkvWriter* writer, uint64_t id);
// A coded size in length bytes (0: the shortest that holds the value).
bool writeCodedSize(IMkvWriter* writer, uint64_t value, int length = 0);
bool writeMasterHeader(IMkvWriter* writer, uint64_t id, uint64_t payloadSize);
// The most bytes an element's id and coded size take.
constexpr int kMaxMasterHeaderSize = 4 + 8;
// Puts an element's id and the shortest coded size of its payload at out (kMaxMasterHeaderSize
// bytes of room); the bytes put, 0 when the size cannot be coded.
int encodeMasterHeader(uint64_t id, uint64_t payloadSize, uint8_t* out);
bool writeUInt(IMkvWriter* writer, uint64_t id, uint64_t value);
// An unsigned integer element padded to exactly payloadLength bytes, so it can be rewritten in place.
bool writeUIntFixed(IMkvWriter* writer, uint64_t id, uint64_t value, int payloadLength);
bool writeFloat(IMkvWriter* writer, uint64_t id, float value);
bool writeString(IMkvWriter* writer, uint64_t id, const std::string& value);
bool writeBinary(IMkvWriter* writer, uint64_t id, const uint8_t* data, uint64_t length);
// A Void element of exactly totalSize bytes (header included); totalSize at least 2.
bool writeVoid(IMkvWriter* writer, uint64_t totalSize);

} // namespace ebml
} // namespace zorva_muxer
} // namespace mkvmuxer
