/*
 * Carries the description of one shareable screen or window: type, id and label are fixed at
 * construction, while the pictures are added afterwards through setters.
 */
#include "q_desktop_capturer_source.h"

// Both images start as null QImages, so a reader may meet a null icon or thumbnail until the
// setters have run.
QDesktopCapturerSource::QDesktopCapturerSource(int type, long id, const QString& label)
    : m_type(type), m_id(id), m_label(label)
{
}

QDesktopCapturerSource::QDesktopCapturerSource(const QDesktopCapturerSource& other) = default;

QDesktopCapturerSource& QDesktopCapturerSource::operator=(const QDesktopCapturerSource& other) = default;

QDesktopCapturerSource::~QDesktopCapturerSource() = default;

int QDesktopCapturerSource::getType() const
{
    return m_type;
}

long QDesktopCapturerSource::getId() const
{
    return m_id;
}

QString QDesktopCapturerSource::getLabel() const
{
    return m_label;
}

QImage QDesktopCapturerSource::getAppIcon() const
{
    return m_appIcon;
}

// QImage shares its pixels until one copy is modified, so returning by value is cheap.
QImage QDesktopCapturerSource::getThumbnail() const
{
    return m_thumbnail;
}

void QDesktopCapturerSource::setAppIcon(const QImage& icon)
{
    m_appIcon = icon;
}

void QDesktopCapturerSource::setThumbnail(const QImage& thumbnail)
{
    m_thumbnail = thumbnail;
}
