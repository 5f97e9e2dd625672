// Takes its own shared copy of the protoo client for each request, so the session may change its
// client while a request is being sent. Callbacks that run later, for replies, timeouts and
// media-thread tasks, hold the SessionGuard and enter a Scope before anything else, so they do
// nothing once the session is gone. Standard exceptions from reply handlers and tasks are logged
// here, while requestSync lets its own reach the caller.
#define MSC_CLASS "mivo_client_pri"

// How a MivoClientPri session's work crosses threads: requests on its current protoo client
// (handlers on the client thread while the session lives), blocking requests, and records for the
// media thread.
//
// Thread affinity: any thread; blocking requests never on the client thread.

#include "mivo/mivo_client_pri.h"

#include <mediasoupclient/Logger.hpp>

#include "mediasoupclient/Device.hpp"

#include "common/rtc_thread_msg.h"
#include "mivo/session_guard.h"
#include "network/protoo_client.h"

using json = nlohmann::json;

std::shared_ptr<ProtooClient> MivoClientPri::currentClient() const
{
    std::lock_guard<std::mutex> hold(stateMutex);
    // The copy made under the lock keeps the client alive for the caller, even if the member is
    // replaced right after.
    return client;
}

void MivoClientPri::request(const std::string& method, const json& data,
                            std::function<void(ProtooMsg&)> onReply, std::function<void()> onTimedOut)
{
    std::shared_ptr<ProtooClient> protoo = currentClient();
    if (!protoo) {
        MSC_ERROR("%s request fail, no connection", method.c_str());
        return;
    }
    ProtooMsg msg;
    msg.buildRequest(method, data);
    // The handlers capture the guard and not this, so they may run or be destroyed after the
    // session without touching it.
    std::shared_ptr<SessionGuard> g = guard;
    protoo->request(
        msg, [g, method, onReply = std::move(onReply)](ProtooMsg& reply) {
        SessionGuard::Scope alive(g);
        if (!alive)
            return;
        try {
            onReply(reply);
        } catch (const std::exception& error) {
            MSC_ERROR("%s reply not handled: %s", method.c_str(), error.what());
        } }, [g, method, onTimedOut = std::move(onTimedOut)] {
        SessionGuard::Scope alive(g);
        if (!alive)
            return;
        MSC_ERROR("%s got no reply in time", method.c_str());
        if (onTimedOut)
            onTimedOut(); });
}

void MivoClientPri::postThread(const json& data, std::function<void(const json&)> fn, bool sync)
{
    rtc::Thread* thread = getMediasoupThread();
    if (!thread) {
        MSC_ERROR("no media thread: task dropped");
        return;
    }
    std::shared_ptr<SessionGuard> g = guard;
    RtcThreadMsg* msg = RtcThreadMsg::create(
        [g, fn = std::move(fn)](const json& argument) {
            SessionGuard::Scope alive(g);
            if (!alive)
                return;
            try {
                fn(argument);
            } catch (const std::exception& error) {
                MSC_ERROR("media thread task failed: %s", error.what());
            }
        },
        data);
    if (sync)
        msg->sync(thread);
    else
        msg->async(thread);
}

std::string MivoClientPri::requestSync(const std::string& method, const json& data)
{
    std::shared_ptr<ProtooClient> protoo = currentClient();
    // Throws where request() only logs: the caller waits for a result and has no handler to be
    // told through.
    if (!protoo)
        throw std::runtime_error(method + " request fail, no connection");
    ProtooMsg msg;
    msg.buildRequest(method, data);
    return protoo->requestSync(msg);
}
