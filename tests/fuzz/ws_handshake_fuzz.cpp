// Fuzzes the upgrade response reader: the input is the server's answer, handed over in arrivals
// whose sizes the first input byte chooses. The key is fixed, so an input can carry its accept value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_logging.h"

#include "network/circular_stream.h"
#include "network/ws_handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 128;
    ++data;
    --size;
    CircularStream ring(64);
    WSHandshake handshake("dGhlIHNhbXBsZSBub25jZQ==");
    WSHandshake::State state = WSHandshake::State::Reading;
    for (size_t offset = 0; offset < size && state == WSHandshake::State::Reading; offset += chunk) {
        size_t n = size - offset < chunk ? size - offset : chunk;
        ring.write(reinterpret_cast<const char*>(data + offset), static_cast<int>(n));
        state = handshake.readResponse(ring);
    }
    if (state == WSHandshake::State::Refused && handshake.errorCode() == 0) {
        std::abort(); // a refusal always carries a code
    }
    if (state == WSHandshake::State::Accepted && handshake.httpStatus() != 101) {
        std::abort();
    }
    return 0;
}
