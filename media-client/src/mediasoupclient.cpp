#define MSC_CLASS "mediasoupclient"

#include "mediasoupclient/mediasoupclient.hpp"

#include <rtc_base/ssl_adapter.h>

namespace mediasoupclient {
void Initialize()
{
    MSC_DEBUG("mediasoupclient v%s", Version());
    rtc::InitializeSSL();
}

void Cleanup()
{
    MSC_DEBUG("cleanup");
}

const char* Version()
{
    return "3.4.0";
}
} // namespace mediasoupclient
