#pragma once

// Log lines never carry the app key: the texts the signalling stack writes to the log (the
// messages it sends, "joinPrepare" among them) have its value replaced first.
//
// Thread affinity: any thread (no state).

#include <string>

class LogRedaction {
public:
    // The text with the value of every "appKey" member replaced by "***".
    static std::string redactAppKey(const std::string& text);
};
