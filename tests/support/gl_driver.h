#pragma once

// Mesa's GLX library and its software driver, which GLX loads and unloads again, kept mapped until
// the process ends: what they keep at exit is then named by its library in the leak check (and
// suppressed, see tests/sanitizers/) instead of showing as memory of an unknown, unloaded module.
// Called by the test mains of the GUI tests before the Qt application starts.

namespace zorva::test {

void keepGlDriverMapped();

} // namespace zorva::test
