/*
 * Keeps string preferences in an INI file through QSettings, converting between UTF-8 and QString
 * at the boundary. Reads come from the settings object; each change is followed by a sync and
 * judged by the resulting status. A process-wide slot holds the shared store, built on first use
 * or replaced by the caller.
 */
#include "lib/local_storage.h"

#include <QCoreApplication>
#include <QSettings>
#include <utility>

namespace reelmint {
namespace {

std::shared_ptr<LocalStorage>& sharedSlot() {
    static std::shared_ptr<LocalStorage> store;
    return store;
}

QString toKey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// Depends on the organization and application names, so they must be set before the first shared()
// call; the store it makes keeps its path afterwards.
QString defaultPath() {
    // The same file QSettings picks for the application's user-scope INI settings.
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope,
                          QCoreApplication::organizationName(),
                          QCoreApplication::applicationName());
    return probe.fileName();
}

}  // namespace

LocalStorage::LocalStorage(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// Defined here because the header merely declares QSettings, and unique_ptr needs the complete
// type to delete it.
LocalStorage::~LocalStorage() = default;

LocalStorage& LocalStorage::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_shared<LocalStorage>(defaultPath());
    return *slot;
}

// References obtained from shared() earlier belong to the returned store and dangle once its last
// owner lets go.
std::shared_ptr<LocalStorage> LocalStorage::setShared(std::shared_ptr<LocalStorage> store) {
    return std::exchange(sharedSlot(), std::move(store));
}

std::optional<std::string> LocalStorage::getItem(std::string_view key) const {
    if (key.empty()) return std::nullopt;
    const QVariant value = settings_->value(toKey(key));
    // Separates a missing key from one stored as empty text, which comes back as "".
    if (!value.isValid()) return std::nullopt;
    return value.toString().toStdString();
}

bool LocalStorage::setItem(std::string_view key, std::string_view value) {
    if (key.empty()) return false;
    settings_->setValue(toKey(key),
                        QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
    // setValue changes the settings in memory; sync() writes the file, so the status is read after
    // it.
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

bool LocalStorage::removeItem(std::string_view key) {
    // QSettings reads an empty key as "everything".
    if (key.empty()) return false;
    // QSettings also drops keys grouped under this one: removing "a" takes "a/b" with it.
    settings_->remove(toKey(key));
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

std::vector<std::string> LocalStorage::keys() const {
    std::vector<std::string> out;
    for (const QString& key : settings_->allKeys()) out.push_back(key.toStdString());
    return out;
}

QString LocalStorage::fileName() const {
    return settings_->fileName();
}

}  // namespace reelmint
