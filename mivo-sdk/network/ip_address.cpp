#include "network/ip_address.h"

#include <uv.h>

bool IpAddress::isLiteral(const char* text)
{
    sockaddr_in6 v6{};
    sockaddr_in v4{};
    return uv_ip6_addr(text, 0, &v6) == 0 || uv_ip4_addr(text, 0, &v4) == 0;
}

std::string IpAddress::firstExternalIpv4()
{
    uv_interface_address_t* interfaces = nullptr;
    int count = 0;
    std::string address;
    if (uv_interface_addresses(&interfaces, &count) != 0) {
        return address;
    }
    for (int i = 0; i < count; ++i) {
        if (!interfaces[i].is_internal && interfaces[i].address.address4.sin_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {0};
            uv_ip4_name(&interfaces[i].address.address4, text, sizeof text);
            address = text;
            break;
        }
    }
    uv_free_interface_addresses(interfaces, count);
    return address;
}
