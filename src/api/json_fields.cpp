/*
 * Looks up single fields of a JSON answer: the typed readers go through member() and test the type
 * before converting, since a wrong-typed conversion would throw. The pointer from member() points
 * into the object and must not outlive it.
 */
#include "api/json_fields.h"

#include <cmath>

namespace reelmint::detail {

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textField(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<double> numberField(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    const double d = v->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<std::vector<std::string>> textList(const Json& object, const char* key) {
    const Json* v = member(object, key);
    if (!v || !v->is_array()) return std::nullopt;
    // Wrong-typed items still leave a list: ["a", 1] gives one text, and [1] gives an empty list,
    // not nothing.
    std::vector<std::string> out;
    for (const Json& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

}  // namespace reelmint::detail
