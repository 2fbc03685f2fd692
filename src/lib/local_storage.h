// The editor's small key-value preferences ("local storage"): string values under fixed
// keys ("tovel-sections-v1", "tovel.api_base", ...), kept in an INI file so they survive a
// restart. Main thread only.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSettings;

namespace reelmint {

class LocalStorage {
public:
    // A store over one INI file (tests point this at a temporary file).
    explicit LocalStorage(const QString& iniPath);
    ~LocalStorage();
    LocalStorage(const LocalStorage&) = delete;
    LocalStorage& operator=(const LocalStorage&) = delete;

    // The application's store: an INI file in the user config folder, made on first use
    // unless one was installed with setShared.
    static LocalStorage& shared();
    // Installs the store shared() hands out; returns the previous one. Null restores the
    // default on the next shared() call.
    static std::shared_ptr<LocalStorage> setShared(std::shared_ptr<LocalStorage> store);

    // The stored text, or nullopt when the key was never set or was removed.
    std::optional<std::string> getItem(std::string_view key) const;
    // Both write through to disk; false when the file could not be written. The empty key
    // is not a key.
    bool setItem(std::string_view key, std::string_view value);
    bool removeItem(std::string_view key);
    // Every stored key.
    std::vector<std::string> keys() const;

    QString fileName() const;

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace reelmint
