#pragma once

// Address texts of the signalling stack: whether a host text is a numeric IP address (or a name
// that has to be resolved), and the machine's own IPv4 address.
//
// Thread affinity: any thread (no state).

#include <string>

class IpAddress {
public:
    // True when the text is an IPv6 or an IPv4 literal.
    static bool isLiteral(const char* text);
    // The first IPv4 address of an interface that is not loopback, in the order the system lists
    // them, as dotted text; empty when there is none.
    static std::string firstExternalIpv4();
};
