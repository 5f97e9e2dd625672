#pragma once

// A shared I420 picture with its capture time, passed by value through Qt signals.
//
// Thread affinity: any thread. Copies share one picture (WebRTC's atomic reference count); nothing
// writes into a picture after its record has been handed on.

#include <QMetaType>
#include <QObject>
#include <QSize>

#include "api/scoped_refptr.h"
#include "api/video/i420_buffer.h"

class QI420Buffer : public QObject {
    Q_OBJECT
public:
    explicit QI420Buffer(rtc::scoped_refptr<webrtc::I420Buffer> buffer = nullptr,
                         long long captureTime = 0,
                         QObject* parent = nullptr);
    // A new QObject without a parent that shares the other record's picture.
    QI420Buffer(const QI420Buffer& other);
    // Takes the other record's picture and capture time; keeps this object's identity and parent.
    QI420Buffer& operator=(const QI420Buffer& other);
    ~QI420Buffer() override;

    rtc::scoped_refptr<webrtc::I420Buffer> getBuffer() const;
    long long getCaptureTime() const;
    // The picture's size; an invalid QSize for a record without a picture.
    QSize getSize() const;

private:
    rtc::scoped_refptr<webrtc::I420Buffer> m_buffer;
    long long m_captureTime = 0;
};

Q_DECLARE_METATYPE(QI420Buffer)
