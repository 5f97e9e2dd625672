#define MSC_CLASS "q_mivo_client_listener"

#include "internal/q_mivo_client_listener.h"

#include <algorithm>

#include "internal/peer_track_model.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

namespace {

QString utf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

} // namespace

QMivoClientListener::QMivoClientListener(ZORVAClient* client, zorva::MivoClient* core)
    : client(client), core(core), remoteTracks(new QMap<QString, ZORVAPeerTrack*>())
{
    // Made before the application can connect anything, so these slots run before its own.
    connect(client, &ZORVAClient::onPeerMediaExited, this, &QMivoClientListener::peerMediaExited,
            Qt::QueuedConnection);
    connect(client, &ZORVAClient::onRoomExited, this, &QMivoClientListener::roomExited,
            Qt::QueuedConnection);
}

QMivoClientListener::~QMivoClientListener()
{
    // The handles are the application's.
    remoteTracks->clear();
    delete remoteTracks;
}

void QMivoClientListener::onRoomJoined(int code)
{
    Q_EMIT client->onRoomJoined(code);
}

void QMivoClientListener::onMessage(json data)
{
    std::string text;
    try {
        text = data.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& error) {
        MSC_ERROR("message dropped, not valid UTF-8: %s", error.what());
        return;
    }
    Q_EMIT client->onMessage(utf8(text));
}

ZORVAPeerTrack* QMivoClientListener::buildRemoteTrack(const std::string& consumerId, const json& info,
                                                      webrtc::MediaStreamTrackInterface* track)
{
    PeerTrackModel model(track, consumerId, core);
    model.fromJson(info);
    return new ZORVAPeerTrack(model);
}

void QMivoClientListener::onPeerMediaJoined(std::string consumerId, const json& info,
                                            webrtc::MediaStreamTrackInterface* track)
{
    // A track info of the wrong shape throws out of here, to the session's consume handling.
    ZORVAPeerTrack* handle = buildRemoteTrack(consumerId, info, track);
    std::lock_guard<std::recursive_mutex> order(m_reportMutex);
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        if (exited) {
            MSC_DEBUG("consumer %s reported after the room exit, not announced", consumerId.c_str());
            delete handle;
            return;
        }
        remoteTracks->insert(handle->getId(), handle);
    }
    Q_EMIT client->onPeerMediaJoined(handle);
}

void QMivoClientListener::onPeerMediaExited(std::string consumerId)
{
    std::lock_guard<std::recursive_mutex> order(m_reportMutex);
    ZORVAPeerTrack* handle;
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        handle = remoteTracks->take(utf8(consumerId));
    }
    if (handle)
        Q_EMIT client->onPeerMediaExited(handle);
}

void QMivoClientListener::onMediaEnable(std::string kind)
{
    Q_EMIT client->onMediaEnable(utf8(kind));
}

void QMivoClientListener::onMediaDisable()
{
    Q_EMIT client->onMediaDisable();
}

void QMivoClientListener::onNetworkScore(int score)
{
    // No signal carries it.
}

void QMivoClientListener::onPeerTotalNum(int num)
{
    Q_EMIT client->onPeerTotalNum(num);
}

void QMivoClientListener::onRoomExited()
{
    std::lock_guard<std::recursive_mutex> order(m_reportMutex);
    {
        // Handed over here, on the reporting thread: a later peer exit finds nothing, and no
        // report reaches a handle the application deletes in its onRoomExited slot.
        std::lock_guard<std::mutex> guard(m_mapMutex);
        for (ZORVAPeerTrack* handle : *remoteTracks) // ascending consumer id
            exitedTracks.push_back(handle);
        remoteTracks->clear();
        exited = true;
    }
    Q_EMIT client->onRoomExited();
}

void QMivoClientListener::roomJoining()
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    exited = false;
}

bool QMivoClientListener::hasAudioPlaying()
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    return std::any_of(remoteTracks->cbegin(), remoteTracks->cend(), [](ZORVAPeerTrack* handle) {
        return handle->getKind() == "audio" && handle->isPlaying();
    });
}

void QMivoClientListener::peerMediaExited(ZORVAPeerTrack* peerTrack)
{
    peerTrack->stop();
    core->closeTrack(peerTrack->getId().toUtf8().toStdString(), false);
}

void QMivoClientListener::roomExited()
{
    if (client->mediaEnable())
        client->closeLocalMedia();
    std::vector<ZORVAPeerTrack*> handles;
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        handles.swap(exitedTracks);
    }
    for (ZORVAPeerTrack* handle : handles)
        handle->stop();
    core->closeRoom();
}
