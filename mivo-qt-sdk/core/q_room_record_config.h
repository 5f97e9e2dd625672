#pragma once

// Public value type with which the application describes a recording: the frame rate, the output
// size and an optional cover picture shown for the first second, with a title and a subtitle.
//
// Thread affinity: a plain value.

#include <QString>

class QRoomRecordConfig {
public:
    QRoomRecordConfig(int fps, int width, int height);
    QRoomRecordConfig(const QRoomRecordConfig& other);
    QRoomRecordConfig& operator=(const QRoomRecordConfig& other);
    virtual ~QRoomRecordConfig();

    int fps;
    int width;
    int height;
    // A file path or a Qt resource path beginning with ":"; empty: no cover.
    QString coverImagePath;
    QString title;
    // Colours are named colours as QColor::setNamedColor reads them.
    QString titleColor;
    // "\n" separates the subtitle's lines.
    QString subtitle;
    QString subtitleColor;
    // The text's offset from the drawn image's top-left corner; 0 means the default.
    int textX;
    int textY;
};
