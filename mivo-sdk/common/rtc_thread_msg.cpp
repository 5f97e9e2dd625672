#define MSC_CLASS "rtc_thread_msg"

#include "common/rtc_thread_msg.h"

#include "mediasoupclient/Logger.hpp"

#include <rtc_base/thread.h>

namespace {

// Owns a posted record until the target thread runs it. A thread that is no longer running
// destroys its queued tasks unrun: an asynchronous record is then deleted, and the promise of a
// synchronous one is broken, so its poster stops waiting.
class PostedRecord {
public:
    explicit PostedRecord(RtcThreadMsg* msg, bool sync) : m_msg(msg), m_sync(sync) {}
    PostedRecord(PostedRecord&& other) noexcept
        : m_onDropped(std::move(other.m_onDropped)), m_msg(other.m_msg), m_sync(other.m_sync)
    {
        other.m_msg = nullptr;
    }
    PostedRecord(const PostedRecord&) = delete;
    PostedRecord& operator=(const PostedRecord&) = delete;
    PostedRecord& operator=(PostedRecord&&) = delete;
    ~PostedRecord()
    {
        if (m_msg && !m_sync)
            delete m_msg;
        // A synchronous record's promise is broken by its poster's wait ending: see onDropped.
        if (m_msg && m_sync && m_onDropped)
            m_onDropped();
    }

    void run()
    {
        RtcThreadMsg* msg = m_msg;
        m_msg = nullptr;
        msg->OnMessage(0);
    }

    std::function<void()> m_onDropped;

private:
    RtcThreadMsg* m_msg;
    bool m_sync;
};

} // namespace

RtcThreadMsg* RtcThreadMsg::create(std::function<void(const json&)> fn, json data)
{
    return new RtcThreadMsg(std::move(fn), std::move(data));
}

RtcThreadMsg::RtcThreadMsg(std::function<void(const json&)> fn, json data)
    : m_data(std::move(data)), m_fn(std::move(fn))
{
}

RtcThreadMsg::~RtcThreadMsg() = default;

void RtcThreadMsg::async(rtc::Thread* thread)
{
    post(thread);
}

void RtcThreadMsg::sync(rtc::Thread* thread)
{
    m_sync = true;
    std::future<void> done = m_done.get_future();
    post(thread);
    try {
        done.get();
    } catch (...) {
        delete this;
        throw;
    }
    delete this;
}

void RtcThreadMsg::post(rtc::Thread* thread)
{
    PostedRecord record(this, m_sync);
    if (m_sync)
        record.m_onDropped = [this] {
            m_done.set_exception(std::make_exception_ptr(
                std::future_error(std::future_errc::broken_promise)));
        };
    thread->PostTask([record = std::move(record)]() mutable { record.run(); });
}

void RtcThreadMsg::OnMessage(int messageId)
{
    MSC_DEBUG("OnMessage id:%d", messageId);
    if (!m_sync) {
        // Released even when the function throws; the thread keeps serving.
        std::unique_ptr<RtcThreadMsg> self(this);
        m_fn(m_data);
        return;
    }
    try {
        m_fn(m_data);
        m_done.set_value();
    } catch (...) {
        m_done.set_exception(std::current_exception());
    }
}
