// Test main with a Qt widgets application on the X display of the test run (under openbox).

#include <QApplication>

#include <gtest/gtest.h>

#include "gl_driver.h"
#include "platform/x11/x11_error_guard.h"

int main(int argc, char** argv)
{
    zorva::test::keepGlDriverMapped();
    // The tests make WebRTC's capturers themselves, as the SDK's capture sources do after they
    // installed this guard: without it a window another test closes during a walk ends the process.
    zorva::x11::guardAgainstVanishedWindows();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
