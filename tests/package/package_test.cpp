// The installed package as an outside project uses it: the SDK of this build installed into a
// fresh prefix, a small program with its own CMakeLists.txt configured and built against it with
// find_package, every public header compiled alone without WebRTC or JSON headers, and the
// program joining the room server.

#include <gtest/gtest.h>

#include "room_server.h"
#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

std::string quoted(const std::string& text)
{
    return "'" + text + "'";
}

TEST(PackageTest, AnOutsideProgramBuildsAgainstTheInstalledPackageAndJoins)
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
    int status = runCommand(quoted(build + "/join_once") + " " + quoted(server.url()) + " package-room outsider " +
                            quoted(kPackageName) + " " + quoted(kAppId) + " " + quoted(kAppKey) + " >> " +
                            quoted(log) + " 2>&1");
    EXPECT_EQ(status, 0) << "see " << log;
    EXPECT_GE(server.connectionsOf("outsider"), 1);
}

} // namespace
