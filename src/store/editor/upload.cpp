/*
 * Brings media into a project's library from clipboard or drop data, from file paths and from a
 * picker dialog. Mime data is first split into local paths and in-memory items, and the items are
 * turned into named files. Bytes go through importFile, which writes them into the project, while
 * a path goes through importFileByReference, which passes the original path on to registration.
 * Both end in registerLibraryClip and then announce the change. The batch functions await one item
 * after another, so a failure costs only that item, and the failures of a batch share one notice.
 */
#include "store/editor/upload.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QDateTime>
#include <QUrl>
#include <exception>
#include <stdexcept>
#include <utility>

#include "formats/media_formats.h"
#include "lib/events.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/tovel_error.h"
#include "platform/desktop_store.h"
#include "store/import_jobs.h"
#include "store/project_notice.h"
#include "tools/import/import_media.h"
#include "tools/import/library_writers.h"

namespace reelmint {

namespace {

// Builds the pattern from the extension tables, so a new extension needs no change here. It is
// anchored at the end of the name: with mp4 in the tables, "a.MP4" matches and "a.mp4.txt" does
// not.
QRegularExpression mediaNamePattern() {
    std::string kinds;
    for (const MediaKind kind :
         {MediaKind::Video, MediaKind::Image, MediaKind::Audio, MediaKind::Subtitle}) {
        const std::string exts = kind == MediaKind::Subtitle
                                     ? fmt::format("{}", fmt::join(SUBTITLE_EXTS, "|"))
                                     : extAlternation(kind);
        // An empty alternative would make the pattern match a name that merely ends in a dot.
        if (exts.empty()) continue;
        kinds += (kinds.empty() ? "" : "|") + exts;
    }
    return QRegularExpression(QString::fromStdString("\\.(" + kinds + ")$"),
                              QRegularExpression::CaseInsensitiveOption);
}

// Takes the video, image and audio tables only. mediaNamePattern also takes subtitles, so the two
// lists differ on purpose of use and must not be swapped.
std::vector<std::string> pickerExtensions() {
    std::vector<std::string> exts;
    for (const auto& list : {std::vector<std::string_view>(VIDEO_EXTS.begin(), VIDEO_EXTS.end()),
                             std::vector<std::string_view>(IMAGE_EXTS.begin(), IMAGE_EXTS.end()),
                             std::vector<std::string_view>(AUDIO_EXTS.begin(), AUDIO_EXTS.end())})
        for (const std::string_view ext : list) exts.emplace_back(ext);
    return exts;
}

// The length is passed along because a string_view need not end in a null byte.
bool isMediaName(std::string_view name) {
    return MEDIA_RE.match(QString::fromUtf8(name.data(), qsizetype(name.size()))).hasMatch();
}

// Subtitles have no prefix here, so they come in through their file name, not through their MIME
// type.
bool isMediaMime(std::string_view mime) {
    return mime.starts_with("image/") || mime.starts_with("video/") || mime.starts_with("audio/");
}

std::int64_t epochMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The files a list of items yields, a name that is no media name replaced.
std::vector<BrowserFile> convertItems(const std::vector<const DataItem*>& items, std::int64_t now) {
    std::vector<BrowserFile> files;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // mediaFromMimeData leaves the file unset for a format that was offered without bytes.
        if (!items[i]->file) continue;
        BrowserFile file = *items[i]->file;
        if (!isMediaName(file.name)) {
            // The type names the extension; one is never made up from a MIME subtype.
            const std::optional<std::string> ext =
                mimeExtension(file.mime.empty() ? items[i]->mime : file.mime);
            // A type with no known extension drops the item silently; if that leaves nothing,
            // filesFromItems tries its wider list.
            if (!ext) continue;
            // The index keeps names apart within one paste, as `now` is the same for all: items 0
            // and 2 at 1000 become paste-1000-0 and paste-1000-2, each with its extension.
            file.name = fmt::format("paste-{}-{}{}", now, i, *ext);
        }
        files.push_back(std::move(file));
    }
    return files;
}

// Removes a spool or any other file of ours that a failed import leaves; never throws.
QCoro::Task<void> removeQuietly(ProjectStorePtr store, std::string path) {
    // The error is swallowed so that importFile rethrows the failure that led here and not the one
    // from the cleanup.
    try {
        co_await store->remove(std::move(path));
    } catch (...) {
    }
}

// Appends the device's bytes to `path` in writes of SPOOL_CHUNK_BYTES (the rest at the
// end), reading at most that much at a time: the file is never held whole. One buffer
// serves every chunk, so a large file does not touch fresh memory for each one.
QCoro::Task<void> spool(ProjectStorePtr store, std::shared_ptr<QIODevice> device, std::string path,
                        std::string name) {
    QByteArray buffer(SPOOL_CHUNK_BYTES, Qt::Uninitialized);
    // Bytes read into the buffer but not yet appended; short reads add up here until the buffer is
    // full.
    qsizetype held = 0;
    bool wrote = false;
    bool end = false;
    while (!end) {
        // data() copies only while an append still holds the buffer.
        const qint64 got = device ? device->read(buffer.data() + held, buffer.size() - held) : 0;
        // A null device counts as 0 bytes, so a negative count means there is a device to ask for
        // the error.
        if (got < 0)
            throw std::runtime_error("couldn't read " + name + ": " +
                                     device->errorString().toStdString());
        held += qsizetype(got);
        end = got == 0;
        // Goes on reading until the buffer is full or the input ends. With a chunk of 4, 10 bytes
        // are appended as 4, 4 and 2. With 8 bytes the last read finds nothing held and appends
        // nothing more. Empty input still gets one append of zero bytes, because nothing was
        // written before.
        if (held < buffer.size() && !(end && (held > 0 || !wrote))) continue;
        auto appending =
            store->appendBytes(path, held == buffer.size() ? buffer : buffer.left(held));
        const bool appended = co_await std::move(appending);
        // The throw makes importFile remove the partial spool.
        if (!appended) throw std::runtime_error(IMPORT_PROJECT_DELETED);
        wrote = true;
        held = 0;
    }
}

std::string itemName(const std::string& name) {
    return std::string(lastPathSegment(name));
}

// Callers overwrite `reason` on each failure, so a notice for several files lists every name but
// gives only the last one's reason.
void reportFailures(const std::vector<std::string>& names, const std::string& reason) {
    if (names.empty()) return;
    const std::string message = names.size() == 1
                                    ? fmt::format("Couldn't import {}: {}", names.front(), reason)
                                    : fmt::format("Couldn't import {} files ({}): {}", names.size(),
                                                  fmt::join(names, ", "), reason);
    useProjectNotice().notify(message);
}

// A given store wins and the id is then not looked at. Throws instead of returning null, so
// callers use the result without a check.
ProjectStorePtr storeFor(const std::string& projectId, ProjectStorePtr given) {
    if (!given) given = desktopStore(projectId);
    if (!given) throw std::runtime_error(NO_PROJECT_STORE);
    return given;
}

}  // namespace

const QRegularExpression MEDIA_RE = mediaNamePattern();
const std::vector<std::string> MEDIA_EXTS = pickerExtensions();

std::vector<BrowserFile> filesFromItems(std::vector<DataItem> items,
                                        std::function<std::int64_t()> nowMs) {
    // Read once, so all names made in this call carry the same time.
    const std::int64_t now = nowMs ? nowMs() : epochMs();
    std::vector<const DataItem*> kept;
    std::vector<const DataItem*> richer;
    for (const DataItem& item : items) {
        if (item.kind != "file" || !isMediaMime(item.mime)) continue;
        kept.push_back(&item);
        if (!item.mime.starts_with("image/")) richer.push_back(&item);
    }
    // The still the OS puts beside a copied video serves only when the video yields nothing.
    std::vector<BrowserFile> files = convertItems(richer, now);
    // For a video of unknown extension followed by its still, the first pass yields nothing and
    // the second returns the still, numbered 1 by its place in `kept`.
    if (!files.empty()) return files;
    return convertItems(kept, now);
}

// Fills paths and items independently, and leaves the choice between them to the caller.
MimeMedia mediaFromMimeData(const QMimeData& data) {
    MimeMedia media;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;  // a link is never fetched
        const std::string path = url.toLocalFile().toStdString();
        if (isMediaName(lastPathSegment(path))) media.paths.push_back(path);
    }
    for (const QString& format : data.formats()) {
        const std::string mime = format.toStdString();
        if (!isMediaMime(mime)) continue;
        DataItem item;
        item.mime = mime;
        const QByteArray bytes = data.data(format);
        if (!bytes.isEmpty()) {
            auto buffer = std::make_shared<QBuffer>();
            buffer->setData(bytes);
            buffer->open(QIODevice::ReadOnly);
            // The name stays empty, which makes convertItems give it a paste name.
            item.file = BrowserFile{{}, mime, std::move(buffer)};
        }
        media.items.push_back(std::move(item));
    }
    return media;
}

void notifyFilesChanged() {
    EventHub::instance().emit(EVENT_FILES_CHANGED);
}

// A store that can stream gets the bytes through a spool file that is then staged; any other gets
// them whole in memory. Both ways give registerLibraryClip the same LibraryBytes. Parameters are
// taken by value because they are used after suspensions.
QCoro::Task<Uploaded> importFile(std::string projectId, BrowserFile file, ProjectStorePtr store) {
    store = storeFor(projectId, std::move(store));
    // Only the last segment: a dropped path can never name where the copy goes.
    std::string name = itemName(normalizeSeparators(file.name));
    if (name.empty()) name = "upload.bin";
    // A name of unknown kind is registered as video.
    const MediaKind kind = kindOf(name).value_or(MediaKind::Video);

    std::optional<std::string> spooled;
    std::optional<LibraryBytes> bytes;
    // C++ allows no co_await inside a catch handler, so the exception is kept here and the cleanup
    // runs after the block.
    std::exception_ptr failed;
    try {
        if (store->canStreamImport()) {
            // Set before the first write, so the cleanup knows the path even when the spool is cut
            // halfway. The random part keeps imports of equally named files apart.
            spooled = joinPath(store->projectDir(), "library", ".incoming-" + randomUuid());
            auto spooling = spool(store, file.device, *spooled, name);
            co_await std::move(spooling);
            auto staging = stageByPath(store, *spooled, true);
            StagedFile staged = co_await std::move(staging);
            bytes.emplace(std::move(staged));
        } else {
            bytes.emplace(file.device ? file.device->readAll() : QByteArray());
        }
    } catch (...) {
        failed = std::current_exception();
    }
    // A failed or cut spool is never registered and never left behind: the close-time
    // sweep would not remove it.
    if (failed) {
        if (spooled) co_await removeQuietly(store, *spooled);
        std::rethrow_exception(failed);
    }

    LibraryClipResult row;
    try {
        auto registering = registerLibraryClip(store, std::move(*bytes), name, kind);
        row = co_await std::move(registering);
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // `bytes` has been moved from by now, so the spool is found by its path.
        if (spooled) co_await removeQuietly(store, *spooled);
        std::rethrow_exception(failed);
    }
    // Comes after registration, so a listener that rereads the library can find the new row.
    notifyFilesChanged();
    co_return Uploaded{joinPath(store->projectDir(), row.path), name, row.path, row.id};
}

// Writes no spool, so there is nothing to clean up and a failure goes straight to the caller.
QCoro::Task<Uploaded> importFileByReference(std::string projectId, std::string absPath,
                                            ProjectStorePtr store) {
    store = storeFor(projectId, std::move(store));
    const std::string name = itemName(absPath);
    const MediaKind kind = kindOf(name).value_or(MediaKind::Video);
    std::optional<LibraryBytes> bytes;
    if (store->canStreamImport()) {
        auto staging = stageByPath(store, absPath, false);
        StagedFile staged = co_await std::move(staging);
        bytes.emplace(std::move(staged));
    } else {
        QByteArray whole = co_await store->readBytes(absPath);
        bytes.emplace(std::move(whole));
    }
    auto registering =
        registerLibraryClip(store, std::move(*bytes), name, kind, std::nullopt, absPath);
    const LibraryClipResult row = co_await std::move(registering);
    notifyFilesChanged();
    // The first field is the original path, where importFile gives the path inside the project.
    co_return Uploaded{absPath, name, row.path, row.id};
}

QCoro::Task<std::vector<Uploaded>> uploadFiles(std::string projectId,
                                               std::vector<BrowserFile> files) {
    std::vector<Uploaded> landed;
    std::vector<std::string> failed;
    std::string reason;
    for (BrowserFile& file : files) {
        // Taken before the file is moved into importFile, as the catch block still needs it.
        const std::string name = itemName(normalizeSeparators(file.name));
        try {
            auto importing = importFile(projectId, std::move(file));
            Uploaded done = co_await std::move(importing);
            landed.push_back(std::move(done));
        } catch (...) {
            failed.push_back(name.empty() ? std::string("upload.bin") : name);
            reason = errorText(std::current_exception());
        }
    }
    reportFailures(failed, reason);
    co_return landed;
}

QCoro::Task<std::vector<Uploaded>> importPaths(std::string projectId,
                                               std::vector<std::string> paths) {
    std::vector<Uploaded> landed;
    std::vector<std::string> failed;
    std::string reason;
    for (const std::string& path : paths) {
        try {
            // Captures copies, and importFileByReference takes its arguments by value, so the
            // running import depends on neither the loop variable nor the lambda.
            auto work = [projectId, path] { return importFileByReference(projectId, path); };
            auto importing = withImportJob(path, std::move(work));
            Uploaded done = co_await std::move(importing);
            landed.push_back(std::move(done));
        } catch (...) {
            failed.push_back(itemName(path));
            reason = errorText(std::current_exception());
        }
    }
    reportFailures(failed, reason);
    co_return landed;
}

Seam<MediaFilePicker>& mediaFilePickerSeam() {
    static Seam<MediaFilePicker> seam;
    return seam;
}

// Gives nullopt when no picker is set, and an empty list when nothing was picked or every import
// failed.
QCoro::Task<std::optional<std::vector<Uploaded>>> importViaDialog(std::string projectId,
                                                                  std::string title) {
    // A copy, so the callable outlives the wait even if the seam is changed meanwhile.
    const MediaFilePicker picker = mediaFilePickerSeam().get();
    if (!picker) co_return std::nullopt;
    auto asking = picker(std::move(title));
    std::vector<std::string> paths = co_await std::move(asking);
    if (paths.empty()) co_return std::vector<Uploaded>{};
    auto importing = importPaths(std::move(projectId), std::move(paths));
    std::vector<Uploaded> landed = co_await std::move(importing);
    co_return std::optional<std::vector<Uploaded>>(std::move(landed));
}

}  // namespace reelmint
