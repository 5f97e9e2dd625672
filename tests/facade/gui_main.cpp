// Test main of the facade tests: a Qt widgets application on the X display of the test run, the
// SDK started once through ZORVAClient::init.

#include <QApplication>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include "facade_fixture.h"

int main(int argc, char** argv)
{
    // Mesa's GLX library and its software driver stay loaded to the end, so that what they leave at
    // exit is seen as theirs by the leak checker (and suppressed) instead of as memory of an
    // unknown, unloaded module.
    dlopen("libGLX_mesa.so.0", RTLD_NOW | RTLD_NODELETE);
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zorva::test::startFacadeOnce();
    return RUN_ALL_TESTS();
}
