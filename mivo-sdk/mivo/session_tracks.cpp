// Finds tracks by id in the producer and consumer maps under the lock, copies the shared pointer
// out and sends server requests only after the lock is released. Pausing and resuming change the
// local track in the reply handler, which owns a reference to it, while closing takes the entries
// out of the maps first and then closes the objects. closeTrack and getTrackScore wait for the
// server through requestSync; the operations that use request return without waiting for the
// reply.
#define MSC_CLASS "mivo_client_pri"

// The track operations of a MivoClientPri session: publishing, switching, closing, pausing and
// resuming tracks, the per-track queries and requests, the send bitrate and application messages.
//
// Thread affinity: the application's thread that calls the client API, never the client thread;
// reply handlers run on the client thread and touch only the track whose handle they hold.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mediasoupclient/Device.hpp"

#include "json_number.h"

#include "mivo/consumer_listener.h"
#include "mivo/producer_listener.h"
#include "mivo/recv_transport_listener.h"
#include "mivo/track_layers.h"
#include "network/protoo_client.h"

using json = nlohmann::json;

std::string MivoClientPri::sendTrack(webrtc::MediaStreamTrackInterface* track, json& appData,
                                     std::vector<webrtc::RtpEncodingParameters>* encodings,
                                     json codecOptions, json codec)
{
    if (onlyConsumer) {
        MSC_WARN("Only as a consumer.");
        return "";
    }
    if (!track) {
        MSC_ERROR("no track to send");
        return "";
    }
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        // The device check and the copy of the transport happen under one hold, so both describe
        // the same moment. The copy then keeps the transport alive while producing.
        std::lock_guard<std::mutex> hold(lock);
        if (!device || !device->CanProduce(track->kind())) {
            MSC_ERROR("can not produce %s", track->kind().c_str());
            return "";
        }
        transport = sendTransport;
    }
    if (!transport) {
        MSC_ERROR("sendTrack: the send transport is not ready yet");
        return "";
    }
    // Produce receives only a raw pointer to the listener, so this owner must live as long as the
    // producer. It is therefore stored under the producer's id below.
    auto producerListener = std::make_shared<ProducerListener>(this);
    std::shared_ptr<mediasoupclient::Producer> producer;
    try {
        // Runs without the lock, because producing asks the server for an id through the
        // transport's listener and waits for the answer. A null codecOptions or codec is passed as
        // nullptr, which leaves the choice to the library.
        producer.reset(transport->Produce(producerListener.get(), track, encodings,
                                          codecOptions.is_null() ? nullptr : &codecOptions,
                                          codec.is_null() ? nullptr : &codec, appData));
    } catch (const std::exception& error) {
        MSC_ERROR("sendTrack: produce failed: %s", error.what());
        return "";
    }
    std::string id = producer->GetId();
    // The id exists only after Produce, so the lock is taken a second time. Producer and listener
    // are stored under one hold, so closeTrack finds both or neither.
    std::lock_guard<std::mutex> hold(lock);
    producers[id] = producer;
    producerListeners[id] = producerListener;
    return id;
}

bool MivoClientPri::switchTrack(std::string producerId, webrtc::MediaStreamTrackInterface* track)
{
    // This reference keeps the producer valid if closeTrack erases its entry during the switch.
    std::shared_ptr<mediasoupclient::Producer> producer;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = producers.find(producerId);
        if (found != producers.end())
            producer = found->second;
    }
    if (!producer) {
        MSC_ERROR("The switched track(%s) was not found", producerId.c_str());
        return false;
    }
    // Must be read before ReplaceTrack, after which the producer reports the new track. The
    // counted reference keeps the old track alive until it has been disabled.
    rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> previous(producer->GetTrack());
    try {
        producer->ReplaceTrack(track);
    } catch (const std::exception& error) {
        MSC_ERROR("switchTrack(%s) failed: %s", producerId.c_str(), error.what());
        return false;
    }
    // The track it sent before stops, unless it is the one it sends now.
    if (previous && previous.get() != track)
        previous->set_enabled(false);
    return true;
}

void MivoClientPri::closeTrack(std::string trackId, bool notifyServer)
{
    // The objects are moved out of the maps into these locals under the lock and closed after it
    // is released. The listeners stay alive until the function returns, since the library works
    // with raw pointers to them.
    std::shared_ptr<mediasoupclient::Producer> producer;
    std::shared_ptr<ProducerListener> producerListener;
    std::shared_ptr<mediasoupclient::Consumer> consumer;
    std::shared_ptr<ConsumerListener> consumerListener;
    std::shared_ptr<mediasoupclient::RecvTransport> lastTransport;
    std::shared_ptr<RecvTransportListener> lastTransportListener;
    bool noConsumerLeft = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto found = producers.find(trackId); found != producers.end()) {
            producer = found->second;
            producers.erase(found);
            if (auto l = producerListeners.find(trackId); l != producerListeners.end()) {
                producerListener = l->second;
                producerListeners.erase(l);
            }
        } else if (auto found = consumers.find(trackId); found != consumers.end()) {
            consumer = found->second;
            consumers.erase(found);
            if (auto l = consumerListeners.find(trackId); l != consumerListeners.end()) {
                consumerListener = l->second;
                consumerListeners.erase(l);
            }
            const json& appData = consumer->GetAppData();
            std::string router = appData.value("routerId", "");
            // A consumer closed already went with its transport (an earlier connection's): the
            // router's transport of today does not count it.
            auto t = consumer->IsClosed() ? recvTransports.end() : recvTransports.find(router);
            if (t != recvTransports.end()) {
                // This is a reference into the transport's own data, so the lowered count written
                // below is kept there for the next close.
                json& transportData = t->second->GetAppData();
                int count = transportData.value("consumerNum", 0);
                // With a count of 3, the transport keeps running and the count becomes 2. With a
                // count of 1, this was its last consumer, so the transport leaves the map here and
                // is closed further down.
                if (count == 1) {
                    lastTransport = t->second;
                    recvTransports.erase(t);
                    // Receive transports are keyed by router id but their listeners by transport
                    // id, hence the separate lookup with GetId().
                    if (auto l = recvTransportListeners.find(lastTransport->GetId());
                        l != recvTransportListeners.end()) {
                        lastTransportListener = l->second;
                        recvTransportListeners.erase(l);
                    }
                } else {
                    transportData["consumerNum"] = count - 1;
                }
            }
            // Read while the lock is still held, as another thread may change the map afterwards.
            noConsumerLeft = consumers.empty();
        }
    }

    if (producer) {
        // A producer that is closed already only loses its map entries; the server gets no
        // closeProduce for it.
        if (producer->IsClosed())
            return;
        producer->Close();
        if (!notifyServer)
            return;
        try {
            // Blocks until the reply arrives, which is why the lock is free by now. A failure,
            // including a missing connection, is only logged, because the local producer is closed
            // and removed in either case.
            requestSync("closeProduce", json{{"producerId", trackId}});
            MSC_DEBUG("closeProduce ok");
        } catch (const std::exception& error) {
            MSC_ERROR("closeProduce %s", error.what());
        }
        return;
    }
    if (consumer) {
        // The consumer is closed before the transport that carried it, so its own Close still
        // finds that transport open.
        if (!consumer->IsClosed())
            consumer->Close();
        if (lastTransport)
            lastTransport->Close();
        if (noConsumerLeft)
            MSC_DEBUG("all consumes closed");
    }
}

template <typename Track>
static std::shared_ptr<Track> findIn(std::mutex& mutex,
                                     std::map<std::string, std::shared_ptr<Track>>& map,
                                     const std::string& id)
{
    // The result shares ownership, so the track stays usable after the lock is released and even
    // after another thread erases the entry. An unknown id gives null.
    std::lock_guard<std::mutex> hold(mutex);
    auto found = map.find(id);
    return found == map.end() ? nullptr : found->second;
}

void MivoClientPri::pauseTrack(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId)) {
        MSC_DEBUG("pauseProducer %s", trackId.c_str());
        // The handler owns the producer, so a closeTrack before the reply cannot leave it with a
        // dangling pointer. The local pause waits for the reply; if none comes, the producer stays
        // as it was.
        request("pauseProducer", json{{"producerId", trackId}}, [producer](ProtooMsg& reply) {
            MSC_DEBUG("pauseProducer %d", reply.ok ? 1 : 0);
            producer->Pause();
        });
        return;
    }
    if (auto consumer = findIn(lock, consumers, trackId)) {
        // No request is sent for a consumer that is paused or closed already, nor while the
        // session is closing.
        if (state.isClosing() || consumer->IsPaused() || consumer->IsClosed())
            return;
        request("pauseConsumer", json{{"consumerId", trackId}}, [consumer](ProtooMsg& reply) {
            MSC_DEBUG("pauseConsumer %d", reply.ok ? 1 : 0);
            consumer->Pause();
        });
    }
}

void MivoClientPri::resumeTrack(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId)) {
        MSC_DEBUG("resumeProducer %s", trackId.c_str());
        // Mirrors pauseTrack: the producer resumes locally only when the reply is handled, and the
        // captured reference keeps it alive until then.
        request("resumeProducer", json{{"producerId", trackId}}, [producer](ProtooMsg& reply) {
            MSC_DEBUG("resumeProducer %d", reply.ok ? 1 : 0);
            producer->Resume();
        });
        return;
    }
    if (auto consumer = findIn(lock, consumers, trackId)) {
        // A consumer that is not paused needs no request.
        if (!consumer->IsPaused())
            return;
        request("resumeConsumer", json{{"consumerId", trackId}}, [consumer](ProtooMsg& reply) {
            MSC_DEBUG("resumeConsumer %d", reply.ok ? 1 : 0);
            consumer->Resume();
        });
    }
}

bool MivoClientPri::isTrackClosed(std::string trackId)
{
    if (auto producer = findIn(lock, producers, trackId))
        return producer->IsClosed();
    if (auto consumer = findIn(lock, consumers, trackId))
        return consumer->IsClosed();
    // An unknown id counts as closed, which fits closeTrack: it erases the entry, so a later query
    // ends here and returns true.
    MSC_WARN("isTrackClosed: Not find the track %s", trackId.c_str());
    return true;
}

int MivoClientPri::getTrackScore(std::string trackId)
{
    // Checked first, so an unknown id does not cost a blocking request.
    if (!findIn(lock, producers, trackId) && !findIn(lock, consumers, trackId)) {
        MSC_WARN("getTrackScore: Not find the track %s", trackId.c_str());
        return 0;
    }
    // Covers the whole round trip: requestSync throws without a connection and json::parse throws
    // on text that is not JSON. Either way the caller gets 0 and no exception.
    try {
        json reply = json::parse(requestSync("getTrackScore", json{{"trackId", trackId}}));
        return zorva::requireIntegerMember<int>(reply, "score", 0);
    } catch (const std::exception& error) {
        MSC_ERROR("getTrackScore %s failed: %s", trackId.c_str(), error.what());
        return 0;
    }
}

void MivoClientPri::setPlayPreferredLayers(int spatialLayer, int temporalLayer,
                                           std::string consumerId)
{
    // Only consumers are looked up, so a producer's id ends with the warning too.
    if (!findIn(lock, consumers, consumerId)) {
        MSC_WARN("setPlayPreferredLayers: Not find the track %s", consumerId.c_str());
        return;
    }
    request("setPreferredLayers",
            json{{"consumerId", consumerId},
                 {"spatialLayer", spatialLayer},
                 {"temporalLayer", temporalLayer}},
            [](ProtooMsg& reply) { MSC_DEBUG("setPreferredLayers %d", reply.ok ? 1 : 0); });
}

json MivoClientPri::getMaxPreferredLayers(std::string trackId)
{
    try {
        // The flag tells the helper which side it reads: true gives an audio consumer no layers,
        // false limits a producer's spatial layers by its number of encodings.
        if (auto consumer = findIn(lock, consumers, trackId))
            return track_layers::getMaxPreferredLayers(consumer->GetKind(), true,
                                                       consumer->GetRtpParameters());
        if (auto producer = findIn(lock, producers, trackId))
            return track_layers::getMaxPreferredLayers(producer->GetKind(), false,
                                                       producer->GetRtpParameters());
    } catch (const std::exception& error) {
        MSC_ERROR("getMaxPreferredLayers %s: %s", trackId.c_str(), error.what());
    }
    // Reached for an unknown id and also after an exception, for example when the parameters have
    // no "encodings".
    return json{{"spatialLayer", 1}, {"temporalLayer", 1}};
}

void MivoClientPri::getKeyFrame(std::string consumerId)
{
    if (!findIn(lock, consumers, consumerId))
        return;
    request("getKeyFrame", json{{"trackId", consumerId}},
            [](ProtooMsg& reply) { MSC_DEBUG("getKeyFrame %d", reply.ok ? 1 : 0); });
}

void MivoClientPri::sendMessage(json& data)
{
    // A notification has no reply to handle. Without a connection the message is dropped without a
    // log line.
    if (std::shared_ptr<ProtooClient> protoo = currentClient())
        protoo->notify("broadcastMsg", data);
}

void MivoClientPri::setMaxBitrate(int bitrate)
{
    // Stored before the transport is looked up, so a value set before the transport exists is
    // still remembered; only the request is skipped then.
    maxBitrate = bitrate;
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        transport = sendTransport;
    }
    if (!transport)
        return;
    request("setMaxBitrate", json{{"transportId", transport->GetId()}, {"maxBitrate", bitrate}},
            [](ProtooMsg& reply) { MSC_DEBUG("setMaxBitrate %d", reply.ok ? 1 : 0); });
}
