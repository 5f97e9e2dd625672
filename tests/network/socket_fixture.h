#pragma once

// What the plain and the TLS socket tests share: a socket with its listener on a loop thread of
// their own, large sends, and the teardown cases that delete a socket at every stage of its life.
//
// Thread affinity: driven from the test's thread; the socket lives and is called on the fixture's
// loop thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loop_thread.h"
#include "loopback_server.h"
#include "recording_socket_listener.h"
#include "test_env.h"

namespace zorva::test {

inline std::string errorEvent(int code)
{
    return "error " + std::to_string(code);
}

// One socket reporting to its listener; configure runs on the loop thread right after the socket
// was made.
template <class Socket, class Listener = RecordingSocketListener>
struct SocketFixture {
    LoopThread loop;
    Listener listener;
    Socket* socket{nullptr};

    explicit SocketFixture(const std::function<void(Socket&)>& configure = {})
    {
        loop.run([&] {
            socket = new Socket(loop.loop());
            socket->setListener(&listener);
            if (configure)
                configure(*socket);
        });
    }
    ~SocketFixture()
    {
        loop.run([this] {
            socket->setListener(nullptr);
            socket->close();
            delete socket;
        });
    }
    SocketFixture(const SocketFixture&) = delete;
    SocketFixture& operator=(const SocketFixture&) = delete;

    int connect(const std::string& ip, int port)
    {
        int result = 1;
        loop.run([&] { result = socket->connect(ip.c_str(), port); });
        return result;
    }
    void close()
    {
        loop.run([this] { socket->close(); });
    }
    bool send(const std::string& bytes)
    {
        bool sent = false;
        loop.run([&] { sent = socket->send(bytes.data(), bytes.size()); });
        return sent;
    }
    bool waitFor(const std::string& event)
    {
        return waitUntil([&] { return listener.has(event); });
    }
};

// Sends chunks of size, size + 1, ... bytes (each of one letter) back to back on a connected
// socket; the server must get them whole and in order, the listener hear nothing more.
template <class Fixture>
void expectLargeSendsArrive(Fixture& fixture, const LoopbackServer& server, int chunks, size_t size)
{
    std::string expected;
    fixture.loop.run([&] {
        for (int i = 0; i < chunks; ++i) {
            std::string chunk(size + i, static_cast<char>('a' + i));
            expected += chunk;
            ASSERT_TRUE(fixture.socket->send(chunk.data(), chunk.size()));
        }
    });
    ASSERT_TRUE(waitUntil([&] { return server.receivedSize() >= expected.size(); }));
    EXPECT_TRUE(server.received() == expected);
    EXPECT_EQ(fixture.listener.events(), (std::vector<std::string>{"connect 0"}));
}

// Deletes a socket connecting to the server's port at every stage of its life, with and without a
// close first. Nothing may call back into the socket or its listener afterwards (ASan checks it:
// the listener is freed together with the socket); the loop thread ends once every handle has
// closed and every request has completed.
template <class Socket>
void deleteAtEveryStage(int port, size_t bulkSize, const std::function<void(Socket&)>& configure = {})
{
    const std::string bulk(bulkSize, 'x');
    struct TeardownCase {
        const char* name;
        bool waitForConnect;
        bool sendBulk;
        bool closeFirst;
    };
    const std::vector<TeardownCase> cases = {
        {"connect pending, closed and deleted", false, false, true},
        {"connect pending, deleted without close", false, false, false},
        {"open with writes pending, closed and deleted", true, true, true},
        {"open with writes pending, deleted without close", true, true, false},
    };
    for (const TeardownCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopThread loop;
        auto listener = std::make_unique<RecordingSocketListener>();
        Socket* socket = nullptr;
        loop.run([&] {
            socket = new Socket(loop.loop());
            socket->setListener(listener.get());
            if (configure)
                configure(*socket);
            ASSERT_EQ(socket->connect("127.0.0.1", port), 0);
        });
        if (c.waitForConnect) {
            ASSERT_TRUE(waitUntil([&] { return listener->has("connect 0"); }));
        }
        loop.run([&] {
            for (int i = 0; c.sendBulk && i < 4; ++i) {
                ASSERT_TRUE(socket->send(bulk.data(), bulk.size()));
            }
            if (c.closeFirst)
                socket->close();
            delete socket;
            listener.reset();
        });
    }
}

} // namespace zorva::test
