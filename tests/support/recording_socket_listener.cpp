/*
 * Callbacks turn each report into a line of text in one ordered list, and the test's thread
 * searches, copies or waits on that list. The list, the received bytes and the read sizes share
 * one mutex, and a new line wakes the waiters. Getters return copies, so a test can look at them
 * while more reports arrive.
 */
#include "recording_socket_listener.h"

#include <algorithm>

namespace zorva::test {

namespace {

const std::string kMessagePrefix = "message ";

} // namespace

// Waiters woken here cannot go on until the calling callback releases the lock.
void RecordingSocketListener::add(std::string event)
{
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

void RecordingSocketListener::onConnect(int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("connect " + std::to_string(status));
}

void RecordingSocketListener::onReceive(void* data, unsigned long long len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string bytes(static_cast<const char*>(data), len);
    if (m_receives == Receives::AsMessages) {
        add(kMessagePrefix + bytes);
    } else {
        // libuv may report an empty read now and then: it carries no bytes and no event.
        if (len == 0)
            return;
        // Reads of 10 and then 20 bytes leave one "receive" entry but the sizes 10 and 20; a
        // "close" between them would make it two.
        if (m_events.empty() || m_events.back() != "receive")
            add("receive");
    }
    // Stored under the same lock as the event, so a test woken by the entry finds its bytes
    // already here.
    m_received += bytes;
    m_receiveSizes.push_back(len);
}

void RecordingSocketListener::onClose()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("close");
}

void RecordingSocketListener::onError(int code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    add("error " + std::to_string(code));
}

std::vector<std::string> RecordingSocketListener::events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::string> RecordingSocketListener::messages() const
{
    std::vector<std::string> texts;
    // events() takes the lock and returns a copy. Locking here as well would deadlock, since the
    // mutex is not recursive.
    for (const std::string& event : events()) {
        if (event.rfind(kMessagePrefix, 0) == 0)
            texts.push_back(event.substr(kMessagePrefix.size()));
    }
    return texts;
}

std::string RecordingSocketListener::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<size_t> RecordingSocketListener::receiveSizes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_receiveSizes;
}

bool RecordingSocketListener::hasLocked(const std::string& event) const
{
    return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
}

bool RecordingSocketListener::has(const std::string& event) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return hasLocked(event);
}

int RecordingSocketListener::count(const std::string& event) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count(m_events.begin(), m_events.end(), event));
}

bool RecordingSocketListener::waitFor(const std::string& event, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An event recorded before the call satisfies the wait at once; on a timeout the result is
    // that of a last check.
    return m_changed.wait_for(lock, timeout, [&] { return hasLocked(event); });
}

bool RecordingSocketListener::waitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
}

} // namespace zorva::test
