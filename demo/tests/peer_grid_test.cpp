// The peer-view grid: the near-square rule, and remote videos placed and removed as join_room
// peers join and leave.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "peer_process.h"
#include "room_server_process.h"
#include "window_driver.h"

using namespace window_driver;

TEST(DemoPeerGrid, NearSquareGridForEachCount)
{
    const struct {
        int n, rows, columns;
    } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {3, 2, 2}, {4, 2, 2}, {5, 2, 3}, {6, 2, 3}, {7, 3, 3}, {8, 3, 3}, {9, 3, 3}, {10, 3, 4}, {12, 3, 4}, {13, 4, 4}};
    for (const auto& c : cases) {
        const QPair<int, int> grid = MainWindow::getGridRowAndCol(c.n);
        EXPECT_EQ(grid.first, c.rows) << c.n;
        EXPECT_EQ(grid.second, c.columns) << c.n;
        EXPECT_GE(grid.first * grid.second, c.n) << c.n;
    }
}

TEST(DemoPeerGrid, RemoteVideosArePlacedAndRemovedByTheNearSquareRule)
{
    RoomServerProcess server;
    ASSERT_TRUE(server.isReady());
    MainWindow window;
    window.show();
    ASSERT_TRUE(join(window, server.url(), "grid", "me"));

    std::vector<std::unique_ptr<PeerProcess>> peers;
    auto joinPeer = [&](const QString& id) { peers.push_back(std::make_unique<PeerProcess>(server.url(), "grid", id)); };
    auto expectViews = [&](int n, const char* step) {
        EXPECT_TRUE(waitFor([&] { return viewPositions(window).size() == n; })) << step;
        EXPECT_EQ(viewPositions(window), nearSquarePositions(n)) << step;
    };

    // Growing: one view fills the frame, two side by side, three in 2 x 2 with the last cell empty.
    for (const char* id : {"p1", "p2", "p3"}) {
        joinPeer(id);
        expectViews(int(peers.size()), id);
    }
    // 2 x 2 to 1 x 2: the last row is taken out.
    peers[1]->leave();
    expectViews(2, "p2 left");
    // Growing again to 2 x 3, then 2 x 3 to 2 x 2: the last column is taken out.
    for (const char* id : {"p4", "p5", "p6"})
        joinPeer(id);
    expectViews(5, "p4 to p6 joined");
    peers[3]->leave();
    expectViews(4, "p4 left");

    // Every remote track plays: each consumer was resumed, the audio ones without a view.
    const auto consumersResumed = [&] {
        for (const QJsonValue& peer : server.peers("grid")) {
            if (peer.toObject().value("id").toString() != "me")
                continue;
            const QJsonArray consumers = peer.toObject().value("consumers").toArray();
            if (consumers.size() != 8)
                return false;
            for (const QJsonValue& consumer : consumers) {
                if (consumer.toObject().value("paused").toBool())
                    return false;
            }
            return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(consumersResumed)) << "four peers' audio and video, all resumed";

    ASSERT_TRUE(leave(window));
    EXPECT_TRUE(viewPositions(window).isEmpty()) << "a room exit leaves an empty grid";
}
