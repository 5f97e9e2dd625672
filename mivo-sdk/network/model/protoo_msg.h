#pragma once

// One protoo message: a request, a response or a notification, with its text forms.
//
// Thread affinity: a plain value; one thread at a time. Ids come from rand(), which any thread
// may call.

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
    // Reads a response or a notification; false (with an error line) for anything else.
    bool parse(const char* text, unsigned long long len);

    // 1 + (rand() mod 10000000).
    static int generateRandomNumber();

    int id;
    std::string method;
    bool response{false};
    bool ok{false};
    int errorCode{0};
    std::string errorReason;
    bool notification{false};
    nlohmann::json data;

private:
    bool parseObject(const nlohmann::json& value);
};
