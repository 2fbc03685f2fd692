/*
 * Chooses one source from the tool's arguments and takes it down one of two routes. A path is
 * checked and registered where it lies, file by file for a folder. A link or inline data is first
 * written to a spool file, which is then staged, checked and handed over for placement in the
 * library. Both routes settle the media kind from the file name before testing the content, and
 * both finish in registerLibraryClip. Expected refusals come back as tool failures, while
 * unexpected faults are thrown onward.
 */
#include "tools/import/import_media.h"

#include <QByteArray>
#include <QUrl>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"
#include "project/errors.h"
#include "tools/import/content_kind.h"
#include "tools/import/library_writers.h"
#include "tools/import/link_download.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr const char* NOT_WRITTEN = "not written — the project is closing";
constexpr const char* EMPTY_MEDIA = "imported media was empty";
constexpr std::uint64_t HEAP_READ_CEILING = 64ull << 20;

std::string kindError(const std::string& filename) {
    return "couldn't infer a supported media type for '" + filename +
           "'. Set source.mimeType or a name with an extension.";
}

std::string withMimeExtension(std::string name, const std::string& mimeType) {
    // An extension already in the name wins over the MIME type, even when the two disagree. With
    // neither, the name stays bare and the kind lookup has to decide.
    if (!extOf(name).empty()) return name;
    if (const auto ext = mimeExtension(mimeType)) return name + *ext;
    return name;
}

Json clipJson(const LibraryClipResult& clip) {
    return Json{{"media_ref", clip.id},
                {"filename", clip.filename},
                {"kind", std::string(mediaKindName(clip.kind))},
                {"existed", clip.existed}};
}

// A refusal of the import itself, as opposed to a fault: becomes the tool's error text.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stages one file to link, checks its content and links it.
QCoro::Task<LibraryClipResult> linkFile(ClientToolContextPtr ctx, std::string path,
                                        std::string filename, MediaKind kind) {
    const ProjectStorePtr store = ctx->store;
    // Exactly one of these is filled once the read succeeds: staged where the store can stream,
    // whole where the file has to be loaded. The code below picks its branch by testing staged.
    std::optional<StagedFile> staged;
    std::optional<QByteArray> whole;
    try {
        if (store->canStreamImport()) {
            // Passing false marks the file as not owned, so a later discard can't delete the
            // user's original.
            staged = co_await stageByPath(store, path, false);
        } else {
            QByteArray bytes = co_await store->readBytes(path);
            whole = std::move(bytes);
        }
    } catch (const std::exception& error) {
        // Rewraps every read failure as a Refusal, so linkPath reports it as tool text instead of
        // letting it escape as a fault.
        throw Refusal("could not read '" + path + "': " + error.what());
    }
    if (whole && whole->isEmpty()) throw Refusal("linked file '" + path + "' was empty");
    if (staged && staged->size == 0) throw Refusal("empty file");

    const std::optional<ResolvedPath> file = co_await store->resolveDocumentRef(path, nullptr);
    if (!file) throw Refusal("no file or directory at '" + path + "'");
    // Taken before staged or whole is moved into the library bytes below, since both are spent
    // after that.
    const QByteArray head =
        staged ? staged->head : whole->left(qsizetype(DEFAULT_PROBE_HEAD_BYTES));
    std::optional<std::string> mismatch =
        co_await contentMismatch(ctx->runner, *file, head, kind, filename);
    if (mismatch) throw Refusal(*mismatch);

    LibraryBytes bytes =
        staged ? LibraryBytes(std::move(*staged)) : LibraryBytes(std::move(*whole));
    MutationOptions opts{ctx->origin, ctx->signal};
    // The non-empty external path is what makes this a link: the row will point at the user's file
    // and nothing is written under library/.
    auto registering = registerLibraryClip(store, std::move(bytes), filename, kind, std::nullopt,
                                           path, std::move(opts));
    co_return co_await std::move(registering);
}

QCoro::Task<ToolResult> linkPath(ClientToolContextPtr ctx, std::string path, std::string name,
                                 std::string mimeType, std::optional<std::string> note) {
    const ProjectStorePtr store = ctx->store;
    // Adds the note to successful results only. It holds a reference to the coroutine's own
    // parameter, so it must not outlive this call.
    auto finish = [&note](Json result) {
        if (note) result["note"] = *note;
        return result;
    };
    // A relative path is turned away before the store is asked, with the same message as a missing
    // one.
    const bool there = isAbsolutePath(path) && co_await store->exists(path);
    if (!there) co_return toolFailure("no file or directory at '" + path + "'");
    const bool folder = co_await store->isDirectory(path);

    if (!folder) {
        // The display name comes from the caller if given, otherwise from the last path segment,
        // and the MIME type may add an extension to either.
        const std::string filename =
            withMimeExtension(name.empty() ? std::string(lastPathSegment(path)) : name, mimeType);
        std::optional<MediaKind> kind = kindOf(filename);
        // The name may be just a label. With the name "holiday" and the path "/a/clip.mov", the
        // path still settles the kind.
        if (!kind) kind = kindOf(path);
        if (!kind) co_return toolFailure(kindError(filename));
        try {
            auto linking = linkFile(ctx, path, filename, *kind);
            LibraryClipResult clip = co_await std::move(linking);
            Json result = clipJson(clip);
            result["ok"] = true;
            result["external"] = true;
            co_return finish(std::move(result));
        } catch (const Refusal& refusal) {
            // This handler has to come before the std::exception one, which would also match a
            // Refusal and rethrow it as a fault.
            co_return toolFailure(refusal.what());
        } catch (const std::exception& error) {
            // A rejected mutation falls through to the "not written" failure below; everything
            // else travels on to the caller.
            if (!isMutationRejected(error)) throw;
        }
        co_return toolFailure(std::string("link: ") + NOT_WRITTEN);
    }

    std::vector<DirEntry> entries;
    try {
        entries = co_await store->readDir(path);
    } catch (const std::exception& error) {
        co_return toolFailure("couldn't read '" + path +
                              "' as a file or directory: " + error.what());
    }
    // Trailing slashes go so that joining with an entry name gives a single separator: "/media/"
    // and "clip.mp4" become "/media/clip.mp4". A lone "/" is kept.
    std::string base = normalizeSeparators(path);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    Json imported = Json::array();
    Json failed = Json::array();
    bool anyMedia = false;
    for (const DirEntry& entry : entries) {
        // Only the folder's direct files are linked; subfolders are not entered.
        if (entry.isDirectory) continue;
        const std::optional<MediaKind> kind = kindOf(entry.name);
        if (!kind) continue;
        // Set before the attempt, so that a folder with no media and a folder whose media all
        // failed get different errors.
        anyMedia = true;
        try {
            // Files are linked one after another, each with its own catalogue commit, so earlier
            // links remain when a later one fails.
            auto linking = linkFile(ctx, base + "/" + entry.name, entry.name, *kind);
            LibraryClipResult clip = co_await std::move(linking);
            imported.push_back(clipJson(clip));
        } catch (const std::exception& error) {
            // Catches every standard exception, rejected mutations included, so one bad file can't
            // end the run.
            failed.push_back(Json{{"filename", entry.name}, {"error", error.what()}});
        }
    }
    if (!anyMedia)
        co_return toolFailure("no supported media files in directory '" + path +
                              "' (looked for video/image/audio by extension).");
    // The whole call fails only when nothing was linked, and then it carries the reason for each
    // file.
    if (imported.empty())
        co_return toolFailure("failed to link any media from '" + path + "'",
                              Json{{"failed", failed}});
    // Partial success still reports ok; a caller has to look at "failed" to see what was left out.
    Json result{
        {"ok", true}, {"imported", imported}, {"count", imported.size()}, {"external", true}};
    if (!failed.empty()) result["failed"] = failed;
    co_return finish(std::move(result));
}

// Decodes strict base64, with an optional "data:...," prefix.
QByteArray decodeBase64(std::string_view text) {
    // Everything up to the first comma is dropped without being read, so a type declared there
    // doesn't affect the kind. "data:image/png;base64,AAAA" leaves "AAAA".
    if (text.starts_with("data:")) {
        const auto comma = text.find(',');
        if (comma == std::string_view::npos) throw std::runtime_error("a data URL without data");
        text.remove_prefix(comma + 1);
    }
    // Without the abort flag Qt skips invalid characters and returns damaged data as if it had
    // decoded.
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray(text.data(), qsizetype(text.size())),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw std::runtime_error("the data is not valid base64");
    return std::move(*decoded);
}

// Checks a spooled download or inline data and copies it into the library. The spool is
// gone afterwards unless the kind was unknown (left for the cache sweep).
QCoro::Task<ToolResult> importSpool(ClientToolContextPtr ctx, std::string spool, std::string name,
                                    std::string mimeType, std::optional<Json> source,
                                    std::optional<std::string> note) {
    const ProjectStorePtr store = ctx->store;
    // Passing true gives the staged file ownership of the spool, which lets the discards below
    // delete it.
    StagedFile staged = co_await stageByPath(store, spool, true);
    if (staged.size == 0) {
        co_await staged.discard();
        co_return toolFailure(EMPTY_MEDIA);
    }
    // Inline data often has no name: with "image/png" it becomes "import.png". An unlisted type
    // leaves plain "import", which has no extension to show its kind.
    const std::string filename = name.empty() ? "import" + mimeExtension(mimeType).value_or("")
                                              : withMimeExtension(name, mimeType);
    const std::optional<MediaKind> kind = kindOf(filename);
    if (!kind) co_return toolFailure(kindError(filename));

    const std::optional<ResolvedPath> file = co_await store->resolveWritable(spool);
    std::optional<std::string> mismatch;
    // A spool that can't be resolved is treated as a mismatch, so it shares the discard and
    // failure path below instead of needing its own.
    if (!file) {
        mismatch = "'" + filename + "' could not be checked";
    } else {
        auto checking = contentMismatch(ctx->runner, *file, staged.head, *kind, filename);
        mismatch = co_await std::move(checking);
    }
    if (mismatch) {
        co_await staged.discard();
        co_return toolFailure(*mismatch);
    }
    try {
        MutationOptions opts{ctx->origin, ctx->signal};
        // The empty external path asks for an owned copy. From here registerLibraryClip looks
        // after the spool, by renaming it into place or discarding it.
        auto registering = registerLibraryClip(store, staged, filename, *kind, std::move(source),
                                               {}, std::move(opts));
        LibraryClipResult clip = co_await std::move(registering);
        Json result = clipJson(clip);
        result["ok"] = true;
        if (note) result["note"] = *note;
        co_return result;
    } catch (const std::exception& error) {
        // A rejected mutation leaves the handler and is thrown again below with plain wording.
        // Unlike linkPath, this route reports it as an exception and not as a failed result.
        if (!isMutationRejected(error)) throw;
    }
    throw std::runtime_error(NOT_WRITTEN);
}

}  // namespace

std::optional<std::string> mimeExtension(std::string_view mimeType) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> MIME_EXT{{
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/webp", ".webp"},
        {"image/bmp", ".bmp"},
        {"image/avif", ".avif"},
        {"video/mp4", ".mp4"},
        {"video/quicktime", ".mov"},
        {"video/webm", ".webm"},
        {"audio/mpeg", ".mp3"},
        {"audio/wav", ".wav"},
        {"audio/mp4", ".m4a"},
        {"audio/aac", ".aac"},
        {"audio/flac", ".flac"},
        {"audio/ogg", ".ogg"},
    }};
    // The match is exact: upper case or a parameter after the type, as in "audio/ogg;
    // codecs=opus", finds nothing.
    for (const auto& [mime, ext] : MIME_EXT) {
        if (mime == mimeType) return std::string(ext);
    }
    return std::nullopt;
}

namespace {

std::string newSpoolPath(const ProjectStorePtr& store) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string stamp;
    // Writes the time in base 36. Digits come out lowest first, so each goes to the front: 37
    // gives "1", then "1" before it, making "11". The random tail separates spools made in the
    // same millisecond.
    for (auto n = std::uint64_t(ms); n > 0; n /= 36)
        stamp.insert(stamp.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
    return store->artifactPath("tmp/dl-" + stamp + "-" + randomBase36(6));
}

// The last non-empty segment of a link's path.
std::string linkFileName(const std::string& url) {
    // Only the URL's path is used, so a query never ends up in the name. "/a/b%20c.mp4" gives "b
    // c.mp4", and a path of slashes alone gives an empty name.
    const QStringList segments =
        QUrl(QString::fromStdString(url)).path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts);
    return segments.isEmpty() ? std::string() : segments.back().toStdString();
}

}  // namespace

QCoro::Task<ToolResult> importMediaTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    const Json* source = argObject(args, "source");
    if (!source) co_return toolFailure("a 'source' object is required");
    // Trimming makes a path or URL of blanks count as unset, so it can't win over a real source
    // below.
    const std::string path(jsTrim(argString(*source, "path").value_or("")));
    const std::string url(jsTrim(argString(*source, "url").value_or("")));
    // A view of the argument: inline data may be megabytes, and is only read once.
    const auto bytesField = source->find("bytes");
    // The view points into args, which lives in this coroutine's frame, so args must not be
    // changed or moved while bytes is in use. A missing or non-string field reads as empty.
    const std::string_view bytes = bytesField != source->end() && bytesField->is_string()
                                       ? std::string_view(bytesField->get_ref<const std::string&>())
                                       : std::string_view();
    const std::string mimeType = argString(*source, "mimeType").value_or("");
    const std::string name = argString(args, "name").value_or("");
    if (path.empty() && url.empty() && bytes.empty())
        co_return toolFailure(
            "source must set url, bytes, or path — url downloads an HTTPS link; bytes is inline "
            "base64 data; path LINKS a local file or directory of media in place (read-only, "
            "never copied).");

    // The order of precedence is path, url, bytes. Extra sources aren't an error; the result's
    // note names the ones ignored.
    if (!path.empty()) {
        std::optional<std::string> note;
        if (!url.empty() || !bytes.empty()) {
            const std::string others = !url.empty() && !bytes.empty() ? "url and bytes"
                                       : !url.empty()                 ? "url"
                                                                      : "bytes";
            note = "used path (linked in place); ignored " + others + " — set just one source.";
        }
        auto linking = linkPath(ctx, path, name, mimeType, std::move(note));
        co_return co_await std::move(linking);
    }

    const ProjectStorePtr store = ctx->store;
    if (!url.empty()) {
        std::optional<std::string> note;
        if (!bytes.empty())
            note =
                "used url; ignored bytes — set just one source (url downloads, bytes is "
                "inline base64).";
        const std::string spool = newSpoolPath(store);
        std::optional<std::string> refused;
        // Only DownloadFailure becomes a refusal. Any other exception from the download leaves the
        // tool as a fault.
        try {
            auto downloading = downloadLink(url, store, spool, ctx->signal);
            const std::uint64_t count = co_await std::move(downloading);
            if (count == 0) refused = EMPTY_MEDIA;
        } catch (const DownloadFailure& failure) {
            refused = failure.what();
        }
        if (refused) {
            Json result = toolFailure(*refused);
            // Here the note goes on the failure as well, so the caller learns that the bytes were
            // not tried as a fallback.
            if (note) result["note"] = *note;
            co_return result;
        }
        const std::string filename = name.empty() ? linkFileName(url) : name;
        // The link is stored as the clip's source, leaving a record of where the copy came from.
        auto importing =
            importSpool(ctx, spool, filename, mimeType, Json{{"url", url}}, std::move(note));
        co_return co_await std::move(importing);
    }

    // Checked before decoding, so oversized text is never expanded in memory. The limit counts
    // characters, including a data URL prefix; 15728640 of them decode to at most 11796480 bytes.
    if (bytes.size() > MAX_INLINE_BASE64_CHARS)
        co_return toolFailure("source.bytes is too large (" + std::to_string(bytes.size()) +
                              " chars; max 15728640). Use url or path for anything larger.");
    QByteArray data;
    try {
        data = decodeBase64(bytes);
    } catch (const std::exception& error) {
        co_return toolFailure(std::string("import failed: ") + error.what());
    }
    // Text can be present and still decode to nothing, as when a data URL ends at its comma.
    if (data.isEmpty()) co_return toolFailure(EMPTY_MEDIA);
    const std::string spool = newSpoolPath(store);
    // co_await is not allowed inside a catch handler, so the exception is kept, the cleanup runs
    // afterwards, and then it is thrown again.
    std::exception_ptr failed;
    try {
        co_await store->writeBytes(spool, std::move(data));
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // Builds a staged file by hand only to reuse its quiet discard, since a failed write may
        // have left part of the spool behind.
        StagedFile partial;
        partial.store = store;
        partial.path = spool;
        partial.owned = true;
        co_await partial.discard();
        std::rethrow_exception(failed);
    }
    // Inline data has no origin to record, hence no source, and no competing source was given,
    // hence no note.
    auto importing = importSpool(ctx, spool, name, mimeType, std::nullopt, std::nullopt);
    co_return co_await std::move(importing);
}

void registerBuiltImportTools(ClientToolRegistry& registry) {
    registry.registerTool("import_media", importMediaTool);
}

}  // namespace reelmint
