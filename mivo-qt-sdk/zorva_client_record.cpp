#define MSC_CLASS "zorva_client"

// The recording members of ZORVAClient: one recorder per recording.

#include "zorva_client.h"

#include "core/q_room_record.h"
#include "core/q_room_record_config.h"
#include "core/record_target.h"
#include "mediasoupclient/Logger.hpp"

void ZORVAClient::startRecord(QString target, const QRoomRecordConfig& config, QWidget* view)
{
    // A recording that stopped by itself (a write the disk refused) is finished first.
    if (recorder != nullptr && !recorder->isRecording())
        endRecording(true);
    if (recorder != nullptr) {
        MSC_ERROR("a recording runs already; stop it first");
        return;
    }
    recorder = new QRoomRecord(config, nullptr);
    recorder->startRecord(zorva::record::recordUploadTarget(target, peerId), view);
    // A start that found no window or file records nothing: there is then no recording to stop.
    if (!recorder->isRecording()) {
        delete recorder;
        recorder = nullptr;
    }
}

void ZORVAClient::stopRecord()
{
    endRecording(true);
}

bool ZORVAClient::isRecording()
{
    return recorder != nullptr && recorder->isRecording();
}

void ZORVAClient::endRecording(bool deferred)
{
    if (recorder == nullptr)
        return;
    recorder->stopRecord();
    if (deferred)
        recorder->deleteLater();
    else
        delete recorder;
    recorder = nullptr;
}
