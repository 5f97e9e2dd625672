/*
 * Paints one wide tile once, with noise from a fixed seed, then cuts each picture from it at an
 * offset set by the picture number alone, so equal numbers give equal pictures.
 */
#include "pattern.h"

#include <QPainter>

#include <random>

namespace zorva::bench {

namespace {

constexpr int kScrollPixels = 8;
// The scroll offset stays below this spare width, so the cut never passes the tile's right edge.
constexpr int kTileExtra = 512;

} // namespace

Pattern::Pattern(QSize size) : m_size(size), m_tile(size.width() + kTileExtra, size.height(), QImage::Format_RGB32)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(0, 60);
    for (int y = 0; y < m_tile.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(m_tile.scanLine(y));
        for (int x = 0; x < m_tile.width(); ++x) {
            const int band = (x / 64 + y / 48) % 6;
            line[x] = qRgb(40 * band + noise(random), (x * 255 / m_tile.width() + noise(random)) & 0xff,
                           (y * 255 / m_tile.height() + noise(random)) & 0xff);
        }
    }
    QPainter painter(&m_tile);
    painter.setPen(Qt::white);
    painter.setFont(QFont(painter.font().family(), 28));
    for (int y = 60; y < m_tile.height(); y += 90)
        for (int x = 20; x < m_tile.width(); x += 420)
            painter.drawText(x, y, "zorva recorder 录制");
}

void Pattern::draw(int n, QImage* into) const
{
    if (into->size() != m_size || into->format() != QImage::Format_RGB32)
        *into = QImage(m_size, QImage::Format_RGB32);
    // Picture 63 starts at 504 and picture 64 at 0 again, so the sequence repeats every 64
    // pictures.
    const int offset = (n * kScrollPixels) % kTileExtra;
    QPainter painter(into);
    painter.drawImage(QPoint(0, 0), m_tile, QRect(QPoint(offset, 0), m_size));
}

// Only a reference is kept: the pattern must outlive the window.
PatternWindow::PatternWindow(const Pattern& pattern, int fps) : m_pattern(pattern)
{
    setWindowTitle("zorva recorder benchmark");
    setFixedSize(pattern.size());
    // paintEvent covers the whole window, so Qt can skip clearing the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        ++m_frame;
        update();
    });
    // Whole milliseconds: 30 fps gives 33 ms, slightly fast.
    m_timer.start(1000 / fps);
}

void PatternWindow::paintEvent(QPaintEvent*)
{
    m_pattern.draw(m_frame, &m_picture);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_picture);
}

} // namespace zorva::bench
