#pragma once

// The one reader of numbers that come from outside (the room server's messages, the SFU's
// parameters): an integer that the target type holds, or nothing. A fraction, an exponent form
// (which JSON reads as a floating-point number, 1e30 included), a value beyond the type (2^40 for
// a 32-bit field, a negative one for an unsigned field), a boolean or any other JSON type gives
// nothing, so no out-of-range conversion ever happens.
//
// Header-only, below every library that reads server data: the media client and the session
// both include it, neither depends on the other for it.
//
// Thread affinity: pure functions on values, any thread.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace zorva {

template <std::integral T>
requires(!std::same_as<T, bool>)
    std::optional<T> readInteger(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
                return std::nullopt;
        } else {
            if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                number > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return std::nullopt;
        }
        return static_cast<T>(number);
    }
    return std::nullopt;
}

// The same within [low, high] as well.
template <std::integral T>
requires(!std::same_as<T, bool>)
    std::optional<T> readInteger(const nlohmann::json& value, T low, T high)
{
    std::optional<T> number = readInteger<T>(value);
    if (!number || *number < low || *number > high)
        return std::nullopt;
    return number;
}

// A member of an object read the same way; nothing when the value is not an object or lacks it.
template <std::integral T>
requires(!std::same_as<T, bool>)
    std::optional<T> readIntegerMember(const nlohmann::json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    return readInteger<T>(*it);
}

// The same for a caller that refuses the whole message, within [low, high] (the whole type by
// default): throws std::range_error naming the key.
template <std::integral T>
requires(!std::same_as<T, bool>)
    T requireIntegerMember(const nlohmann::json& object, const char* key, T low = std::numeric_limits<T>::min(),
                           T high = std::numeric_limits<T>::max())
{
    std::optional<T> number = readIntegerMember<T>(object, key);
    if (!number || *number < low || *number > high)
        throw std::range_error(std::string("\"") + key + "\" is missing or not an integer from " +
                               std::to_string(low) + " to " + std::to_string(high));
    return *number;
}

} // namespace zorva
