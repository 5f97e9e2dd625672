#pragma once

// The blocking protoo round trip behind the media-client library's connect and produce
// callbacks: the request goes out on the session's current protoo client and the calling thread
// waits for the reply. A request that cannot be sent, or whose connection closes unanswered,
// breaks the promise, so the wait never outlasts the signalling connection.
//
// Thread affinity: called on the thread that drives the library (never the client thread); the
// reply handler runs on the client thread and touches only the promise.

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class MivoClientPri;

namespace transport_round_trip {

// Resolves when the reply is ok; a refused reply stores std::runtime_error(errorReason).
std::future<void> connectTransport(MivoClientPri* session, const std::string& transportId,
                                   const nlohmann::json& dtlsParameters);
// Resolves with the reply's "producerId".
std::future<std::string> produce(MivoClientPri* session, const std::string& transportId,
                                 const std::string& kind, const nlohmann::json& rtpParameters,
                                 const nlohmann::json& appData);

} // namespace transport_round_trip
