// A parent of editors for the crash test. Each "fork <n>" line on its input starts an editor
// process (printing "child <pid>") that commits one-clip moves, from commit n + 1 on (n is the
// last commit the file holds), to the timeline of the project folder given as the argument
// until it is killed. It prints "commit <n>" when commit n has landed in memory and
// "saved <n>" whenever a save of the timeline up to commit n has reached the disk, clean or
// not. A "mark" line is answered with "mark", once everything printed before it has been
// read. Forking a process that has started nothing yet costs far less than starting the
// program afresh for each of hundreds of kills.
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "crash_scenario.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "project/document_registry.h"
#include "project/open_document.h"
#include "project/timeline_engine.h"
#include "project/timeline_persistence.h"
#include "storage/local_fs.h"

using namespace reelmint;

namespace {

class NoChildren : public ProjectChildren {
public:
    QCoro::Task<ChildrenOpenOutcome> open(ProjectChildArgs) override {
        co_return ChildrenOpenOutcome::Loaded;
    }
    QCoro::Task<void> dispose(ProjectChildArgs) override { co_return; }
};

void say(const char* what, std::int64_t n) {
    std::printf("%s %lld\n", what, static_cast<long long>(n));
    std::fflush(stdout);
}

// The last commit a timeline text holds: its largest "moved" mark, found without parsing.
std::int64_t lastMarkIn(const std::string& text) {
    static const std::string mark = "\"moved\": ";
    std::int64_t last = 0;
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1))
        last = std::max<std::int64_t>(last, std::atoll(text.c_str() + at + mark.size()));
    return last;
}

// The local file system, telling which commit each save of the timeline put on disk: every
// save, not only those that left the timeline clean. A save is whole once its temp file
// has been renamed over timeline.json.
class ReportingFs : public LocalFs {
public:
    QCoro::Task<void> writeTextFile(std::string path, std::string contents) override {
        if (path.find("/timeline.tmp-") != std::string::npos) written_[path] = lastMarkIn(contents);
        auto writing = LocalFs::writeTextFile(std::move(path), std::move(contents));
        co_await std::move(writing);
    }
    QCoro::Task<void> rename(std::string from, std::string to) override {
        auto renaming = LocalFs::rename(from, std::move(to));
        co_await std::move(renaming);
        if (const auto it = written_.find(from); it != written_.end()) {
            say("saved", it->second);
            written_.erase(it);
        }
    }

private:
    std::map<std::string, std::int64_t> written_;
};

QCoro::Task<void> run(std::string dir, std::int64_t base) {
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<ReportingFs>());

    // The project's document, opened as the editor opens one; its children own nothing.
    const auto registry = ProjectDocumentRegistry::create(
        [](const ProjectId&) { return std::make_shared<NoChildren>(); },
        [store](const ProjectId&) {
            ProjectDocumentOpts opts;
            opts.rearmTimelineSave = [store](const ProjectDocumentPtr& doc) {
                rearmTimelinePersist(store, doc);
            };
            return opts;
        });
    setOpenDocumentResolver(
        [registry](const std::string& id) { return registry->getAuthority(id); });
    auto opening = registry->open(std::string(lastPathSegment(dir)));
    const ProjectDocumentPtr doc = co_await std::move(opening);
    std::printf("ready\n");
    std::fflush(stdout);
    for (std::int64_t n = base + 1;; ++n) {
        Mutate move = [n](TimelineDraft& draft) { test::crash::applyCommit(draft, n); };
        auto committing = applyOp(store, "move_clip", std::move(move));
        const Json receipt = co_await std::move(committing);
        if (receipt["ok"] != true) {
            std::fprintf(stderr, "commit %lld refused: %s\n", static_cast<long long>(n),
                         receipt.dump().c_str());
            QCoreApplication::exit(1);
            co_return;
        }
        say("commit", n);
        // An editing pace, so that saves also land between commits.
        // Bursts of edits with pauses, as a person edits.
        const auto ms = randomBelow(6) == 0 ? 40 + randomBelow(60) : randomBelow(4);
        auto pause = sleepFor(std::chrono::milliseconds(ms));
        co_await std::move(pause);
    }
}

int editor(int argc, char** argv, std::int64_t base) {
    std::signal(SIGCHLD, SIG_DFL);
    QCoreApplication app(argc, argv);
    fireAndForget(run(argv[1], base));
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Killed editors are reaped at once, so their pids vanish when they die.
    std::signal(SIGCHLD, SIG_IGN);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        const std::string command(line);
        if (command == "mark\n") {
            std::printf("mark\n");
            std::fflush(stdout);
        } else if (command.rfind("fork ", 0) == 0) {
            const std::int64_t base = std::stoll(command.substr(5));
            const pid_t pid = fork();
            if (pid < 0) return 1;
            if (pid == 0) return editor(argc, argv, base);
            say("child", pid);
        }
    }
    return 0;
}
