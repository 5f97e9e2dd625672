#pragma once

// What the session tests share: the process-wide start-up of the SDK (once per test binary), the
// credentials the room servers accept, and helpers to join and wait.
//
// Thread affinity: the test thread.

#include <memory>
#include <string>
#include <vector>

#include "mivo/mivo_client.h"
#include "recording_listener.h"
#include "room_server.h"

namespace zorva::test {

inline const std::string kPackageName = "com.zorva.test";
inline const std::string kAppId = "zorva-test-app";
inline const std::string kAppKey = "k3y-only-the-server-knows";

// Room-server options that accept the credentials above, followed by extra ones.
std::vector<std::string> roomServerArgs(std::vector<std::string> extra = {});

// Starts the SDK once in this process (logger, media-client library, client thread); the factory
// is made by the first join, without an audio device module.
void startSdkOnce(bool debugLogging = false);

// One session with its recording listener.
struct Session {
    Session();
    ~Session();
    std::unique_ptr<zorva::MivoClient> client;
    RecordingListener listener;
};

// Joins and waits for the join's report; answers the code, or a sentinel when none came.
constexpr int kNoReport = 123456789;
int joinAndWait(Session& session, const std::string& url, const std::string& roomId,
                const std::string& peerId);

} // namespace zorva::test
