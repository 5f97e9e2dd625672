// The installed package as an outside project uses it: the SDK of this build installed into a
// fresh prefix, the README's minimal application with its own CMakeLists.txt configured and built
// against it with find_package, every public header compiled alone without WebRTC or JSON
// headers, and the application joining the room server, where it publishes its microphone and a
// screen of the test's X display.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "room_server.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string fileText(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The first C++ block after the heading, without its fences; empty when there is none.
std::string codeBlockAfter(const std::string& markdown, const std::string& heading)
{
    const size_t section = markdown.find(heading);
    const std::string fence = "```cpp\n";
    const size_t start = section == std::string::npos ? section : markdown.find(fence, section);
    if (start == std::string::npos)
        return {};
    const size_t end = markdown.find("```", start + fence.size());
    return end == std::string::npos ? std::string() : markdown.substr(start + fence.size(), end - start - fence.size());
}

TEST(PackageTest, TheReadmesMinimalApplicationIsTheProgramBuiltHere)
{
    const std::string readme = fileText(sourceDir() + "/README.md");
    const std::string program = codeBlockAfter(readme, "## Using the SDK from an application");
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program, fileText(sourceDir() + "/tests/package/app/main.cpp"));
}

TEST(PackageTest, AnOutsideProgramBuildsAgainstTheInstalledPackageJoinsAndPublishes)
{
    const std::string work = makeTempDir("package");
    const std::string prefix = work + "/prefix";
    const std::string build = work + "/build";
    const std::string log = work + "/log.txt";
    ASSERT_EQ(runCommand("cmake --install " + quoted(binaryDir()) + " --prefix " + quoted(prefix) +
                         " > " + quoted(log) + " 2>&1"), 0) << "see " << log;
    ASSERT_EQ(runCommand("cmake -S " + quoted(sourceDir() + "/tests/package/app") + " -B " + quoted(build) +
                         " -G Ninja -DCMAKE_PREFIX_PATH=" + quoted(prefix) + " >> " + quoted(log) + " 2>&1"), 0)
        << "see " << log;
    ASSERT_EQ(runCommand("cmake --build " + quoted(build) + " -j 2 >> " + quoted(log) + " 2>&1"), 0) << "see " << log;

    RoomServer server(roomServerArgs());
    ASSERT_TRUE(server.ready());
    const std::string output = work + "/hello.txt";
    int status = runCommand(quoted(build + "/hello") + " " + quoted(server.url()) + " package-room outsider 2 " +
                            quoted(kPackageName) + " " + quoted(kAppId) + " " + quoted(kAppKey) + " > " +
                            quoted(output) + " 2>&1");
    EXPECT_EQ(status, 0) << "see " << output;
    const std::string printed = fileText(output);
    EXPECT_NE(printed.find("joined: 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("microphone: published, screen: published\n"), std::string::npos) << printed;
    const std::vector<std::string> methods = server.methodsOf("outsider");
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "produce"), 2);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "closeProduce"), 2);
}

} // namespace
