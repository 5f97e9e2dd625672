#include "network/secure_random.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <random>

#include <openssl/rand.h>

namespace {

// Each RAND_bytes call costs thousands of instructions whatever its size (OpenSSL 3 looks its
// generator and parameters up every time), more than the rest of a protoo round trip: small
// draws are served from a block drawn at once, per thread.
constexpr size_t kBlockSize = 256;
// Larger draws go to the generator directly.
constexpr size_t kLargestServedFromBlock = 32;

// Bumped in the child of every fork: a block drawn before it must not be used by both processes.
std::atomic<unsigned> s_forkGeneration{0};

void registerForkHandler()
{
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { s_forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
}

struct RandomBlock {
    unsigned char bytes[kBlockSize];
    size_t used{kBlockSize};
    unsigned generation{0};

    bool take(void* out, size_t len)
    {
        const unsigned now = s_forkGeneration.load(std::memory_order_relaxed);
        if (generation != now || kBlockSize - used < len) {
            if (RAND_bytes(bytes, static_cast<int>(kBlockSize)) != 1) {
                used = kBlockSize;
                return false;
            }
            used = 0;
            generation = now;
        }
        std::memcpy(out, bytes + used, len);
        // Bytes given out are not kept.
        std::memset(bytes + used, 0, len);
        used += len;
        return true;
    }
};

} // namespace

bool SecureRandom::fill(void* bytes, size_t len)
{
    if (len > static_cast<size_t>(std::numeric_limits<int>::max())) {
        return false;
    }
    if (len > kLargestServedFromBlock) {
        return RAND_bytes(static_cast<unsigned char*>(bytes), static_cast<int>(len)) == 1;
    }
    registerForkHandler();
    thread_local RandomBlock block;
    return block.take(bytes, len);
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
