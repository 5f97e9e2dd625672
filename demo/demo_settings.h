#pragma once

// The demo's settings: the credentials it was issued for the room service, where its room address
// field points at first, and the bounds of the waits it does itself. The program has no command
// line and reads no files; the room server of `scripts/demo` accepts these credentials by default.
//
// Thread affinity: constants.

namespace demo_settings {

inline constexpr const char* kPackageName = "com.zorva.demo";
inline constexpr const char* kAppId = "4f1c9a7e";
inline constexpr const char* kAppKey = "9d2b6e0f3a8c4751b0e7d9a2c6f4e813";

// The room server that `scripts/demo` starts on this machine.
inline constexpr const char* kDefaultRoomAddress = "wss://localhost:6016/";

// How long the capture-format menu waits for a camera to load before it lists no format.
inline constexpr int kCameraLoadTimeoutMs = 3000;

// How often the record action looks again whether the recording it started still runs.
inline constexpr int kRecordStateCheckMs = 500;

} // namespace demo_settings
