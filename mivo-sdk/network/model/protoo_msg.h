#pragma once

// One protoo message: a request, a response or a notification, with its text forms.
//
// Thread affinity: a plain value; one thread at a time. Ids come from a cryptographic generator
// that any thread may call.

#include <string>

#include <nlohmann/json.hpp>

class ProtooMsg {
public:
    ProtooMsg();
    ProtooMsg(const ProtooMsg&) = default;
    ProtooMsg& operator=(const ProtooMsg&) = default;
    virtual ~ProtooMsg() = default;

    // Sets the method and, unless data is null, the data.
    void buildRequest(std::string method, nlohmann::json data);
    // {"data":...,"id":...,"method":"...","request":true}
    std::string reqToString() const;
    // {"data":...,"method":"...","notification":true}
    std::string notifyToString() const;
    // The compact text of data; "null" when there is none.
    std::string dataToString() const;
    // Reads a response or a notification; false (with an error line) for anything else: text
    // longer than kMaxTextSize, nesting deeper than kMaxDepth, a member of the wrong type or a
    // number its field cannot hold. The parse is not recursive, whatever the input.
    bool parse(const char* text, unsigned long long len);

    // The longest message text parse accepts, in bytes.
    static constexpr unsigned long long kMaxTextSize = 4ull * 1024 * 1024;
    // The deepest nesting of arrays and objects parse accepts, the message's own object counted:
    // what is accepted can be copied, compared and written recursively without risk to the stack.
    static constexpr int kMaxDepth = 128;

    // The largest request id.
    static constexpr int kMaxId = 10000000;
    // A request id from 1 to kMaxId, from a cryptographic generator (unpredictable, and different
    // in every process).
    static int generateRandomNumber();

    int id;
    // A response carried an "id" member (a response without one answers no request).
    bool hasId{false};
    std::string method;
    bool response{false};
    bool ok{false};
    int errorCode{0};
    std::string errorReason;
    bool notification{false};
    nlohmann::json data;

private:
    // Takes the members over (data is moved out of value).
    bool parseObject(nlohmann::json& value);
};
