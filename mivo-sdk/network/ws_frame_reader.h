#pragma once

// The WebSocket's frame reader and message assembly: takes complete frames out of the receive
// ring, hands control frames up at once, assembles fragmented text messages and delivers each
// complete one; binary messages are dropped. A data frame or message above the maximum message
// size is skipped without being buffered: the payload of its frames is dropped from the ring as
// it arrives, an error line says so, and reading goes on with the next message. Control frames
// keep the protocol's rules (at most 125 bytes, never fragmented); one that breaks them fails the
// connection with 1002, as a malformed length does.
//
// Thread affinity: one thread (the client thread), like the WebSocket that owns it.

#include <cstdint>
#include <string>

#include "network/model/ws_frame.h"
#include "network/signalling_limits.h"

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
    // Skipped: a data frame over the limit; its header was taken and its payload is dropped from
    // the ring as it arrives (later calls take the rest before they read the next frame).
    enum class ReadResult { Complete,
                            Incomplete,
                            Failed,
                            Skipped };
    // The largest payload of a control frame.
    static constexpr uint64_t kMaxControlPayload = 125;

    explicit WSFrameReader(uint64_t maxMessageSize = SignallingLimits().maxMessageSize);

    // Takes one frame from the ring; nothing is consumed unless the frame is complete, or skipped.
    ReadResult readFrame(CircularStream& ring, WSFrame& frame);
    // Reads and handles frames until none is complete in the ring, or reading has to stop.
    void readProcess(CircularStream& ring, WSFrameReaderListener& listener);
    // Drops a message being assembled.
    void clearFrameFlag();

    uint64_t maxMessageSize() const { return m_maxMessageSize; }
    // Between messages only.
    void setMaxMessageSize(uint64_t maxMessageSize) { m_maxMessageSize = maxMessageSize; }

private:
    // Returns false when reading stops after this frame.
    bool assemble(WSFrame& frame, WSFrameReaderListener& listener);
    // Whether the data frame of this length is to be skipped: it is over the limit, alone or with
    // what its message holds so far, or it belongs to a message being skipped.
    bool overLimit(const WSFrame& frame, uint64_t length) const;
    // Drops the message the frame belongs to and sets its payload to be dropped.
    void startSkipping(const WSFrame& frame, uint64_t length);
    // Drops what it can of a skipped payload; true once none of it is left.
    bool dropSkippedPayload(CircularStream& ring);

    bool m_inFragment{false};
    // The message being assembled is over the limit: the rest of its frames are dropped unread.
    bool m_skipping{false};
    // Payload bytes of a skipped frame still to be dropped from the ring.
    uint64_t m_skipLeft{0};
    int m_messageOpcode{OpClose};
    std::string m_accumulator;
    uint64_t m_maxMessageSize;
};
