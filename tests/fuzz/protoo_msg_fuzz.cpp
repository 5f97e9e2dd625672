// Fuzzes ProtooMsg::parse and the text forms of what it parsed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_logging.h"

#include "network/model/protoo_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ProtooMsg msg;
    // The drawn id is random; what the record writes must follow the input alone.
    msg.id = 1;
    if (!msg.parse(reinterpret_cast<const char*>(data), size)) {
        return 0;
    }
    if (!msg.response && !msg.notification) {
        std::abort();
    }
    // What was accepted can be copied, compared and written back without throwing.
    ProtooMsg copy = msg;
    if (copy.data != msg.data) {
        std::abort();
    }
    std::string text = copy.reqToString() + copy.notifyToString() + copy.dataToString();
    return text.empty() ? 1 : 0;
}
