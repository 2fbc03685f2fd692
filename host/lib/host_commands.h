// The one bridge from the editor to the host: named commands with JSON arguments and a
// JSON result, where a failure is a plain message shown as it stands. Every call is made on
// the main thread and never blocks it; blocking work runs on a pool.
#pragma once

#include <qcoro/qcorotask.h>

#include <QThreadPool>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/lib/file_commands.h"
#include "host/lib/host_channel.h"
#include "lib/json.h"

namespace reelmint {

enum class HostReplyKind {
    Ok,
    Failed,       // the command ran and failed
    NotFound,     // no command of that name; nothing ran
    InvalidArgs,  // an argument was missing or of the wrong type; nothing ran
};

struct HostReply {
    HostReplyKind kind = HostReplyKind::Ok;
    Json value;         // the result when ok (null for a command that returns nothing)
    std::string error;  // the message otherwise
    bool ok() const { return kind == HostReplyKind::Ok; }
};

// Thrown while a call's arguments are read, before its command runs.
class HostArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A call's arguments, read by key with the type the command expects. Each reader throws
// HostArgumentError for a missing key or a value of another type.
class HostArgs {
public:
    HostArgs(std::string_view command, const Json& args, HostChannelPtr channel);

    std::string text(std::string_view key) const;
    // Text naming a file: it may not hold a NUL, which would cut the path short.
    std::string path(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::uint64_t u64(std::string_view key) const;
    // Absent (or null): nullopt.
    std::optional<std::uint16_t> optionalU16(std::string_view key) const;
    // Any JSON value, null included; only a missing key is refused.
    Json any(std::string_view key) const;
    // The call's channel, which the command takes under `key`.
    HostChannelPtr channel(std::string_view key) const;

private:
    const Json& value(std::string_view key) const;
    [[noreturn]] void refuse(std::string_view key, std::string_view why) const;

    std::string_view command_;
    const Json& args_;
    HostChannelPtr channel_;
};

// A command bound to its arguments, ready to run. It fails by throwing; the exception's
// text is the message the user sees, as it stands.
using HostCommand = std::function<QCoro::Task<Json>()>;
// Reads a call's arguments and binds the command to them; runs nothing itself.
using HostCommandBinder = std::function<HostCommand(const HostArgs& args)>;

class HostCommands {
public:
    // With the file, process, environment and media-probe commands; `fileOps` lets tests
    // make the file system fail where it would not for root.
    explicit HostCommands(FileCommandOps fileOps = {});
    ~HostCommands();
    HostCommands(const HostCommands&) = delete;
    HostCommands& operator=(const HostCommands&) = delete;

    // Adds a command; a name can be added once.
    void add(std::string name, HostCommandBinder binder);

    // Runs the named command. Never throws: an unknown name and bad arguments are refused
    // before anything runs, and a command's failure comes back as its message.
    QCoro::Task<HostReply> invoke(std::string name, Json args = Json::object(),
                                  HostChannelPtr channel = nullptr);

private:
    std::map<std::string, HostCommandBinder, std::less<>> table_;
    // Hashing a long file holds a thread for seconds; it must not starve the global pool
    // that file I/O and saves share.
    std::unique_ptr<QThreadPool> probePool_;
};

}  // namespace reelmint
