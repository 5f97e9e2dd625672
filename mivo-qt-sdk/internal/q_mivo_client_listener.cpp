#define MSC_CLASS "q_mivo_client_listener"

#include "internal/q_mivo_client_listener.h"

#include <algorithm>

#include "internal/issued_handles.h"
#include "internal/peer_track_model.h"
#include "internal/utf8_text.h"
#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client.h"
#include "zorva_client.h"
#include "zorva_peer_track.h"

QMivoClientListener::QMivoClientListener(ZORVAClient* client, zorva::MivoClient* core)
    : client(client), core(core), remoteTracks(new QMap<QString, QPointer<ZORVAPeerTrack>>())
{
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
    Q_EMIT client->onMessage(zorva::fromUtf8(text));
}

ZORVAPeerTrack* QMivoClientListener::buildRemoteTrack(const std::string& consumerId, const json& info,
                                                      webrtc::MediaStreamTrackInterface* track)
{
    PeerTrackModel model(track, consumerId, core);
    model.fromJson(info);
    auto* handle = new ZORVAPeerTrack(model);
    // Made on the media thread, which runs no event loop: it lives where the application does.
    handle->moveToThread(client->thread());
    return handle;
}

bool QMivoClientListener::currentRoomExited()
{
    return anyRoomExited && exitedGeneration == core->joinGeneration();
}

void QMivoClientListener::onPeerMediaJoined(std::string consumerId, const json& info,
                                            webrtc::MediaStreamTrackInterface* track)
{
    std::lock_guard<std::recursive_mutex> order(m_reportMutex);
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        if (currentRoomExited()) {
            MSC_DEBUG("consumer %s reported after the room exit, not announced", consumerId.c_str());
            return;
        }
    }
    // A track info of the wrong shape throws out of here, to the session's consume handling.
    ZORVAPeerTrack* handle = buildRemoteTrack(consumerId, info, track);
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        remoteTracks->insert(handle->getId(), handle);
    }
    client->issuedHandles->add(handle);
    Q_EMIT client->onPeerMediaJoined(handle);
}

void QMivoClientListener::onPeerMediaExited(std::string consumerId)
{
    std::lock_guard<std::recursive_mutex> order(m_reportMutex);
    const QString id = zorva::fromUtf8(consumerId);
    QPointer<ZORVAPeerTrack> handle;
    {
        std::lock_guard<std::mutex> guard(m_mapMutex);
        if (!remoteTracks->contains(id))
            return;
        handle = remoteTracks->take(id);
    }
    QMetaObject::invokeMethod(
        this, [this, id, handle] { peerMediaEnded(id, handle); }, Qt::QueuedConnection);
}

void QMivoClientListener::peerMediaEnded(const QString& consumerId, QPointer<ZORVAPeerTrack> handle)
{
    if (handle)
        handle->stop();
    core->closeTrack(zorva::toUtf8(consumerId), false);
    if (handle)
        Q_EMIT client->onPeerMediaExited(handle);
}

void QMivoClientListener::onMediaEnable(std::string kind)
{
    Q_EMIT client->onMediaEnable(zorva::fromUtf8(kind));
}

void QMivoClientListener::onMediaDisable()
{
    // The client's own queued slot releases the withdrawn devices before the application's slots.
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
    // The connection that ended is still the last one started: a join waiting for this exit
    // starts its own connection only after the report.
    const unsigned ended = core->joinGeneration();
    Handles handles;
    {
        // Handed over here, on the reporting thread: a later peer exit finds nothing.
        std::lock_guard<std::mutex> guard(m_mapMutex);
        for (const QPointer<ZORVAPeerTrack>& handle : *remoteTracks) // ascending consumer id
            handles.push_back(handle);
        remoteTracks->clear();
        anyRoomExited = true;
        exitedGeneration = ended;
    }
    QMetaObject::invokeMethod(
        this, [this, ended, handles] { roomEnded(ended, handles); }, Qt::QueuedConnection);
}

void QMivoClientListener::roomEnded(unsigned generation, const Handles& handles)
{
    // A later join forgot this room's local tracks when it started; those it has now are its own.
    if (core->joinGeneration() == generation)
        client->closeLocalMedia();
    for (const QPointer<ZORVAPeerTrack>& handle : handles)
        if (handle)
            handle->stop();
    core->closeRoom(generation);
    Q_EMIT client->onRoomExited();
}

bool QMivoClientListener::hasAudioPlaying()
{
    std::lock_guard<std::mutex> guard(m_mapMutex);
    return std::any_of(remoteTracks->cbegin(), remoteTracks->cend(), [](const QPointer<ZORVAPeerTrack>& handle) {
        return handle && handle->getKind() == "audio" && handle->isPlaying();
    });
}
