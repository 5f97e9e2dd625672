#pragma once

// Emits pictures from whichever thread it lives on. Thread affinity: its own thread.

#include <QObject>

#include "core/q_i420_buffer.h"

class PictureEmitter : public QObject {
    Q_OBJECT
public:
    void send(const QI420Buffer& picture) { Q_EMIT picture_(picture); }
Q_SIGNALS:
    void picture_(QI420Buffer picture);
};
