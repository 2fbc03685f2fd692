/*
 * Packs a project into a ZIP in two stages. packAggregate, a coroutine, resolves and measures the
 * media and gathers what the archive needs in an ArchiveJob; writeArchive then runs on the pool
 * with that job alone and drives libzip. Adding an entry only registers its source: the bytes are
 * read in zip_close, so buffers and files must stay valid until it returns. A row whose media
 * cannot be resolved or opened is reported and left out of the rewritten catalogue, while going
 * over the byte budget fails the whole pack.
 */
#include "project/project_bundle.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zip.h>

#include <QDir>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "brand/brand.h"
#include "lib/async.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/text.h"
#include "storage/tombstones.h"
#include "timeline/model/timeline_file.h"

namespace reelmint {
namespace {

constexpr int DEFLATE_LEVEL = 6;

// One catalogue row on its way into the bundle.
struct RowPlan {
    Json row;
    std::string id;
    std::string storedPath;
    bool missing = false;
    std::string source;  // the resolved file
    std::string entry;   // library/<id><ext>
    bool linked = false;
};

// Everything the archive is written from, owned by the pool job until the close ends.
struct ArchiveJob {
    std::string destination;
    std::uint64_t maxBytes = MAX_PACK_BYTES;
    std::optional<std::string> settings;
    std::string timeline;
    Json library;
    std::string catalogue;  // the rewritten catalogue's text
    std::vector<RowPlan> rows;
    std::optional<QByteArray> thumbnail;
    AbortSignalPtr signal;
};

// Any ".." is turned down, even inside a name such as a..b. An empty id would leave an entry named
// by its extension alone.
bool unsafeEntryId(std::string_view id) {
    return id.empty() || id.find('/') != std::string_view::npos ||
           id.find('\\') != std::string_view::npos || id.find("..") != std::string_view::npos;
}

std::string textField(const Json& row, const char* key) {
    const std::string* value = stringMember(row, key);
    return value ? *value : std::string();
}

void throwIfAborted(const AbortSignalPtr& signal) {
    if (signal) signal->throwIfAborted();
}

// A project with more media files than the soft limit of open files may hold them all at
// once: the hard limit is the real ceiling.
void raiseOpenFileLimit() {
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // second open in openMedia fails as well and the row counts as missing.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The media file opened now, so a rename before the archive is written cannot lose it.
std::FILE* openMedia(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file && errno == EMFILE) {
        raiseOpenFileLimit();
        file = std::fopen(path.c_str(), "rbe");
    }
    return file;
}

struct Archive {
    zip_t* zip = nullptr;
    // zip is still set here unless zip_close succeeded, so an early exit drops the archive without
    // touching the destination, and libzip frees the sources it was given.
    ~Archive() {
        if (zip) zip_discard(zip);
    }
    std::string error() const { return zip_strerror(zip); }
};

// Takes over source: once zip_file_add succeeds the archive owns it, but on failure it must be
// freed here, which for a media source also closes its file. With no overwrite flag, a name
// already in the archive is an error.
void addEntry(zip_t* zip, const std::string& name, zip_source_t* source) {
    if (!source) throw std::runtime_error("couldn't add " + name + ": " + zip_strerror(zip));
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw std::runtime_error("couldn't add " + name + ": " + zip_strerror(zip));
    }
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                 DEFLATE_LEVEL) != 0)
        throw std::runtime_error("couldn't compress " + name + ": " + zip_strerror(zip));
}

// libzip keeps the pointer and copies nothing, and the last 0 leaves freeing to the caller, so
// text must live until zip_close; the job's strings do.
void addText(zip_t* zip, const std::string& name, const std::string& text) {
    addEntry(zip, name, zip_source_buffer(zip, text.data(), text.size(), 0));
}

// Writes the archive; runs on the pool. The media files are opened first, the archive is
// written by zip_close to a temporary sibling that replaces the destination once whole.
PackReport writeArchive(const std::shared_ptr<ArchiveJob>& job) {
    PackReport report;
    report.clips = job->rows.size();

    struct Opened {
        std::FILE* file = nullptr;
        std::uint64_t size = 0;
    };
    // Runs parallel to job->rows: a missing row leaves a null file at its index.
    std::vector<Opened> opened(job->rows.size());
    // Closes just the files not yet handed to libzip; those handed over were exchanged for null
    // and belong to their source.
    const auto closeUnused = [&opened] {
        for (Opened& o : opened)
            if (o.file) std::fclose(std::exchange(o.file, nullptr));
    };
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < job->rows.size(); ++i) {
        RowPlan& plan = job->rows[i];
        if (plan.missing) continue;
        std::FILE* file = openMedia(plan.source);
        struct stat info {};
        // The open descriptor is examined, not the path, so the file checked is the file packed. A
        // directory or a device counts as missing.
        if (!file || fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
            if (file) std::fclose(file);
            plan.missing = true;
            continue;
        }
        opened[i] = {file, static_cast<std::uint64_t>(info.st_size)};
        total += opened[i].size;
        if (total > job->maxBytes) {
            // The file grew since it was measured: the budget still holds.
            closeUnused();
            throw std::runtime_error(tooLargeToBundle(job->maxBytes));
        }
    }
    if (job->signal && job->signal->aborted()) {
        closeUnused();
        job->signal->throwIfAborted();
    }

    Archive archive;
    int code = 0;
    // Starts from an empty archive even when a bundle is already there; the file on disk is left
    // alone until zip_close.
    archive.zip = zip_open(job->destination.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive.zip) {
        closeUnused();
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("couldn't write the bundle: " + message);
    }

    Json rows = Json::array();
    try {
        if (job->settings) addText(archive.zip, "internals/project.json", *job->settings);
        addText(archive.zip, "internals/timeline.json", job->timeline);
        for (std::size_t i = 0; i < job->rows.size(); ++i) {
            RowPlan& plan = job->rows[i];
            if (plan.missing) {
                report.missing.push_back({plan.id, plan.storedPath});
                continue;
            }
            // The source owns the file from here, also when adding it fails.
            std::FILE* file = std::exchange(opened[i].file, nullptr);
            zip_source_t* source =
                zip_source_filep(archive.zip, file, 0, static_cast<zip_int64_t>(opened[i].size));
            if (!source) std::fclose(file);
            addEntry(archive.zip, plan.entry, source);
            report.bytes += opened[i].size;
            if (plan.linked) ++report.collected;
            Json row = std::move(plan.row);
            // The media now lies inside the bundle, so the row must no longer claim to be linked
            // in place, and its path becomes the entry name.
            row.erase("external");
            row["path"] = plan.entry;
            rows.push_back(std::move(row));
        }
        // Only packed rows remain, in their first order; the library's other members pass through
        // unchanged.
        job->library["clips"] = std::move(rows);
        // Kept in the job: every buffer must outlive the close.
        job->catalogue = toJsonText(job->library, 2);
        addText(archive.zip, "internals/library.json", job->catalogue);
        if (job->thumbnail)
            addEntry(archive.zip, "internals/thumbnail.jpg",
                     zip_source_buffer(archive.zip, job->thumbnail->constData(),
                                       static_cast<zip_uint64_t>(job->thumbnail->size()), 0));
    } catch (...) {
        closeUnused();
        throw;
    }

    // zip_close polls this callback while it writes, which lets a long pack be stopped midway. The
    // raw pointer stays valid because the job holds the signal.
    if (job->signal) {
        zip_register_cancel_callback_with_state(
            archive.zip,
            [](zip_t*, void* state) -> int {
                return static_cast<const AbortSignal*>(state)->aborted() ? 1 : 0;
            },
            nullptr, job->signal.get());
    }
    if (zip_close(archive.zip) != 0) {
        // A failed zip_close leaves the handle valid, so its error can still be read.
        // ZIP_ER_CANCELLED comes from the callback, which is registered only with a signal, so
        // job->signal is not null in that case.
        const bool cancelled = zip_error_code_zip(zip_get_error(archive.zip)) == ZIP_ER_CANCELLED;
        const std::string message = archive.error();
        // The archive's destructor discards it, with its temporary file.
        if (cancelled) job->signal->throwIfAborted();
        throw std::runtime_error("couldn't write the bundle: " + message);
    }
    // A successful zip_close has freed the handle; discarding it again would be a double free.
    archive.zip = nullptr;
    return report;
}

QCoro::Task<PackReport> packAggregate(ProjectStorePtr store, ProjectAggregate aggregate,
                                      std::string destination, AbortSignalPtr signal,
                                      PackOptions options) {
    auto job = std::make_shared<ArchiveJob>();
    job->destination = std::move(destination);
    job->maxBytes = options.maxBytes;
    job->signal = signal;
    if (aggregate.project.is_object()) job->settings = toJsonText(aggregate.project, 2);
    // Serialised before the first await, so nothing that runs during the waits below can change
    // the text.
    job->timeline = serializeTimeline(*aggregate.timeline);

    const Json* clips = givenMember(aggregate.library, "clips");
    const CataloguePtr catalogue = co_await store->readCatalogue();
    std::uint64_t planned = 0;
    if (clips && clips->is_array()) {
        for (const Json& row : *clips) {
            throwIfAborted(signal);
            RowPlan plan;
            // A row that is no object becomes {}, whose empty id then makes it a missing row with
            // an empty id and path.
            plan.row = row.is_object() ? row : Json::object();
            plan.id = textField(plan.row, "id");
            plan.storedPath = textField(plan.row, "path");
            std::optional<ResolvedPath> resolved;
            // An entry name never climbs out of library/ nor names a folder.
            if (!unsafeEntryId(plan.id)) {
                auto resolving = store->resolveMediaRef(plan.id, catalogue);
                resolved = co_await std::move(resolving);
            }
            if (!resolved) {
                plan.missing = true;
                job->rows.push_back(std::move(plan));
                continue;
            }
            plan.source = resolved->str();
            const std::optional<std::uint64_t> size = co_await store->byteSize(plan.source);
            // An unknown size counts as 0 here; writeArchive adds up the real sizes again. The
            // limit itself is allowed: with maxBytes 100, files of 60 and 40 pass, 60 and 41 fail.
            if (planned + size.value_or(0) > options.maxBytes)
                throw std::runtime_error(tooLargeToBundle(options.maxBytes));
            planned += size.value_or(0);
            // The catalogued filename is asked first, then the stored path, then the resolved
            // file. Id c7 with the extension .mov gives library/c7.mov; with no extension anywhere
            // the entry is library/c7.
            std::string ext = finalExtension(textField(plan.row, "filename"));
            if (ext.empty()) ext = finalExtension(plan.storedPath);
            if (ext.empty()) ext = finalExtension(plan.source);
            plan.entry = "library/" + plan.id + ext;
            const Json* external = givenMember(plan.row, "external");
            plan.linked = external && external->is_boolean() && external->get<bool>();
            job->rows.push_back(std::move(plan));
        }
    }
    // clips points into aggregate.library, so this move has to wait until the loop is done.
    job->library = std::move(aggregate.library);
    aggregate.timeline.reset();

    try {
        auto reading =
            store->readBytes(joinPath(store->projectDir(), INTERNAL_DIR, "thumbnail.jpg"));
        job->thumbnail = co_await std::move(reading);
    } catch (...) {
        // No thumbnail entry.
    }
    throwIfAborted(signal);

    auto writing = [job] { return writeArchive(job); };
    PackReport report = co_await runInPool(std::move(writing));
    co_return report;
}

}  // namespace

std::string tooLargeToBundle(std::uint64_t limit) {
    // The limit is shown in decimal units: 2147483648 / 1e9 gives 2.1 for the default.
    return "this project's media is too large to bundle (over " +
           toFixed(static_cast<double>(limit) / 1e9, 1) +
           " GB). Packing builds the archive in memory, so the limit is real rather than a "
           "preference.";
}

std::string bundleName(const ProjectAggregate& aggregate) {
    std::string raw;
    if (const std::string* name = stringMember(aggregate.project, "name"))
        raw = std::string(jsTrim(*name));
    if (raw.empty()) {
        std::string_view dir = aggregate.projectDir;
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
        raw = std::string(lastPathSegment(dir));
    }
    if (raw.empty()) raw = "project";
    std::string safe;
    bool inRun = false;
    // Works byte by byte: a run of refused bytes gives one "_", and a letter outside ASCII is
    // several bytes yet one run. "Été 1" becomes "_t_ 1".
    for (const char c : raw) {
        const bool kept = isAsciiAlnum(c) || c == '_' || c == '.' || c == '-' || c == ' ';
        if (kept) {
            safe += c;
        } else if (!inRun) {
            safe += '_';
        }
        inRun = !kept;
    }
    std::string base(jsTrim(safe));
    if (base.empty()) base = "project";
    return base + "." + std::string(PACKAGE_EXT);
}

QCoro::Task<PackResult> packProject(ProjectStorePtr store, std::string destination,
                                    AbortSignalPtr signal, PackOptions options) {
    throwIfAborted(signal);
    ProjectAggregate aggregate = co_await projectAggregate(store);
    PackResult result;
    // Taken before the aggregate is moved away; the name comes from the project, not from
    // destination.
    result.name = bundleName(aggregate);
    auto packing =
        packAggregate(store, std::move(aggregate), std::move(destination), signal, options);
    result.report = co_await std::move(packing);
    co_return result;
}

QCoro::Task<PackedBundle> packProjectToDownloads(ProjectStorePtr store, AbortSignalPtr signal,
                                                 PackOptions options) {
    throwIfAborted(signal);
    ProjectAggregate aggregate = co_await projectAggregate(store);
    const std::optional<std::string> downloads = co_await store->downloadDir();
    std::string folder = downloads.value_or(std::string());
    if (folder.empty()) folder = store->projectDir();
    // A success would name a file that was never written.
    if (isProjectDirDead(store->projectDir())) throw std::runtime_error("the project was deleted");
    PackedBundle packed;
    packed.path = joinPath(folder, bundleName(aggregate));
    // Has to follow the check for a deleted project: when folder is the project folder, mkpath
    // would create it anew.
    auto making = [folder] { return QDir().mkpath(QString::fromStdString(folder)); };
    co_await runInPool(std::move(making));
    auto packing = packAggregate(store, std::move(aggregate), packed.path, signal, options);
    packed.report = co_await std::move(packing);
    co_return packed;
}

}  // namespace reelmint
