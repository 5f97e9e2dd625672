#pragma once

// A moving picture for the benchmark: a noisy, coloured tile scrolled a few pixels a frame, so
// that every picture differs as a screen recording of real content does. The window shows it,
// and the same pictures go to ffmpeg.
//
// Thread affinity: the GUI thread (QImage painting).

#include <QImage>
#include <QTimer>
#include <QWidget>

namespace zorva::bench {

class Pattern {
public:
    explicit Pattern(QSize size);
    // Picture number n, into an RGB32 image of the pattern's size.
    void draw(int n, QImage* into) const;
    QSize size() const { return m_size; }

private:
    QSize m_size;
    QImage m_tile;
};

// A top-level window whose client area is the pattern, redrawn at the frame rate.
class PatternWindow : public QWidget {
public:
    PatternWindow(const Pattern& pattern, int fps);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const Pattern& m_pattern;
    QImage m_picture;
    QTimer m_timer;
    int m_frame{0};
};

} // namespace zorva::bench
