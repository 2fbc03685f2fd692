/*
 * Keeps the tool catalogue fetched from the API and answers questions about tools from it. load
 * starts one shared fetch, whose result passes through readCatalogue into a ToolContractState,
 * which then notifies its listeners. The fetch shares ownership of that state, so it can finish
 * after the ToolContract is gone. Name checks fall back to the built-in snapshot for a tool the
 * catalogue lacks, while the argument filters hand such a call back unchanged. The free functions
 * at the end forward to one process-wide instance.
 */
#include "contract/tool_contract.h"

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <map>
#include <utility>

#include "api/req.h"
#include "contract/param_schema.h"
#include "contract/snapshot.h"
#include "contract/tool_table.h"
#include "lib/listeners.h"

Q_LOGGING_CATEGORY(contractLog, "reelmint.contract")

namespace reelmint {
namespace {

struct Catalogue {
    std::string version;
    std::vector<ToolMeta> tools;  // served order
    // Maps a name to its position in tools. Positions, unlike pointers, stay valid while the
    // vector grows and when the catalogue is moved.
    std::map<std::string, std::size_t, std::less<>> index;
    std::map<std::string, Json, std::less<>> schemas;  // only tools that carry parameters
};

// A served catalogue, read defensively: a field of the wrong type is absent.
Catalogue readCatalogue(const Json& catalog) {
    Catalogue out;
    if (!catalog.is_object()) return out;
    if (const auto version = catalog.find("version");
        version != catalog.end() && version->is_string())
        out.version = version->get<std::string>();
    const auto tools = catalog.find("tools");
    // A version read above is kept, so a catalogue can have a version and no tools.
    if (tools == catalog.end() || !tools->is_array()) return out;
    for (const Json& record : *tools) {
        if (!record.is_object()) continue;
        const auto name = record.find("name");
        // A record without a name cannot be called or listed.
        if (name == record.end() || !name->is_string() ||
            name->get_ref<const std::string&>().empty())
            continue;
        ToolMeta meta{name->get<std::string>(), false, {}};
        // Only the boolean true marks a tool as expensive; a 1 or the text "true" leaves it false.
        if (const auto expensive = record.find("expensive"); expensive != record.end())
            meta.expensive = expensive->is_boolean() && expensive->get<bool>();
        if (const auto description = record.find("description");
            description != record.end() && description->is_string())
            meta.description = description->get<std::string>();
        // A tool without a parameters object gets no schema entry but is still indexed, which is
        // how liveParamNames tells "takes no parameters" from "unknown tool".
        if (const auto parameters = record.find("parameters");
            parameters != record.end() && parameters->is_object())
            out.schemas[meta.name] = *parameters;
        // Taken before the push, so the first tool gets 0. When a name is served twice, tools
        // lists both records and index points to the later one.
        out.index[meta.name] = out.tools.size();
        out.tools.push_back(std::move(meta));
    }
    return out;
}

void warn(const std::string& line) {
    // noquote keeps QDebug from putting the text in quotes and escaping it.
    qCWarning(contractLog).noquote() << QString::fromStdString(line);
}

}  // namespace

std::string_view contractStatusName(ContractStatus status) {
    switch (status) {
        case ContractStatus::Idle:
            return "idle";
        case ContractStatus::Loading:
            return "loading";
        case ContractStatus::Ready:
            return "ready";
        case ContractStatus::Error:
            return "error";
    }
    return {};
}

namespace detail {

struct ToolContractState {
    Catalogue catalogue;
    ContractStatus status = ContractStatus::Idle;
    std::optional<std::string> error;
    bool mismatch = false;
    std::optional<Deferred<void>> load;  // the shared load, kept after success and failure
    std::uint64_t attempt = 0;           // which load `load` is
    Listeners<> listeners;

    // Also reached without a fetch, through ToolContract::install. It leaves load alone, so a
    // later load() still fetches and its outcome replaces what was installed here.
    void install(const Json& catalog) {
        catalogue = readCatalogue(catalog);
        status = ContractStatus::Ready;
        error.reset();
        // A catalogue that names no version counts as matching, as there is nothing to compare.
        mismatch = !catalogue.version.empty() && catalogue.version != CONTRACT_SNAPSHOT_VERSION;
        if (mismatch)
            warn("[contract] version mismatch: this app was built against contract v" +
                 std::string(CONTRACT_SNAPSHOT_VERSION) + ", the server serves v" +
                 catalogue.version +
                 ". Some tools may be missing or mis-validated — update the app.");
        // Last, so that listeners read the catalogue, status and mismatch of the same install.
        listeners.notify();
    }

    // The catalogue and the mismatch flag stay as they were, so tools from an earlier install can
    // still be looked up after a failed load.
    void fail(std::string message) {
        status = ContractStatus::Error;
        error = std::move(message);
        warn("[contract] failed to load the tool catalog: " + *error);
        listeners.notify();
    }

    // The pointer leads into catalogue.tools and is valid only until the next install; do not keep
    // it across an await.
    const ToolMeta* find(std::string_view name) const {
        const auto it = catalogue.index.find(name);
        return it == catalogue.index.end() ? nullptr : &catalogue.tools[it->second];
    }

    // The live schema when it declares properties, the only kind the filters walk.
    const Json* walkableSchema(std::string_view name) const {
        const auto it = catalogue.schemas.find(name);
        return it != catalogue.schemas.end() && schemaHasProperties(it->second) ? &it->second
                                                                                : nullptr;
    }

    ContractHealth health() const { return {status, error, mismatch}; }
};

}  // namespace detail

namespace {

// Both parameters are taken by value because the coroutine outlives the load() call that starts
// it.
QCoro::Task<void> fetchCatalogue(std::shared_ptr<detail::ToolContractState> state,
                                 Deferred<void> done) {
    try {
        QCoro::Task<Json> fetching = api.contract();
        const Json catalog = co_await std::move(fetching);
        // Installed before done resolves, so whoever waits on the load finds the catalogue in
        // place.
        state->install(catalog);
        done.resolve();
    } catch (const std::exception& e) {
        state->fail(e.what());
        done.reject(std::current_exception());
    } catch (...) {
        state->fail("unknown error");
        done.reject(std::current_exception());
    }
}

// Resolves `wake` once `load` has settled, whatever the outcome.
QCoro::Task<void> wakeWhenSettled(Deferred<void> load, Deferred<void> wake) {
    try {
        co_await load;
    } catch (...) {
        // The waiter reads the outcome itself.
    }
    // An abort may have resolved wake already, so this can be the second resolve.
    wake.resolve();
}

// `fn` hears `read()` now and after each notification that changed it.
template <class T, class Read>
Subscription watchValue(Listeners<>& listeners, Read read, std::function<void(T)> fn) {
    // Shared, so that the listener can update it although its closure is const.
    auto last = std::make_shared<T>(read());
    fn(*last);
    return listeners.add([read, last, fn = std::move(fn)] {
        T now = read();
        // Starting from an empty version, notifications that read "1", "1" and "2" make fn hear
        // "", "1" and "2". The stored value is updated before fn runs, so a notification raised
        // inside fn compares with the new one.
        if (now == *last) return;
        *last = now;
        fn(std::move(now));
    });
}

}  // namespace

ToolContract::ToolContract() : state_(std::make_shared<detail::ToolContractState>()) {}

Deferred<void> ToolContract::load() {
    // A settled load is returned too: after a success no further fetch starts, and after a failure
    // one starts only once ensure has cleared the entry.
    if (state_->load) return *state_->load;
    Deferred<void> done;
    // Stored before the fetch starts, so that a call to load() made while it runs gets the same
    // handle.
    state_->load = done;
    ++state_->attempt;
    // Listeners are not notified of this step; they hear from install and fail.
    state_->status = ContractStatus::Loading;
    fireAndForget(fetchCatalogue(state_, done));
    return done;
}

// Returns normally on success, failure and abort alike, so a caller learns the outcome from
// status() or error(). Since a failed load is forgotten, the next call fetches again.
QCoro::Task<void> ToolContract::ensure(AbortSignalPtr signal) {
    if (signal && signal->aborted()) co_return;
    // Keeps the state alive in the coroutine frame if the ToolContract is destroyed during a wait.
    const std::shared_ptr<detail::ToolContractState> state = state_;
    Deferred<void> shared = load();
    // Tells this load from a later one. If two callers wait on load 1 and it fails, the first
    // clears it and may start load 2; the second then sees attempt 2 and leaves that load in
    // place.
    const std::uint64_t attempt = state->attempt;
    if (signal) {
        // wake resolves on whichever comes first, the end of the load or the abort. Awaiting
        // shared directly would hold an aborted caller until the fetch is over.
        Deferred<void> wake;
        fireAndForget(wakeWhenSettled(shared, wake));
        Subscription onAbort = signal->onAbort([wake]() mutable { wake.resolve(); });
        co_await wake;
        if (!shared.settled()) co_return;  // the caller left; the load goes on
    }
    // After a wait with a signal, shared has settled by now and this only collects its outcome.
    try {
        co_await shared;
    } catch (...) {
        // Forget only this failed load: a newer one may already be under way.
        if (state->attempt == attempt) state->load.reset();
    }
}

void ToolContract::install(const Json& catalog) {
    state_->install(catalog);
}

Subscription ToolContract::subscribe(std::function<void()> fn) {
    return state_->listeners.add(std::move(fn));
}

Subscription ToolContract::watchVersion(std::function<void(std::string)> fn) {
    // The listener is stored inside the state it reads, so it captures a raw pointer; a shared_ptr
    // would form a cycle and keep the state alive for as long as the listener is registered.
    return watchValue<std::string>(
        state_->listeners, [s = state_.get()] { return s->catalogue.version; }, std::move(fn));
}

Subscription ToolContract::watchHealth(std::function<void(ContractHealth)> fn) {
    return watchValue<ContractHealth>(
        state_->listeners, [s = state_.get()] { return s->health(); }, std::move(fn));
}

std::string ToolContract::version() const {
    return state_->catalogue.version;
}

ContractStatus ToolContract::status() const {
    return state_->status;
}

std::optional<std::string> ToolContract::error() const {
    return state_->error;
}

bool ToolContract::versionMismatch() const {
    return state_->mismatch;
}

ContractHealth ToolContract::health() const {
    return state_->health();
}

// Returned as a copy, which stays valid when a later install replaces the catalogue.
std::vector<ToolMeta> ToolContract::allTools() const {
    return state_->catalogue.tools;
}

std::optional<ToolMeta> ToolContract::toolByName(std::string_view name) const {
    const ToolMeta* meta = state_->find(name);
    return meta ? std::optional<ToolMeta>(*meta) : std::nullopt;
}

// Gives the parameters object as served, even one without properties, which the argument filters
// skip.
std::optional<Json> ToolContract::paramSchema(std::string_view name) const {
    const auto it = state_->catalogue.schemas.find(name);
    return it == state_->catalogue.schemas.end() ? std::nullopt : std::optional<Json>(it->second);
}

// nullopt means the catalogue lacks the tool, and the callers then turn to the snapshot. An empty
// list means a served tool that declares no parameters.
std::optional<std::vector<std::string>> ToolContract::liveParamNames(std::string_view name) const {
    if (!state_->find(name)) return std::nullopt;
    const auto it = state_->catalogue.schemas.find(name);
    if (it == state_->catalogue.schemas.end()) return std::vector<std::string>{};
    return schemaPropertyNames(it->second);
}

std::optional<std::vector<std::string>> ToolContract::liveRequiredParams(
    std::string_view name) const {
    if (!state_->find(name)) return std::nullopt;
    const auto it = state_->catalogue.schemas.find(name);
    if (it == state_->catalogue.schemas.end()) return std::vector<std::string>{};
    return schemaRequiredNames(it->second);
}

std::vector<std::string> ToolContract::toolParams(std::string_view name) const {
    // An empty live list is returned as it is; the snapshot does not fill it in.
    if (std::optional<std::vector<std::string>> live = liveParamNames(name)) return *live;
    return snapshotParams(name).value_or(std::vector<std::string>{});
}

std::vector<std::string> ToolContract::unknownParams(std::string_view name,
                                                     const Json& args) const {
    std::optional<std::vector<std::string>> declared = liveParamNames(name);
    if (!declared) declared = snapshotParams(name);
    std::vector<std::string> unknown;
    // With no list to judge by, or arguments that are not an object, nothing is reported as
    // unknown. Otherwise, with a and b declared, the keys a, c and _x report just c.
    if (!declared || !args.is_object()) return unknown;
    for (const auto& [key, _] : args.items()) {
        if (key.starts_with('_')) continue;  // set by the client after the model's call
        if (std::find(declared->begin(), declared->end(), key) == declared->end())
            unknown.push_back(key);
    }
    return unknown;
}

// With name declared as a string, {name: "", extra: ""} becomes {extra: ""}, because an undeclared
// key is kept.
Json ToolContract::dropStrictNulls(std::string_view name, Json args) const {
    const Json* schema = state_->walkableSchema(name);
    if (!schema) return args;  // moved through, not copied
    return stripBlankValues(*schema, std::move(args));
}

// With a served minimum of 1 and maximum of 10, a 0 becomes 1 and a 25 becomes 10.
Json ToolContract::clampArgs(std::string_view name, Json args) const {
    const Json* schema = state_->walkableSchema(name);
    if (!schema) return args;  // moved through, not copied
    return clampToSchema(*schema, std::move(args));
}

ToolContract& toolContract() {
    // Built on first use, so it exists even when another static initializer calls in.
    static ToolContract contract;
    return contract;
}

// This and the functions below add no behaviour of their own; the rules of the ToolContract method
// each one calls apply.
Deferred<void> loadContract() {
    return toolContract().load();
}

QCoro::Task<void> ensureContract(AbortSignalPtr signal) {
    return toolContract().ensure(std::move(signal));
}

void setContract(const Json& catalog) {
    toolContract().install(catalog);
}

Subscription subscribeContract(std::function<void()> fn) {
    return toolContract().subscribe(std::move(fn));
}

Subscription watchContractVersion(std::function<void(std::string)> fn) {
    return toolContract().watchVersion(std::move(fn));
}

Subscription watchContractHealth(std::function<void(ContractHealth)> fn) {
    return toolContract().watchHealth(std::move(fn));
}

std::string contractVersion() {
    return toolContract().version();
}

ContractStatus contractStatus() {
    return toolContract().status();
}

std::optional<std::string> contractError() {
    return toolContract().error();
}

bool contractVersionMismatch() {
    return toolContract().versionMismatch();
}

std::vector<ToolMeta> allTools() {
    return toolContract().allTools();
}

std::optional<ToolMeta> toolByName(std::string_view name) {
    return toolContract().toolByName(name);
}

std::optional<Json> paramSchema(std::string_view name) {
    return toolContract().paramSchema(name);
}

std::optional<std::vector<std::string>> liveParamNames(std::string_view name) {
    return toolContract().liveParamNames(name);
}

std::optional<std::vector<std::string>> liveRequiredParams(std::string_view name) {
    return toolContract().liveRequiredParams(name);
}

std::vector<std::string> toolParams(std::string_view name) {
    return toolContract().toolParams(name);
}

std::vector<std::string> unknownParams(std::string_view name, const Json& args) {
    return toolContract().unknownParams(name, args);
}

// Takes args by value, so a caller that moves them in pays for no copy.
Json dropStrictNulls(std::string_view name, Json args) {
    return toolContract().dropStrictNulls(name, std::move(args));
}

Json clampArgs(std::string_view name, Json args) {
    return toolContract().clampArgs(name, std::move(args));
}

}  // namespace reelmint
