#pragma once

// Stateless helpers of the WebSocket wire format: payload masking and the close-code check.
//
// Thread affinity: any thread (no state).

class WSProtocol {
public:
    // XORs byte i of the buffer with byte (i mod 4) of the key, the key's most significant byte
    // first. The same call masks and unmasks.
    static void mask(char* buf, unsigned long long len, unsigned int key);
    // True for the close codes a peer may send: 1000-1003, 1007-1011 and 3000-4999.
    static bool isCloseCodeValid(int code);
};
