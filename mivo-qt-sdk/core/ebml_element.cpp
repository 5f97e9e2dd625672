/*
 * Computes the size of EBML elements and writes them to an IMkvWriter. The size functions and the
 * writers use the same length rules, so a caller can add up the children's sizes, write the
 * parent's header and then the children, and the bytes match. Elements consist of an id, a coded
 * size and a payload, all big-endian. A false result can come after the header has already been
 * written, so it does not mean that the output is unchanged.
 */
#include "core/ebml_element.h"

#include <cstring>
#include <vector>

namespace mkvmuxer {
// Being inline, this namespace need not be named by callers, yet it becomes part of the linker
// symbols and keeps them apart from another library's mkvmuxer names.
inline namespace zorva_muxer {
namespace ebml {

namespace {

// Writes the lowest length bytes, highest first: 0x2AD7B1 in 3 bytes gives 2A D7 B1. Higher bytes
// are dropped without notice, so callers choose a sufficient length, at most 8.
void putBigEndian(uint8_t* out, uint64_t value, int length)
{
    for (int i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
}

bool writeBigEndian(IMkvWriter* writer, uint64_t value, int length)
{
    uint8_t bytes[8];
    putBigEndian(bytes, value, length);
    return writer->Write(bytes, static_cast<uint32_t>(length)) == 0;
}

} // namespace

// Ids are written exactly as listed, with their length marker already inside, so the magnitude
// gives the byte count: 0xEC takes 1 and 0x4286 takes 2. Ids must fit in 4 bytes.
int idSize(uint64_t id)
{
    if (id <= 0xFF)
        return 1;
    if (id <= 0xFFFF)
        return 2;
    if (id <= 0xFFFFFF)
        return 3;
    return 4;
}

int codedSizeLength(uint64_t value)
{
    // A coded size of n bytes holds 7n value bits, with the all-ones value reserved.
    int length = 1;
    // 126 fits in one byte, but 127 is the reserved all-ones pattern and moves on to two. The cap
    // at 8 also stops the loop for kUnknownSize.
    while (length < 8 && value >= (uint64_t{1} << (7 * length)) - 1)
        ++length;
    return length;
}

int uintLength(uint64_t value)
{
    int length = 1;
    // Testing the length first keeps the shift below 64 bits. 0 and 255 need one byte, 256 needs
    // two.
    while (length < 8 && (value >> (8 * length)) != 0)
        ++length;
    return length;
}

uint64_t masterHeaderSize(uint64_t id, uint64_t payloadSize)
{
    return static_cast<uint64_t>(idSize(id) + codedSizeLength(payloadSize));
}

// For kTimecodeScale with value 1000000: 3 id bytes, 1 size byte and 3 payload bytes make 7.
uint64_t uintElementSize(uint64_t id, uint64_t value)
{
    const int length = uintLength(value);
    return masterHeaderSize(id, static_cast<uint64_t>(length)) + static_cast<uint64_t>(length);
}

uint64_t floatElementSize(uint64_t id)
{
    return masterHeaderSize(id, 4) + 4;
}

uint64_t stringElementSize(uint64_t id, const std::string& value)
{
    return masterHeaderSize(id, value.size()) + value.size();
}

uint64_t binaryElementSize(uint64_t id, uint64_t length)
{
    return masterHeaderSize(id, length) + length;
}

bool writeId(IMkvWriter* writer, uint64_t id)
{
    return writeBigEndian(writer, id, idSize(id));
}

bool writeCodedSize(IMkvWriter* writer, uint64_t value, int length)
{
    if (length == 0)
        length = codedSizeLength(value);
    if (length < 1 || length > 8)
        return false;
    if (value != kUnknownSize && value >= (uint64_t{1} << (7 * length)) - 1)
        return false;
    // The marker bit sits just above the value bits and tells a reader the length: 5 becomes 0x85
    // in one byte and 0x4005 in two. For kUnknownSize in 8 bytes the bit is already set.
    const uint64_t marker = uint64_t{1} << (7 * length);
    return writeBigEndian(writer, value | marker, length);
}

int encodeMasterHeader(uint64_t id, uint64_t payloadSize, uint8_t* out)
{
    const int idLength = idSize(id);
    const int sizeLength = codedSizeLength(payloadSize);
    // codedSizeLength stops at 8, so this catches sizes above kMaxCodedSize. As an example of the
    // normal path, kSimpleBlock with payload 500 gives A3 41 F4 and returns 3.
    if (payloadSize != kUnknownSize && payloadSize >= (uint64_t{1} << (7 * sizeLength)) - 1)
        return 0;
    putBigEndian(out, id, idLength);
    putBigEndian(out + idLength, payloadSize | (uint64_t{1} << (7 * sizeLength)), sizeLength);
    return idLength + sizeLength;
}

bool writeMasterHeader(IMkvWriter* writer, uint64_t id, uint64_t payloadSize)
{
    uint8_t header[kMaxMasterHeaderSize];
    const int length = encodeMasterHeader(id, payloadSize, header);
    return length > 0 && writer->Write(header, static_cast<uint32_t>(length)) == 0;
}

bool writeUInt(IMkvWriter* writer, uint64_t id, uint64_t value)
{
    return writeUIntFixed(writer, id, value, uintLength(value));
}

bool writeUIntFixed(IMkvWriter* writer, uint64_t id, uint64_t value, int payloadLength)
{
    // A value too large for the field is refused, not truncated. A smaller one gets leading zeros:
    // 5 in 4 bytes is 00 00 00 05.
    if (payloadLength < uintLength(value) || payloadLength > 8)
        return false;
    return writeMasterHeader(writer, id, static_cast<uint64_t>(payloadLength)) && writeBigEndian(writer, value, payloadLength);
}

bool writeFloat(IMkvWriter* writer, uint64_t id, float value)
{
    uint32_t bits = 0;
    // Copying the bytes gives the float's bit pattern without breaking aliasing rules; 1.0f is
    // written as 3F 80 00 00.
    std::memcpy(&bits, &value, sizeof bits);
    return writeMasterHeader(writer, id, 4) && writeBigEndian(writer, bits, 4);
}

bool writeString(IMkvWriter* writer, uint64_t id, const std::string& value)
{
    return writeBinary(writer, id, reinterpret_cast<const uint8_t*>(value.data()), value.size());
}

bool writeBinary(IMkvWriter* writer, uint64_t id, const uint8_t* data, uint64_t length)
{
    // The writer takes 32-bit lengths. Checking before the header means that nothing is written
    // for an oversized payload.
    if (length > UINT32_MAX)
        return false;
    return writeMasterHeader(writer, id, length) && writer->Write(data, static_cast<uint32_t>(length)) == 0;
}

bool writeVoid(IMkvWriter* writer, uint64_t totalSize)
{
    if (totalSize < 2)
        return false;
    // One id byte, then a coded size as long as it has to be for the rest to be the payload.
    uint64_t payload = totalSize - 2;
    int sizeLength = 1;
    // Each extra size byte takes one from the payload. A total of 128 works with 1 + 1 + 126, but
    // 129 would leave 127, which needs two size bytes, so it becomes 1 + 2 + 126.
    while (codedSizeLength(payload) > sizeLength) {
        ++sizeLength;
        payload = totalSize - 1 - static_cast<uint64_t>(sizeLength);
    }
    // The length is passed explicitly because the shortest form of 126 is one byte, which would
    // leave the 129-byte element one byte short.
    if (!writeId(writer, kVoid) || !writeCodedSize(writer, payload, sizeLength))
        return false;
    const std::vector<uint8_t> zeros(payload, 0);
    return writer->Write(zeros.data(), static_cast<uint32_t>(payload)) == 0;
}

} // namespace ebml
} // namespace zorva_muxer
} // namespace mkvmuxer
