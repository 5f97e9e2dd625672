#define MSC_CLASS "mivo_client_pri"

#include "mivo/engine_warmup.h"

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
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

// The thread that runs the warm-up; joined by finishEngineWarmUp. Never destroyed: a program may
// end without the clean-up while it still runs.
std::mutex g_warmUpMutex;
std::thread& g_warmUpThread = *new std::thread;

void finishLocked()
{
    if (g_warmUpThread.joinable())
        g_warmUpThread.join();
}

} // namespace

void startEngineWarmUp(webrtc::PeerConnectionFactoryInterface* factory)
{
    std::lock_guard<std::mutex> hold(g_warmUpMutex);
    finishLocked();
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> kept(factory);
    g_warmUpThread = std::thread([kept] {
        pthread_setname_np(pthread_self(), "engine_warmup");
        prepareCapabilities(kept.get());
        holdSrtpLibrary();
    });
}

void finishEngineWarmUp()
{
    std::lock_guard<std::mutex> hold(g_warmUpMutex);
    finishLocked();
}

} // namespace zorva
