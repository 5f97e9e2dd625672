// Turns the client's callback requests into futures that are already settled when they are
// returned. Each function gives a promise to its reply handler, drops its own reference and waits.
// The handler then settles the promise from the reply, or its destruction without a call breaks
// the promise, and both end the wait. Errors are stored in the future, so they reach the caller at
// get().
#define MSC_CLASS "transport_round_trip"

#include "mivo/transport_round_trip.h"

#include "mediasoupclient/Logger.hpp"
#include "mivo/mivo_client_pri.h"
#include "network/protoo_client.h"

#include <stdexcept>

using json = nlohmann::json;

namespace transport_round_trip {

namespace {

// Hands the request to the session's client; with no client the handler (and with it the
// promise it owns) is dropped at once.
void send(MivoClientPri* session, const std::string& method, json data,
          std::function<void(ProtooMsg&)> onReply)
{
    std::shared_ptr<ProtooClient> protoo = session->currentClient();
    if (!protoo) {
        MSC_ERROR("%s request fail, no connection", method.c_str());
        return;
    }
    ProtooMsg msg;
    msg.buildRequest(method, std::move(data));
    // The handler needs no session guard, because the ones passed here capture only the promise
    // and never the session.
    protoo->request(msg, std::move(onReply));
}

} // namespace

std::future<void> connectTransport(MivoClientPri* session, const std::string& transportId,
                                   const json& dtlsParameters)
{
    // Shared because std::function needs a copyable handler, while a std::promise can only be
    // moved.
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> result = promise->get_future();
    send(session, "connectWebRtcTransport",
         json{{"transportId", transportId}, {"dtlsParameters", dtlsParameters}},
         [promise](ProtooMsg& reply) {
             MSC_DEBUG("connectWebRtcTransport %d", reply.ok ? 1 : 0);
             if (reply.ok)
                 promise->set_value();
             else
                 promise->set_exception(
                     std::make_exception_ptr(std::runtime_error(reply.errorReason)));
         });
    // Only the reply handler holds the promise now: dropping it unanswered breaks the promise.
    promise.reset();
    // wait() does not throw: a refused reply's runtime_error or a broken promise's future_error
    // appears when the caller calls get(). The calling thread is blocked here, so the reply has to
    // be handled on another one.
    result.wait();
    return result;
}

std::future<std::string> produce(MivoClientPri* session, const std::string& transportId,
                                 const std::string& kind, const json& rtpParameters,
                                 const json& appData)
{
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> result = promise->get_future();
    send(session, "produce",
         json{{"transportId", transportId},
              {"kind", kind},
              {"rtpParameters", rtpParameters},
              {"appData", appData}},
         [promise](ProtooMsg& reply) {
             MSC_DEBUG("produce %d", reply.ok ? 1 : 0);
             if (!reply.ok) {
                 promise->set_exception(
                     std::make_exception_ptr(std::runtime_error(reply.errorReason)));
                 return;
             }
             const json& data = reply.data;
             // The type is checked before the read, so a reply such as {"producerId": 7} becomes a
             // stored error and no exception leaves the handler. Each path settles the promise
             // exactly once, as a second attempt would throw.
             if (data.is_object() && data.contains("producerId") && data["producerId"].is_string())
                 promise->set_value(data["producerId"].get<std::string>());
             else
                 promise->set_exception(std::make_exception_ptr(
                     std::runtime_error("produce reply without a producerId")));
         });
    // Only the reply handler holds the promise now: dropping it unanswered breaks the promise.
    promise.reset();
    result.wait();
    return result;
}

} // namespace transport_round_trip
