#pragma once

// The room session. For now it holds the class-wide work queue of the client thread and the life
// of that thread; the session itself grows around them.
//
// Thread affinity:
// - sendUVAsyncMsg, sendProtooClientMessageThreadSafe, postProtooConnect: any thread.
// - startClientThread, stopClientThread, joinClientThread: the thread that initialises and cleans
//   up the library (the GUI thread); not from the client thread (joinClientThread returns at once there).
// - on_uv_async_cb, coreHandle, and every action a record runs: the client thread.
// - A session's protoo client is read and replaced on the client thread only.

#include <list>
#include <mutex>
#include <string>

#include <uv.h>

class ProtooChannel;
class UVAsyncMsg;

class MivoClientPri {
public:
    MivoClientPri() = default;
    MivoClientPri(const MivoClientPri&) = delete;
    MivoClientPri& operator=(const MivoClientPri&) = delete;

    // Posts a record for the client thread and takes ownership of it. A record posted while no
    // client thread runs (before start, or after its loop ended) is dropped with a warning.
    static void sendUVAsyncMsg(UVAsyncMsg* msg);
    // Posts "message": the client thread sends text on that protoo client.
    static void sendProtooClientMessageThreadSafe(ProtooChannel* client, const std::string& text);
    // Posts "connect": the client thread opens that protoo client's connection.
    static void postProtooConnect(ProtooChannel* client);
    // The wake-up callback: runs every queued record in posting order.
    static void on_uv_async_cb(uv_async_t* handle);
    // The client thread's work: runs the loop until a "destory" record stops it, then tears down.
    static void coreHandle();

    // Initialises the loop, creates the wake-up handle and starts the client thread. False (with
    // the error line "client thread start fail") when the thread could not be started, or when a
    // client thread is already running.
    static bool startClientThread();
    // Posts "destory": the loop ends once the records queued so far have run. Does not wait.
    static void stopClientThread();
    // Waits for the client thread to end after stopClientThread().
    static void joinClientThread();

    // Starts a new protoo client for the session's current address (the join sequence).
    void joinRoomPrivate();
    ProtooChannel* protooClient() const { return m_protooClient; }
    void setProtooClient(ProtooChannel* client) { m_protooClient = client; }

    // The event loop of the client thread. Its memory is valid for the whole life of the process.
    static uv_loop_t* m_pLoop;
    // The wake-up handle; exists from startClientThread() until the loop has ended, null otherwise.
    static uv_async_t* m_pAsync;
    // The work queue, first in first out, guarded by m_globalLock. Neither is ever destroyed, so
    // that threads still posting while the process exits find them intact.
    static std::list<UVAsyncMsg*>& m_asyncMsgList;
    static std::recursive_mutex& m_globalLock;

private:
    static void runAction(const UVAsyncMsg& msg);
    static void endLoop();

    ProtooChannel* m_protooClient{nullptr};
};
