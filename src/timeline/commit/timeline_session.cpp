/*
 * Holds the live timeline snapshot with its undo and redo stacks, and changes state by swapping
 * whole snapshots. An edit outside a transaction records the previous snapshot for undo at once;
 * inside one, edits only advance the live snapshot, and closing folds them into a single undo
 * entry. Undo, redo and restore validate a snapshot before it goes live and are refused while a
 * transaction is open. The revision number only grows, so a finished save can tell whether it
 * still matches the live state.
 */
#include "timeline/commit/timeline_session.h"

#include <algorithm>
#include <stdexcept>

#include "timeline/commit/canonical.h"
#include "timeline/model/time_units.h"

namespace reelmint {

// Editing reads and writes frames, so a legacy seconds document is converted once, here;
// the file keeps its seconds until the next save writes the frames.
TimelineSession::TimelineSession(TimelinePtr initial)
    : current_(toFramesDocument(std::move(initial))) {}

void TimelineSession::push(std::deque<UndoEntry>& stack, UndoEntry entry) {
    stack.push_back(std::move(entry));
    // Past the cap the oldest entry is dropped, so the most recent steps stay undoable.
    if (stack.size() > HISTORY_CAP) stack.pop_front();
}

// Leaves the history alone: a caller that wants the outgoing snapshot kept must push it first.
void TimelineSession::install(TimelinePtr timeline) {
    current_ = std::move(timeline);
    ++revision_;
    dirty_ = true;
}

TimelineTransitionResult TimelineSession::apply(const std::string& label, const Mutate& mutate,
                                                std::optional<std::string> tag) {
    TimelineTransitionResult result = applyTimelineTransition(current_, label, mutate);
    // A failed edit leaves the snapshot, revision and both stacks as they were.
    if (!result.ok) return result;
    if (transaction_) {
        transaction_->applied = true;
        if (tag) transaction_->tags.push_back(std::move(*tag));
    } else {
        push(undo_, {result.before, std::move(tag)});
        // A new edit starts a new branch, so the undone steps no longer follow from it.
        redo_.clear();
    }
    install(result.next);
    return result;
}

void TimelineSession::openTransaction() {
    transaction_ = OpenTransaction{current_, revision_, {}, false};
}

void TimelineSession::abandonTransaction() {
    OpenTransaction open = std::move(*transaction_);
    transaction_.reset();
    // A half-applied intent never survives; dirty stays as the steps left it.
    current_ = std::move(open.before);
    // Opened at revision 7 and abandoned at 9, this gives 10, not 7, so a save of a discarded step
    // cannot match in markSaved.
    if (revision_ != open.revision) ++revision_;
}

void TimelineSession::closeTransaction(const std::string& label) {
    OpenTransaction open = std::move(*transaction_);
    transaction_.reset();
    // Without an applied step there is nothing to undo, and redo stays usable.
    if (!open.applied) return;
    if (open.tags.size() > 1) {
        // An entry carries one tag, so a second companion could never run on undo.
        current_ = std::move(open.before);
        ++revision_;
        throw std::runtime_error(
            label +
            ": a transaction may contain at most one composite (library-coupled) edit, got " +
            std::to_string(open.tags.size()));
    }
    std::optional<std::string> tag;
    if (!open.tags.empty()) tag = std::move(open.tags.front());
    push(undo_, {std::move(open.before), std::move(tag)});
    redo_.clear();
}

TimelineHistoryResult TimelineSession::step(std::deque<UndoEntry>& from, std::deque<UndoEntry>& to,
                                            const char* name, const char* empty) {
    TimelineHistoryResult result;
    if (transaction_) {
        result.error = std::string(name) + ": an edit is still in progress";
        return result;
    }
    if (from.empty()) {
        result.error = empty;
        return result;
    }
    // The snapshot goes live without passing the pipeline, so it is checked first; a bad
    // one leaves both stacks as they are.
    const std::vector<std::string> messages = canonicalizeAndValidate(from.back().timeline);
    if (!messages.empty()) {
        result.error = std::string(name) + ": invalid timeline snapshot — " +
                       joinMessages(messages, QUOTED_VALIDATION_MESSAGES);
        return result;
    }
    UndoEntry entry = std::move(from.back());
    from.pop_back();
    // The tag is copied, since the caller also gets it in the result; the live snapshot must be
    // pushed before install overwrites it.
    push(to, {current_, entry.tag});
    install(std::move(entry.timeline));
    result.ok = true;
    result.remainingUndo = undo_.size();
    result.remainingRedo = redo_.size();
    result.tag = std::move(entry.tag);
    return result;
}

TimelineHistoryResult TimelineSession::undo() {
    return step(undo_, redo_, "undo", "nothing to undo");
}

TimelineHistoryResult TimelineSession::redo() {
    return step(redo_, undo_, "redo", "nothing to redo");
}

bool TimelineSession::revertLastApply(const std::string& tag) {
    if (transaction_) {
        std::vector<std::string>& tags = transaction_->tags;
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) return false;
        // Going back to the opening snapshot drops every step so far, not just the tagged one, so
        // closing now records nothing unless another edit follows.
        tags.clear();
        transaction_->applied = false;
        install(transaction_->before);
        return true;
    }
    // Only the newest entry qualifies; an untagged one never matches. The reverted edit is not
    // offered for redo.
    if (undo_.empty() || undo_.back().tag != tag) return false;
    TimelinePtr previous = std::move(undo_.back().timeline);
    undo_.pop_back();
    install(std::move(previous));
    return true;
}

TimelineHistoryResult TimelineSession::replace(TimelinePtr next) {
    TimelineHistoryResult result;
    if (transaction_) {
        result.error = "restore: an edit is still in progress";
        return result;
    }
    next = toFramesDocument(next);
    const std::vector<std::string> messages = canonicalizeAndValidate(next);
    if (!messages.empty()) {
        result.error = "restore: invalid timeline snapshot — " +
                       joinMessages(messages, QUOTED_VALIDATION_MESSAGES);
        return result;
    }
    // A restore starts a new branch: the chat's checkpoints are the history of restores.
    undo_.clear();
    redo_.clear();
    install(std::move(next));
    result.ok = true;
    result.remainingUndo = 0;
    result.remainingRedo = 0;
    return result;
}

void TimelineSession::markSaved(std::uint64_t savedRevision) {
    // If revision 4 is being saved while an edit makes 5, the session stays dirty.
    if (savedRevision == revision_) dirty_ = false;
}

}  // namespace reelmint
