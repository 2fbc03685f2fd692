/*
 * Lists, creates, opens, renames, duplicates and inspects projects for the agent, reads files
 * inside the open project, and builds the settings block for the chat. Each tool first refuses a
 * null context, then derives a project registry from the context's store; a project named by the
 * model passes through resolveProjectRef and a folder check before it is acted on. Reading helpers
 * turn an unreadable settings file into an empty object, so names and ids fall back to the folder
 * or the id. Changes to a project's settings go through updateProject as small edits of the stored
 * JSON, while the registry is updated separately, after the project itself.
 */
#include "tools/project/project_tools.h"

#include <QByteArray>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "lib/paths.h"
#include "lib/text.h"
#include "project/project_folders.h"
#include "storage/project_registry.h"
#include "timeline/edit/canvas.h"
#include "timeline/model/timeline.h"
#include "tools/timeline/set_canvas.h"
#include "tools/tool_args.h"
#include "tools/transcribe/whisper_model.h"

namespace reelmint {
namespace {

constexpr const char* NEW_PROJECT_NOTE =
    "Created, and set as the app's active project. This does NOT switch YOU: your next tool "
    "calls still act on the project you already had open. To work on this one, call "
    "manage_project {action:'open', id}.";
constexpr const char* OPEN_PROJECT_NOTE =
    "Set active. The current conversation continues on its own project; the opened project "
    "resumes in a fresh session.";
constexpr const char* DUPLICATE_PROJECT_NOTE =
    "Copied to a new project and set active. The current conversation continues on its own "
    "project.";

// The registry is found from the open project's own folder and uses the store's file service, so
// every tool here works on the registry that project belongs to. It is built anew for each call
// and holds no state between tools.
ProjectRegistry registryOf(const ClientToolContext& ctx) {
    return ProjectRegistry::fromProjectDir(ctx.store->projectDir(),
                                           ctx.store->fsForProjectRegistry());
}

// Passes the call's origin and Stop signal along with a settings write.
MutationOptions mutationOptionsOf(const ClientToolContext& ctx) {
    return MutationOptions{ctx.origin, ctx.signal};
}

// An absent argument and a blank one both come out as "", so callers need a single empty check.
std::string trimmedArg(const Json& args, std::string_view key) {
    const std::optional<std::string> value = argString(args, key);
    return value ? std::string(jsTrim(*value)) : std::string();
}

// The pointer leads into the given project, which must outlive it and stay unmodified while it is
// used. Null covers a project that is not an object as well as settings that are missing or of
// another type.
const Json* settingsIn(const Json& project) {
    if (!project.is_object()) return nullptr;
    const auto it = project.find("settings");
    return it != project.end() && it->is_object() ? &*it : nullptr;
}

// Accepts a null object so that the result of settingsIn can be passed straight in. The fallback
// replaces a missing or non-string value only; a stored empty string is returned as it is.
std::string textOr(const Json* object, const char* key, std::string fallback) {
    if (!object) return fallback;
    const auto it = object->find(key);
    return it != object->end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The settings file of the context's own folder; {} when it cannot be read.
QCoro::Task<Json> ownProjectFile(ProjectRegistry registry, std::string dir) {
    try {
        Json data = co_await registry.readProjectAt(std::move(dir));
        co_return data;
    } catch (...) {
        co_return Json::object();
    }
}

// The settings file's id when it is safe, else the folder's name: a project moved by Save As
// lives in a folder the user named, and only its settings still carry the id.
std::string currentIdFrom(const Json& project, const std::string& dir) {
    const std::string stored = textOr(&project, "id", "");
    if (project.is_object() && isSafeProjectId(stored)) return stored;
    return std::string(lastPathSegment(dir));
}

// Because a failed read gives {}, the id then comes from the folder: with unreadable settings in
// /work/demo the answer is "demo".
QCoro::Task<std::string> currentProjectId(ProjectRegistry registry, std::string dir) {
    const Json project = co_await ownProjectFile(registry, dir);
    co_return currentIdFrom(project, dir);
}

// A project the model names, as a safe id. Only an absolute path is probed (a relative one
// has no folder to be relative to), and it stands for its last segment; whatever comes out
// must pass the safe-id rule, so a traversal never reaches a path.
QCoro::Task<std::optional<std::string>> resolveProjectRef(FsPtr fs, std::string raw) {
    std::string ref(jsTrim(raw));
    if (ref.empty()) co_return std::nullopt;
    // A reference without a separator is taken as an id and the disk is not consulted here;
    // callers check the folder afterwards. With a path such as "/films/demo/", the trailing slash
    // is dropped, the folder is probed, and "demo" goes on as the id.
    if (ref.find_first_of("/\\") != std::string::npos) {
        std::string path = normalizeSeparators(ref);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        bool exists = false;
        if (isAbsolutePath(path)) {
            try {
                exists = co_await fs->exists(path);
            } catch (...) {
                // Outside what the file service may see: not a usable path.
            }
        }
        // A relative path also ends here, since it was never probed and the flag is still false.
        if (!exists) co_return std::nullopt;
        ref = std::string(lastPathSegment(path));
    }
    // Both routes meet at this check, the bare id and the last segment of a path.
    if (!isSafeProjectId(ref)) co_return std::nullopt;
    co_return std::optional<std::string>(ref);
}

// Looks in the folder the registry assigns to the id. A project given as a path is therefore
// checked twice: once where the path points, and once where the registry places its last segment.
QCoro::Task<bool> folderExists(ProjectRegistry registry, std::string id) {
    const std::string dir = co_await registry.dirFor(std::move(id));
    const bool exists = co_await registry.fs()->exists(dir);
    co_return exists;
}

// Outcome of finding a project: callers test the id first and return the failure unchanged when it
// is empty.
struct Target {
    std::optional<std::string> id;  // set when the project's folder exists
    Json failure;                   // else what to answer
};

// The project the `project` argument names, else the current one; `verb` names the tool's
// action in its message. A given argument that does not resolve never falls back to the
// current project.
QCoro::Task<Target> existingTarget(ClientToolContextPtr ctx, Json args, std::string verb) {
    const ProjectRegistry registry = registryOf(*ctx);
    const std::optional<std::string> given = argString(args, "project");
    std::optional<std::string> id;
    std::string label;  // the argument as given, else the id
    // A blank argument counts as not given and selects the current project.
    if (given && !jsTrim(*given).empty()) {
        label = *given;
        id = co_await resolveProjectRef(registry.fs(), *given);
    } else {
        id = co_await currentProjectId(registry, ctx->store->projectDir());
        label = *id;
    }
    // Only a given argument can leave the id empty, because the current project always yields some
    // text. For a rename the message reads "no project to rename".
    if (!id) co_return Target{std::nullopt, toolFailure("no project to " + verb)};
    const bool exists = co_await folderExists(registry, *id);
    if (!exists) co_return Target{std::nullopt, toolFailure("project not found: " + label)};
    co_return Target{id, Json()};
}

// The one shape for a canvas, shared by the new project's answer and the default saved in the
// settings.
Json canvasJson(std::int64_t width, std::int64_t height, std::int64_t fps) {
    return Json{{"width", width}, {"height", height}, {"fps", fps}};
}

// "<width>x<height>" as two positive integers, else nullopt.
std::optional<std::pair<std::int64_t, std::int64_t>> parseResolution(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    // For "1080x1920" the separator is at 4; the left part must use up all 4 characters, and the
    // right part "1920" all of its own.
    const auto x = text.find('x');
    if (x == std::string::npos) return std::nullopt;
    // The conversion throws when a part has no leading number, as in "x1920", or when the number
    // does not fit 64 bits; both count as no resolution.
    try {
        std::size_t used = 0;
        const std::int64_t width = std::stoll(text.substr(0, x), &used);
        // The conversion stops quietly at the first character that is not a digit, so "10a0x500"
        // would otherwise pass as a width of 10. Here 2 characters used against a separator at 4
        // rejects it.
        if (used != x) return std::nullopt;
        const std::string rest = text.substr(x + 1);
        const std::int64_t height = std::stoll(rest, &used);
        // The same full-use test for the height turns away "1080x1920x2", where 4 of 6 characters
        // are used. Zero and negative sizes are refused here too.
        if (used != rest.size() || width <= 0 || height <= 0) return std::nullopt;
        return std::make_pair(width, height);
    } catch (...) {
        return std::nullopt;
    }
}

// The body of a style or workflow file named in the settings: only a file that really lies
// in the project; "" for a switched-off name, a name that leads out, or a failed read.
QCoro::Task<std::string> namedBody(ProjectStorePtr store, const Json* settings, const char* key,
                                   const char* folder, const char* file) {
    // The settings pointer must not be null and must stay valid until this coroutine finishes, as
    // it is not copied. The caller meets this by checking it first and keeping the parsed project
    // in its own frame while it waits.
    const auto it = settings->find(key);
    if (it == settings->end() || !it->is_string()) co_return std::string();
    const std::string name = it->get<std::string>();
    // The lower-case copy serves only the comparison with the switch-off words, so "None" and
    // "OFF" work too; the path below uses the name in its stored spelling.
    const std::string lower = toLower(name);
    if (lower.empty() || lower == "none" || lower == "off" || lower == "skip")
        co_return std::string();
    try {
        const std::string rel = joinPath(std::string(INTERNAL_DIR), folder, name, file);
        // The name comes from the settings file and may hold anything, so the joined path goes
        // through the store's resolution before it is read, and the read uses the resolved path.
        const std::optional<ResolvedPath> path = co_await store->resolveWritable(rel);
        if (!path) co_return std::string();
        std::string body = co_await store->readText(path->str());
        co_return body;
    } catch (...) {
        co_return std::string();
    }
}

}  // namespace

// The registry is read once and the same data supplies both the active id and the list, so the two
// cannot come from different states of the file. Fields an entry lacks are reported as null.
QCoro::Task<ToolResult> listProjectsTool(Json, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const ProjectRegistry registry = registryOf(*ctx);
    const Json stored = co_await registry.read();
    const std::vector<Json> live = co_await registry.listLiveIn(stored);
    Json projects = Json::array();
    for (const Json& entry : live) {
        projects.push_back(Json{{"id", entry.value("id", Json())},
                                {"name", entry.value("name", Json())},
                                {"lastOpenedAt", entry.value("lastOpenedAt", Json())}});
    }
    co_return Json{{"ok", true},
                   {"active_project_id", stored.value("activeProjectId", Json())},
                   {"projects", std::move(projects)}};
}

// Settles the canvas before anything is created, so a bad preset leaves no half-made project. The
// folder is then created, and the registry entry follows.
QCoro::Task<ToolResult> newProjectTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string name = trimmedArg(args, "name");
    if (name.empty()) co_return toolFailure("name is required");

    // Only the aspect ratio gets a default here. Quality and fps are passed on only when the
    // caller gave them, which leaves their absence for resolveCanvas to handle together with
    // DEFAULT_CANVAS.
    Json presets{
        {"aspect_ratio", args.contains("aspect_ratio") ? args["aspect_ratio"] : Json("9:16")}};
    for (const char* key : {"quality", "fps"})
        if (args.contains(key)) presets[key] = args[key];
    const CanvasResolution resolved = resolveCanvas(presets, DEFAULT_CANVAS);
    // The resolver answers with either a canvas or an error text; the text goes to the model as it
    // stands.
    if (const auto* error = std::get_if<std::string>(&resolved)) co_return toolFailure(*error);
    const ResolvedCanvas& size = std::get<ResolvedCanvas>(resolved);
    const ProjectRegistry registry = registryOf(*ctx);
    // The new project takes over the model chosen in the current one. If the current settings
    // cannot be read, the id is "" and creation still goes ahead.
    const Json current = co_await ownProjectFile(registry, ctx->store->projectDir());
    const std::string modelId = textOr(settingsIn(current), "model_id", "");

    const ProjectCanvas canvas{double(size.width), double(size.height), double(size.fps)};
    const CreatedProject created = co_await createProject(registry, name, canvas, modelId);
    // Built from the created project's id and folder, so a creation that throws never reaches the
    // registry.
    Json entry{{"id", created.id},
               {"name", name},
               {"path", created.dir},
               {"lastOpenedAt", registry.nowIso()}};
    co_await registry.registerProject(std::move(entry), true);
    // A context built without a host has no runner to find the speech tool with.
    if (ctx->runner) warmWhisperModel(ctx);
    co_return Json{{"ok", true},
                   {"id", created.id},
                   {"name", name},
                   {"canvas", canvasJson(size.width, size.height, size.fps)},
                   {"note", NEW_PROJECT_NOTE}};
}

// Validates the reference, the folder and the schema version in turn, and changes the active
// project only after all three pass. A refused open leaves the earlier active project in place.
QCoro::Task<ToolResult> openProjectTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string project = trimmedArg(args, "project");
    if (project.empty()) co_return toolFailure("project id or path is required");
    const ProjectRegistry registry = registryOf(*ctx);
    const std::optional<std::string> id = co_await resolveProjectRef(registry.fs(), project);
    if (!id) co_return toolFailure("unknown or invalid project: " + project);
    const bool exists = co_await folderExists(registry, *id);
    if (!exists) co_return toolFailure("project not found: " + project);

    const OpenProjectData opened = co_await registry.openProjectData(*id);
    // A project with a newer schema is turned away before it becomes active; the message names
    // both its version and the highest one supported.
    if (!opened.ok)
        co_return toolFailure("project \"" + project +
                              "\" was created by a newer version of Reelmint (project schema v" +
                              std::to_string(opened.tooNew) + " > supported v" +
                              std::to_string(opened.current) + "); update the app to open it.");
    co_await registry.setActive(*id);
    // A project whose settings hold no name is reported under its id.
    const std::string name = textOr(&opened.data, "name", *id);
    co_return Json{{"ok", true}, {"id", *id}, {"name", name}, {"note", OPEN_PROJECT_NOTE}};
}

// Works in two steps: the timeline edit decides whether the call succeeds, and saving the same
// canvas as the project default follows. Once the timeline is changed, a failed save adds a note
// and the answer remains a success.
QCoro::Task<ToolResult> setProjectSettingsTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    auto editing = setCanvasTool(std::move(args), ctx);
    Json result = co_await std::move(editing);
    // A refused canvas edit is returned unchanged, and the project default is not touched.
    if (result.value("ok", false) != true) co_return result;
    // The size is read back from the edit's answer and not from the arguments, so the default
    // matches what the timeline reported. If the answer has no usable resolution, it is returned
    // and nothing is saved.
    const auto resolution = parseResolution(result.value("resolution", Json()));
    if (!resolution) co_return result;
    const Json fpsValue = result.value("fps", Json());
    // Fractions are cut, not rounded, so 29.97 is stored as 29. A missing or non-numeric rate is
    // stored as 30.
    const std::int64_t fps =
        fpsValue.is_number() ? std::int64_t(std::trunc(fpsValue.get<double>())) : 30;

    const ProjectRegistry registry = registryOf(*ctx);
    const Json canvas = canvasJson(resolution->first, resolution->second, fps);
    const std::string now = registry.nowIso();
    // Captures its values by copy, so the edit does not depend on this function's locals when it
    // is run. Missing or mistyped levels are replaced by empty objects first; other settings
    // beside the canvas stay as they were.
    JsonEdit edit = [canvas, now](Json& data) -> std::optional<Json> {
        if (!data.is_object()) data = Json::object();
        if (!data["settings"].is_object()) data["settings"] = Json::object();
        data["settings"]["canvas"] = canvas;
        data["modifiedAt"] = now;
        return std::nullopt;
    };
    // Catches every exception, including one from looking up the id, because the timeline has
    // already changed and throwing would hide that from the model.
    std::optional<std::string> failure;
    try {
        const std::string id = co_await currentProjectId(registry, ctx->store->projectDir());
        auto saving = updateProject(registry, id, std::move(edit), mutationOptionsOf(*ctx));
        co_await std::move(saving);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure) {
        const std::string added =
            "canvas applied to the timeline, but saving it as the project "
            "default failed (" +
            *failure + "); the timeline is correct.";
        // A note the canvas edit already gave is kept, with the new sentence added after a space.
        const std::string note = result.value("note", "");
        result["note"] = note.empty() ? added : note + " " + added;
    }
    co_return result;
}

// The name lives in two places, the project's settings and the registry. The settings are written
// first, so if that write throws, the registry still shows the old name.
QCoro::Task<ToolResult> renameProjectTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string name = trimmedArg(args, "name");
    if (name.empty()) co_return toolFailure("name is required");
    const Target target = co_await existingTarget(ctx, args, "rename");
    if (!target.id) co_return target.failure;
    const std::string id = *target.id;
    const ProjectRegistry registry = registryOf(*ctx);

    const std::string now = registry.nowIso();
    // Other keys in the settings file survive; only a file whose content is not an object is
    // started afresh.
    JsonEdit settingsEdit = [name, now](Json& data) -> std::optional<Json> {
        if (!data.is_object()) data = Json::object();
        data["name"] = name;
        data["modifiedAt"] = now;
        return std::nullopt;
    };
    auto saving = updateProject(registry, id, std::move(settingsEdit), mutationOptionsOf(*ctx));
    co_await std::move(saving);
    // Each entry carrying this id gets the name, with no stop at the first match. A project that
    // the registry does not list is still renamed in its own settings, and the call succeeds.
    JsonEdit registryEdit = [id, name](Json& stored) -> std::optional<Json> {
        Json& projects = stored["projects"];
        if (!projects.is_array()) return std::nullopt;
        for (Json& entry : projects)
            if (entry.is_object() && entry.value("id", Json()) == id) entry["name"] = name;
        return std::nullopt;
    };
    auto registering = registry.updateRegistry(std::move(registryEdit));
    co_await std::move(registering);
    co_return Json{{"ok", true}, {"id", id}, {"name", name}};
}

// Copies the named project, or the current one when none is named. The answer takes its id and
// name from what duplicateProject returns.
QCoro::Task<ToolResult> duplicateProjectTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const Target target = co_await existingTarget(ctx, args, "duplicate");
    if (!target.id) co_return target.failure;
    const std::string id = *target.id;
    const ProjectRegistry registry = registryOf(*ctx);

    std::string name = trimmedArg(args, "name");
    // Without a name the source's own name is used, so "Trailer" becomes "Trailer copy". If the
    // source's settings are unreadable or hold no name, its id takes that place.
    if (name.empty()) {
        const std::string dir = co_await registry.dirFor(id);
        const Json source = co_await ownProjectFile(registry, dir);
        name = textOr(&source, "name", id) + " copy";
    }
    const DuplicatedProject copy = co_await duplicateProject(registry, id, name);
    co_return Json{
        {"ok", true}, {"id", copy.id}, {"name", copy.name}, {"note", DUPLICATE_PROJECT_NOTE}};
}

// Gives the model a compact picture of the open project: its settings and the first clips of the
// library.
QCoro::Task<ToolResult> getProjectStateTool(Json, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::vector<Json> rows = co_await ctx->store->listClips();
    const ProjectRegistry registry = registryOf(*ctx);
    const std::string dir = ctx->store->projectDir();
    // Read directly and not through ownProjectFile, so an exception from the read leaves the tool
    // and is not shown as a project without settings.
    const Json project = co_await registry.readProjectAt(dir);
    const Json* settings = settingsIn(project);

    Json library = Json::array();
    // Stops at LIBRARY_PREVIEW rows to keep the answer short; the full count is reported
    // separately below.
    for (std::size_t i = 0; i < rows.size() && i < LIBRARY_PREVIEW; ++i) {
        const Json& row = rows[i];
        const Json id = row.value("id", Json());
        // The label is the stored filename, else the last segment of the clip's path, else its id.
        // A row with no filename and the path "media/a.mp4" is shown as "a.mp4".
        std::string filename = textOr(&row, "filename", "");
        if (filename.empty()) filename = std::string(lastPathSegment(textOr(&row, "path", "")));
        if (filename.empty() && id.is_string()) filename = id.get<std::string>();
        const std::string folder = textOr(&row, "folder", "");
        // An empty folder is given as null, so a clip outside any folder is not mistaken for one
        // in a folder named "".
        library.push_back(Json{{"media_ref", id},
                               {"filename", filename},
                               {"kind", row.value("kind", Json())},
                               {"folder", folder.empty() ? Json() : Json(folder)}});
    }
    const Json name =
        project.is_object() && project.value("name", Json()).is_string() ? project["name"] : Json();
    const Json canvas = settings && settings->contains("canvas") ? (*settings)["canvas"] : Json();
    Json result{{"ok", true},
                {"project_id", currentIdFrom(project, dir)},
                {"name", name},
                {"canvas", canvas},
                {"model_id", textOr(settings, "model_id", "")},
                {"active_style", textOr(settings, "active_style", "")},
                {"active_workflow", textOr(settings, "active_workflow", "")},
                {"library", library},
                {"library_count", rows.size()}};
    // With 75 clips the text is "showing 60 of 75; use library_op list"; with 60 or fewer the key
    // is absent.
    if (rows.size() > library.size())
        result["library_truncated"] = "showing " + std::to_string(library.size()) + " of " +
                                      std::to_string(rows.size()) + "; use library_op list";
    co_return result;
}

// Resolves the path inside the project before touching the file. Errors repeat the text the model
// gave or use the project-relative path, so the absolute one stays out of the answer.
QCoro::Task<ToolResult> readFileTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const std::string given = trimmedArg(args, "path_or_key");
    if (given.empty()) co_return toolFailure("path_or_key is required");
    const ProjectStorePtr store = ctx->store;
    const std::optional<ResolvedPath> resolved = co_await store->resolveWritable(given);
    if (!resolved) co_return toolFailure("path escapes the project or is invalid: " + given);
    const std::string path = resolved->str();
    const bool exists = co_await store->exists(path);
    if (!exists) co_return toolFailure("file not found: " + given);
    const std::string rel = store->toRef(path);
    const std::optional<std::uint64_t> size = co_await store->byteSize(path);
    // An unknown size does not stop the read here; it goes on to readBytes below.
    if (size && *size > std::uint64_t(MAX_HEAP_READ_BYTES)) {
        // The store's own refusal, given on its size check before any byte is read, with the
        // file named as the model knows it.
        std::string refusal;
        try {
            co_await store->readBytes(path);
        } catch (const std::exception& e) {
            refusal = e.what();
        }
        // The store's message may contain the absolute path; its first occurrence is replaced by
        // the relative one. A message without the path is passed on unchanged.
        const auto at = refusal.find(path);
        if (at != std::string::npos) refusal.replace(at, path.size(), rel);
        co_return toolFailure(refusal);
    }

    const QByteArray bytes = co_await store->readBytes(path);
    // Invalid sequences are repaired before counting and cutting, since the JSON text must be
    // valid UTF-8 and both steps work on the repaired text.
    const std::string text = toValidUtf8(std::string_view(bytes.constData(), bytes.size()));
    const std::size_t total = utf16Length(text);
    const bool truncated = total > READ_CAP;
    // For a text of 250000 units the content holds the first 200000, truncated is true and
    // total_chars is 250000, which tells the model how much it has not seen.
    co_return Json{{"ok", true},
                   {"path", rel},
                   {"content", truncated ? std::string(utf16Prefix(text, READ_CAP)) : text},
                   {"truncated", truncated},
                   {"total_chars", total}};
}

void registerBuiltProjectTools(ClientToolRegistry& registry) {
    registry.registerTool("list_projects", listProjectsTool)
        .registerTool("new_project", newProjectTool)
        .registerTool("open_project", openProjectTool)
        .registerTool("set_project_settings", setProjectSettingsTool)
        .registerTool("rename_project", renameProjectTool)
        .registerTool("duplicate_project", duplicateProjectTool)
        .registerTool("get_project_state", getProjectStateTool);
}

void registerBuiltFileTools(ClientToolRegistry& registry) {
    registry.registerTool("read_file", readFileTool);
}

// Reads the settings file afresh on each call, so a changed style or workflow is picked up by the
// next one.
QCoro::Task<std::optional<Json>> projectConfig(ProjectStorePtr store) {
    std::optional<Json> project;
    try {
        const std::string file = joinPath(store->projectDir(), INTERNAL_DIR, "project.json");
        const std::string text = co_await store->readText(file);
        project = parseJson(text);
    } catch (...) {
        co_return std::nullopt;
    }
    // Text that does not parse ends the same way as a file that cannot be read.
    if (!project) co_return std::nullopt;
    const Json* stored = settingsIn(*project);
    if (!stored) co_return std::nullopt;
    // The bodies are added to a copy. The pointer still leads into the parsed project, which stays
    // untouched, and is needed again for the workflow name.
    Json settings = *stored;
    std::string style = co_await namedBody(store, stored, "active_style", "styles", "style.md");
    // Trimming only decides whether the body is blank; a body that counts is added with its own
    // whitespace.
    if (!jsTrim(style).empty()) settings["style_body"] = std::move(style);
    std::string workflow =
        co_await namedBody(store, stored, "active_workflow", "workflows", "WORKFLOW.md");
    if (!jsTrim(workflow).empty()) settings["workflow_body"] = std::move(workflow);
    co_return std::optional<Json>(Json{{"settings", std::move(settings)}});
}

}  // namespace reelmint
