// The installed package as an outside project uses it: the SDK of this build installed into a
// fresh prefix, the README's minimal application with its own CMakeLists.txt configured and built
// against it with find_package, every public header compiled alone without WebRTC or JSON
// headers, and the application run by the README's command line joining the room server as the
// README starts it, where it publishes its microphone and a screen of the test's X display.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "room_server.h"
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

// The words of the README's line that runs the program ("hello/build/hello URL ..."), the program
// first; empty when there is none.
std::vector<std::string> helloCommandLine(const std::string& markdown)
{
    const std::string start = "\n    hello/build/hello ";
    const size_t at = markdown.find(start);
    if (at == std::string::npos)
        return {};
    const size_t end = markdown.find('\n', at + 1);
    std::istringstream line(markdown.substr(at + 1, end - at - 1));
    std::vector<std::string> words;
    for (std::string word; line >> word;)
        words.push_back(word);
    return words;
}

TEST(PackageTest, AnOutsideProgramBuildsAgainstTheInstalledPackageJoinsAndPublishes)
{
    const std::string work = makeTempDir("package");
    const std::string prefix = work + "/prefix";
    const std::string build = work + "/build";
    const std::string log = work + "/log.txt";
    ASSERT_EQ(runCommand("cmake --install " + quoted(binaryDir()) + " --prefix " + quoted(prefix) +
                         " > " + quoted(log) + " 2>&1"),
              0)
        << "see " << log;
    ASSERT_EQ(runCommand("cmake -S " + quoted(sourceDir() + "/tests/package/app") + " -B " + quoted(build) +
                         " -G Ninja -DCMAKE_PREFIX_PATH=" + quoted(prefix) + " >> " + quoted(log) + " 2>&1"),
              0)
        << "see " << log;
    ASSERT_EQ(runCommand("cmake --build " + quoted(build) + " -j 2 >> " + quoted(log) + " 2>&1"), 0) << "see " << log;

    // The README's line as it stands, against a room server as the README starts it (its default
    // credentials), on a port of this test: the address is the one word that differs.
    std::vector<std::string> words = helloCommandLine(fileText(sourceDir() + "/README.md"));
    ASSERT_GE(words.size(), 5u) << "the README runs hello with an address, a room, a peer and a time";
    RoomServer server;
    ASSERT_TRUE(server.ready());
    words[0] = build + "/hello";
    words[1] = server.url();
    const std::string peer = words[3];
    std::string commandLine;
    for (const std::string& word : words)
        commandLine += quoted(word) + " ";
    const std::string output = work + "/hello.txt";
    int status = runCommand(commandLine + "> " + quoted(output) + " 2>&1");
    EXPECT_EQ(status, 0) << "see " << output;
    const std::string printed = fileText(output);
    EXPECT_NE(printed.find("joined: 0\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("microphone: published, screen: published\n"), std::string::npos) << printed;
    const std::vector<std::string> methods = server.methodsOf(peer);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "produce"), 2);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "closeProduce"), 2);
}

} // namespace
