#define MSC_CLASS "protoo_msg"

#include "network/model/protoo_msg.h"

#include <algorithm>
#include <optional>

#include <mediasoupclient/Logger.hpp>

#include "json_number.h"
#include "network/secure_random.h"

namespace {

// Compact text of a JSON value. Text that is not valid UTF-8 (an application's own data) is
// written with replacement characters instead of throwing.
std::string compactText(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An integer member that the int field holds (the one reader of server numbers). A fraction, an
// exponent form or an integer beyond int leaves out untouched and returns false.
bool readInt(const nlohmann::json& value, int& out)
{
    const std::optional<int> number = zorva::readInteger<int>(value);
    if (!number)
        return false;
    out = *number;
    return true;
}

} // namespace

ProtooMsg::ProtooMsg() : id(generateRandomNumber()) {}

int ProtooMsg::generateRandomNumber()
{
    return static_cast<int>(SecureRandom::between1And(kMaxId));
}

void ProtooMsg::buildRequest(std::string methodName, nlohmann::json requestData)
{
    method = std::move(methodName);
    if (!requestData.is_null()) {
        data = std::move(requestData);
    }
}

// The texts are written member by member, in the order and form a dump of the whole object
// gives (members sorted by name, compact), without first copying data into a new object.
std::string ProtooMsg::reqToString() const
{
    std::string text = "{\"data\":";
    text += compactText(data);
    text += ",\"id\":";
    text += std::to_string(id);
    text += ",\"method\":";
    text += compactText(method);
    text += ",\"request\":true}";
    return text;
}

std::string ProtooMsg::notifyToString() const
{
    std::string text = "{\"data\":";
    text += compactText(data);
    text += ",\"method\":";
    text += compactText(method);
    text += ",\"notification\":true}";
    return text;
}

std::string ProtooMsg::dataToString() const
{
    return compactText(data);
}

bool ProtooMsg::parseObject(nlohmann::json& value)
{
    if (!value.is_object()) {
        return false;
    }
    if (auto it = value.find("response"); it != value.end()) {
        response = it->get<bool>();
    }
    if (auto it = value.find("notification"); it != value.end()) {
        notification = it->get<bool>();
    }
    if (response) {
        if (auto it = value.find("id"); it != value.end()) {
            if (!readInt(*it, id)) {
                return false;
            }
            hasId = true;
        }
        if (auto it = value.find("ok"); it != value.end()) {
            ok = it->get<bool>();
        }
        if (auto it = value.find("errorCode"); it != value.end() && !readInt(*it, errorCode)) {
            return false;
        }
        if (auto it = value.find("errorReason"); it != value.end()) {
            errorReason = it->get<std::string>();
        }
        if (auto it = value.find("data"); it != value.end()) {
            data = std::move(*it);
        }
        return true;
    }
    if (notification) {
        if (auto it = value.find("method"); it != value.end()) {
            method = it->get<std::string>();
        }
        if (auto it = value.find("data"); it != value.end()) {
            data = std::move(*it);
        }
        return true;
    }
    return false;
}

// The deepest nesting of arrays and objects in the text, strings skipped. Exact for valid text;
// for invalid text, never less than the depth a parser reaches before it finds the fault, since
// up to there the two read the text alike.
static int nestingDepth(const char* text, unsigned long long len)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (unsigned long long i = 0; i < len; ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

bool ProtooMsg::parse(const char* text, unsigned long long len)
{
    bool valid = false;
    if (len > kMaxTextSize) {
        MSC_ERROR("Invalid message: %llu bytes, more than %llu", len, kMaxTextSize);
        return false;
    }
    try {
        // Text nested deeper than kMaxDepth is refused before anything of it is built; what is
        // built from the rest cannot be deeper.
        if (nestingDepth(text, len) <= kMaxDepth) {
            nlohmann::json value = nlohmann::json::parse(text, text + len);
            valid = parseObject(value);
        }
    } catch (const nlohmann::json::exception&) {
        valid = false;
    }
    if (!valid) {
        MSC_ERROR("Invalid message: %.*s", static_cast<int>(len > 40000 ? 40000 : len), text);
    }
    return valid;
}
