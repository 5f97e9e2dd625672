/*
 * Stores rate and size as given, without range checks; QRoomRecord adjusts them, and the text
 * offsets start at 0.
 */
#include "core/q_room_record_config.h"

QRoomRecordConfig::QRoomRecordConfig(int fps, int width, int height)
    : fps(fps), width(width), height(height), textX(0), textY(0)
{
}

QRoomRecordConfig::QRoomRecordConfig(const QRoomRecordConfig& other) = default;
QRoomRecordConfig& QRoomRecordConfig::operator=(const QRoomRecordConfig& other) = default;
QRoomRecordConfig::~QRoomRecordConfig() = default;
