#pragma once

// Random numbers nobody can predict, from OpenSSL's cryptographic generator (RAND_bytes): the
// WebSocket's masking keys (RFC 6455 asks them unpredictable) and the protoo request ids.
//
// Small draws come from a block of the generator's bytes drawn at once for each thread; a fork
// discards the blocks drawn before it.
//
// Thread affinity: any thread (OpenSSL's generator is thread-safe and reseeds after a fork).

#include <cstddef>
#include <cstdint>

class SecureRandom {
public:
    // Fills the buffer; false when the generator could not give the bytes.
    static bool fill(void* bytes, size_t len);
    // A number from 1 to top, uniformly. Falls back to the system's random device when the
    // generator fails, since a number must be given.
    static uint32_t between1And(uint32_t top);
};
