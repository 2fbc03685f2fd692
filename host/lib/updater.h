// The host's updater: checks the signed release feed the build was configured with and, when
// the user asks, installs the newer release in place of this installation and has the next
// quit start it. The network runs on the main thread without blocking it; hashing, unpacking
// and every file step run on the pool. Nothing is requested while the build has no feed.
#pragma once

#include <qcoro/qcorotask.h>

#include <QNetworkAccessManager>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/update_info.h"
#include "host/lib/update_package.h"
#include "host/manifest/manifest.h"

namespace reelmint {

class HostCommands;

inline constexpr std::int64_t MAX_FEED_BYTES = 1 << 20;
inline constexpr std::int64_t MAX_PACKAGE_BYTES = 2LL << 30;
inline constexpr std::chrono::milliseconds UPDATE_STALL_TIMEOUT{60000};

inline constexpr std::string_view NO_UPDATE_AVAILABLE = "no update available";

// Where the running application is installed and how it started.
struct UpdaterPlace {
    std::string installDir;  // the folder above bin/
    InstallLayout layout;
    std::string program;  // what the relaunch starts: this program's path
    std::vector<std::string> arguments;
};

class Updater {
public:
    Updater(UpdaterSettings settings, std::string currentVersion, UpdaterPlace place);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // The feed's release when it is newer than the running version, else none. Throws the
    // reason when the feed cannot be read or is malformed, or the updater is unconfigured.
    QCoro::Task<std::optional<UpdateInfo>> check();

    // Checks, downloads the package to a private file beside the installation, verifies its
    // signature before anything is unpacked, unpacks it beside the installation and swaps the
    // two folders in one step. Then the relaunch is recorded and the window is asked to close
    // (requestExit). Throws the reason otherwise, leaving the installation as it was and
    // nothing of the attempt behind.
    QCoro::Task<void> install();

    // A relaunch is recorded until started; a close the user cancelled keeps it.
    bool relaunchPending() const { return relaunch_; }
    // Starts the recorded relaunch, detached and without a shell; false when none was
    // recorded or it could not start.
    bool startRelaunch();

    // check_for_update (UpdateInfo or null) and install_update (null once the close was
    // requested).
    void addCommands(HostCommands& commands);

private:
    struct Release;
    struct Fetched;
    using ChunkSink = std::function<QCoro::Task<void>(QByteArray)>;

    QCoro::Task<Release> readFeed();
    QCoro::Task<std::optional<Release>> newerRelease();
    QCoro::Task<Fetched> fetch(QUrl url, std::int64_t limit, std::string tooLarge, ChunkSink take);
    QCoro::Task<void> download(std::string url, std::string path);
    QNetworkAccessManager& network();

    std::string endpoint_;
    std::string publicKey_;
    std::string currentVersion_;
    UpdaterPlace place_;
    std::string platformKey_;
    // Made on first use, on the main thread; an updater is not destroyed while it fetches.
    std::unique_ptr<QNetworkAccessManager> network_;
    bool installing_ = false;
    bool relaunch_ = false;
};

// What an installation of this application is made of: bin/reelmint and the browser driver
// beside it, and the files named after the program and the desktop-entry id.
InstallLayout applicationInstallLayout();

// The application's updater: the manifest's feed and key, the running version, and the
// installation above bin/ of this program.
std::unique_ptr<Updater> applicationUpdater();

// "linux-x86_64" or "linux-aarch64": this machine's entry in the feed; empty for others.
std::string updatePlatformKey();

}  // namespace reelmint
