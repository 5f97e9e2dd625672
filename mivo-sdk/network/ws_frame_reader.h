#pragma once

// The WebSocket's frame reader and message assembly: takes complete frames out of the receive
// ring, hands control frames up at once, assembles fragmented text messages and delivers each
// complete one; binary messages are dropped. A frame or message above the maximum message size
// fails with 1009.
//
// Thread affinity: one thread (the client thread), like the WebSocket that owns it.

#include <cstdint>
#include <string>

#include "network/model/ws_frame.h"

class CircularStream;

// What the reader reports to the WebSocket.
class WSFrameReaderListener {
public:
    // One complete text message; the bytes are valid during the call only. Returns false when
    // reading must stop (the connection closed).
    virtual bool onTextMessage(const char* text, uint64_t len) = 0;
    // A close, ping or pong frame; returns false when reading must stop (the connection closed).
    virtual bool onControlFrame(const WSFrame& frame) = 0;
    // A frame that breaks the protocol or the size limit; the connection is to be failed.
    virtual void onFrameFailure(const WSFrame& frame) = 0;
    virtual ~WSFrameReaderListener() = default;
};

class WSFrameReader {
public:
    enum class ReadResult { Complete, Incomplete, Failed };

    static constexpr uint64_t kDefaultMaxMessageSize = 16ull * 1024 * 1024;

    explicit WSFrameReader(uint64_t maxMessageSize = kDefaultMaxMessageSize);

    // Takes one frame from the ring; nothing is consumed unless the frame is complete.
    ReadResult readFrame(CircularStream& ring, WSFrame& frame);
    // Reads and handles frames until none is complete in the ring, or reading has to stop.
    void readProcess(CircularStream& ring, WSFrameReaderListener& listener);
    // Drops a message being assembled.
    void clearFrameFlag();

    uint64_t maxMessageSize() const { return m_maxMessageSize; }

private:
    // Returns false when reading stops after this frame.
    bool assemble(WSFrame& frame, WSFrameReaderListener& listener);

    bool m_inFragment{false};
    int m_messageOpcode{OpClose};
    std::string m_accumulator;
    uint64_t m_maxMessageSize;
};
