// A project's background indexer: keeps a poster and, where the preview cannot decode a
// source, a preview proxy for every picture on the timeline, and a word-level transcript
// for every video and audio file of the project, so the preview plays proxies and the first
// transcript read is instant. Best effort and off the editing path: one outside program at
// a time, proxies always before transcripts, a failed job skipped for the rest of the open,
// nothing committed (only cache files are written).
//
// Queueing is synchronous: a (pass, source) pair is queued once in a coordinator's life, so
// sweeps that overlap merge and a sweep of an unchanged project queues nothing. Main thread
// only.
#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_runner.h"
#include "storage/project_store_access.h"
#include "timeline/model/timeline.h"

namespace reelmint {

enum class IndexPass { Proxy, Transcript };

class IndexCoordinator {
public:
    // `makeRunner` gives the command runner, or throws where no outside program can run
    // (nothing runs then, silently). `onProxyReady` runs after a poster or proxy landed;
    // `setImporting` switches the "processing" overlay around proxy transcodes (on at the
    // first one of a drain, off when that drain ends).
    IndexCoordinator(ProjectStorePtr store,
                     std::function<std::shared_ptr<CommandRunner>()> makeRunner,
                     std::function<void()> onProxyReady, std::function<void(bool)> setImporting);
    // Disposes.
    ~IndexCoordinator();
    IndexCoordinator(const IndexCoordinator&) = delete;
    IndexCoordinator& operator=(const IndexCoordinator&) = delete;

    // Queues what the timeline's clips and the library catalogue's rows need and was not
    // queued before. Cheap enough to run after every commit: the catalogue is read through
    // the store's stat-keyed cache, and what an unchanged catalogue or track gave last time
    // is not scanned again.
    QCoro::Task<void> sweep(TimelinePtr timeline);
    // Queues one just-imported source (its catalogue path).
    void indexSource(std::string source);
    // Stops for good: empties the queues and stops the running program. A drain that was
    // running still switches the overlay off when it ends.
    void dispose();

    // Every (pass, source) queued so far, in queueing order.
    std::vector<std::pair<IndexPass, std::string>> queued() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace reelmint
