#include "contract/param_schema.h"

#include <cstdint>
#include <utility>

namespace reelmint {
namespace {

// The member `key` of `schema` when `schema` is an object and the member passes `is`.
template <class Is>
const Json* member(const Json& schema, const char* key, Is is) {
    if (!schema.is_object()) return nullptr;
    const auto it = schema.find(key);
    return it != schema.end() && is(*it) ? &*it : nullptr;
}

const Json* objectMember(const Json& schema, const char* key) {
    return member(schema, key, [](const Json& v) { return v.is_object(); });
}

// A JSON number; a boolean is not one.
const Json* numberMember(const Json& schema, const char* key) {
    return member(schema, key, [](const Json& v) { return v.is_number(); });
}

// a < b for two JSON numbers. nlohmann compares an unsigned with a signed integer by casting
// the unsigned one to signed, so a value beyond the signed range would read as negative.
bool numberLess(const Json& a, const Json& b) {
    if (a.is_number_unsigned() && b.is_number_integer() && !b.is_number_unsigned())
        return b.get<std::int64_t>() >= 0 && a.get<std::uint64_t>() < b.get<std::uint64_t>();
    if (a.is_number_integer() && !a.is_number_unsigned() && b.is_number_unsigned())
        return a.get<std::int64_t>() < 0 || a.get<std::uint64_t>() < b.get<std::uint64_t>();
    return a < b;
}

bool declaresNull(const Json& schema) {
    const Json* type = member(schema, "type", [](const Json&) { return true; });
    if (!type) return false;
    if (type->is_string()) return *type == "null";
    if (!type->is_array()) return false;
    for (const Json& name : *type)
        if (name == "null") return true;
    return false;
}

bool isBlank(const Json& schema, const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    return value.is_null() && !declaresNull(schema);
}

// Walks a value against its schema: each list element with `items`, each declared property
// of an object with `properties`. `leaf` handles a value that is neither; `keep` says
// whether a declared property stays. Nulls, and values without a schema, stay as they are.
template <class Leaf, class Keep>
Json walk(const Json& schema, Json value, const Leaf& leaf, const Keep& keep) {
    if (!schema.is_object() || value.is_null()) return value;
    if (value.is_array()) {
        const Json* items = objectMember(schema, "items");
        if (!items) return value;
        for (Json& element : value) element = walk(*items, std::move(element), leaf, keep);
        return value;
    }
    if (value.is_object()) {
        const Json* properties = objectMember(schema, "properties");
        if (!properties) return value;
        Json::object_t kept;
        kept.reserve(value.size());
        for (auto& [key, field] : value.get_ref<Json::object_t&>()) {
            const auto declared = properties->find(key);
            if (declared == properties->end()) {
                kept.emplace_back(key, std::move(field));
            } else if (keep(*declared, field)) {
                kept.emplace_back(key, walk(*declared, std::move(field), leaf, keep));
            }
        }
        return Json(std::move(kept));
    }
    return leaf(schema, std::move(value));
}

}  // namespace

bool schemaHasProperties(const Json& schema) {
    return objectMember(schema, "properties") != nullptr;
}

std::vector<std::string> schemaPropertyNames(const Json& schema) {
    std::vector<std::string> names;
    if (const Json* properties = objectMember(schema, "properties"))
        for (const auto& [name, _] : properties->items()) names.push_back(name);
    return names;
}

std::vector<std::string> schemaRequiredNames(const Json& schema) {
    std::vector<std::string> names;
    if (const Json* required =
            member(schema, "required", [](const Json& v) { return v.is_array(); }))
        for (const Json& name : *required)
            if (name.is_string()) names.push_back(name.get<std::string>());
    return names;
}

Json stripBlankValues(const Json& schema, Json value) {
    const auto same = [](const Json&, Json v) { return v; };
    const auto notBlank = [](const Json& declared, const Json& v) { return !isBlank(declared, v); };
    return walk(schema, std::move(value), same, notBlank);
}

Json clampToSchema(const Json& schema, Json value) {
    const auto clamp = [](const Json& s, Json v) {
        if (!v.is_number()) return v;
        if (const Json* minimum = numberMember(s, "minimum"); minimum && numberLess(v, *minimum))
            v = *minimum;
        if (const Json* maximum = numberMember(s, "maximum"); maximum && numberLess(*maximum, v))
            v = *maximum;
        return v;
    };
    const auto always = [](const Json&, const Json&) { return true; };
    return walk(schema, std::move(value), clamp, always);
}

}  // namespace reelmint
