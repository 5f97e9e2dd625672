// Test main with a Qt widgets application on the X display of the test run.

#include <dlfcn.h>

#include <QApplication>

#include <gtest/gtest.h>

namespace {

// Mesa's software driver, which GLX loads and unloads again. Kept mapped until the process ends,
// so that the leak check at exit can name the allocations it keeps (see tests/sanitizers/).
constexpr const char* kSoftwareGlDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

void keepGlDriverMapped()
{
    dlopen(kSoftwareGlDriver, RTLD_LAZY | RTLD_NODELETE);
}

} // namespace

int main(int argc, char** argv)
{
    keepGlDriverMapped();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
