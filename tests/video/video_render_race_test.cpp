// A thread feeding pictures of alternating sizes while the GUI thread repaints: run under
// ThreadSanitizer (build-tsan) as well, where any unguarded sharing of the draw buffer shows.

#include <QCoreApplication>

#include <atomic>
#include <thread>

#include "render_fixture.h"

using namespace zorva::test;

TEST_F(RenderViewTest, FeedingAlternatingSizesWhileRepaintingIsClean)
{
    const auto large = quadrantPicture(640, 480, kQuadrants);
    const auto small = quadrantPicture(320, 240, kQuadrants);
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int i = 0; i < 300; ++i) {
            view->OnFrame(makeFrame(i % 2 ? small : large, i * 1000,
                                    i % 3 ? webrtc::kVideoRotation_0 : webrtc::kVideoRotation_90));
            if (i % 50 == 0)
                view->setMirror(i % 100 == 0);
        }
        done = true;
    });
    int paints = 0;
    while (!done || paints < 5) {
        QCoreApplication::processEvents();
        view->repaint();
        ++paints;
    }
    delivery.join();
    feed(large);
    view->setMirror(false);
    expectColour(grab(), 80, 180, shaderColour(kQuadrants[0]));
}
