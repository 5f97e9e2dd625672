#pragma once

// One unit of work for a WebRTC thread: a function and a copy of its JSON argument.
//
// Thread affinity: created and posted on any thread; the function runs on the target thread.
// A record posted with async() deletes itself once it has run (or once the target thread drops
// it unrun); one posted with sync() is deleted by the poster after its wait.

#include <functional>
#include <future>

#include <nlohmann/json.hpp>

namespace rtc {
class Thread;
}

class RtcThreadMsg {
public:
    using json = nlohmann::json;

    static RtcThreadMsg* create(std::function<void(const json&)> fn, json data);
    virtual ~RtcThreadMsg();

    RtcThreadMsg(const RtcThreadMsg&) = delete;
    RtcThreadMsg& operator=(const RtcThreadMsg&) = delete;

    // Posts the record and returns at once.
    void async(rtc::Thread* thread);
    // Posts the record, waits until its function has run on thread, then deletes the record.
    // Never call it on thread itself. Throws std::future_error when thread drops the record unrun.
    void sync(rtc::Thread* thread);

    // Runs the function on the target thread.
    virtual void OnMessage(int messageId);

private:
    RtcThreadMsg(std::function<void(const json&)> fn, json data);
    void post(rtc::Thread* thread);

    json m_data;
    std::function<void(const json&)> m_fn;
    bool m_sync{false};
    std::promise<void> m_done;
};
