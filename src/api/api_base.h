// Which backend server the editor talks to: the build default, or the user's override kept
// in local storage under "tovel.api_base". The address in use is looked up afresh for every
// request, so a change takes effect on the next one. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/listeners.h"
#include "lib/subscription.h"

namespace reelmint {

class LocalStorage;

inline constexpr const char* API_BASE_STORAGE_KEY = "tovel.api_base";
// The address used when the build names none.
inline constexpr const char* FALLBACK_API_BASE = "http://127.0.0.1:8000";

// Surrounding white space and every trailing "/" removed, so that the address followed by a
// route path never holds a double slash.
std::string normalizeApiBase(std::string_view url);

// Nothing when the address is acceptable, else the sentence to show.
std::optional<std::string> validateApiBase(std::string_view url);

// Whether credentials (a password, the bearer token) may be sent to the address: https, or
// plain http only to this machine (127.0.0.0/8, ::1, localhost), where nothing on the
// network can read them.
bool carriesCredentials(std::string_view base);

// The normalised build default; a blank setting gives FALLBACK_API_BASE.
std::string defaultApiBaseFrom(std::string_view setting);

class ApiBaseSetting {
public:
    // Reads the override once, now. A null `store` means the shared local storage at each use.
    explicit ApiBaseSetting(std::string buildDefault, LocalStorage* store = nullptr);
    ApiBaseSetting(const ApiBaseSetting&) = delete;
    ApiBaseSetting& operator=(const ApiBaseSetting&) = delete;

    // The override when there is one, else the build default.
    std::string apiBase() const;
    const std::string& defaultApiBase() const { return default_; }
    bool isOverridden() const { return override_.has_value(); }

    // Sets the override, or clears it for nullopt. An invalid address throws
    // std::invalid_argument carrying validateApiBase's sentence. Storage failures are
    // ignored (memory still changes). Setting the override in force does nothing at all;
    // any other change notifies every subscriber once with the new address in use.
    void set(std::optional<std::string> url);

    [[nodiscard]] Subscription onChange(std::function<void(std::string)> fn);

private:
    LocalStorage& storage() const;

    std::string default_;
    LocalStorage* store_;
    std::optional<std::string> override_;
    Listeners<std::string> listeners_;
};

// The process-wide setting over the shared local storage and the build default, made on
// first use.
ApiBaseSetting& apiBaseSetting();

std::string apiBase();
std::string defaultApiBase();
bool isApiBaseOverridden();
void setApiBase(std::optional<std::string> url);
[[nodiscard]] Subscription onApiBaseChange(std::function<void(std::string)> fn);

// Makes Platform::apiBaseUrl answer apiBase().
void installApiBase();

}  // namespace reelmint
