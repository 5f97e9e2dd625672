/*
 * Keeps what to share and its limits, set once by a constructor and then only read or replaced by
 * assignment. The numbers are stored as given, with no range check.
 */
#include "q_desktop_share_options.h"

// The frame rate comes before the size in the parameters; all three are ints, so a swapped call
// still compiles. For example, 15, 1280, 720 means 15 fps within 1280x720.
QDesktopShareOptions::QDesktopShareOptions(int type, long id, QString label, int maxFps, int maxWidth, int maxHeight)
    : m_type(type), m_id(id), m_maxWidth(maxWidth), m_maxHeight(maxHeight), m_maxFps(maxFps), m_label(std::move(label))
{
}

// Takes only type, id and label from the source; its icon and thumbnail are not kept.
QDesktopShareOptions::QDesktopShareOptions(const QDesktopCapturerSource& source, int maxFps, int maxWidth,
                                           int maxHeight)
    : QDesktopShareOptions(source.getType(), source.getId(), source.getLabel(), maxFps, maxWidth, maxHeight)
{
}

QDesktopShareOptions::QDesktopShareOptions(const QDesktopShareOptions& other) = default;

QDesktopShareOptions& QDesktopShareOptions::operator=(const QDesktopShareOptions& other) = default;

QDesktopShareOptions::~QDesktopShareOptions() = default;

int QDesktopShareOptions::getType() const
{
    return m_type;
}

long QDesktopShareOptions::getId() const
{
    return m_id;
}

QString QDesktopShareOptions::getLabel() const
{
    return m_label;
}

int QDesktopShareOptions::getMaxWidth() const
{
    return m_maxWidth;
}

int QDesktopShareOptions::getMaxHeight() const
{
    return m_maxHeight;
}

int QDesktopShareOptions::getMaxFps() const
{
    return m_maxFps;
}
