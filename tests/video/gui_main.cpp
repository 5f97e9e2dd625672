// Test main with a Qt widgets application on the X display of the test run.

#include <QApplication>

#include <gtest/gtest.h>

#include "gl_driver.h"

int main(int argc, char** argv)
{
    zorva::test::keepGlDriverMapped();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
