#include "core/record_cover.h"

#include "core/q_room_record_config.h"
#include "core/record_settings.h"

#include <QColor>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include "libyuv/convert.h"

#include <cmath>
#include <cstdlib>

#define MSC_CLASS "q_room_record"
#include "mediasoupclient/Logger.hpp"

namespace zorva::record {

namespace {

constexpr int kTitleWeight = 75;
constexpr int kSubtitleWeight = 50;
// Text size as a part of the canvas height, and the subtitle's size as a part of that.
constexpr int kTextSizeDivisor = 10;
constexpr double kSubtitleDivisor = 2.5;

struct TextCursor {
    int x;
    int y;
};

void setPenColour(QPainter& painter, const QString& colour)
{
    if (colour.isEmpty())
        return;
    QPen pen = painter.pen();
    QColor named;
    named.setNamedColor(colour);
    pen.setColor(named);
    painter.setPen(pen);
}

void setFontSize(QPainter& painter, int pointSize, int weight)
{
    QFont font(painter.font().family());
    font.setPointSize(std::max(1, pointSize));
    font.setWeight(weight);
    painter.setFont(font);
}

// Draws the image scaled to fit and centred; returns its top-left corner.
QPoint drawImage(QPainter& painter, const QImage& image, QSize canvas)
{
    const float scale = std::min(static_cast<float>(canvas.width()) / static_cast<float>(image.width()),
                                 static_cast<float>(canvas.height()) / static_cast<float>(image.height()));
    const int drawnWidth = static_cast<int>(static_cast<float>(image.width()) * scale);
    const int drawnHeight = static_cast<int>(static_cast<float>(image.height()) * scale);
    const QPoint corner(std::abs(canvas.width() - drawnWidth) / 2, std::abs(canvas.height() - drawnHeight) / 2);
    painter.drawImage(QRect(corner, QSize(drawnWidth, drawnHeight)), image);
    return corner;
}

void drawTexts(QPainter& painter, const QRoomRecordConfig& config, QPoint corner, int canvasHeight)
{
    const int size = canvasHeight / kTextSizeDivisor;
    TextCursor cursor{corner.x() + (config.textX != 0 ? config.textX : kDefaultTextOffset),
                      corner.y() + (config.textY != 0 ? config.textY : kDefaultTextOffset) + size};
    if (!config.title.isEmpty()) {
        setFontSize(painter, size, kTitleWeight);
        setPenColour(painter, config.titleColor);
        painter.drawText(QPoint(cursor.x, cursor.y), config.title);
        cursor.y += size;
    }
    if (!config.subtitle.isEmpty()) {
        const int subtitleSize = static_cast<int>(size / kSubtitleDivisor);
        setFontSize(painter, subtitleSize, kSubtitleWeight);
        setPenColour(painter, config.subtitleColor);
        for (const QString& line : config.subtitle.split(QLatin1Char('\n'))) {
            painter.drawText(QPoint(cursor.x, cursor.y), line);
            cursor.y += subtitleSize + subtitleSize / 2;
        }
    }
}

rtc::scoped_refptr<webrtc::I420Buffer> toI420(const QImage& canvas)
{
    rtc::scoped_refptr<webrtc::I420Buffer> picture = webrtc::I420Buffer::Create(canvas.width(), canvas.height());
    // RGB32 lies in memory as blue, green, red, x: libyuv's "ARGB".
    libyuv::ARGBToI420(canvas.constBits(), canvas.bytesPerLine(), picture->MutableDataY(), picture->StrideY(),
                       picture->MutableDataU(), picture->StrideU(), picture->MutableDataV(), picture->StrideV(),
                       canvas.width(), canvas.height());
    return picture;
}

} // namespace

rtc::scoped_refptr<webrtc::I420Buffer> createRecordCover(const QRoomRecordConfig& config, QSize size)
{
    const QString& path = config.coverImagePath;
    if (path.isEmpty() || (!QFile::exists(path) && !path.startsWith(QLatin1Char(':'))))
        return nullptr;
    const QImage image(path);
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        MSC_ERROR("the cover %s is not an image; recording without a cover", qUtf8Printable(path));
        return nullptr;
    }
    QImage canvas(size, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        const QPoint corner = drawImage(painter, image, size);
        drawTexts(painter, config, corner, size.height());
    }
    return toI420(canvas);
}

} // namespace zorva::record
