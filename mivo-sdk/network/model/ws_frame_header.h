#pragma once

// The header of one WebSocket frame as a client writes it (RFC 6455, section 5.2): FIN bit and
// opcode, the mask bit and the payload length in its shortest form, then the masking key.
//
// Thread affinity: any thread (no state).

#include "network/model/ws_frame.h"

class WSFrameHeader {
public:
    // The longest header: 2 bytes, an 8-byte length and a 4-byte masking key.
    static constexpr int kMaxLength = 14;

    // Writes the header into out (at least kMaxLength bytes) and returns its length; a key of 0
    // writes no mask. A length of 2^63 or more cannot be written: 0, and out is left as it was.
    static int write(OpCode opcode, unsigned long long length, unsigned int maskKey, bool fin, char* out);
};
