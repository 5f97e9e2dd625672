/*
 * Turns socket callbacks into an ordered list of event strings and keeps the received bytes and
 * the size of each delivery beside it. One mutex guards all three, and readers get copies, so a
 * test can poll while the loop thread is still reporting.
 */
#include "recording_listener.h"

#include <algorithm>

namespace zorva::test {

// The caller must already hold m_mutex; it is not recursive, so locking here would deadlock.
void RecordingListener::add(const std::string& event)
{
    m_events.push_back(event);
}

void RecordingListener::onConnect(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("connect " + std::to_string(status));
}

void RecordingListener::onReceive(void* data, unsigned long long len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Deliveries of 3 and 5 bytes in a row give one "receive" entry but two sizes, so event lists
    // do not depend on how TCP splits the data.
    if (m_events.empty() || m_events.back() != "receive")
        add("receive");
    m_received.append(static_cast<const char*>(data), len);
    m_receiveSizes.push_back(len);
}

void RecordingListener::onClose()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("close");
}

void RecordingListener::onError(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("error " + std::to_string(code));
}

std::vector<std::string> RecordingListener::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::string RecordingListener::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<size_t> RecordingListener::receiveSizes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receiveSizes;
}

bool RecordingListener::has(const std::string& event) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
}

} // namespace zorva::test
