// What a check that found a newer release answers, as the host command gives it to the
// editor: {version, current_version, notes, date}, keys in that order.
#pragma once

#include <optional>
#include <string>

#include "lib/json.h"

namespace reelmint {

struct UpdateInfo {
    std::string version;         // offered by the feed
    std::string currentVersion;  // the running application's
    std::string notes;           // "" when the feed has none
    std::string date;            // "" when the feed has none
    friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

inline Json updateInfoJson(const UpdateInfo& info) {
    Json out = Json::object();
    out["version"] = info.version;
    out["current_version"] = info.currentVersion;
    out["notes"] = info.notes;
    out["date"] = info.date;
    return out;
}

// None unless every key is there as text.
inline std::optional<UpdateInfo> updateInfoFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> const std::string* {
        const auto it = value.find(key);
        return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* version = text("version");
    const std::string* current = text("current_version");
    const std::string* notes = text("notes");
    const std::string* date = text("date");
    if (!version || !current || !notes || !date) return std::nullopt;
    return UpdateInfo{*version, *current, *notes, *date};
}

}  // namespace reelmint
