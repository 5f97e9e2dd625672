#pragma once

// Paths and waits shared by the tests. Thread affinity: any thread.

#include <chrono>
#include <functional>
#include <string>

namespace zorva::test {

// The source tree and the build tree (set by CTest; fall back to the working directory).
std::string sourceDir();
std::string binaryDir();
// A fresh private folder under the build tree's temporary area, removed by nobody (tests inspect it).
std::string makeTempDir(const std::string& prefix);
// Runs a shell command line; returns its exit status.
int runCommand(const std::string& commandLine);

// What a command line wrote (standard output and error together) and its wait status (-1 when it
// could not be started).
struct ToolOutput {
    int status{-1};
    std::string output;
};
ToolOutput runTool(const std::string& commandLine);

// Polls the condition until it holds or the time is up; true when it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20),
               std::chrono::milliseconds step = std::chrono::milliseconds(5));

} // namespace zorva::test
