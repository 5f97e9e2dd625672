#define MSC_CLASS "Transport"

#include "mediasoupclient/Transport.hpp"

#include "Handler.hpp"
#include "TransportLink.hpp"
#include "mediasoupclient/Logger.hpp"

using json = nlohmann::json;

namespace mediasoupclient {
Transport::Transport(Listener* listener, const std::string& id, std::shared_ptr<detail::Handler> handler, const json& appData)
    : link(std::make_shared<detail::TransportLink>()), id(id), handler(std::move(handler)), appData(appData)
{
    this->handler->Attach(this, listener);
}

Transport::~Transport()
{
    // The listener may be gone with the application's objects: it hears nothing from here on.
    handler->Detach();
    Close();
}

const std::string& Transport::GetId() const
{
    return id;
}

bool Transport::IsClosed() const
{
    return handler->IsClosed();
}

std::string Transport::GetConnectionState() const
{
    return handler->GetConnectionState();
}

json& Transport::GetAppData()
{
    return appData;
}

json Transport::GetStats() const
{
    return handler->GetStats();
}

void Transport::Close()
{
    if (!handler->IsClosed()) {
        MSC_DEBUG("closing transport %s", id.c_str());
        handler->Close();
        link->CloseChildren();
    }
    // Another thread's close may still be inside the engine, whose threads report the connection's
    // end to the listener meanwhile: once any Close returns, the listener is called no more (a call
    // in progress is waited for), so that its owner may free it.
    handler->Detach();
}
} // namespace mediasoupclient
