/*
 * These helpers find the test folders, run shell commands and poll for conditions. The folders
 * come from the environment or the working directory, and the temporary folders are made below the
 * build tree.
 */
#include "test_env.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace zorva::test {

namespace {
std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}
} // namespace

std::string sourceDir() { return envOr("ZORVA_SOURCE_DIR", std::filesystem::current_path().string()); }

std::string binaryDir() { return envOr("ZORVA_BINARY_DIR", std::filesystem::current_path().string()); }

std::string makeTempDir(const std::string& prefix)
{
    std::filesystem::path base = std::filesystem::path(binaryDir()) / "test-tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

int runCommand(const std::string& commandLine)
{
    int status = std::system(commandLine.c_str());
    // A shell ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ToolOutput runTool(const std::string& commandLine)
{
    ToolOutput result;
    FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n = 0;
    // Reading to the end before pclose keeps a talkative command from blocking on a full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // One last check, in case the condition came true during the final sleep.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace zorva::test
