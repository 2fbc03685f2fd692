/*
 * Turns a tool call into a queued export, and answers calls that list or cancel queued ones. An
 * export call picks a destination, loads the timeline and library rows once, and runs its checks
 * on that one snapshot before a render plan is built. The plan is then wrapped in a closure and
 * handed to the queue, so the reply reports acceptance, not a finished file. When the job's turn
 * comes, the closure runs the plan and turns a failed result into an exception, which is how the
 * queue learns of failure. The destination reservation is held by a local guard until the queue
 * takes it over.
 */
#include "export/export_tool.h"

#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "export/export_destination.h"
#include "export/run/render_run.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "platform/resource_dir.h"
#include "project/timeline_persistence.h"
#include "timeline/model/time_units.h"
#include "timeline/model/validation.h"
#include "timeline/render/branding.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr std::size_t MAX_PREFLIGHT_ERRORS = 20;

// Returns a pointer into `row`, or null when the row is no object, the key is missing or the value
// is no string. The row must outlive the pointer, so do not pass a temporary.
const std::string* rowString(const Json& row, const char* key) {
    if (!row.is_object()) return nullptr;
    const auto it = row.find(key);
    return it != row.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Lists references track by track and keeps duplicates, so a source used by two clips appears
// twice. A null timeline gives an empty list, which lets the checks run even after a failed load.
std::vector<std::string> clipMediaRefs(const TimelinePtr& timeline) {
    std::vector<std::string> refs;
    if (!timeline) return refs;
    for (const TrackPtr& track : timeline->tracks())
        for (const ClipPtr& clip : track->clips()) {
            const Json* ref = clip->find("media_ref");
            if (ref && ref->is_string() && !ref->get_ref<const std::string&>().empty())
                refs.push_back(ref->get<std::string>());
        }
    return refs;
}

std::string joined(const std::vector<std::string>& names, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += separator;
        text += names[i];
    }
    return text;
}

struct LoadedTimeline {
    TimelinePtr timeline;
    std::string error;
};

// Turns a load failure into data instead of an exception. A null timeline always leaves with a
// non-empty `error`, "no timeline" if the loader returned nothing without throwing, and
// prepareLoaded puts that text in its reply.
QCoro::Task<LoadedTimeline> loadForExport(ProjectStorePtr store) {
    LoadedTimeline loaded;
    try {
        QCoro::Task<TimelinePtr> load = loadTimeline(store);
        loaded.timeline = co_await std::move(load);
    } catch (const std::exception& e) {
        loaded.error = e.what();
    }
    if (!loaded.timeline && loaded.error.empty()) loaded.error = "no timeline";
    co_return loaded;
}

// A file's location with its folder's links resolved, plus the name; the path as given when
// the store cannot resolve links.
QCoro::Task<std::string> parentResolved(ProjectStorePtr store, std::string path) {
    const std::string normal = normalizeSeparators(path);
    // Only the folder is resolved, because the file itself may not exist yet. If "/link" points to
    // "/data", "/link/out.mp4" becomes "/data/out.mp4".
    const std::optional<std::string> parent = co_await store->realPath(parentOf(normal));
    if (!parent) co_return normal;
    co_return joinPath(*parent, lastPathSegment(normal));
}

// Whether `destPath` is a library file of the project (owned or linked) or the media of a
// clip of `timeline`: the rename would replace the user's footage with the export.
QCoro::Task<bool> isProjectMedia(ProjectStorePtr store, TimelinePtr timeline,
                                 std::vector<Json> rows, std::string destPath) {
    const std::string dest = co_await parentResolved(store, destPath);
    std::vector<std::string> media;
    for (const Json& row : rows)
        if (rowString(row, "path")) media.push_back(clipAbs(store->projectDir(), row));
    // Clip references are checked besides the library rows, since a clip can name media that has
    // no row. A reference that fails to resolve is skipped and does not stop the export.
    for (const std::string& ref : clipMediaRefs(timeline)) {
        std::optional<std::string> resolved;
        try {
            QCoro::Task<std::optional<std::string>> resolve = store->resolveRef(ref);
            resolved = co_await std::move(resolve);
        } catch (const std::exception&) {
            resolved.reset();
        }
        if (resolved) media.push_back(*resolved);
    }
    for (const std::string& path : media) {
        // Three comparisons, cheapest first: the path as written, the path with its folder's links
        // resolved, and the fully resolved file. The last catches a media path that is itself a
        // link: if "/lib/b.mp4" points to "/data/a.mp4", exporting to "/data/a.mp4" is refused.
        if (normalizeSeparators(path) == dest) co_return true;
        const std::string viaParent = co_await parentResolved(store, path);
        if (viaParent == dest) co_return true;
        const std::optional<std::string> real = co_await store->realPath(path);
        if (real && *real == dest) co_return true;
    }
    co_return false;
}

// Runs the gates in order: timeline present, valid, no unfinished media, not empty. A gate that
// fails fills `result` and returns with `ok` still false; `ok` is set only after the plan is
// built, so callers must test it before using `plan`. Source resolution and branding come last
// because they need a timeline that has passed.
QCoro::Task<PreparedRender> prepareLoaded(ClientToolContextPtr ctx, std::string outPath,
                                          ExportOptions options, LoadedTimeline loaded,
                                          std::vector<Json> rows) {
    PreparedRender out;
    if (!loaded.timeline) {
        out.result =
            toolFailure("timeline.json not found — author it first (" + loaded.error + ")");
        co_return out;
    }
    std::vector<std::string> errors = validateTimeline(loaded.timeline);
    if (!errors.empty()) {
        // Caps the reply, not the check: 35 errors fail the preflight just the same, but only the
        // first 20 are listed.
        if (errors.size() > MAX_PREFLIGHT_ERRORS) errors.resize(MAX_PREFLIGHT_ERRORS);
        out.result = toolFailure("timeline preflight failed — fix these before render",
                                 Json{{"preflight_errors", errors}});
        co_return out;
    }
    const std::vector<Json> blockers = unresolvedMediaBlockers(rows, loaded.timeline);
    if (!blockers.empty()) {
        std::vector<std::string> names;
        bool generating = false;
        for (const Json& blocker : blockers) {
            // The at() calls throw on a missing key; they rely on unresolvedMediaBlockers setting
            // clip_id, media_ref and status on each blocker. A clip with an empty id is named by
            // its media reference instead.
            const std::string& clipId = blocker.at("clip_id").get_ref<const std::string&>();
            names.push_back(clipId.empty() ? blocker.at("media_ref").get<std::string>() : clipId);
            // One generating blocker is enough to choose the "still generating" wording for the
            // whole list; the "generation failed" text needs every blocker to have failed.
            generating = generating || blocker.at("status") == "generating";
        }
        const bool several = names.size() > 1;
        const std::string list = joined(names, ", ");
        std::string error = generating ? "still generating — " + list + (several ? " are" : " is") +
                                             " not ready yet. Export once it finishes."
                                       : "generation failed for " + list + "; replace or remove " +
                                             (several ? "them" : "it") + " before exporting.";
        out.result = toolFailure(std::move(error), Json{{"unresolved_media", blockers}});
        co_return out;
    }
    // Duration, source resolution and canvas size below all read this seconds view, while
    // validation and the blocker check above used the timeline as loaded.
    const TimelinePtr seconds = toSecondsView(loaded.timeline);
    if (canvasDuration(seconds) <= 0) {
        out.result = toolFailure("timeline is empty — add clips before rendering");
        co_return out;
    }
    const RenderRunContext runCtx{ctx->store, ctx->runner, ctx->signal, {}};
    QCoro::Task<ResolvedSources> resolve = resolveClipSources(runCtx, seconds);
    ResolvedSources sources = co_await std::move(resolve);

    const Json& canvas = seconds->canvas();
    // is_object() must come first, since value() throws on any other JSON type. A missing or
    // non-numeric size becomes 0 and is passed on to exportBranding in that form.
    const double width = canvas.is_object() && canvas.value("width", Json()).is_number()
                             ? canvas["width"].get<double>()
                             : 0;
    const double height = canvas.is_object() && canvas.value("height", Json()).is_number()
                              ? canvas["height"].get<double>()
                              : 0;
    const ProjectStorePtr store = ctx->store;
    ExistsCheck exists = [store](std::string path) -> QCoro::Task<bool> {
        return store->exists(std::move(path));
    };
    QCoro::Task<BrandingChoice> choose =
        exportBranding(std::move(exists), bundledBrandDir(), width, height);
    BrandingChoice branding = co_await std::move(choose);
    if (branding.warning) sources.warnings.push_back(*branding.warning);
    options.branding = branding.branding;

    out.plan = buildRenderCommand(sources.timeline, outPath, options);
    // Source warnings, with any branding warning last, follow those the command builder already
    // put in the plan. They travel with the plan into both the tool reply and the queue's final
    // note.
    for (std::string& warning : sources.warnings) out.plan.warnings.push_back(std::move(warning));
    out.ok = true;
    co_return out;
}

QCoro::Task<std::vector<Json>> catalogueRows(ProjectStorePtr store) {
    co_return co_await store->listClips();
}

}  // namespace

// Names the media files that cannot be found. With a timeline, only rows it uses count, linked or
// owned; without one, each linked row is checked and owned rows are ignored. The result holds
// display names, not paths, for use in the error text.
QCoro::Task<std::vector<std::string>> offlineSources(ProjectStorePtr store, TimelinePtr timeline,
                                                     std::vector<Json> rows) {
    // Unset means no timeline, which differs from an empty set, a timeline that uses nothing: the
    // first checks all linked rows, the second checks none.
    std::optional<std::set<std::string>> used;
    if (timeline) {
        used.emplace();
        for (const std::string& ref : clipMediaRefs(timeline))
            used->insert(normalizeSeparators(ref));
    }
    // Dereferences `used`, so it may be called only when that is set. A clip may refer to a row by
    // id, path, filename or alias, hence the four sources of names. Both sides have their
    // separators normalised, so the reference "clips\a.mov" matches the path "clips/a.mov".
    const auto isUsed = [&](const Json& row) {
        std::vector<std::string> names;
        for (const char* key : {"id", "path", "filename"})
            if (const std::string* value = rowString(row, key)) names.push_back(*value);
        const auto aliases = row.find("aliases");
        if (aliases != row.end() && aliases->is_array())
            for (const Json& alias : *aliases)
                if (alias.is_string()) names.push_back(alias.get<std::string>());
        for (const std::string& name : names)
            if (used->contains(normalizeSeparators(name))) return true;
        return false;
    };
    std::vector<std::string> offline;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        const bool linked = isLinkedClip(row);
        if (!linked) {
            // An owned file counts only for a timeline that uses it; a placeholder has no
            // file yet, and the preflight names it as generating or failed.
            const std::string* status = rowString(row, "status");
            if (!used || (status && (*status == "generating" || *status == "failed"))) continue;
        }
        if (used && !isUsed(row)) continue;
        const std::string* path = rowString(row, "path");
        bool present = false;
        // No location at all, such as a linked row with an empty path, leaves `present` false and
        // so counts as offline. Only an exception is given the benefit of the doubt.
        try {
            std::optional<std::string> file;
            if (linked) {
                if (path && !path->empty()) file = *path;
            } else {
                QCoro::Task<std::optional<std::string>> locate = store->catalogueRowPath(row);
                file = co_await std::move(locate);
            }
            if (file) present = co_await store->exists(*file);
        } catch (const std::exception&) {
            present = true;  // a check that cannot answer is no proof of absence
        }
        if (present) continue;
        const std::string* filename = rowString(row, "filename");
        const std::string* id = rowString(row, "id");
        // Falls back from the filename to the last segment of the path, then to the id. An entry
        // is pushed even when all are missing, so the reported count stays right.
        if (filename && !filename->empty())
            offline.push_back(*filename);
        else if (path && !lastPathSegment(*path).empty())
            offline.emplace_back(lastPathSegment(*path));
        else
            offline.push_back(id ? *id : std::string());
    }
    co_return offline;
}

// Emits one blocker per clip, not per source: two clips on one generating row give two entries.
// References are matched against row ids only, exactly as written.
std::vector<Json> unresolvedMediaBlockers(const std::vector<Json>& rows,
                                          const TimelinePtr& timeline) {
    std::vector<Json> blockers;
    if (!timeline) return blockers;
    // Holds pointers into `rows`, which must not change while the map is in use. If an id occurs
    // twice among pending rows, emplace keeps the first.
    std::map<std::string, const Json*> pending;
    for (const Json& row : rows) {
        const std::string* id = rowString(row, "id");
        const std::string* status = rowString(row, "status");
        if (id && status && (*status == "generating" || *status == "failed"))
            pending.emplace(*id, &row);
    }
    if (pending.empty()) return blockers;
    for (const TrackPtr& track : timeline->tracks())
        for (const ClipPtr& clip : track->clips()) {
            const Json* ref = clip->find("media_ref");
            if (!ref || !ref->is_string()) continue;
            const auto it = pending.find(ref->get<std::string>());
            if (it == pending.end()) continue;
            // The status can be dereferenced without a null check because only rows with a string
            // status entered `pending`.
            Json blocker{{"clip_id", clip->id()},
                         {"media_ref", it->first},
                         {"status", *rowString(*it->second, "status")}};
            if (const std::string* error = rowString(*it->second, "error"))
                blocker["error"] = *error;
            blockers.push_back(std::move(blocker));
        }
    return blockers;
}

// Loads its own timeline and rows, then shares prepareLoaded with the export tool. It makes no
// destination, offline or reservation check; exportTimelineTool does those itself and calls
// prepareLoaded directly, so that its checks and its plan use the same loaded data.
QCoro::Task<PreparedRender> prepareRender(ClientToolContextPtr ctx, std::string outPath,
                                          ExportOptions options) {
    QCoro::Task<LoadedTimeline> load = loadForExport(ctx->store);
    LoadedTimeline loaded = co_await std::move(load);
    QCoro::Task<std::vector<Json>> read = catalogueRows(ctx->store);
    std::vector<Json> rows = co_await std::move(read);
    QCoro::Task<PreparedRender> prepare = prepareLoaded(ctx, std::move(outPath), std::move(options),
                                                        std::move(loaded), std::move(rows));
    co_return co_await std::move(prepare);
}

QCoro::Task<ToolResult> executeRender(ClientToolContextPtr ctx, RenderPlan plan,
                                      std::string outPath, ExportProgressFn onProgress) {
    const RenderRunContext runCtx{ctx->store, ctx->runner, ctx->signal, std::move(onProgress)};
    QCoro::Task<CommandResult> run = runRenderPlan(runCtx, plan);
    const CommandResult result = co_await std::move(run);
    // Three states: present, absent and unknown. In the test below an unset optional does not
    // equal false, so an unknown file passes on the exit code alone.
    std::optional<bool> present;
    try {
        QCoro::Task<bool> check = ctx->store->exists(outPath);
        present = co_await std::move(check);
    } catch (const std::exception&) {
        present.reset();  // outside the store's reach; ffmpeg may still have written it
    }
    // An unset exit code also differs from 0, so a run that ended without one fails and is
    // reported as code=null. Exit code 0 with the file absent fails too.
    if (result.code != 0 || present == false) {
        const std::string code = result.code ? std::to_string(*result.code) : "null";
        co_return toolFailure(
            "ffmpeg render failed (code=" + code + "). Read stderr_tail.",
            Json{{"stderr_tail", stderrExcerpt(result.stderr)}, {"warnings", plan.warnings}});
    }
    const std::string ref = ctx->store->toRef(outPath);
    // The duration is rounded to milliseconds: 12.34567 becomes 12346 / 1000 = 12.346.
    co_return Json{{"ok", true},
                   {"final_mp4", ref},
                   {"path", ref},
                   {"duration_s", jsRound(plan.duration * 1000) / 1000},
                   {"warnings", plan.warnings}};
}

QCoro::Task<ToolResult> exportTimelineTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const ProjectStorePtr store = ctx->store;

    // Trimmed and lower-cased, so " MP4 " is accepted. "video" and "mov" pass as well, but the
    // output is MP4 whichever of the three was asked for.
    const std::string format = asciiLower(jsTrim(argString(args, "format").value_or("mp4")));
    if (format != "mp4" && format != "video" && format != "mov")
        co_return toolFailure("unsupported export format '" + format +
                              "'; the client renders 'mp4'. NLE interchange (fcpxml) is "
                              "deferred.");

    std::optional<std::string> name = argString(args, "name");
    if (!name) name = argString(args, "filename");
    QCoro::Task<ExportDest> place =
        exportDestination(store, std::move(name), argString(args, "output_path"));
    const ExportDest dest = co_await std::move(place);
    if (!dest.ok) co_return toolFailure(dest.error);

    QCoro::Task<LoadedTimeline> load = loadForExport(store);
    LoadedTimeline loaded = co_await std::move(load);
    QCoro::Task<std::vector<Json>> read = catalogueRows(store);
    std::vector<Json> rows = co_await std::move(read);

    // A default name is chosen so as not to hit an existing export, so only a path from the caller
    // is compared with the project's media. Reading output_path in the message relies on a
    // non-defaulted destination having come from that argument.
    if (!dest.defaulted) {
        QCoro::Task<bool> clash = isProjectMedia(store, loaded.timeline, rows, dest.path);
        if (co_await std::move(clash))
            co_return toolFailure("output_path '" + *argString(args, "output_path") +
                                  "' is a media file this project uses; choose another name.");
    }

    QCoro::Task<std::vector<std::string>> check = offlineSources(store, loaded.timeline, rows);
    const std::vector<std::string> offline = co_await std::move(check);
    if (!offline.empty()) {
        const bool one = offline.size() == 1;
        co_return toolFailure(std::to_string(offline.size()) +
                              (one ? " media file is offline (" : " media files are offline (") +
                              joined(offline, ", ") + "). Relink " + (one ? "it" : "them") +
                              " in the library, then export again.");
    }

    // Checked and reserved with no await between, so two exports cannot both pass.
    ExportQueue& queue = exportQueue();
    if (!queue.reserveDestination(dest.path))
        co_return toolFailure("an export to " + dest.filename +
                              " is already queued or running; wait for it or choose another "
                              "name.");
    // Frees the destination on each early return or exception between here and the hand-over to
    // the queue. If submitExport has already released it on failure, the second erase finds
    // nothing and does no harm.
    struct Reservation {
        ExportQueue& queue;
        std::string path;
        bool kept = false;
        ~Reservation() {
            if (!kept) queue.releaseDestination(path);
        }
    } reservation{queue, dest.path};

    // The plan must be built for this path, since ffmpeg writes here and the queue renames
    // afterwards. A store that cannot rename gets the destination itself, which also makes the
    // queue skip its rename and cleanup.
    const std::string stagePath = store->canRename() ? exportStagingPath(dest.path) : dest.path;
    ExportOptions options;
    options.resolution = argString(args, "resolution");
    options.quality = argString(args, "quality");
    options.fps = argNumber(args, "fps");
    QCoro::Task<PreparedRender> prepare =
        prepareLoaded(ctx, stagePath, options, std::move(loaded), std::move(rows));
    PreparedRender prepared = co_await std::move(prepare);
    if (!prepared.ok) co_return prepared.result;

    const RenderPlan plan = prepared.plan;
    ExportSpec request;
    request.store = store;
    request.destPath = dest.path;
    request.stagePath = stagePath;
    request.filename = dest.filename;
    // This closure is a coroutine, and its captures live in the closure object, not in the
    // coroutine frame. It works because the job stores the function and encode holds the job until
    // the run ends; calling it from a temporary would leave the captures dangling after the first
    // suspension.
    request.run = [ctx, plan, stagePath](
                      AbortSignalPtr signal,
                      ExportProgressFn onProgress) -> QCoro::Task<ExportRunOutcome> {
        // The job's own signal alone: the calling turn's end or Stop never reaches the encode.
        auto jobCtx = std::make_shared<ClientToolContext>(*ctx);
        // Set on a copy of the context, so the calling turn's own signal and runner stay as they
        // were.
        jobCtx->signal = std::move(signal);
        if (ctx->baseRunner) jobCtx->runner = ctx->baseRunner;
        QCoro::Task<ToolResult> execute =
            executeRender(jobCtx, plan, stagePath, std::move(onProgress));
        const ToolResult result = co_await std::move(execute);
        // executeRender reports failure as a value, but the queue recognises it only by an
        // exception. Without this throw a failed encode would be renamed into place and noted as
        // done.
        if (!result.value("ok", false))
            throw std::runtime_error(result.value("error", std::string("export failed")));
        co_return ExportRunOutcome{plan.warnings};
    };
    QCoro::Task<ExportSubmission> submit = queue.submitExport(std::move(request));
    ExportSubmission submission;
    try {
        submission = co_await std::move(submit);
    } catch (const std::exception& e) {
        co_return toolFailure(e.what());
    }
    // From here encode releases the destination. Leaving this false would free the path when this
    // function returns, while the encode may still be running, and a second export could then
    // claim the same file.
    reservation.kept = true;

    // Sent once the job is accepted, so `ok` does not mean the file exists; the outcome follows in
    // the job note. Position 0 reads as "exporting", 1 or more as "queued".
    Json result{{"ok", true},
                {"status", submission.queuePosition > 0 ? "queued" : "exporting"},
                {"job_id", submission.jobId},
                {"queue_position", submission.queuePosition},
                {"format", "mp4"},
                {"saved_to", dest.filename},
                {"duration_s", jsRound(plan.duration * 1000) / 1000},
                {"warnings", plan.warnings}};
    if (dest.defaulted) result["note"] = "Saving to your Downloads folder.";
    co_return result;
}

// Works on the application-wide queue, so it lists and cancels exports of other projects too, not
// just the one in `ctx`. A missing action means "list".
QCoro::Task<ToolResult> manageExportsTool(Json args, ClientToolContextPtr ctx) {
    // Like every tool, nothing before the host is ready, though only the arguments are read.
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string action(jsTrim(argString(args, "action").value_or("list")));
    if (action == "list") {
        Json exports = Json::array();
        for (const QueuedExport& job : exportQueue().listExports())
            exports.push_back(
                {{"job_id", job.jobId}, {"filename", job.filename}, {"state", job.state}});
        co_return Json{{"ok", true}, {"exports", std::move(exports)}};
    }
    if (action != "cancel")
        co_return toolFailure("unknown action '" + action + "'; use 'list' or 'cancel'");
    const std::string jobId(jsTrim(argString(args, "job_id").value_or("")));
    if (jobId.empty()) co_return toolFailure("job_id is required to cancel an export");
    const bool cancelled = exportQueue().cancelExport(jobId);
    // `ok` stays true when nothing was cancelled; callers tell the cases apart by `cancelled`. A
    // true value means the abort was signalled, and the job leaves the list later, when encode
    // handles it.
    Json result{{"ok", true}, {"cancelled", cancelled}};
    if (!cancelled) result["note"] = "that export had already finished; nothing to cancel";
    co_return result;
}

}  // namespace reelmint
