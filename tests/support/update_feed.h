// The update side of a release, made at test time: a stand-in release host on 127.0.0.1 (a
// port of its own) serving the feed and packages streamed from disk, installation trees
// written and read back, packages zipped from them, and the signer that signs them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/manifest/minisign_signer.h"
#include "lib/json.h"

namespace reelmint {
class Updater;
}

namespace httplib {
class Server;
}

namespace reelmint::test {

// One file of a tree: its bytes and permission bits, or a link when `link` is set.
struct TreeFile {
    std::string contents;
    unsigned mode = 0644;
    std::string link;
};
// By path relative to the tree's top.
using Tree = std::map<std::string, TreeFile>;

// An installation of version `version`: bin/<program> a script that, started, writes
// "<version> <its arguments>" to `marker`; its resources and desktop entry beside it.
Tree installationTree(const std::string& version, const std::string& marker);

void writeTree(const std::string& root, const Tree& tree);

// Every entry below `root` (folders, files and links, never followed) with its type, mode
// and bytes or link target: equal snapshots are byte-identical trees.
std::map<std::string, std::string> snapshotTree(const std::string& root);

// One zip entry. `mode` carries the type bits (0100644 a file, 040755 a folder, 0120777 a
// link whose contents are its target); `file` names a file on disk whose bytes are streamed
// in instead of `contents`.
struct ZipEntry {
    std::string name;
    std::string contents;
    unsigned mode = 0100644;
    std::string file{};
};

std::vector<ZipEntry> zipEntriesOf(const Tree& tree);
// Writes the zip, deflated; throws when it cannot.
void writeZip(const std::string& path, const std::vector<ZipEntry>& entries);

// The signature of the file at `path` in its encoded form, by `signer` ("ED", prehashed).
std::string signPackage(const MinisignSigner& signer, const std::string& path);

// How the stand-in answers for one package.
struct Serving {
    int status = 200;
    // Sends this many bytes of the file, then drops the connection (the length header still
    // promises all of it).
    std::optional<std::int64_t> cutAfter{};
    // Holds the answer until release().
    bool hold = false;
};

class UpdateFeedServer {
public:
    UpdateFeedServer();
    ~UpdateFeedServer();
    UpdateFeedServer(const UpdateFeedServer&) = delete;
    UpdateFeedServer& operator=(const UpdateFeedServer&) = delete;

    // http://127.0.0.1:<port><path>
    std::string url(const std::string& path) const;
    std::string feedUrl() const { return url("/updates/latest.json"); }

    // What /updates/latest.json answers; a redirect status goes to `location`.
    void setFeed(std::string body, int status = 200, std::string location = {});
    // A feed offering `version` for this machine at `packageUrl`, with the fields given.
    static Json feedFor(const std::string& version, const std::string& packageUrl,
                        const std::string& signature);

    // Serves the file at `file` under `path`, streamed from disk as it is read.
    void serve(const std::string& path, const std::string& file, Serving serving = {});
    void release();

    // Requests seen for `path`.
    int hits(const std::string& path) const;
    // Stops answering; the port refuses connections from then on.
    void stop();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool releasing_ = false;
    std::string feed_;
    int feedStatus_ = 200;
    std::string feedLocation_;
    std::map<std::string, std::pair<std::string, Serving>> files_;
    std::map<std::string, int> hits_;
};

// A temporary installation of version 0.12.0 at <temp>/inst/app (nothing else lies in
// inst/), the release signer, the stand-in host, and releases published on it.
class UpdateRig {
public:
    UpdateRig();
    ~UpdateRig();

    std::string installDir() const;
    // What the installed (or updated) bin/reelmint writes when started.
    std::string marker() const;
    std::string packageUrl() const { return server.url("/packages/reelmint.zip"); }

    // Zips `entries` (empty: installationTree(version)) to the package file, signs it with
    // `by` (null: the release key) and offers it as `version` in the feed.
    void publish(const std::string& version, std::vector<ZipEntry> entries = {},
                 const MinisignSigner* by = nullptr, Serving serving = {});
    std::string packagePath() const;

    // An updater of this installation running `currentVersion`, reading `endpoint` (empty:
    // the stand-in's feed); its relaunch starts bin/reelmint with "--from-update".
    std::unique_ptr<Updater> updater(const std::string& currentVersion = "0.12.0",
                                     std::optional<std::string> endpoint = std::nullopt);

    MinisignSigner signer;
    UpdateFeedServer server;
    std::string publicKey;

private:
    std::string root_;
};

}  // namespace reelmint::test
