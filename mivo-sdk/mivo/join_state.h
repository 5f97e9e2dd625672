#pragma once

// The join state of one room session: whether a close of the connection is posted or under way,
// whether the room is joined, whether the application asked to leave, whether the join reported
// its result, and the redirect or join that waits for a close. Every change of these flags is one
// of the transitions below; the session calls them from its join steps and connection handlers.
//
// Thread affinity: any thread. Transitions that take a StateLock run with the session's state
// mutex held (the one that guards its protoo client and URL, changed in the same step); the others
// touch only the atomic flags, which the GUI, client and media threads read without that mutex.

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

class ProtooClient;

class JoinState {
public:
    // Proof that the caller holds the session's state mutex.
    using StateLock = std::lock_guard<std::mutex>;

    // What the start of a connection may do.
    enum class Start {
        Go,     // start it
        Skip,   // a redirect the application left meanwhile: nothing, nothing reported
        Wait,   // a join right after an exit: it starts once the exit's connection has closed
        Refuse, // a connection is open or a redirect is under way
    };
    // What the close of the connection reports.
    enum class Closed {
        Exited,     // the room was joined: the room exit
        JoinFailed, // the server went away in the middle of the join
        Nothing,    // the application left before the join ended
    };

    // ---- starting a connection (under the state mutex) ----
    // Whether the connection about to start is a join of its own (a new join generation): the
    // application's join, or one it asked for while it left a redirect.
    bool startsNewJoin(bool afterRedirect, const StateLock&) const
    {
        return !afterRedirect || (exitRequested && pendingJoin);
    }
    Start mayStart(bool afterRedirect, bool clientConnected, const StateLock&)
    {
        if (afterRedirect) {
            redirecting = false;
            // The application left during the redirect: no new connection and nothing reported,
            // unless it has asked to join again since.
            return !exitRequested || std::exchange(pendingJoin, false) ? Start::Go : Start::Skip;
        }
        if (closeInFlight || (redirecting && exitRequested)) {
            pendingJoin = true;
            return Start::Wait;
        }
        if (redirecting || clientConnected)
            return Start::Refuse;
        return Start::Go;
    }
    // The new connection is the session's: nothing closes it, nobody left it, nothing reported.
    void connectionStarted(const StateLock&)
    {
        closing = false;
        exitRequested = false;
        joinReported = false;
    }

    // ---- leaving and closing ----
    // The application leaves: false when there is nothing to leave (no connection, no redirect).
    bool requestExit(bool hasClient, const StateLock&)
    {
        if (!hasClient && !redirecting)
            return false;
        exitRequested = true;
        return true;
    }
    // The first close since the connection started; false for every later one.
    bool beginClose() { return !closing.exchange(true); }
    // The close is for the connection of this moment, not for one a later join makes; false when
    // a redirect has closed its old connection already and has not made the new one yet.
    bool targetClose(std::shared_ptr<ProtooClient> current, const StateLock&)
    {
        if (redirecting)
            return false;
        closeTarget = std::move(current);
        closeInFlight = closeTarget != nullptr;
        return true;
    }
    // The "close" action takes the connection to close.
    std::shared_ptr<ProtooClient> takeCloseTarget(const StateLock&) { return std::move(closeTarget); }
    // The connection has closed: nothing is left to close, only requests to refuse.
    Closed connectionClosed()
    {
        closing = true;
        if (joined.exchange(false))
            return Closed::Exited;
        return exitRequested ? Closed::Nothing : Closed::JoinFailed;
    }
    // The close is complete; true when a join waited for it and starts now.
    bool closeCompleted(const StateLock&)
    {
        closeInFlight = false;
        closeTarget.reset();
        return std::exchange(pendingJoin, false);
    }

    // ---- the join's steps ----
    // A redirect leaves this server as part of the join; false when the application left.
    bool beginRedirect(const StateLock&)
    {
        if (exitRequested)
            return false;
        redirecting = true;
        return true;
    }
    // The "join" reply: false when the application left, which the reply then leaves alone.
    bool joinAnswered(bool ok)
    {
        if (exitRequested)
            return false;
        joined = ok;
        return true;
    }
    // Whether the join's result is to be reported now: once per connection, and never after the
    // application left (the join it gave up on reports nothing, and its close is under way).
    bool claimReport()
    {
        if (joinReported.exchange(true))
            return false;
        return !exitRequested;
    }

    bool isClosing() const { return closing; }
    bool isJoined() const { return joined; }

private:
    // A close of the connection has been posted (or the connection has closed).
    std::atomic<bool> closing{false};
    // The "join" reply was ok and the connection has not closed since.
    std::atomic<bool> joined{false};
    // The application asked to leave this connection.
    std::atomic<bool> exitRequested{false};
    // The current join has reported its result.
    std::atomic<bool> joinReported{false};
    // Under the state mutex: a close posted whose connection has not reported its close yet, and
    // the client it closes; a join that waits for that report; a redirect posted and not yet run.
    bool closeInFlight{false};
    std::shared_ptr<ProtooClient> closeTarget;
    bool pendingJoin{false};
    bool redirecting{false};
};
