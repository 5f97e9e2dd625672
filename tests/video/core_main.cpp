// Test main with a Qt core application (event loop for queued signals, no display).

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "core/q_i420_buffer.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<QI420Buffer>("QI420Buffer");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
