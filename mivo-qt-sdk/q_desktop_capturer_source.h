#pragma once

// Public value type for one screen (type 1) or window (type 2) that can be shared, with its title,
// the icon of the application that owns it (null for screens) and a thumbnail.
//
// Thread affinity: a plain value.

#include <QImage>
#include <QString>

class QDesktopCapturerSource {
public:
    QDesktopCapturerSource(int type, long id, const QString& label);
    QDesktopCapturerSource(const QDesktopCapturerSource& other);
    QDesktopCapturerSource& operator=(const QDesktopCapturerSource& other);
    virtual ~QDesktopCapturerSource();

    int getType() const;
    long getId() const;
    QString getLabel() const;
    QImage getAppIcon() const;
    QImage getThumbnail() const;
    void setAppIcon(const QImage& icon);
    void setThumbnail(const QImage& thumbnail);

private:
    int m_type;
    long m_id;
    QString m_label;
    QImage m_appIcon;
    QImage m_thumbnail;
};
