/*
 * Turns the driver's JSON data file into a BrowserConfig, section by section. Required search
 * settings throw when they are missing, while optional strings and lists fall back to empty. An
 * absent section is read as an empty object, so the same two helpers decide what its absence
 * means. The test policy is read only when REELMINT_TESTS is defined.
 */
#include "host/browser/browser_config.h"

#include <QFile>
#include <optional>
#include <stdexcept>

#include "lib/json.h"

namespace reelmint {

namespace {

// A value that is not a string is treated like an absent key.
std::string text(const Json& object, const char* key, bool required) {
    const auto found = object.find(key);
    if (found != object.end() && found->is_string()) return found->get<std::string>();
    if (required) throw std::runtime_error(std::string("data file: ") + key + " is missing");
    return {};
}

// Keeps the strings in file order and drops other entries; an absent key or a non-array gives an
// empty list.
std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return out;
    for (const Json& entry : *found) {
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    }
    return out;
}

}  // namespace

BrowserConfig readBrowserConfig(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the data file " + path);
    const std::optional<Json> parsed = parseJson(file.readAll().toStdString());
    if (!parsed || !parsed->is_object())
        throw std::runtime_error("the data file " + path + " is not a JSON object");
    // Must outlive the references `section` returns, since it stands in for absent sections.
    const Json empty = Json::object();
    const auto section = [&](const char* key) -> const Json& {
        const auto found = parsed->find(key);
        return found != parsed->end() && found->is_object() ? *found : empty;
    };
    BrowserConfig config;
    const Json& search = section("search");
    config.engine.name = text(search, "engine", true);
    config.engine.url = text(search, "url", true);
    // rfind from position 0 tests the prefix only. search() in browser_verbs.cpp replaces {query}
    // without looking for it again, so it relies on this check.
    if (config.engine.url.find("{query}") == std::string::npos ||
        config.engine.url.rfind("https://", 0) != 0)
        throw std::runtime_error("data file: search url must be https and hold {query}");
    config.engine.result = text(search, "result", true);
    config.engine.title = text(search, "title", true);
    config.engine.link = text(search, "link", true);
    config.engine.snippet = text(search, "snippet", false);
    config.engine.linkParam = text(search, "link_param", false);
    const Json& challenge = section("challenge");
    config.challengeTitles = texts(challenge, "titles");
    config.challengeSelectors = texts(challenge, "selectors");
#ifdef REELMINT_TESTS
    const Json& test = section("test_policy");
    if (const auto ports = test.find("loopback_ports"); ports != test.end() && ports->is_array()) {
        for (const Json& port : *ports) {
            // The range is tested before the narrowing cast, which would turn 65616 into 80.
            if (port.is_number_unsigned() && port.get<unsigned>() <= 65535)
                config.loopbackPorts.push_back(std::uint16_t(port.get<unsigned>()));
        }
    }
    config.trustedKeyHashes = texts(test, "certificate_key_sha256");
#endif
    return config;
}

}  // namespace reelmint
