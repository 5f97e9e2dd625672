// The reader is part of the WebSocket connection: its lines carry the WebSocket's component name.
#define MSC_CLASS "uv_websocket"

#include "network/ws_frame_reader.h"

#include <algorithm>

#include <mediasoupclient/Logger.hpp>

#include "network/circular_stream.h"
#include "network/model/ws_protocol.h"

namespace {

// Longer data frames are skipped whatever the limit: the ring cannot hold them.
constexpr uint64_t kLargestFrame = 2147483647ull; // 2^31 - 1

uint64_t bigEndian(const unsigned char* bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

} // namespace

WSFrameReader::WSFrameReader(uint64_t maxMessageSize) : m_maxMessageSize(maxMessageSize) {}

void WSFrameReader::clearFrameFlag()
{
    m_inFragment = false;
    m_skipping = false;
    m_messageOpcode = OpClose;
    // The memory of a large message goes with it.
    std::string().swap(m_accumulator);
}

bool WSFrameReader::overLimit(const WSFrame& frame, uint64_t length) const
{
    if (length >= kLargestFrame || length > m_maxMessageSize) {
        return true;
    }
    if (!frame.isContinuationFrame() || !m_inFragment) {
        return false;
    }
    return m_skipping || (m_messageOpcode == OpText && m_accumulator.size() + length > m_maxMessageSize);
}

void WSFrameReader::startSkipping(const WSFrame& frame, uint64_t length)
{
    m_skipLeft = length;
    // Out of sequence, the frame is dropped as assemble drops it.
    if (frame.isContinuationFrame() && !m_inFragment) {
        clearFrameFlag();
        MSC_ERROR("Received Continuation frame, while there is nothing to continue.");
        return;
    }
    if (!frame.isContinuationFrame() && m_inFragment) {
        clearFrameFlag();
        MSC_ERROR("All data frames after the initial data frame must have opcode 0 (continuation).");
        return;
    }
    if (!m_skipping) {
        MSC_ERROR("websocket message over the limit of %llu bytes: skipped",
                  static_cast<unsigned long long>(m_maxMessageSize));
    }
    const int opcode = frame.isContinuationFrame() ? m_messageOpcode : frame.opCode();
    clearFrameFlag();
    if (!frame.isFinalFrame()) {
        m_inFragment = true;
        m_skipping = true;
        m_messageOpcode = opcode;
    }
}

bool WSFrameReader::dropSkippedPayload(CircularStream& ring)
{
    while (m_skipLeft > 0 && ring.size() > 0) {
        const uint64_t chunk = std::min<uint64_t>(m_skipLeft, static_cast<uint64_t>(ring.size()));
        m_skipLeft -= static_cast<uint64_t>(ring.skip(static_cast<int>(chunk)));
    }
    return m_skipLeft == 0;
}

WSFrameReader::ReadResult WSFrameReader::readFrame(CircularStream& ring, WSFrame& frame)
{
    int taken = 0;
    unsigned char bytes[8];
    auto take = [&](int n) {
        if (ring.size() < n) {
            return false;
        }
        ring.read(reinterpret_cast<char*>(bytes), n);
        taken += n;
        return true;
    };
    auto incomplete = [&] {
        ring.readBackspace(taken);
        return ReadResult::Incomplete;
    };
    auto fail = [&](CloseCode code, const char* reason) {
        ring.readBackspace(taken);
        frame.setError(code, reason);
        return ReadResult::Failed;
    };

    if (!dropSkippedPayload(ring)) {
        return ReadResult::Incomplete;
    }
    if (!take(2)) {
        return incomplete();
    }
    const bool masked = (bytes[1] & 0x80) != 0;
    const uint8_t lengthField = bytes[1] & 0x7f;
    frame.setHeader((bytes[0] & 0x80) != 0, (bytes[0] & 0x40) != 0, (bytes[0] & 0x20) != 0,
                    (bytes[0] & 0x10) != 0, bytes[0] & 0x0f, lengthField);
    uint64_t length = lengthField;
    if (lengthField == 126) {
        if (!take(2)) {
            return incomplete();
        }
        length = bigEndian(bytes, 2);
        if (length <= 125) {
            return fail(CloseProtocolError, "Lengths smaller than 126, must be expressed as one byte.");
        }
    } else if (lengthField == 127) {
        if (!take(8)) {
            return incomplete();
        }
        length = bigEndian(bytes, 8);
        if (length & (1ull << 63)) {
            return fail(CloseProtocolError, "Highest bit of payload length is not 0.");
        }
        if (length <= 65535) {
            return fail(CloseProtocolError, "Lengths smaller than 65536 (2^16) must be expressed as 2 bytes.");
        }
    }
    if (masked) {
        if (!take(4)) {
            return incomplete();
        }
        frame.setMask(static_cast<uint32_t>(bigEndian(bytes, 4)));
    }
    if (frame.isControlFrame()) {
        if (length > kMaxControlPayload) {
            return fail(CloseProtocolError, "Control frame is larger than 125 bytes");
        }
        if (!frame.isFinalFrame()) {
            return fail(CloseProtocolError, "Control frames cannot be fragmented");
        }
    }
    if (length == 0) {
        return ReadResult::Complete;
    }
    if (frame.isDataFrame() && overLimit(frame, length)) {
        // The header stays taken; the payload is dropped as it comes.
        startSkipping(frame, length);
        dropSkippedPayload(ring);
        return ReadResult::Skipped;
    }
    if (static_cast<uint64_t>(ring.size()) < length) {
        MSC_DEBUG("Frame data will read more at next tick.");
        return incomplete();
    }
    WSPayload payload;
    payload.data.reset(new char[length]);
    payload.size = length;
    ring.read(payload.data.get(), static_cast<int>(length));
    if (masked) {
        WSProtocol::mask(payload.data.get(), length, frame.mask());
    }
    frame.setPayload(std::move(payload));
    return ReadResult::Complete;
}

void WSFrameReader::readProcess(CircularStream& ring, WSFrameReaderListener& listener)
{
    while (true) {
        WSFrame frame;
        MSC_DEBUG("start read websocket frame");
        ReadResult result = readFrame(ring, frame);
        if (result == ReadResult::Incomplete) {
            MSC_DEBUG("Will read websocket frame at next tick remain unread size %d", ring.size());
            return;
        }
        if (result == ReadResult::Failed) {
            MSC_ERROR("websocket frame failed, close code %d: %s", frame.closeCode(), frame.closeReason().c_str());
            clearFrameFlag();
            listener.onFrameFailure(frame);
            return;
        }
        if (result == ReadResult::Skipped) {
            continue;
        }
        if (frame.isControlFrame()) {
            if (!listener.onControlFrame(frame)) {
                return;
            }
            continue;
        }
        if (!assemble(frame, listener)) {
            return;
        }
    }
}

bool WSFrameReader::assemble(WSFrame& frame, WSFrameReaderListener& listener)
{
    // A frame out of sequence drops the message being assembled and itself; reading goes on, so
    // that frames already in the ring are not left waiting for another arrival.
    if (!m_inFragment && frame.isContinuationFrame()) {
        clearFrameFlag();
        MSC_ERROR("Received Continuation frame, while there is nothing to continue.");
        return true;
    }
    if (m_inFragment && !frame.isContinuationFrame()) {
        clearFrameFlag();
        MSC_ERROR("All data frames after the initial data frame must have opcode 0 (continuation).");
        return true;
    }
    if (!frame.isContinuationFrame()) {
        m_messageOpcode = frame.opCode();
        m_inFragment = !frame.isFinalFrame();
    }
    if (m_messageOpcode == OpText) {
        // readFrame has skipped every frame that would take the message over the limit.
        if (frame.isFinalFrame() && m_accumulator.empty()) {
            // A message in one frame goes up straight from the frame's payload.
            const WSPayload& payload = frame.payload();
            const char* text = payload.data ? payload.data.get() : "";
            MSC_DEBUG("Complete data: %.*s", static_cast<int>(payload.size > 40000 ? 40000 : payload.size), text);
            clearFrameFlag();
            return listener.onTextMessage(text, payload.size);
        }
        if (frame.payload().size > 0) {
            m_accumulator.append(frame.payload().data.get(), frame.payload().size);
        }
    } else {
        MSC_WARN("Op type %d not supported", m_messageOpcode);
    }
    if (frame.isFinalFrame()) {
        if (m_messageOpcode == OpText) {
            std::string text = std::move(m_accumulator);
            clearFrameFlag();
            MSC_DEBUG("Complete data: %.*s", static_cast<int>(text.size() > 40000 ? 40000 : text.size()), text.c_str());
            return listener.onTextMessage(text.data(), text.size());
        } else {
            MSC_WARN("Op type %d not supported", m_messageOpcode);
            clearFrameFlag();
        }
    }
    return true;
}
