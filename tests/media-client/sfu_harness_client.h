#pragma once

// Starts the SFU harness (a Node program on the real SFU, sfu_harness.js) and calls its methods
// over HTTP on loopback.
//
// Thread affinity: call() may run on any thread; each call opens its own connection.

#include "child_process.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace zorva::test {

class SfuHarness {
public:
    // Starts the harness and waits for its ready line; throws std::runtime_error when it fails.
    SfuHarness();
    ~SfuHarness();

    // The data of a successful answer; throws std::runtime_error carrying the harness's error.
    nlohmann::json call(const std::string& method, const nlohmann::json& body = nlohmann::json::object());

private:
    std::unique_ptr<ChildProcess> m_process;
    int m_port{0};
};

} // namespace zorva::test
