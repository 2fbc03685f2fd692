/*
 * Decides which server address is in use and tells subscribers when the choice changes. Addresses
 * are validated and then normalised before they become the override, whether they come from
 * storage or from a caller. The free functions at the end all go through one process-wide setting,
 * so they share its override and its listeners.
 */
#include "api/api_base.h"

#include <QHostAddress>
#include <QUrl>
#include <stdexcept>

#include "api/build_settings.h"
#include "lib/local_storage.h"
#include "lib/text.h"
#include "platform/platform.h"

namespace reelmint {

std::string normalizeApiBase(std::string_view url) {
    std::string_view s = jsTrim(url);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::optional<std::string> validateApiBase(std::string_view url) {
    const std::string_view s = jsTrim(url);
    if (s.empty()) return "Enter a server address.";
    // Strict parsing rejects a malformed address instead of repairing it. "example.com" has no
    // scheme, so it counts as relative and fails below.
    const QUrl parsed(QString::fromUtf8(s.data(), qsizetype(s.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.isRelative())
        return "That isn't a valid address — include http:// or https://";
    const QString scheme = parsed.scheme().toLower();
    // "localhost:8000" gets as far as this test, because it parses as a URL with the scheme
    // "localhost".
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return "The address must start with http:// or https://";
    // A web address needs a host; "http://" alone is not one.
    if (parsed.host().isEmpty()) return "That isn't a valid address — include http:// or https://";
    return std::nullopt;
}

bool carriesCredentials(std::string_view base) {
    const std::string_view s = jsTrim(base);
    const QUrl parsed(QString::fromUtf8(s.data(), qsizetype(s.size())), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty()) return false;
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = parsed.host();  // lower-cased, without the brackets of an IPv6 literal
    if (host == QLatin1String("localhost")) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::string defaultApiBaseFrom(std::string_view setting) {
    std::string base = normalizeApiBase(setting);
    return base.empty() ? std::string(FALLBACK_API_BASE) : base;
}

ApiBaseSetting::ApiBaseSetting(std::string buildDefault, LocalStorage* store)
    : default_(std::move(buildDefault)), store_(store) {
    const std::optional<std::string> stored = storage().getItem(API_BASE_STORAGE_KEY);
    // A blank or mangled stored value (edited by hand) is no override: every request would
    // fail against it and the user could not tell why.
    if (stored && !validateApiBase(*stored)) override_ = normalizeApiBase(*stored);
}

LocalStorage& ApiBaseSetting::storage() const {
    return store_ ? *store_ : LocalStorage::shared();
}

std::string ApiBaseSetting::apiBase() const {
    return override_ ? *override_ : default_;
}

void ApiBaseSetting::set(std::optional<std::string> url) {
    std::optional<std::string> next;
    if (url) {
        // Throws before storage, memory or subscribers are touched, so a rejected address leaves
        // the setting as it was.
        if (std::optional<std::string> problem = validateApiBase(*url))
            throw std::invalid_argument(*problem);
        next = normalizeApiBase(*url);
    }
    if (next == override_) return;
    if (next)
        storage().setItem(API_BASE_STORAGE_KEY, *next);
    else
        storage().removeItem(API_BASE_STORAGE_KEY);
    // Set before the notification, so a subscriber that calls apiBase() already gets the new
    // address.
    override_ = std::move(next);
    listeners_.notify(apiBase());
}

Subscription ApiBaseSetting::onChange(std::function<void(std::string)> fn) {
    return listeners_.add(std::move(fn));
}

ApiBaseSetting& apiBaseSetting() {
    static ApiBaseSetting setting(defaultApiBaseFrom(BUILD_SETTING_TEXTS.apiBaseUrl));
    return setting;
}

std::string apiBase() {
    return apiBaseSetting().apiBase();
}

std::string defaultApiBase() {
    return apiBaseSetting().defaultApiBase();
}

bool isApiBaseOverridden() {
    return apiBaseSetting().isOverridden();
}

void setApiBase(std::optional<std::string> url) {
    apiBaseSetting().set(std::move(url));
}

Subscription onApiBaseChange(std::function<void(std::string)> fn) {
    return apiBaseSetting().onChange(std::move(fn));
}

void installApiBase() {
    // The lambda asks for the address at each call, so one installation keeps following later
    // changes.
    apiBaseUrlSeam().install([] { return apiBase(); });
}

}  // namespace reelmint
