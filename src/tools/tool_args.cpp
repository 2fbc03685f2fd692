/*
 * Reads typed members out of a JSON argument object and builds the failure answer. The readers
 * rest on member(), which folds a non-object, a missing key and a null into one null pointer, and
 * then add their own type test. Text is never parsed into a number or boolean. Scalars and string
 * lists come back as copies, while argObject and argArray point into the caller's JSON.
 */
#include "tools/tool_args.h"

#include <cmath>
#include <limits>
#include <utility>

namespace reelmint {
namespace {

const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(key);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

}  // namespace

// `extra` is written after the two base members, so a key of the same name in it replaces `ok` or
// `error`.
Json toolFailure(std::string error, Json extra) {
    Json result = {{"ok", false}, {"error", std::move(error)}};
    if (extra.is_object())
        for (auto& [key, value] : extra.items()) result[key] = std::move(value);
    return result;
}

std::optional<std::string> argString(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<double> argNumber(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> argInteger(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value) return std::nullopt;
    // Unsigned values are handled first because is_number_integer() is true for them too, and
    // reading 9223372036854775808 as signed would wrap to a negative number.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (!value->is_number_float()) return std::nullopt;
    const double d = value->get<double>();
    // 2^63 itself is out of range; every double below it in magnitude converts exactly.
    constexpr double LIMIT = 9223372036854775808.0;
    // The range is tested before the cast, since converting an out-of-range double is undefined.
    // 3.0 gives 3, 2.5 and NaN give nullopt, and -2^63 is accepted because it fits.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= LIMIT || d < -LIMIT) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<bool> argBool(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<std::vector<std::string>> argStringList(const Json& args, std::string_view key) {
    const Json* value = argArray(args, key);
    if (!value) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const Json& element : *value) {
        // One element that is not a string voids the whole list, whereas an empty array gives an
        // empty list, not nullopt.
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

const Json* argObject(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value && value->is_object() ? value : nullptr;
}

const Json* argArray(const Json& args, std::string_view key) {
    const Json* value = member(args, key);
    return value && value->is_array() ? value : nullptr;
}

}  // namespace reelmint
