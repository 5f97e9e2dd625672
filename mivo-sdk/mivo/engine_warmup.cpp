#define MSC_CLASS "mivo_client_pri"

#include "mivo/engine_warmup.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <mediasoupclient/Device.hpp>
#include <mediasoupclient/Logger.hpp>
#include <pc/srtp_session.h>
#include <rtc_base/ssl_stream_adapter.h>

namespace zorva {

namespace {

// Key and salt of the cipher suite below; the session never protects anything.
constexpr size_t kSrtpKeyAndSaltLength = 30;

// WebRTC counts the SRTP sessions that hold keys: it starts the library (and runs its self-tests)
// when the count leaves zero and shuts it down when it comes back. A session that keeps its key for
// the life of the process makes both happen once, here.
void holdSrtpLibrary()
{
    // Never deleted: it holds the library's count for the life of the process, and stays
    // reachable from here so that leak checkers do not count it.
    [[maybe_unused]] static cricket::SrtpSession* volatile held = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        auto session = std::make_unique<cricket::SrtpSession>();
        std::array<uint8_t, kSrtpKeyAndSaltLength> key{};
        if (!session->SetSend(rtc::kSrtpAes128CmSha1_80, key.data(), key.size(), {})) {
            MSC_WARN("SRTP library start-up failed; the first connection will start it");
            return;
        }
        held = session.release();
    });
}

void prepareCapabilities(webrtc::PeerConnectionFactoryInterface* factory)
{
    mediasoupclient::PeerConnection::Options options;
    options.factory = factory;
    try {
        mediasoupclient::Device::PrepareCapabilities(options);
    } catch (const std::exception& error) {
        // Device::Load probes again and reports the failure to the join.
        MSC_WARN("engine capabilities not probed: %s", error.what());
    }
}

// Whether a warm-up runs. Its thread is detached and reports its end here, so that a program
// that never cleans up leaves no unjoined thread behind. Never destroyed: the thread may still
// report while the process exits.
struct WarmUpState {
    std::mutex mutex;
    std::condition_variable ended;
    bool running{false};
};

WarmUpState& warmUpState()
{
    static WarmUpState& state = *new WarmUpState;
    return state;
}

void waitUntilEnded(std::unique_lock<std::mutex>& lock)
{
    WarmUpState& state = warmUpState();
    state.ended.wait(lock, [&state] { return !state.running; });
}

} // namespace

void startEngineWarmUp(webrtc::PeerConnectionFactoryInterface* factory)
{
    WarmUpState& state = warmUpState();
    std::unique_lock<std::mutex> lock(state.mutex);
    waitUntilEnded(lock);
    state.running = true;
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> kept(factory);
    try {
        std::thread([kept, &state]() mutable {
            pthread_setname_np(pthread_self(), "engine_warmup");
            prepareCapabilities(kept.get());
            holdSrtpLibrary();
            kept = nullptr;
            std::lock_guard<std::mutex> hold(state.mutex);
            state.running = false;
            state.ended.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        // The first join and the first consume do this work themselves.
        state.running = false;
        MSC_WARN("engine warm-up not started: %s", error.what());
    }
}

void finishEngineWarmUp()
{
    std::unique_lock<std::mutex> lock(warmUpState().mutex);
    waitUntilEnded(lock);
}

} // namespace zorva
