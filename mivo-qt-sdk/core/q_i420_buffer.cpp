/*
 * Holds a reference to an I420 picture together with its capture time, so that copying a record,
 * as a queued signal does, copies a pointer and a number but no pixels.
 */
#include "core/q_i420_buffer.h"

QI420Buffer::QI420Buffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer, long long captureTime, QObject* parent)
    : QObject(parent), m_buffer(std::move(buffer)), m_captureTime(captureTime)
{
}

// QObject cannot be copied, so the base is built anew and only the two data members are taken
// over.
QI420Buffer::QI420Buffer(const QI420Buffer& other)
    : QObject(nullptr), m_buffer(other.m_buffer), m_captureTime(other.m_captureTime)
{
}

QI420Buffer& QI420Buffer::operator=(const QI420Buffer& other)
{
    // scoped_refptr adds the new reference before it releases the old one, so self-assignment is safe.
    m_buffer = other.m_buffer;
    m_captureTime = other.m_captureTime;
    return *this;
}

QI420Buffer::~QI420Buffer() = default;

rtc::scoped_refptr<webrtc::I420Buffer> QI420Buffer::getBuffer() const
{
    return m_buffer;
}

long long QI420Buffer::getCaptureTime() const
{
    return m_captureTime;
}

QSize QI420Buffer::getSize() const
{
    if (!m_buffer)
        return QSize();
    return QSize(m_buffer->width(), m_buffer->height());
}
