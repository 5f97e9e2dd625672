// Turns each server notification into a report to the listener, a change of the publishing right,
// or consuming of another peer's producer. Cheap work is finished where the notification arrives;
// work that waits for a server reply or builds a transport is posted to the media thread. A task
// for new producers carries the join generation it was announced in, so its result is dropped once
// another join has started a connection. The maps, transports and device are read and changed
// under lock, peerId and sessionUrl under stateMutex, and neither is held while the listener is
// called.
#define MSC_CLASS "mivo_client_pri"

// The server's notifications to a MivoClientPri session and the consuming of other peers'
// producers: one receive transport per router, a paused consumer per producer, and the reports
// to the listener.
//
// Thread affinity: the notification handlers on the client thread; consuming and the send
// transport of "enableProduce" on the media thread.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mediasoupclient/Device.hpp"

#include <vector>

#include "json_number.h"

#include "mivo/consumer_listener.h"
#include "mivo/recv_transport_listener.h"
#include "mivo/send_transport_listener.h"
#include "mivo/session_transport_options.h"
#include "network/protoo_client.h"

using json = nlohmann::json;

// A method name that matches no branch is ignored. An exception from a missing or wrongly typed
// field goes up to the notification callback set in installClientCallbacks, which logs it and
// keeps the connection.
void MivoClientPri::notificationHandle(ProtooMsg& msg)
{
    const std::string& method = msg.method;
    if (method == "newProducers") {
        // The generation is read here, when the task is posted, not when it runs. If the
        // announcement came in generation 3 and a new join raises it to 4 before the task's turn,
        // newProducers returns at once. The work cannot be done in place because consuming blocks
        // in requestSync, and replies are handled on this thread.
        postThread(
            msg.data, [this, announcedIn = joinGeneration()](const json& data) {
                newProducers(data, announcedIn);
            },
            false);
    } else if (method == "consumerClosed") {
        consumerClosed(&msg);
    } else if (method == "broadcastMsg") {
        if (listener)
            listener->onMessage(msg.data);
    } else if (method == "enableProduce") {
        enableProduce(&msg);
    } else if (method == "disableProduce") {
        disableProduce(&msg);
    } else if (method == "peerTotal") {
        // Refused whole (error line from the caller) unless it is a count an int holds.
        int num = zorva::requireIntegerMember<int>(msg.data, "num", 0);
        if (listener)
            listener->onPeerTotalNum(num);
    } else if (method == "networkScore") {
        int score = zorva::requireIntegerMember<int>(msg.data, "score", 0);
        if (listener)
            listener->onNetworkScore(score);
    }
}

void MivoClientPri::broadcastMsg(ProtooMsg* msg)
{
    if (listener)
        listener->onMessage(msg->data);
}

void MivoClientPri::consumerClosed(ProtooMsg* msg)
{
    std::string consumerId = msg->data.at("consumerId").get<std::string>();
    // The shared pointer keeps the consumer alive after the lock is released, so pausing it and
    // calling the listener need no lock.
    std::shared_ptr<mediasoupclient::Consumer> consumer;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = consumers.find(consumerId);
        // An id this session does not hold ends here, without a report to the listener.
        if (found == consumers.end())
            return;
        consumer = found->second;
    }
    if (!consumer->IsClosed())
        consumer->Pause();
    if (listener)
        listener->onPeerMediaExited(consumerId);
}

bool MivoClientPri::isCurrentRoom(const json& data)
{
    // A missing or non-string roomId throws, so the whole notification is given up before anything
    // has changed.
    std::string room = data.at("roomId").get<std::string>();
    // joinRoom and redirect rewrite sessionUrl under this mutex, possibly on another thread.
    std::lock_guard<std::mutex> hold(stateMutex);
    return room.empty() || sessionUrl.find(room) != std::string::npos;
}

void MivoClientPri::enableProduce(ProtooMsg* msg)
{
    if (!isCurrentRoom(msg->data)) {
        MSC_WARN("enableProduce roomId is not current room");
        return;
    }
    bool haveOpenTransport;
    {
        std::lock_guard<std::mutex> hold(lock);
        // A closed transport counts as none: disableProduce closes the transport but leaves it in
        // sendTransport, and a later enableProduce must still get through.
        haveOpenTransport = sendTransport && !sendTransport->IsClosed();
    }
    if (haveOpenTransport) {
        MSC_WARN("The send transport already exists, enableProduce invalid");
        return;
    }
    postThread(
        msg->data, [this](const json& data) {
            try {
                createSendTransport(data);
            } catch (const std::exception& error) {
                MSC_ERROR("enableProduce send transport not created: %s", error.what());
                // Leaves before onlyConsumer is cleared, so a failed creation neither grants the
                // right to publish nor reaches the listener.
                return;
            }
            // A cap the application set before it could publish holds for this transport too.
            if (int bitrate = maxBitrate)
                setMaxBitrate(bitrate);
            onlyConsumer = false;
            std::string kind = data.at("kind").get<std::string>();
            if (listener)
                listener->onMediaEnable(kind);
        },
        false);
}

void MivoClientPri::disableProduce(ProtooMsg* msg)
{
    // Another room's withdrawal leaves this one's right to publish as it is.
    if (!isCurrentRoom(msg->data)) {
        MSC_WARN("disableProduce roomId is not current room");
        return;
    }
    // Set before the closing starts, so canProduce() already answers false while producers are
    // still being closed.
    onlyConsumer = true;
    std::map<std::string, std::shared_ptr<mediasoupclient::Producer>> closing;
    std::shared_ptr<mediasoupclient::SendTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Empties the member in one step and lets the producers close outside the lock. Their
        // listeners stay in producerListeners until dropUnusedListeners finds no matching producer
        // at the next join.
        closing.swap(producers);
        transport = sendTransport;
    }
    for (auto& [id, producer] : closing)
        if (!producer->IsClosed())
            producer->Close();
    if (transport)
        transport->Close();
    if (listener)
        listener->onMediaDisable();
}

void MivoClientPri::newProducers(const json& data, unsigned announcedIn)
{
    MSC_DEBUG("newProducers");
    if (data.is_null() || announcedIn != joinGeneration())
        return;
    // One entry that is not in a list is taken as the only entry.
    std::vector<json> entries;
    if (data.is_array())
        entries.assign(data.begin(), data.end());
    else
        entries.push_back(data);

    std::string ownPeerId;
    {
        std::lock_guard<std::mutex> hold(stateMutex);
        ownPeerId = peerId;
    }
    for (const json& entry : entries) {
        std::string entryPeer, kind, producerId;
        // The try covers one entry, so a bad one does not stop those after it. The strings are
        // declared outside it for the error line: an entry without "id" is still logged with its
        // peer and kind.
        try {
            json appData = entry.at("appData");
            entryPeer = appData.at("peerId").get<std::string>();
            kind = appData.at("kind").get<std::string>();
            producerId = entry.at("id").get<std::string>();
            // The session's own producers can be in the list too and are not consumed.
            if (entryPeer == ownPeerId)
                continue;
            consumeProducer(entry, std::move(appData), producerId, announcedIn);
        } catch (const std::exception& error) {
            MSC_ERROR("Load peerId %s %s %s fail", entryPeer.c_str(), kind.c_str(),
                      producerId.c_str());
            MSC_DEBUG("consume failed: %s", error.what());
        }
    }
}

// Must run on the media thread, as it blocks for up to two server requests: one for a transport if
// the router has none yet, one for the consumer. Any failure is thrown to newProducers, which logs
// it and goes on with the next entry.
void MivoClientPri::consumeProducer(const json& entry, json appData, const std::string& producerId,
                                    unsigned announcedIn)
{
    std::string routerKey = "default";
    if (entry.is_object() && entry.contains("routerId"))
        routerKey = entry["routerId"].get<std::string>();

    std::shared_ptr<mediasoupclient::RecvTransport> transport;
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = recvTransports.find(routerKey);
        if (found != recvTransports.end())
            transport = found->second;
    }
    if (!transport)
        transport = createReceiveTransport(routerKey);

    json capabilities;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!device)
            throw std::runtime_error("no device");
        capabilities = device->GetRtpCapabilities();
    }
    // The server is asked for a paused consumer, and the local one is paused below to match.
    // Nothing in this method resumes it.
    json requestData{{"producerId", producerId},
                     {"transportId", transport->GetId()},
                     {"rtpCapabilities", capabilities},
                     {"appData", entry.at("appData")},
                     {"paused", true}};
    json reply = json::parse(requestSync("consume", requestData));

    // Consume gets only a raw pointer to this listener, so it has to outlive the consumer;
    // consumerListeners takes it over below.
    auto consumerListener = std::make_shared<ConsumerListener>(this);
    appData["routerId"] = routerKey;
    json rtpParameters = reply.at("rtpParameters");
    std::shared_ptr<mediasoupclient::Consumer> consumer(transport->Consume(
        consumerListener.get(), reply.at("consumerId").get<std::string>(), producerId,
        reply.at("kind").get<std::string>(), &rtpParameters, appData));
    {
        std::lock_guard<std::mutex> hold(lock);
        json& transportData = transport->GetAppData();
        // Counts the consumers made on this transport: createReceiveTransport starts it at 0, so
        // the second producer of a router brings it to 2.
        transportData["consumerNum"] = transportData.value("consumerNum", 0) + 1;
    }
    consumer->Pause();
    {
        std::lock_guard<std::mutex> hold(lock);
        consumers[consumer->GetId()] = consumer;
        consumerListeners[consumer->GetId()] = consumerListener;
    }
    // A later join's connection started while this one consumed: the track is not its.
    if (announcedIn != joinGeneration()) {
        closeTrack(consumer->GetId(), false);
        // Skips the report, so the listener never hears of a track that was announced in
        // generation 3 and finished in 4.
        return;
    }
    appData["did"] = producerId;
    if (listener)
        listener->onPeerMediaJoined(consumer->GetId(), appData, consumer->GetTrack());
}

std::shared_ptr<mediasoupclient::RecvTransport> MivoClientPri::createReceiveTransport(
    std::string routerKey)
{
    json requestData{{"forceTcp", false}};
    // "default" is only this session's map key for entries without a routerId; it is not sent to
    // the server as a router's id.
    if (!routerKey.empty() && routerKey != "default")
        requestData["routerId"] = routerKey;
    json reply = json::parse(requestSync("createWebRtcTransport", requestData));
    const json& iceParameters = reply.at("iceParameters");
    const json& iceCandidates = reply.at("iceCandidates");
    const json& dtlsParameters = reply.at("dtlsParameters");
    std::string id = reply.at("id").get<std::string>();

    json appData{{"consumerNum", 0}, {"routerId", routerKey}};
    auto transportListener = std::make_shared<RecvTransportListener>(this);
    mediasoupclient::Device* loaded;
    {
        std::lock_guard<std::mutex> hold(lock);
        // Stored before the transport exists, because the transport keeps only a raw pointer to
        // it. This map is keyed by transport id, whereas recvTransports is keyed by router;
        // closeRoom therefore erases the listener through GetId().
        recvTransportListeners[id] = transportListener;
        loaded = device.get();
    }
    if (!loaded)
        throw std::runtime_error("no device");
    mediasoupclient::PeerConnection::Options options = transportOptions();
    std::shared_ptr<mediasoupclient::RecvTransport> transport(loaded->CreateRecvTransport(
        transportListener.get(), id, iceParameters, iceCandidates, dtlsParameters, &options,
        appData));
    std::lock_guard<std::mutex> hold(lock);
    // The next producer on the same router finds the transport here and needs no second request.
    recvTransports[routerKey] = transport;
    return transport;
}
