// A parent of writers for the garbage collection crash test. Each "fork" line on its input
// starts a writer process (printing "child <pid>") that, until it is killed, keeps adding
// owned media to the project folder given as the argument through the project's store, each
// file before anything names it: the media file, then the catalogue with the writer's last
// few files, then the chat session whose checkpoints name a few older ones. It prints "wrote
// <n>" after each round. A "mark" line is answered with "mark" once everything printed before
// it has been read.
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "lib/async.h"
#include "lib/json.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "storage/local_fs.h"
#include "storage/project_store_access.h"

using namespace reelmint;

namespace {

// The catalogue keeps the writer's newest files; the chat names older ones, which then
// live on in checkpoints alone.
constexpr int CATALOGUE_WINDOW = 3;
constexpr int CHECKPOINT_LAG = 5;

// Of one width, so no id is a part of another's and keeps it alive by chance.
std::string mediaId(int n) {
    char id[48];
    std::snprintf(id, sizeof id, "media_%d_%08d", static_cast<int>(::getpid()), n);
    return id;
}

Json timelineNaming(const std::string& id) {
    return {{"tracks",
             Json::array({{{"id", "v1"},
                           {"kind", "video"},
                           {"clips", Json::array({{{"id", "c_" + id}, {"media_ref", id}}})}}})}};
}

QCoro::Task<void> run(std::string dir) {
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    // Big enough that a kill often lands inside a write.
    const QByteArray media(512 * 1024, 'm');
    // The seeded base file, named by the timeline, stays in every catalogue.
    const Json base = {{"id", "media_base"}, {"path", "library/media_base.mp4"}, {"kind", "video"}};
    for (int n = 1;; ++n) {
        const std::string id = mediaId(n);
        auto writing = store->writeBytesAtomic(joinPath(dir, "library", id + ".mp4"), media);
        co_await std::move(writing);

        Json catalogue = {
            {"version", 1}, {"clips", Json::array({base})}, {"folders", Json::array()}};
        for (int k = std::max(1, n - CATALOGUE_WINDOW + 1); k <= n; ++k)
            catalogue["clips"].push_back({{"id", mediaId(k)},
                                          {"path", "library/" + mediaId(k) + ".mp4"},
                                          {"kind", "video"}});
        auto cataloguing = store->writeTextAtomic(joinPath(dir, INTERNAL_DIR, "library.json"),
                                                  toJsonText(catalogue));
        co_await std::move(cataloguing);

        Json requests = Json::array();
        for (int k = std::max(1, n - CHECKPOINT_LAG - 1); k <= n - CHECKPOINT_LAG + 1; ++k)
            requests.push_back({{"id", "r" + std::to_string(k)},
                                {"checkpoint",
                                 {{"timeline", timelineNaming(mediaId(k))},
                                  {"timeline_after", timelineNaming(mediaId(k + 1))}}}});
        auto chatting =
            store->writeTextAtomic(joinPath(dir, INTERNAL_DIR, "transcript.json"),
                                   toJsonText({{"version", 1}, {"requests", requests}}));
        co_await std::move(chatting);

        std::printf("wrote %d\n", n);
        std::fflush(stdout);
        auto pause = sleepFor(std::chrono::milliseconds(randomBelow(3)));
        co_await std::move(pause);
    }
}

int writer(int argc, char** argv) {
    std::signal(SIGCHLD, SIG_DFL);
    // A forked writer would otherwise draw the very temp names its parent's last child drew.
    setRandomSource(makeSeededRandom(std::uint64_t(::getpid()) * 2654435761u ^ std::time(nullptr)));
    QCoreApplication app(argc, argv);
    fireAndForget(run(argv[1]));
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Killed writers are reaped at once, so their pids vanish when they die.
    std::signal(SIGCHLD, SIG_IGN);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const std::string command(line);
        if (command == "mark\n") {
            std::printf("mark\n");
            std::fflush(stdout);
        } else if (command == "fork\n") {
            const pid_t pid = fork();
            if (pid < 0) return 1;
            if (pid == 0) return writer(argc, argv);
            std::printf("child %d\n", static_cast<int>(pid));
            std::fflush(stdout);
        }
    }
    return 0;
}
