#include "export/run/render_run.h"

#include <QDateTime>
#include <charconv>
#include <exception>
#include <optional>
#include <utility>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "media/heif_still.h"
#include "platform/resource_dir.h"
#include "timeline/model/timeline_draft.h"
#include "timeline/model/visibility.h"
#include "tools/image_dims.h"
#include "tools/placement/source_probes.h"

namespace reelmint {

namespace {

const std::string* stringAt(const Clip& clip, std::string_view key) {
    const Json* value = clip.find(key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// "caps-<epoch ms in base 36>-<six random base-36 characters>": two runs at once never
// share a folder.
std::string scratchName() {
    char digits[32];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, QDateTime::currentMSecsSinceEpoch(), 36).ptr;
    return "renderer/caps-" + std::string(digits, end) + "-" + randomBase36(6);
}

CommandResult aborted(std::string message) {
    return {-1, "", "render aborted: " + std::move(message)};
}

// Writes the run's files into the scratch folder `rel` of the project's cache.
QCoro::Task<void> stageScratch(ProjectStorePtr store, RenderPlan plan, std::string rel) {
    const std::string dir = store->artifactPath(rel);
    // prepareArtifact creates the folder the files go into.
    QCoro::Task<std::string> prepare = store->prepareArtifact(joinPath(rel, "x"));
    co_await std::move(prepare);
    std::vector<RenderFile> files = plan.assFiles;
    if (plan.graphScript) files.push_back(*plan.graphScript);
    for (const RenderFile& file : files) {
        QCoro::Task<void> write = store->writeText(joinPath(dir, file.name), file.content);
        co_await std::move(write);
    }
    const std::optional<std::string> fonts = plan.fonts.empty() ? std::nullopt : bundledFontDir();
    for (const std::string& font : plan.fonts) {
        if (!fonts) break;
        try {
            QCoro::Task<void> copy =
                store->copyFile(joinPath(*fonts, font), joinPath(dir, "fonts", font));
            co_await std::move(copy);
        } catch (...) {
            // The caption falls back to the caption renderer's default for that family.
        }
    }
}

}  // namespace

QCoro::Task<ResolvedSources> resolveClipSources(RenderRunContext ctx, TimelinePtr timeline) {
    ResolvedSources out{timeline, {}};
    if (!timeline) co_return out;
    QCoro::Task<CataloguePtr> read = ctx.store->readCatalogue();
    const CataloguePtr catalogue = co_await std::move(read);
    const PlacementContext probes{ctx.store, ctx.runner, ctx.signal, nullptr};
    TimelineDraft draft(timeline);
    std::vector<ClipPtr> silent;
    for (std::size_t t = 0; t < timeline->tracks().size(); ++t) {
        const std::vector<ClipPtr>& clips = timeline->tracks()[t]->clips();
        for (std::size_t c = 0; c < clips.size(); ++c) {
            const Clip& clip = *clips[c];
            Json json = clip.json();
            bool changed = false;
            std::optional<ResolvedPath> source;
            if (const std::string* ref = stringAt(clip, "media_ref")) {
                QCoro::Task<std::optional<ResolvedPath>> resolve =
                    ctx.store->resolveDocumentRef(*ref, catalogue);
                source = co_await std::move(resolve);
                std::optional<ResolvedPath> read = source;
                if (source && isHeifStill(source->str())) {
                    // ffmpeg cannot read these: the render reads the converted PNG the
                    // preview's still also comes from.
                    QCoro::Task<std::optional<ResolvedPath>> convert =
                        exportableStill(ctx.store, ctx.runner, *source, ctx.signal);
                    if (auto png = co_await std::move(convert)) read = std::move(png);
                }
                if (read && read->str() != *ref) {
                    json["media_ref"] = read->str();
                    changed = true;
                }
            }
            const Json* color = clip.find("color");
            if (color != nullptr && color->is_object()) {
                const auto lut = color->find("lut");
                if (lut != color->end() && lut->is_string() &&
                    !jsTrim(lut->get_ref<const std::string&>()).empty()) {
                    // Only the project's own media: a raw path or one climbing out of the
                    // project renders without the LUT.
                    QCoro::Task<std::optional<ResolvedPath>> narrow = ctx.store->resolveMediaRef(
                        std::string(jsTrim(lut->get_ref<const std::string&>())), catalogue);
                    const std::optional<ResolvedPath> file = co_await std::move(narrow);
                    json["color"]["lut"] = file ? file->str() : std::string();
                    changed = true;
                }
            }
            ClipPtr next = changed ? Clip::make(std::move(json)) : clips[c];
            if (changed) draft.setClip(t, c, next);
            if (clip.kind() == "audio" && clipPlays(clip) && source && !source->str().empty()) {
                bool hasAudio = true;
                try {
                    QCoro::Task<bool> probe = sourceHasAudio(probes, *source);
                    hasAudio = co_await std::move(probe);
                } catch (...) {
                    hasAudio = true;  // a probe that fails keeps the clip
                }
                if (!hasAudio) {
                    silent.push_back(next);
                    out.warnings.push_back("audio clip " + (clip.id().empty() ? "?" : clip.id()) +
                                           ": '" + std::string(lastPathSegment(source->str())) +
                                           "' has no audio stream — not rendered");
                }
            }
        }
    }
    TimelinePtr built = draft.changed() ? draft.build() : timeline;
    // Taken out of this copy only; it still counts toward the duration.
    for (const ClipPtr& clip : silent) built = suppressClip(built, *clip);
    out.timeline = std::move(built);
    co_return out;
}

QCoro::Task<CommandResult> runRenderPlan(RenderRunContext ctx, RenderPlan plan) {
    // A reference that did not resolve is never handed on: a relative leftover would be
    // opened against the working folder, a URL-like one fetched.
    for (const std::string& path : plan.clipInputs)
        if (!isAbsolutePath(path)) co_return aborted("media '" + path + "' could not be found.");
    for (const std::string& still : plan.stillImages) {
        // Still HEIC only when its conversion failed; ffmpeg's own error names a missing box.
        if (isHeifStill(still))
            co_return aborted("'" + std::string(lastPathSegment(still)) +
                              "' could not be converted into a picture ffmpeg reads.");
        QByteArray bytes;
        try {
            QCoro::Task<QByteArray> read = ctx.store->readBytes(still);
            bytes = co_await std::move(read);
        } catch (...) {
            continue;  // ffmpeg names an unreadable file better
        }
        // Under -loop 1 ffmpeg would wait forever for a frame of such a picture.
        if (const auto reason = undecodableImageReason(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))))
            co_return aborted("'" + std::string(lastPathSegment(still)) + "' " + *reason + ".");
    }

    std::optional<std::string> scratch;
    CommandResult result;
    std::exception_ptr error;
    try {
        if (!plan.assFiles.empty() || plan.graphScript) {
            const std::string rel = scratchName();
            scratch = ctx.store->artifactPath(rel);  // removed even when staging fails
            QCoro::Task<void> stage = stageScratch(ctx.store, plan, rel);
            co_await std::move(stage);
        }
        StdoutCallback reader;
        if (ctx.onProgress) reader = createProgressReader(ctx.onProgress);
        QCoro::Task<CommandResult> run =
            ctx.runner->run("ffmpeg", plan.args, ctx.signal, scratch, std::move(reader));
        result = co_await std::move(run);
    } catch (...) {
        error = std::current_exception();
    }
    if (scratch) {
        try {
            QCoro::Task<void> remove = ctx.store->remove(*scratch);
            co_await std::move(remove);
        } catch (...) {
            // A folder left behind in the cache is harmless.
        }
    }
    if (error) std::rethrow_exception(error);
    co_return result;
}

}  // namespace reelmint
