/*
 * Runs a named command in two stages. invoke looks up the binder and hands it a HostArgs, whose
 * readers check the arguments and throw on a bad one; the command that comes back is then started
 * and awaited. The outcome becomes a HostReply whose kind tells a refused call from one that ran
 * and failed.
 */
#include "host/lib/host_commands.h"

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "host/lib/core_commands.h"

namespace reelmint {

namespace {

// Integers only: 1.5, "12" and anything below zero are not.
std::optional<std::uint64_t> unsignedInteger(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    // A number built from a plain int is stored as signed, so 5 can arrive in either form; -1
    // fails both tests.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

HostArgs::HostArgs(std::string_view command, const Json& args, HostChannelPtr channel)
    : command_(command), args_(args), channel_(std::move(channel)) {}

void HostArgs::refuse(std::string_view key, std::string_view why) const {
    throw HostArgumentError(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why));
}

const Json& HostArgs::value(std::string_view key) const {
    if (args_.is_object()) {
        const auto it = args_.find(key);
        if (it != args_.end()) return *it;
    }
    // Arguments that are not an object end here too, as if the key were missing. refuse never
    // returns, so no return value is needed.
    refuse(key, "missing required key");
}

std::string HostArgs::text(std::string_view key) const {
    const Json& v = value(key);
    if (!v.is_string()) refuse(key, "expected text");
    return v.get<std::string>();
}

std::string HostArgs::path(std::string_view key) const {
    std::string out = text(key);
    if (out.find('\0') != std::string::npos) refuse(key, "a path cannot hold a NUL character");
    return out;
}

std::uint64_t HostArgs::u64(std::string_view key) const {
    const std::optional<std::uint64_t> n = unsignedInteger(value(key));
    if (!n) refuse(key, "expected an unsigned integer");
    return *n;
}

std::uint32_t HostArgs::u32(std::string_view key) const {
    const std::optional<std::uint64_t> n = unsignedInteger(value(key));
    // 4294967295 passes and 4294967296 is refused, so the cast below never truncates.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        refuse(key, "expected an unsigned 32-bit integer");
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint16_t> HostArgs::optionalU16(std::string_view key) const {
    // Arguments that are not an object count as an absent value here, while value() refuses them.
    if (!args_.is_object()) return std::nullopt;
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return std::nullopt;
    const std::optional<std::uint64_t> n = unsignedInteger(*it);
    if (!n || *n > std::numeric_limits<std::uint16_t>::max())
        refuse(key, "expected an unsigned 16-bit integer");
    return static_cast<std::uint16_t>(*n);
}

Json HostArgs::any(std::string_view key) const {
    return value(key);
}

HostChannelPtr HostArgs::channel(std::string_view key) const {
    // The channel travels beside the JSON, so `key` serves only to name it in the message.
    if (!channel_) refuse(key, "missing required channel");
    return channel_;
}

HostCommands::HostCommands(FileCommandOps fileOps) : probePool_(std::make_unique<QThreadPool>()) {
    // Two probes run at once; a third waits in this pool's queue.
    probePool_->setMaxThreadCount(2);
    addCoreCommands(*this, std::move(fileOps), probePool_.get());
}

// Members go in reverse order: the pool first, whose destructor waits for its running work, and
// then the command table.
HostCommands::~HostCommands() = default;

void HostCommands::add(std::string name, HostCommandBinder binder) {
    // emplace leaves an existing entry alone, so a repeated name throws with the first binder
    // still in place.
    const bool added = table_.emplace(std::move(name), std::move(binder)).second;
    if (!added) throw std::logic_error("host command added twice");
}

QCoro::Task<HostReply> HostCommands::invoke(std::string name, Json args, HostChannelPtr channel) {
    const auto entry = table_.find(name);
    if (entry == table_.end())
        co_return HostReply{HostReplyKind::NotFound, nullptr,
                            fmt::format("command {} not found", name)};

    // Kept in this coroutine's frame until the reply is made: a running task may still use what
    // its command captured.
    HostCommand command;
    try {
        command = entry->second(HostArgs(name, args, std::move(channel)));
    } catch (const HostArgumentError& e) {
        co_return HostReply{HostReplyKind::InvalidArgs, nullptr, e.what()};
    }

    try {
        QCoro::Task<Json> running = command();
        Json value = co_await std::move(running);
        co_return HostReply{HostReplyKind::Ok, std::move(value), {}};
    } catch (const std::exception& e) {
        co_return HostReply{HostReplyKind::Failed, nullptr, e.what()};
    } catch (...) {
        co_return HostReply{HostReplyKind::Failed, nullptr, "unknown error"};
    }
}

}  // namespace reelmint
