// A parent of packers for the bundle crash test. Each "fork" line on its input starts a
// process (printing "child <pid>") that packs the project folder given as the first argument
// into the bundle given as the second, prints "done" and ends. Forking a process that has
// started nothing yet costs far less than starting the program afresh for every kill.
#include <unistd.h>

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/async.h"
#include "project/project_bundle.h"
#include "storage/local_fs.h"

using namespace reelmint;

namespace {

QCoro::Task<void> run(std::string dir, std::string destination) {
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, std::make_shared<LocalFs>());
    auto packing = packProject(store, std::move(destination));
    co_await std::move(packing);
    std::printf("done\n");
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

int packer(int argc, char** argv) {
    std::signal(SIGCHLD, SIG_DFL);
    QCoreApplication app(argc, argv);
    fireAndForget(run(argv[1], argv[2]));
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    // Killed packers are reaped at once, so their pids vanish when they die.
    std::signal(SIGCHLD, SIG_IGN);
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::string(line) != "fork\n") continue;
        const pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) return packer(argc, argv);
        std::printf("child %lld\n", static_cast<long long>(pid));
        std::fflush(stdout);
    }
    return 0;
}
