#pragma once

// Public value type for a desktop share: the screen (type 1) or window (any other type) to share,
// the size every shared picture is fitted into and the maximum frame rate.
//
// Thread affinity: a plain value.

#include <QString>

#include "q_desktop_capturer_source.h"

class QDesktopShareOptions {
public:
    QDesktopShareOptions(int type, long id, QString label, int maxFps, int maxWidth, int maxHeight);
    QDesktopShareOptions(const QDesktopCapturerSource& source, int maxFps, int maxWidth, int maxHeight);
    QDesktopShareOptions(const QDesktopShareOptions& other);
    QDesktopShareOptions& operator=(const QDesktopShareOptions& other);
    virtual ~QDesktopShareOptions();

    int getType() const;
    long getId() const;
    QString getLabel() const;
    int getMaxWidth() const;
    int getMaxHeight() const;
    int getMaxFps() const;

private:
    int m_type;
    long m_id;
    int m_maxWidth;
    int m_maxHeight;
    int m_maxFps;
    QString m_label;
};
