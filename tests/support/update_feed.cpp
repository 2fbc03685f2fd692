/*
 * Provides a signed update for tests from start to end: a small installation on disk, a zip of the
 * new version, and a local HTTP server for the feed and the package. UpdateRig joins these in a
 * temporary folder. Its publish() writes the zip, signs it, serves it and then announces it in the
 * feed, an order that keeps the signature matched to the bytes. The test's thread and the server's
 * handlers share the feed, the file table and the hit counts under mutex_.
 */
#include "support/update_feed.h"

#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/lib/updater.h"

namespace reelmint::test {

namespace fs = std::filesystem;

// The program is a shell script that records its start in the marker file: version 0.13.0 started
// with --from-update writes "0.13.0 --from-update". The marker path stands in single quotes in the
// script, so it must not contain one.
Tree installationTree(const std::string& version, const std::string& marker) {
    return {
        {"bin/reelmint", {"#!/bin/sh\necho \"" + version + " $*\" > '" + marker + "'\n", 0755, {}}},
        {"bin/reelmint-browser", {"browser " + version + "\n", 0755, {}}},
        {"libexec/reelmint/helper", {"helper " + version + "\n", 0755, {}}},
        {"share/reelmint/VERSION", {version + "\n", 0644, {}}},
        {"share/reelmint/fonts/current", {{}, 0777, "../VERSION"}},
        {"share/applications/com.tovel.app.desktop",
         {"[Desktop Entry]\nName=Reelmint\n", 0644, {}}},
        {"share/icons/hicolor/32x32/apps/com.tovel.app.png", {"icon " + version, 0644, {}}},
    };
}

// Files are overwritten, but creating a link that already exists throws, so a tree with links
// needs a fresh root.
void writeTree(const std::string& root, const Tree& tree) {
    for (const auto& [rel, file] : tree) {
        const fs::path path = fs::path(root) / rel;
        fs::create_directories(path.parent_path());
        if (!file.link.empty()) {
            fs::create_symlink(file.link, path);
            // Links skip the chmod below, which would follow them and change the mode of their
            // target.
            continue;
        }
        std::ofstream(path, std::ios::binary) << file.contents;
        ::chmod(path.c_str(), file.mode);
    }
}

// Lets a test compare an installation before and after an update. A missing root gives an empty
// map, because errors end the walk instead of throwing.
std::map<std::string, std::string> snapshotTree(const std::string& root) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        // The mode is written in decimal with its file type bits: a 0644 file holding "x" becomes
        // "33188:x". A folder has the mode and colon alone.
        std::string value = std::to_string(st.st_mode) + ":";
        if (S_ISLNK(st.st_mode)) {
            value += fs::read_symlink(it->path()).string();
        } else if (S_ISREG(st.st_mode)) {
            std::ifstream in(it->path(), std::ios::binary);
            value.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        entries[fs::relative(it->path(), root).generic_string()] = value;
    }
    return entries;
}

// A zip keeps a symbolic link as an entry whose contents are the target path and whose mode says
// link. Plain files get the regular file type bits, so 0755 becomes 0100755.
std::vector<ZipEntry> zipEntriesOf(const Tree& tree) {
    std::vector<ZipEntry> entries;
    for (const auto& [rel, file] : tree) {
        if (!file.link.empty())
            entries.push_back({rel, file.link, 0120777, {}});
        else
            entries.push_back({rel, file.contents, 0100000 | file.mode, {}});
    }
    return entries;
}

// libzip reads the buffers and files when zip_close runs, not when they are added, so entries must
// stay unchanged until then.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("cannot create " + path);
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        // The mask keeps the file type bits; a folder entry needs no source.
        if ((entry.mode & 0170000) == 040000) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                entry.file.empty()
                    ? zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0)
                    : zip_source_file(archive, entry.file.c_str(), 0, -1);
            if (!source) throw std::runtime_error("cannot add " + entry.name);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // A successful zip_file_add takes over the source; after a failure it still belongs to
            // the caller.
            if (index < 0)
                zip_source_free(source);
            else
                zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
        }
        if (index < 0) throw std::runtime_error("cannot add " + entry.name);
        // Unix modes sit in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and is
        // stored as 0x81A40000.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(entry.mode) << 16);
    }
    if (zip_close(archive) != 0) {
        const std::string why = zip_strerror(archive);
        // A failed zip_close leaves the archive open, so it is discarded here, after its error
        // text has been copied.
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path + ": " + why);
    }
}

// Call it once the package is complete; rewriting the file afterwards leaves the signature
// describing other bytes.
std::string signPackage(const MinisignSigner& signer, const std::string& path) {
    return signer.signFile(path, "timestamp:1741071909\tfile:reelmint.zip").encoded();
}

UpdateFeedServer::UpdateFeedServer() : server_(std::make_unique<httplib::Server>()) {
    // A held package request occupies a worker while it waits. Eight workers leave seven for the
    // feed and other requests while one is held.
    server_->new_task_queue = [] { return new httplib::ThreadPool(8); };
    server_->Get("/updates/latest.json",
                 [this](const httplib::Request& request, httplib::Response& response) {
                     std::lock_guard lock(mutex_);
                     ++hits_[request.path];
                     response.status = feedStatus_;
                     if (!feedLocation_.empty()) response.set_header("Location", feedLocation_);
                     response.set_content(feed_, "application/json");
                 });
    server_->Get(R"(/packages/.*)", [this](const httplib::Request& request,
                                           httplib::Response& response) {
        std::unique_lock lock(mutex_);
        // Counted before the lookup and before any hold, so a test can wait for the hit to know
        // that the request has arrived.
        ++hits_[request.path];
        const auto found = files_.find(request.path);
        if (found == files_.end()) {
            response.status = 404;
            return;
        }
        // A copy, so a later serve() for the same path does not change a request already being
        // held.
        const auto [file, serving] = found->second;
        // The wait gives up mutex_, so release(), hits() and other handlers can go on meanwhile.
        if (serving.hold) released_.wait(lock, [this] { return releasing_; });
        lock.unlock();
        response.status = serving.status;
        if (serving.status != 200) return;
        const std::int64_t size = std::int64_t(fs::file_size(file));
        // The full size is still announced when the answer is cut. A 1000-byte package with
        // cutAfter 300 promises 1000 bytes, sends 300 and then drops the connection.
        const std::int64_t sent = serving.cutAfter.value_or(size);
        // Shared because the provider runs after this handler has returned and must be copyable,
        // which a file stream is not.
        auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
        response.set_content_provider(
            std::size_t(size), "application/zip",
            [stream, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (std::int64_t(offset) >= sent) return false;  // drops the connection
                // The smallest of what is asked for, what is left before the cut, and 256 KiB per
                // call.
                std::vector<char> buffer(std::min<std::size_t>(
                    {length, std::size_t(sent - std::int64_t(offset)), std::size_t(256 << 10)}));
                stream->seekg(std::streamoff(offset));
                stream->read(buffer.data(), std::streamsize(buffer.size()));
                return sink.write(buffer.data(), std::size_t(stream->gcount()));
            });
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("update feed: cannot bind 127.0.0.1");
    // The port is bound before the thread starts, so it is known here. The constructor then waits
    // until the server runs, and requests can follow at once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

UpdateFeedServer::~UpdateFeedServer() {
    stop();
}

// The path must begin with a slash, as nothing is put between it and the port.
std::string UpdateFeedServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void UpdateFeedServer::setFeed(std::string body, int status, std::string location) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(body);
    feedStatus_ = status;
    feedLocation_ = std::move(location);
}

Json UpdateFeedServer::feedFor(const std::string& version, const std::string& packageUrl,
                               const std::string& signature) {
    Json platforms = Json::object();
    // The key comes from the updater's own function, so the entry fits the machine the test runs
    // on.
    platforms[updatePlatformKey()] = Json{{"url", packageUrl}, {"signature", signature}};
    return Json{{"version", version},
                {"notes", "Faster exports."},
                {"pub_date", "2025-03-04T07:05:09Z"},
                {"platforms", platforms}};
}

void UpdateFeedServer::serve(const std::string& path, const std::string& file, Serving serving) {
    std::lock_guard lock(mutex_);
    files_[path] = {file, serving};
    // Makes hold work again after an earlier release(), which otherwise stays in force.
    releasing_ = false;
}

void UpdateFeedServer::release() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set, so held requests that arrive later also pass, until the next
        // serve().
        releasing_ = true;
    }
    released_.notify_all();
}

// Requests answered with 404 count too; a path never asked for gives 0.
int UpdateFeedServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = hits_.find(path);
    return found == hits_.end() ? 0 : found->second;
}

void UpdateFeedServer::stop() {
    // Held handlers are let go first, or their workers would never finish and the join below would
    // hang.
    release();
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

// publicKey is made from signer, so signer has to be declared before it in the class.
UpdateRig::UpdateRig() : publicKey(signer.encodedPublicKey()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/reelmint-update-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    fs::create_directories(root_ + "/inst/app");
    fs::create_directories(root_ + "/packages");
    fs::create_directories(root_ + "/out");
    writeTree(installDir(), installationTree("0.12.0", marker()));
}

UpdateRig::~UpdateRig() {
    // Stopped before the folder is removed, so no handler is still reading a package from it.
    server.stop();
    std::error_code error;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(root_, error);
}

std::string UpdateRig::installDir() const {
    return root_ + "/inst/app";
}

std::string UpdateRig::marker() const {
    return root_ + "/out/marker";
}

std::string UpdateRig::packagePath() const {
    return root_ + "/packages/reelmint.zip";
}

// Without entries the package is the standard tree for version. Passing another signer as by gives
// a signature that does not belong to this rig's publicKey.
void UpdateRig::publish(const std::string& version, std::vector<ZipEntry> entries,
                        const MinisignSigner* by, Serving serving) {
    if (entries.empty()) entries = zipEntriesOf(installationTree(version, marker()));
    writeZip(packagePath(), entries);
    const std::string signature = signPackage(by ? *by : signer, packagePath());
    server.serve("/packages/reelmint.zip", packagePath(), serving);
    server.setFeed(UpdateFeedServer::feedFor(version, packageUrl(), signature).dump());
}

std::unique_ptr<Updater> UpdateRig::updater(const std::string& currentVersion,
                                            std::optional<std::string> endpoint) {
    // An explicit endpoint replaces the rig's own feed, even when it is an empty string.
    const std::string feed = endpoint.value_or(server.feedUrl());
    UpdaterPlace place;
    place.installDir = installDir();
    place.layout = applicationInstallLayout();
    place.program = installDir() + "/bin/reelmint";
    place.arguments = {"--from-update"};
    return std::make_unique<Updater>(UpdaterSettings{feed, publicKey}, currentVersion,
                                     std::move(place));
}

}  // namespace reelmint::test
