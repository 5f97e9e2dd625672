#pragma once

// A protoo client the session no longer uses, on its way to the client thread, which closes it
// and deletes it once nobody else holds it and every record posted for it has run. A thread that
// let go of the client may have posted a record (an outgoing message) after this one: once it is
// the last holder, the release goes round the queue once more before it deletes the client.
//
// Thread affinity: made by a session on any thread, then used only by the client thread's
// "release" action.

#include <future>
#include <memory>

class ProtooClient;

struct ClientRelease {
    std::shared_ptr<ProtooClient> client;
    std::shared_ptr<std::promise<void>> done;
    bool closed{false};
    bool drained{false};
};
