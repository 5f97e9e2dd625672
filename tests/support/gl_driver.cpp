#include "gl_driver.h"

#include <dlfcn.h>

namespace zorva::test {

namespace {

constexpr const char* kGlxLibrary = "libGLX_mesa.so.0";
constexpr const char* kSoftwareGlDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

} // namespace

void keepGlDriverMapped()
{
    // Never closed; on a machine without them the tests run as they would anyway.
    dlopen(kGlxLibrary, RTLD_LAZY | RTLD_NODELETE);
    dlopen(kSoftwareGlDriver, RTLD_LAZY | RTLD_NODELETE);
}

} // namespace zorva::test
