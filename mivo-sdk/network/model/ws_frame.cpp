#define MSC_CLASS "ws_frame"

#include "network/model/ws_frame.h"

#include <mediasoupclient/Logger.hpp>

std::string WSFrame::payloadStr() const
{
    if (!m_payload.data) {
        return {};
    }
    return std::string(m_payload.data.get(), m_payload.size);
}

void WSFrame::clear()
{
    m_closeCode = CloseNormal;
    m_closeReason.clear();
    m_fin = true;
    m_rsv1 = m_rsv2 = m_rsv3 = false;
    m_mask = 0;
    m_opcode = OpUnread;
    m_lengthField = 0;
    m_payload = WSPayload{};
    m_valid = false;
}

void WSFrame::setError(CloseCode code, const std::string& reason)
{
    clear();
    m_closeCode = code;
    m_closeReason = reason;
}

void WSFrame::setHeader(bool fin, bool rsv1, bool rsv2, bool rsv3, int opcode, uint8_t lengthField)
{
    m_fin = fin;
    m_rsv1 = rsv1;
    m_rsv2 = rsv2;
    m_rsv3 = rsv3;
    m_opcode = opcode;
    m_lengthField = lengthField;
}

WSPayload WSFrame::takePayload()
{
    WSPayload taken = std::move(m_payload);
    m_payload = WSPayload{};
    return taken;
}

void WSFrame::failValidity(const char* reason)
{
    MSC_ERROR("%s", reason);
    setError(CloseProtocolError, reason);
}

bool WSFrame::checkValidity()
{
    if (m_rsv1 || m_rsv2 || m_rsv3) {
        failValidity("Rsv field is non-zero");
        return false;
    }
    if ((m_opcode >= 3 && m_opcode <= 7) || m_opcode > 10) {
        failValidity("Used reserved opcode");
        return false;
    }
    if (isControlFrame() && m_lengthField >= 126) {
        failValidity("Control frame is larger than 125 bytes");
        return false;
    }
    if (isControlFrame() && !m_fin) {
        failValidity("Control frames cannot be fragmented");
        return false;
    }
    m_valid = true;
    return true;
}
