#pragma once

// A protoo client the session no longer uses, on its way to the client thread, which closes it
// and deletes it once nobody else holds it. Records posted for the client before this one have
// run by then (the work queue runs in posting order).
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
};
