// Test main of the facade tests: a Qt widgets application on the X display of the test run, the
// SDK started once through ZORVAClient::init.

#include <QApplication>

#include <gtest/gtest.h>

#include "facade_fixture.h"
#include "gl_driver.h"

int main(int argc, char** argv)
{
    zorva::test::keepGlDriverMapped();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    zorva::test::startFacadeOnce();
    return RUN_ALL_TESTS();
}
