#pragma once

// The one answer a blocking request waits for: its response's data, the reason of a failed
// response, or that the request ended unanswered (its callback was destroyed uncalled). The
// waiting thread first spins for a short window, since a quick answer comes sooner than a
// sleeping thread wakes, and then sleeps until the answer is settled.
//
// Thread affinity: settled once, from the client thread (the first settle wins, later ones do
// nothing); waited for by one other thread. Shared between the two through a shared_ptr.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

class BlockingReply {
public:
    enum class Outcome { Pending,
                         Answered,
                         Failed,
                         Unanswered };

    void answer(std::string data) { settle(Outcome::Answered, std::move(data)); }
    void fail(std::string reason) { settle(Outcome::Failed, std::move(reason)); }
    void abandon() { settle(Outcome::Unanswered, std::string()); }

    // Spins up to spin, then sleeps until the reply is settled; returns how it was: takeText() then
    // gives the data (Answered) or the reason (Failed).
    Outcome wait(std::chrono::microseconds spin);
    // The data or the reason, moved out; once, after wait.
    std::string takeText() { return std::move(m_text); }

private:
    void settle(Outcome outcome, std::string text);

    std::atomic<Outcome> m_outcome{Outcome::Pending};
    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::string m_text;
};
