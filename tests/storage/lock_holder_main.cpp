// Claims the lock of the folder in argv[1] as instance argv[2], says "claimed" and keeps the
// heartbeat running until it is killed: an owner that crashes with the project open.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "lib/async.h"
#include "storage/local_fs.h"
#include "storage/project_lock_file.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    reelmint::ProjectLockService service(argv[2]);
    const std::string dir = argv[1];
    auto claim = [&]() -> QCoro::Task<void> {
        co_await service.claim(std::make_shared<reelmint::LocalFs>(), dir);
        std::puts("claimed");
        std::fflush(stdout);
    };
    QTimer::singleShot(0, [&] { reelmint::fireAndForget(claim()); });
    return app.exec();
}
