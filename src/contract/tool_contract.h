// The live tool catalogue the backend serves at /contract/tools, and the argument filters
// every tool call passes before its handler. Until a load succeeds the built-in snapshot
// answers for parameter names; blank-value removal and clamping need the served schemas.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/abort.h"
#include "lib/async.h"
#include "lib/json.h"
#include "lib/subscription.h"

namespace reelmint {

// idle → loading → ready, or loading → error; after an error the next ensure() loads again.
enum class ContractStatus { Idle, Loading, Ready, Error };

// "idle", "loading", "ready", "error".
std::string_view contractStatusName(ContractStatus status);

struct ToolMeta {
    std::string name;
    bool expensive = false;
    std::string description;
    bool operator==(const ToolMeta&) const = default;
};

// What the About dialog shows of the catalogue's health.
struct ContractHealth {
    ContractStatus status = ContractStatus::Idle;
    std::optional<std::string> error;
    bool mismatch = false;
    bool operator==(const ContractHealth&) const = default;
};

namespace detail {
struct ToolContractState;
}

class ToolContract {
public:
    ToolContract();
    ToolContract(const ToolContract&) = delete;
    ToolContract& operator=(const ToolContract&) = delete;

    // Fetches the catalogue once; every call gets the same shared load, also a failed one,
    // until ensure() forgets the failure. Awaiting it throws the load's error.
    Deferred<void> load();

    // Awaits load() and never throws. After a failure the cached load is forgotten, so the
    // next call fetches again. The caller's wait ends at once when its signal aborts; the
    // shared load goes on.
    QCoro::Task<void> ensure(AbortSignalPtr signal = nullptr);

    // Installs a served catalogue. Fields of the wrong type read as absent; records without
    // a name are skipped.
    void install(const Json& catalog);

    // `fn` runs after every install and every failed load. Subscriptions end before the
    // contract does.
    [[nodiscard]] Subscription subscribe(std::function<void()> fn);

    // Subscribing reads for the user interface: `fn` hears the current value now and again
    // whenever it changes.
    [[nodiscard]] Subscription watchVersion(std::function<void(std::string)> fn);
    [[nodiscard]] Subscription watchHealth(std::function<void(ContractHealth)> fn);

    // Empty until loaded.
    std::string version() const;
    ContractStatus status() const;
    // The last load failure's message.
    std::optional<std::string> error() const;
    // True when the live version differs from the built-in snapshot's.
    bool versionMismatch() const;
    ContractHealth health() const;

    // The live tools in served order; empty until loaded.
    std::vector<ToolMeta> allTools() const;
    // A later tool of the same name wins.
    std::optional<ToolMeta> toolByName(std::string_view name) const;
    // The served fragment, whole.
    std::optional<Json> paramSchema(std::string_view name) const;
    // Nothing when the live catalogue does not know the tool (or has not loaded); else the
    // schema's top-level property names in schema order.
    std::optional<std::vector<std::string>> liveParamNames(std::string_view name) const;
    // Nothing as above; else the schema's `required` list.
    std::optional<std::vector<std::string>> liveRequiredParams(std::string_view name) const;

    // The live names, else the snapshot's, else none.
    std::vector<std::string> toolParams(std::string_view name) const;
    // The top-level keys of `args`, in their order, that the tool does not declare. Keys
    // starting with "_" are set by the client and always pass; a tool unknown to both the
    // live catalogue and the snapshot cannot be checked and reports nothing.
    std::vector<std::string> unknownParams(std::string_view name, const Json& args) const;
    // `args` without blank values (see stripBlankValues); unchanged without a live schema
    // that declares properties.
    Json dropStrictNulls(std::string_view name, Json args) const;
    // `args` with numbers clamped to the schema's ranges (see clampToSchema); unchanged
    // without a live schema that declares properties.
    Json clampArgs(std::string_view name, Json args) const;

private:
    std::shared_ptr<detail::ToolContractState> state_;
};

}  // namespace reelmint

namespace reelmint {

// The process's one catalogue, and its operations by their usual names. Start-up calls
// loadContract() without waiting; every model round and the MCP tool list await
// ensureContract() first.
ToolContract& toolContract();

Deferred<void> loadContract();
QCoro::Task<void> ensureContract(AbortSignalPtr signal = nullptr);
void setContract(const Json& catalog);
[[nodiscard]] Subscription subscribeContract(std::function<void()> fn);
[[nodiscard]] Subscription watchContractVersion(std::function<void(std::string)> fn);
[[nodiscard]] Subscription watchContractHealth(std::function<void(ContractHealth)> fn);

std::string contractVersion();
ContractStatus contractStatus();
std::optional<std::string> contractError();
bool contractVersionMismatch();

std::vector<ToolMeta> allTools();
std::optional<ToolMeta> toolByName(std::string_view name);
std::optional<Json> paramSchema(std::string_view name);
std::optional<std::vector<std::string>> liveParamNames(std::string_view name);
std::optional<std::vector<std::string>> liveRequiredParams(std::string_view name);

std::vector<std::string> toolParams(std::string_view name);
std::vector<std::string> unknownParams(std::string_view name, const Json& args);
Json dropStrictNulls(std::string_view name, Json args);
Json clampArgs(std::string_view name, Json args);

}  // namespace reelmint
