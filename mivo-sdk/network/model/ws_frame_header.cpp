#include "network/model/ws_frame_header.h"

int WSFrameHeader::write(OpCode opcode, unsigned long long length, unsigned int maskKey, bool fin, char* out)
{
    if (length >= (1ull << 63)) {
        return 0;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    bytes[0] = static_cast<unsigned char>((fin ? 0x80 : 0) | (opcode & 0x0f));
    const unsigned char maskBit = maskKey != 0 ? 0x80 : 0;
    int size;
    if (length <= 125) {
        bytes[1] = static_cast<unsigned char>(maskBit | length);
        size = 2;
    } else if (length <= 65535) {
        bytes[1] = maskBit | 126;
        bytes[2] = static_cast<unsigned char>(length >> 8);
        bytes[3] = static_cast<unsigned char>(length);
        size = 4;
    } else {
        bytes[1] = maskBit | 127;
        for (int i = 0; i < 8; ++i) {
            bytes[2 + i] = static_cast<unsigned char>(length >> (8 * (7 - i)));
        }
        size = 10;
    }
    if (maskKey != 0) {
        for (int i = 0; i < 4; ++i) {
            bytes[size + i] = static_cast<unsigned char>(maskKey >> (8 * (3 - i)));
        }
        size += 4;
    }
    return size;
}
