/*
 * Runs the export tool for a project and turns the queue's events for the resulting job into
 * changes of the visible export job. The coroutine, the two queue listeners and the abort callback
 * share one RunState. Until the tool's answer gives a job id, events are parked by id; afterwards
 * progress goes straight to the visible job, and the settlement resolves the deferred the
 * coroutine waits on. The order matters: subscribe, begin the visible job, call the tool, store
 * the id, replay what was parked, then wait and finish.
 */
#include "store/export/video_export.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "export/export_queue.h"
#include "lib/abort.h"
#include "lib/async.h"
#include "lib/json.h"
#include "lib/subscription.h"
#include "tools/host/tool_host.h"

namespace reelmint {
namespace {

// What the queue reported for one job before the tool named it.
struct EarlyEvents {
    std::optional<RenderProgress> progress;  // the latest only
    std::optional<SettledJob> settled;
};

// jobId doubles as the switch between parking and acting: while it is empty the listeners fill
// `early`, and once set they react to that id alone. totalMs has to be set along with it, since
// progress is measured against it.
struct RunState {
    AbortController stop;  // the tool call's Stop
    std::optional<std::string> jobId;
    double totalMs = 0;
    // A short encode can report, even settle, before the tool's answer arrives, so every job's
    // events are kept until the answer names ours.
    std::map<std::string, EarlyEvents> early;
    Deferred<SettledJob> settled;
    Subscription progress;
    Subscription settling;
};

ExportJobPatch failedPatch(std::string error) {
    ExportJobPatch patch;
    patch.phase = ExportPhase::Failed;
    patch.error = std::move(error);
    return patch;
}

ExportJobPatch cancelledPatch() {
    ExportJobPatch patch;
    patch.phase = ExportPhase::Cancelled;
    patch.error = std::string(EXPORT_CANCELLED);
    return patch;
}

// A cancelled encode has no branch of its own here: any status but Done is told apart by its error
// text, so only the exact EXPORT_CANCELLED text shows as cancelled. A missing text becomes "export
// failed".
ExportJobPatch settledPatch(const SettledJob& note, const std::string& savedTo) {
    if (note.status == JobStatus::Done) {
        ExportJobPatch patch;
        patch.phase = ExportPhase::Done;
        patch.fraction = 1.0;
        patch.etaSec = 0.0;
        patch.savedTo = savedTo;
        return patch;
    }
    const std::string error = note.error.value_or("export failed");
    return error == EXPORT_CANCELLED ? cancelledPatch() : failedPatch(error);
}

// Unset options are left out rather than sent empty, so the tool applies its own defaults. With
// fps 30 and an empty path, the result holds format, resolution, quality and fps, but no
// output_path.
Json exportArgs(const ExportSettings& settings, const std::string& outputPath) {
    Json args{
        {"format", "mp4"}, {"resolution", settings.resolution}, {"quality", settings.quality}};
    if (settings.fps) args["fps"] = *settings.fps;
    if (!outputPath.empty()) args["output_path"] = outputPath;
    return args;
}

}  // namespace

QCoro::Task<void> runVideoExport(std::string projectId, ExportSettings settings,
                                 std::string outputPath) {
    ExportJobStore& job = useExportJob();
    ExportQueue& queue = exportQueue();
    const auto state = std::make_shared<RunState>();

    // Listening starts before the tool is called. The listeners hold the run weakly, so they
    // end with it.
    const std::weak_ptr<RunState> weak = state;
    state->progress = queue.progress().add([weak](const std::string& id, RenderProgress record) {
        const auto s = weak.lock();
        if (!s) return;
        if (!s->jobId)
            s->early[id].progress = record;
        else if (id == *s->jobId)
            useExportJob().update(progressPatch(record, s->totalMs));
    });
    state->settling = queue.settled().add([weak](const std::string& id, SettledJob note) {
        const auto s = weak.lock();
        if (!s) return;
        if (!s->jobId)
            s->early[id].settled = note;
        else if (id == *s->jobId)
            s->settled.resolve(std::move(note));
    });

    // Stop works in two stages. Before the id is known, only the signal given to the tool can be
    // raised; the check after the answer then cancels the queued job. Once the id is known, the
    // queue is told directly.
    job.begin([weak] {
        const auto s = weak.lock();
        if (!s) return;
        s->stop.abort(std::string(EXPORT_CANCELLED));
        if (s->jobId) exportQueue().cancelExport(*s->jobId);
    });

    Json result;
    try {
        const std::shared_ptr<ProjectToolHost> host = openToolHost(projectId);
        QCoro::Task<ToolResult> call =
            host->run("export", exportArgs(settings, outputPath), state->stop.signal());
        result = co_await std::move(call);
    } catch (const std::exception& e) {
        // After a Stop, whatever the tool throws counts as the cancellation, so the user sees no
        // error for their own click.
        job.finish(state->stop.signal()->aborted() ? cancelledPatch() : failedPatch(e.what()));
        co_return;
    } catch (...) {
        job.finish(state->stop.signal()->aborted() ? cancelledPatch()
                                                   : failedPatch("unknown error"));
        co_return;
    }

    // Points into `result`, which must stay unchanged until the id has been copied out. It stays
    // null for a refusal, a non-object answer or an id that is not a string.
    const Json* jobId = nullptr;
    if (result.is_object() && result.value("ok", false)) {
        const auto found = result.find("job_id");
        if (found != result.end() && found->is_string()) jobId = &*found;
    }
    if (!jobId) {
        // Cancelled while the tool was still checking: nothing was queued.
        if (state->stop.signal()->aborted()) {
            job.finish(cancelledPatch());
        } else {
            const Json error = result.is_object() ? result.value("error", Json()) : Json();
            const bool given = error.is_string() && !error.get_ref<const std::string&>().empty();
            job.finish(failedPatch(given ? error.get<std::string>() : "unknown error"));
        }
        co_return;
    }

    // From here the listeners stop parking. Nothing is awaited before the parked events are
    // replayed, so on the main thread no newer event can slip in ahead of them.
    state->jobId = jobId->get<std::string>();
    const Json duration = result.value("duration_s", Json());
    // Seconds to milliseconds: 12.5 gives 12500. A negative or missing duration gives 0.
    state->totalMs = duration.is_number() ? std::max(0.0, duration.get<double>() * 1000) : 0;
    const std::string savedTo =
        !outputPath.empty() ? outputPath : result.value("saved_to", std::string());

    const auto early = state->early.find(*state->jobId);
    if (early != state->early.end()) {
        // A parked settlement makes parked progress pointless, because the job is finished just
        // below.
        if (early->second.settled)
            state->settled.resolve(*early->second.settled);
        else if (early->second.progress)
            job.update(progressPatch(*early->second.progress, state->totalMs));
    }
    state->early.clear();
    // Pressed while the tool was still answering: the export it just queued goes too.
    if (state->stop.signal()->aborted()) queue.cancelExport(*state->jobId);

    // A cancelled export also ends here, through the queue's settlement, so an encode that
    // completed before the cancel took effect still shows as done.
    const SettledJob note = co_await state->settled;
    job.finish(settledPatch(note, savedTo));
}

}  // namespace reelmint
