#include "storage/json_file.h"

#include <QDateTime>
#include <exception>
#include <optional>

#include "lib/async.h"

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

}  // namespace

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
    co_return co_await parseOrRecover(fs, path, std::move(*text), std::move(fallback));
}

}  // namespace reelmint
