#include "storage/json_file.h"

#include <QDateTime>
#include <cmath>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "lib/async.h"
#include "lib/text.h"

namespace reelmint {

namespace {

QCoro::Task<void> moveAside(FsPtr fs, std::string path, std::string raw) {
    const std::string corrupt =
        path + ".corrupt-" + std::to_string(QDateTime::currentMSecsSinceEpoch());
    try {
        if (fs->has(FsCapability::Rename))
            co_await fs->rename(path, corrupt);
        else
            co_await fs->writeTextFile(corrupt, std::move(raw));
    } catch (...) {
        // Keeping the bad copy is a courtesy; reading on with the fallback is what counts.
    }
}

// Reads and parses; nullopt when the file is missing. Throws when it cannot be read.
QCoro::Task<std::optional<std::string>> readIfPresent(FsPtr fs, std::string path) {
    if (!co_await fs->exists(path)) co_return std::nullopt;
    std::exception_ptr error;
    try {
        co_return co_await fs->readTextFile(path);
    } catch (...) {
        error = std::current_exception();
    }
    // Gone between the two calls: that is missing, not unreadable.
    if (isNotFoundError(error)) co_return std::nullopt;
    std::rethrow_exception(error);
}

QCoro::Task<Json> parseOrRecover(FsPtr fs, std::string path, std::string text, Json fallback) {
    // Parsed on the pool: a state file can hold tens of megabytes (the chat session with its
    // checkpoints). The text comes back only when it is not JSON, for the copy kept aside.
    struct Parsed {
        std::optional<Json> json;
        std::string text;
    };
    auto parse = [text = std::move(text)]() mutable {
        Parsed out{parseJson(text), {}};
        if (!out.json) out.text = std::move(text);
        return out;
    };
    Parsed parsed = co_await runInPool(std::move(parse));
    if (parsed.json) co_return std::move(*parsed.json);
    co_await moveAside(fs, path, std::move(parsed.text));
    co_return fallback;
}

// True when toJsonText(value) parses back to this very value, types included.
bool readsBackAsIs(const Json& value) {
    const auto text = [](const std::string& s) {
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return toValidUtf8(s) == s;
        return true;
    };
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_unsigned:
            return true;
        case Json::value_t::number_integer:
            return value.get<std::int64_t>() < 0;  // others read back unsigned
        case Json::value_t::number_float: {
            const double d = value.get<double>();  // whole ones print as integers
            return std::isfinite(d) && std::trunc(d) != d;
        }
        case Json::value_t::string:
            return text(value.get_ref<const std::string&>());
        case Json::value_t::array:
            for (const Json& item : value)
                if (!readsBackAsIs(item)) return false;
            return true;
        case Json::value_t::object:
            for (auto it = value.begin(); it != value.end(); ++it)
                if (!text(it.key()) || !readsBackAsIs(it.value())) return false;
            return true;
        default:
            return false;
    }
}

struct Kept {
    std::string text;
    Json doc;
};

constexpr std::size_t MAX_KEPT_FILES = 4;

std::mutex& keptMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Kept>& keptFiles() {
    static std::map<std::string, Kept> kept;
    return kept;
}

// The document kept for `path` when `text` is its very text; it is taken, not copied.
std::optional<Json> takeKept(const std::string& path, const std::string& text) {
    std::lock_guard lock(keptMutex());
    const auto it = keptFiles().find(path);
    if (it == keptFiles().end()) return std::nullopt;
    std::optional<Json> doc;
    if (it->second.text == text) doc = std::move(it->second.doc);
    keptFiles().erase(it);
    return doc;
}

}  // namespace

void keepWrittenJson(const std::string& path, std::string text, Json doc) {
    const bool exact = readsBackAsIs(doc);
    std::lock_guard lock(keptMutex());
    auto& kept = keptFiles();
    if (!exact) {
        kept.erase(path);
        return;
    }
    if (!kept.contains(path) && kept.size() >= MAX_KEPT_FILES) kept.erase(kept.begin());
    kept[path] = Kept{std::move(text), std::move(doc)};
}

QCoro::Task<Json> readJsonOrRecover(FsPtr fs, std::string path, Json fallback) {
    std::optional<std::string> text;
    try {
        text = co_await readIfPresent(fs, path);
    } catch (...) {
        co_return fallback;  // unreadable reads like missing; nothing is moved
    }
    if (!text) co_return fallback;
    co_return co_await parseOrRecover(fs, path, std::move(*text), std::move(fallback));
}

QCoro::Task<Json> readJsonForRewrite(FsPtr fs, std::string path, Json fallback) {
    std::optional<std::string> text = co_await readIfPresent(fs, path);
    if (!text) co_return fallback;
    if (std::optional<Json> kept = takeKept(path, *text)) co_return std::move(*kept);
    co_return co_await parseOrRecover(fs, path, std::move(*text), std::move(fallback));
}

}  // namespace reelmint
