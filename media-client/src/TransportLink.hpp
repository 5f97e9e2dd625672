#pragma once

// The tie between a transport and its open producers and consumers: the transport's close reaches
// each of them once, and a child destroyed earlier is never called.
//
// Thread affinity: any thread; one recursive lock guards the registry, so a child's listener may
// close or destroy that child from inside OnTransportClose.

#include <mutex>
#include <set>

namespace mediasoupclient {
class Producer;
class Consumer;

namespace detail {
class TransportLink {
public:
    void Add(Producer* producer);
    void Add(Consumer* consumer);
    void Remove(Producer* producer);
    void Remove(Consumer* consumer);
    // Marks every registered child closed and calls its OnTransportClose.
    void CloseChildren();

private:
    std::recursive_mutex mutex;
    std::set<Producer*> producers;
    std::set<Consumer*> consumers;
};
} // namespace detail
} // namespace mediasoupclient
