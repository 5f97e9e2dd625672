#include "network/secure_random.h"

#include <limits>
#include <random>

#include <openssl/rand.h>

bool SecureRandom::fill(void* bytes, size_t len)
{
    if (len > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    return RAND_bytes(static_cast<unsigned char*>(bytes), static_cast<int>(len)) == 1;
}

uint32_t SecureRandom::between1And(uint32_t top)
{
    if (top == 0) {
        return 0;
    }
    // Draws at or above the largest multiple of top are drawn again, so that every result is
    // equally likely.
    const uint64_t span = uint64_t{1} << 32;
    const uint64_t limit = span - span % top;
    while (true) {
        uint32_t draw = 0;
        if (!fill(&draw, sizeof draw)) {
            draw = std::random_device{}();
        }
        if (draw < limit) {
            return 1 + draw % top;
        }
    }
}
