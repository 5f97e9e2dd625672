#pragma once

// The client thread: the one thread that runs the process-wide libuv loop of the signalling stack,
// with the work queue through which every other thread hands it UVAsyncMsg records. A post appends
// under the queue lock and wakes the loop through an async handle when it turns the queue from empty
// to non-empty; the client thread runs the records in posting order.
//
// The client thread itself runs "message", "written" and "connect" on the ProtooChannel a record names and
// "destory" (the loop's stop). Every other action goes to the listener of the layer above, which
// defines the actions on its own objects (the session's "redirect", "close" and "release"); without
// a listener such records are dropped unrun.
//
// Thread affinity: posting from any thread; draining, the actions and the loop's end on the client
// thread; start, stop and join from the application's thread. One instance per process (shared()),
// never destroyed, so that threads still posting while the process exits find it intact.

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include <uv.h>

class ProtooChannel;
class UVAsyncMsg;

// The layer above the client thread: runs the actions that name its own objects.
class ClientThreadListener {
public:
    // Runs a record whose action is none of "message", "written", "connect" and "destory" (client
    // thread).
    virtual void onAction(const UVAsyncMsg& msg) = 0;
    // "destory" runs: no record is accepted any more, and the loop stops once this returns. The
    // connections still open close here, while the loop runs (client thread).
    virtual void onStopping() = 0;

protected:
    ~ClientThreadListener() = default;
};

class ClientThread {
public:
    // The process's client thread.
    static ClientThread& shared();

    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;

    // The listener for the actions of the layer above (null: none). Set before start().
    void setListener(ClientThreadListener* listener);

    // Posts a record and takes ownership of it. A record posted while no client thread runs
    // (before start, or after its loop ended) is dropped with a warning.
    void sendUVAsyncMsg(UVAsyncMsg* msg);
    // Posts "message": the client thread sends text on that protoo channel.
    void sendProtooClientMessageThreadSafe(ProtooChannel* client, std::string text);
    // Posts "written": the client thread follows up a text another thread wrote straight to that
    // protoo channel's connection.
    void postProtooSentNow(ProtooChannel* client);
    // Posts "connect": the client thread opens that protoo channel's connection.
    void postProtooConnect(ProtooChannel* client);

    // Initialises the loop, creates the wake-up handle and starts the thread. False (with the error
    // line "client thread start fail") when the thread could not be started, or when a client
    // thread is already running.
    bool start();
    // Posts "destory": the loop ends once the records queued so far have run. Does not wait.
    void stop();
    // Waits for the thread to end after stop(); returns at once on the client thread itself.
    void join();

    // The wake-up callback: runs every queued record in posting order (client thread).
    static void on_uv_async_cb(uv_async_t* handle);
    // The thread's work: runs the loop until a "destory" record stops it, then tears down.
    void coreHandle();

    // Whether the thread runs and accepts records.
    bool running();
    // Whether the calling thread is the client thread.
    bool isCurrent();
    // Whether no record waits in the work queue (nor runs from it).
    bool queueEmpty();

    // The event loop. Its memory is valid for the whole life of the process.
    uv_loop_t* loop() { return &m_loop; }
    // The wake-up handle: exists from start() until the loop has ended, null otherwise. Read and
    // written under queueLock().
    uv_async_t*& asyncHandle() { return m_async; }
    // The work queue, first in first out, guarded by queueLock().
    std::list<UVAsyncMsg*>& queue() { return m_queue; }
    std::recursive_mutex& queueLock() { return m_queueLock; }

private:
    ClientThread() = default;

    static void onAsyncClosed(uv_handle_t* handle);
    void createAsyncHandle();
    void runAction(const UVAsyncMsg& msg);
    void endLoop();

    uv_loop_t m_loop{};
    uv_async_t* m_async{nullptr};
    std::list<UVAsyncMsg*> m_queue;
    // Guards m_queue (its nodes and size), m_async and m_accepting. Recursive: a poster may hold
    // it (the session's start-up reads the handle under it).
    std::recursive_mutex m_queueLock;
    // Whether records are accepted: from start() until the loop has ended.
    bool m_accepting{false};
    std::atomic<ClientThreadListener*> m_listener{nullptr};

    // Start, stop and join of the thread.
    std::mutex m_threadLock;
    std::thread* m_thread{nullptr};
    std::atomic<bool> m_threadRunning{false};
};
