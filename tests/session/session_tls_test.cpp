// Joins over wss: a server whose certificate chains to a trusted test CA is joined; one whose
// certificate comes from a CA nobody trusts is refused with -1.

#include <gtest/gtest.h>

#include <cstdlib>

#include "session_fixture.h"
#include "test_env.h"

using namespace zorva::test;

namespace {

std::string makeCerts(const std::string& dir)
{
    int status = runCommand(sourceDir() + "/scripts/make-certs " + dir + " >/dev/null");
    return status == 0 ? dir : "";
}

} // namespace

TEST(SessionTlsTest, TrustedCertificateJoinsAndUntrustedFails)
{
    std::string trusted = makeCerts(makeTempDir("tls-trusted"));
    std::string untrusted = makeCerts(makeTempDir("tls-untrusted"));
    ASSERT_FALSE(trusted.empty());
    ASSERT_FALSE(untrusted.empty());
    // Only the first CA is trusted; the system store is left out.
    setenv("SSL_CERT_FILE", (trusted + "/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", trusted.c_str(), 1);
    startSdkOnce();

    RoomServer good(roomServerArgs({"--cert", trusted + "/server.pem", "--key", trusted + "/server.key"}));
    RoomServer bad(roomServerArgs({"--cert", untrusted + "/server.pem", "--key", untrusted + "/server.key"}));
    ASSERT_TRUE(good.ready());
    ASSERT_TRUE(bad.ready());
    ASSERT_EQ(good.url().rfind("wss://", 0), 0u) << good.url();

    Session ok;
    EXPECT_EQ(joinAndWait(ok, good.url(), "tls-room", "tls-peer"), 0);
    ok.client->exitRoom();
    EXPECT_TRUE(ok.listener.waitFor("onRoomExited"));

    Session refused;
    EXPECT_EQ(joinAndWait(refused, bad.url(), "tls-room", "tls-peer"), -1);
    EXPECT_TRUE(bad.methodsOf("tls-peer").empty());
}
