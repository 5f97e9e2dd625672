#include "TransportLink.hpp"

#include "mediasoupclient/Consumer.hpp"
#include "mediasoupclient/Producer.hpp"

namespace mediasoupclient::detail {
void TransportLink::Add(Producer* producer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    producers.insert(producer);
}

void TransportLink::Add(Consumer* consumer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    consumers.insert(consumer);
}

void TransportLink::Remove(Producer* producer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    producers.erase(producer);
}

void TransportLink::Remove(Consumer* consumer)
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    consumers.erase(consumer);
}

void TransportLink::CloseChildren()
{
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Snapshots: a listener may destroy its child (which leaves the registry) during the call.
    const std::set<Producer*> producerSnapshot = producers;
    for (Producer* producer : producerSnapshot) {
        if (producers.count(producer))
            producer->TransportClosed();
    }
    const std::set<Consumer*> consumerSnapshot = consumers;
    for (Consumer* consumer : consumerSnapshot) {
        if (consumers.count(consumer))
            consumer->TransportClosed();
    }
}
} // namespace mediasoupclient::detail
