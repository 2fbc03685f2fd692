// The in-memory authority for an open project's timeline: the live snapshot, the one undo
// history the editor and the agent share, a revision counter and the unsaved flag.
//
// Undo and redo hold whole snapshots. Snapshots share every node an edit did not touch,
// so an entry costs only the clips, tracks and document node that its edit rebuilt.
// Refusals are values: apply, undo, redo and replace report {ok: false, error} and leave
// the session as it was. Only transaction throws, and always after putting back the
// timeline it started from. Everything runs on the main thread, under the caller's
// mutation lease; the session never notifies the change bus itself.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/async.h"
#include "timeline/commit/timeline_transition.h"
#include "timeline/model/timeline.h"

namespace reelmint {

struct UndoEntry {
    TimelinePtr timeline;
    // Names the library side effect coupled to this step (a composite command).
    std::optional<std::string> tag;
};

struct TimelineHistoryResult {
    bool ok = false;
    std::string error;
    std::optional<std::size_t> remainingUndo;
    std::optional<std::size_t> remainingRedo;
    std::optional<std::string> tag;
};

class TimelineSession {
public:
    // Entries per stack; pushing one more drops the oldest.
    static constexpr std::size_t HISTORY_CAP = 50;

    // From the timeline as it is on disk: not dirty, revision 0, no history. A legacy
    // seconds document goes live converted to frames (toFramesDocument).
    explicit TimelineSession(TimelinePtr initial);

    // The live timeline; shared with every reader, never changed in place.
    const TimelinePtr& current() const { return current_; }
    std::uint64_t revision() const { return revision_; }
    bool isDirty() const { return dirty_; }
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    bool inTransaction() const { return transaction_.has_value(); }

    // One edit through the pipeline. Outside a transaction it records one undo entry
    // {before, tag} and clears redo; inside, it only remembers the tag.
    TimelineTransitionResult apply(const std::string& label, const Mutate& mutate,
                                   std::optional<std::string> tag = std::nullopt);

    // Runs `work`, which calls apply any number of times, as ONE undo entry; nested calls
    // join the outer transaction. If `work` throws, the timeline from before it is put back
    // and the exception rethrown. A transaction that recorded more than one tag is undone
    // the same way and throws "<label>: a transaction may contain at most one composite
    // (library-coupled) edit, got <n>". Steps that all were refused (or were reverted) cost
    // no entry; one that applied costs one even when it changed nothing, as apply does.
    template <class Work>
    requires(!TaskTraits<std::invoke_result_t<Work&>>::value)
        std::invoke_result_t<Work&> transaction(const std::string& label, Work&& work);

    // The same for a `work` that awaits (a gesture held across user input): the session
    // stays in the transaction until the task ends.
    template <class Work>
    requires TaskTraits<std::invoke_result_t<Work&>>::value std::invoke_result_t<Work&> transaction(
        std::string label, Work work);

    TimelineHistoryResult undo();
    TimelineHistoryResult redo();

    // Erases the just-applied edit tagged `tag` without leaving a redo entry; false (and
    // nothing changed) when the last undo entry does not carry that tag. Inside a
    // transaction that recorded the tag, the timeline goes back to where the transaction
    // began, which then records nothing.
    bool revertLastApply(const std::string& tag);

    // Installs a whole timeline (a checkpoint restore; a legacy seconds one in frames) and
    // clears both stacks.
    TimelineHistoryResult replace(TimelinePtr next);

    // Clean again only when the save wrote the revision that is still live.
    void markSaved(std::uint64_t savedRevision);

    const std::deque<UndoEntry>& undoStack() const { return undo_; }
    const std::deque<UndoEntry>& redoStack() const { return redo_; }

private:
    struct OpenTransaction {
        TimelinePtr before;
        std::uint64_t revision = 0;
        std::vector<std::string> tags;
        // A step applied and was not reverted. An applied step counts even when it
        // changed nothing and the live snapshot is still `before`.
        bool applied = false;
    };

    void openTransaction();
    // After `work` threw: the timeline from before the transaction goes live again.
    void abandonTransaction();
    // After `work` returned: one entry for what it changed, or the composite refusal.
    void closeTransaction(const std::string& label);

    void install(TimelinePtr timeline);
    TimelineHistoryResult step(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to,
                               const char* name, const char* empty);
    static void push(std::deque<UndoEntry>& stack, UndoEntry entry);

    TimelinePtr current_;
    std::deque<UndoEntry> undo_;
    std::deque<UndoEntry> redo_;
    std::uint64_t revision_ = 0;
    bool dirty_ = false;
    std::optional<OpenTransaction> transaction_;
};

template <class Work>
requires(!TaskTraits<std::invoke_result_t<Work&>>::value)
    std::invoke_result_t<Work&> TimelineSession::transaction(const std::string& label,
                                                             Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if (inTransaction()) return work();
    openTransaction();
    if constexpr (std::is_void_v<Result>) {
        try {
            work();
        } catch (...) {
            abandonTransaction();
            throw;
        }
        closeTransaction(label);
    } else {
        std::optional<Result> value;
        try {
            value.emplace(work());
        } catch (...) {
            abandonTransaction();
            throw;
        }
        closeTransaction(label);
        return std::move(*value);
    }
}

template <class Work>
requires TaskTraits<std::invoke_result_t<Work&>>::value std::invoke_result_t<Work&>
TimelineSession::transaction(std::string label, Work work) {
    using Value = TaskValue<std::invoke_result_t<Work&>>;
    if (inTransaction()) {
        if constexpr (std::is_void_v<Value>) {
            co_await work();
            co_return;
        } else {
            Value joined = co_await work();
            co_return joined;
        }
    }
    openTransaction();
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> value;
    try {
        if constexpr (std::is_void_v<Value>) {
            co_await work();
            value.emplace(true);
        } else {
            Value done = co_await work();
            value.emplace(std::move(done));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        abandonTransaction();
        std::rethrow_exception(failure);
    }
    closeTransaction(label);
    if constexpr (!std::is_void_v<Value>) co_return std::move(*value);
}

}  // namespace reelmint
