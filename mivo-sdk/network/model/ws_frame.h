#pragma once

// One WebSocket frame as the frame reader takes it from the receive ring: header fields, the
// unmasked payload it owns, and the close code and reason of a frame that failed.
//
// Thread affinity: a plain value used on one thread at a time (the client thread).

#include <cstdint>
#include <memory>
#include <string>

enum OpCode : int {
    OpContinuation = 0,
    OpText = 1,
    OpBinary = 2,
    OpClose = 8,
    OpPing = 9,
    OpPong = 10,
    // The opcode of a frame record that has not been read.
    OpUnread = 12,
};

enum CloseCode : int {
    CloseNormal = 1000,
    CloseProtocolError = 1002,
    CloseMessageTooBig = 1009,
};

// Heap bytes owned by a frame.
struct WSPayload {
    std::unique_ptr<char[]> data;
    uint64_t size{0};
};

class WSFrame {
public:
    WSFrame() = default;
    WSFrame(const WSFrame&) = delete;
    WSFrame& operator=(const WSFrame&) = delete;

    int closeCode() const { return m_closeCode; }
    const std::string& closeReason() const { return m_closeReason; }
    bool isFinalFrame() const { return m_fin; }
    bool isControlFrame() const { return (m_opcode & 8) != 0; }
    bool isDataFrame() const { return !isControlFrame(); }
    bool isContinuationFrame() const { return m_opcode == OpContinuation; }
    bool hasMask() const { return m_mask != 0; }
    uint32_t mask() const { return m_mask; }
    int opCode() const { return m_opcode; }
    const WSPayload& payload() const { return m_payload; }
    std::string payloadStr() const;
    bool isValid() const { return m_valid; }

    void clear();
    void setError(CloseCode code, const std::string& reason);
    // Checks the header fields against the protocol's rules; on a failure writes an error line,
    // clears the frame and records 1002 with the failure's text.
    bool checkValidity();

    // Filled in by the frame reader.
    void setHeader(bool fin, bool rsv1, bool rsv2, bool rsv3, int opcode, uint8_t lengthField);
    void setMask(uint32_t mask) { m_mask = mask; }
    // Takes over the payload bytes.
    void setPayload(WSPayload payload) { m_payload = std::move(payload); }
    // Hands the payload bytes over to the caller; the frame keeps an empty payload.
    WSPayload takePayload();

private:
    void failValidity(const char* reason);

    int m_closeCode{CloseNormal};
    std::string m_closeReason;
    uint32_t m_mask{0};
    int m_opcode{OpUnread};
    uint8_t m_lengthField{0};
    WSPayload m_payload;
    bool m_fin{true};
    bool m_rsv1{false};
    bool m_rsv2{false};
    bool m_rsv3{false};
    bool m_valid{false};
};
