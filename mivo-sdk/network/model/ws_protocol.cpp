#include "network/model/ws_protocol.h"

#include <cstdint>
#include <cstring>

void WSProtocol::mask(char* buf, unsigned long long len, unsigned int key)
{
    const uint8_t keyBytes[4] = {static_cast<uint8_t>(key >> 24), static_cast<uint8_t>(key >> 16),
                                 static_cast<uint8_t>(key >> 8), static_cast<uint8_t>(key)};
    // Whole 8-byte words first: the key repeated twice, in memory order.
    uint8_t wordBytes[8];
    for (int i = 0; i < 8; ++i) {
        wordBytes[i] = keyBytes[i % 4];
    }
    uint64_t word;
    std::memcpy(&word, wordBytes, sizeof word);
    unsigned long long i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, buf + i, sizeof chunk);
        chunk ^= word;
        std::memcpy(buf + i, &chunk, sizeof chunk);
    }
    for (; i < len; ++i) {
        buf[i] = static_cast<char>(buf[i] ^ keyBytes[i % 4]);
    }
}

bool WSProtocol::isCloseCodeValid(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}
