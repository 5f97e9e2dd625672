// Runs the window's tests inside one QApplication.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    Q_INIT_RESOURCE(images);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
