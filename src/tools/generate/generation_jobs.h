// Paid generation jobs: placeholder library rows published under their final ids, a ledger
// record written before the paid call, the call itself queued behind a process-wide limit,
// and the bytes landed on the placeholders when it settles. The call never hears Stop or a
// project close: its money is spent at submission, so its result is always kept.
// Main thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/media_formats.h"
#include "lib/json.h"
#include "project/job_ledger.h"
#include "project/mutation.h"
#include "storage/project_store_access.h"

namespace reelmint {

// One account, one network and a per-replica rate limit on the server: a batch fired at
// once earns 429s.
inline constexpr std::size_t MAX_CONCURRENT_GENERATIONS = 3;

struct GeneratedOutput {
    QByteArray bytes;
    // As the provider named it; the placeholder's own name decides the file.
    std::optional<std::string> ext;
    // Facts only the provider's answer holds, merged into the row's source.
    Json meta = nullptr;
    // Set when this item of the answer cannot land (unreadable data): its placeholder fails.
    std::optional<std::string> error;
};

// Given the placeholder ids, so that a job's own scratch files never meet another's.
using GenerationRun =
    std::function<QCoro::Task<std::vector<GeneratedOutput>>(std::vector<std::string> mediaRefs)>;

struct SubmitSpec {
    ProjectStorePtr store;
    std::string tool;   // the contract tool name
    std::string label;  // a short summary for the completion note
    MediaKind mediaKind = MediaKind::Image;
    int count = 1;
    std::function<std::string(int)> filename;  // display name of output i
    std::optional<double> durationS;
    std::optional<Json> source;
    // The turn's identity, for the rows published at submission only.
    std::optional<MutationOrigin> origin;
    // Makes the paid call; never given the turn's signal.
    GenerationRun run;
};

struct SubmitResult {
    std::vector<std::string> media_refs;
    std::string job_id;
};

struct ClientToolContext;

// A job started by a tool call: the call's store and origin, and the provenance every
// generated row carries ({origin "generated", model, prompt}).
SubmitSpec generationSpec(const ClientToolContext& ctx, std::string tool, std::string label,
                          MediaKind kind, std::string model, std::string prompt);

// The project's ledger, one per folder for the life of the process. The first call opens
// it (two concurrent first calls share one open) and completes the placeholders that landed
// while the project was closed; a failed open is forgotten, so the next call tries again.
QCoro::Task<JobLedgerPtr> openProjectJobs(ProjectStorePtr store);

// Gives the placeholder ids and the job id once the rows and the ledger record exist; the
// paid call continues on its own. A refused write (closing project, superseded turn) throws.
QCoro::Task<SubmitResult> submitGeneration(SubmitSpec request);

// What a placeholder fails with when its job settled as done but its file never reached the
// project.
inline constexpr const char* MISSING_OUTPUT_ERROR = "the generated file never reached the project";

// What a project's opening does when its catalogue holds a "generating" row: completes the
// rows whose bytes landed while it was closed, and fails the rows without their file whose
// job has settled (failed with the job's error for that row, interrupted when an earlier
// launch left it running). Never throws.
QCoro::Task<void> completeGenerationsAtOpen(ProjectStorePtr store);

// Generation jobs submitted and not yet settled, and open-time completions still running,
// in the whole process.
std::size_t runningGenerationCount();

}  // namespace reelmint
