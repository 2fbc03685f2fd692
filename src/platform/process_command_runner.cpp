#include "platform/process_command_runner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QProcess>
#include <QThread>
#include <memory>
#include <utility>

#include "lib/async.h"
#include "lib/text.h"
#include "platform/process_group.h"

namespace reelmint {

namespace {

std::string decode(const QByteArray& bytes) {
    return toValidUtf8(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// One started program. The QProcess's own connections keep this alive until the process
// has ended and been deleted, so a caller that stops awaiting leaves nothing behind.
class ProcessRun : public std::enable_shared_from_this<ProcessRun> {
public:
    ProcessRun(CommandRequest request, ProcessTreeStopper stopper)
        : request_(std::move(request)), stopper_(std::move(stopper)) {}

    Deferred<CommandResult> start(const QString& executable) {
        // Owned by the application until it has ended, so nothing outlives the application
        // object even when a stopped program is reaped after the last event was handled.
        process_ = new QProcess(QCoreApplication::instance());
        process_->setProgram(executable);
        QStringList args;
        args.reserve(static_cast<qsizetype>(request_.args.size()));
        for (const std::string& arg : request_.args) args << QString::fromStdString(arg);
        process_->setArguments(args);
        // A program that reads its input gets end-of-file rather than waiting forever.
        process_->setStandardInputFile(QProcess::nullDevice());
        if (request_.cwd && !request_.cwd->empty())
            process_->setWorkingDirectory(QString::fromStdString(*request_.cwd));
        process_->setChildProcessModifier(&becomeProcessGroupLeader);

        auto self = shared_from_this();
        QObject::connect(process_, &QProcess::readyReadStandardOutput, process_,
                         [self] { self->readStdout(); });
        QObject::connect(process_, &QProcess::readyReadStandardError, process_,
                         [self] { self->readStderr(); });
        QObject::connect(
            process_, &QProcess::finished, process_,
            [self](int code, QProcess::ExitStatus status) { self->onFinished(code, status); });
        QObject::connect(process_, &QProcess::errorOccurred, process_,
                         [self](QProcess::ProcessError error) { self->onError(error); });
        // Children never outlive the application.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, process_,
                         [self] { self->stop(); });

        process_->start();
        // Recorded from start until reaped, so a kill by id never reaches a reused id.
        if (process_->state() != QProcess::NotRunning && process_->processId() > 0) {
            pid_ = process_->processId();
            recordChild(pid_);
            std::weak_ptr<ProcessRun> weak = self;
            QObject::connect(process_, &QObject::destroyed, [weak] {
                if (auto run = weak.lock()) run->forgetPid();
            });
        }

        if (request_.signal && !settled_) {
            std::weak_ptr<ProcessRun> weak = self;
            abortWatch_ = request_.signal->onAbort([weak] {
                // The signal may fire on any thread; the process belongs to the main thread.
                QCoreApplication* app = QCoreApplication::instance();
                if (!app) return;
                if (QThread::currentThread() == app->thread()) {
                    if (auto run = weak.lock()) run->stop();
                    return;
                }
                QMetaObject::invokeMethod(
                    app,
                    [weak] {
                        if (auto run = weak.lock()) run->stop();
                    },
                    Qt::QueuedConnection);
            });
        }
        return done_;
    }

private:
    void readStdout() {
        const QByteArray chunk = process_->readAllStandardOutput();
        if (chunk.isEmpty() || settled_) return;
        stdout_ += chunk;
        if (request_.onStdout) request_.onStdout(decode(chunk));
    }

    void readStderr() {
        const QByteArray chunk = process_->readAllStandardError();
        if (!settled_) stderr_ += chunk;
    }

    void onFinished(int exitCode, QProcess::ExitStatus status) {
        forgetPid();  // reaped just before this signal
        readStdout();
        readStderr();
        settle({status == QProcess::NormalExit ? exitCode : -1, decode(stdout_), decode(stderr_)});
        process_->deleteLater();
    }

    void onError(QProcess::ProcessError error) {
        switch (error) {
            case QProcess::FailedToStart:
                forgetPid();
                settle(commandFailedToRun(request_.program, process_->errorString().toStdString()));
                process_->deleteLater();
                break;
            case QProcess::Crashed:
                break;  // finished() follows with a crash exit
            default:
                if (settled_) break;
                killGroup();
                readStdout();
                settle({-1, decode(stdout_),
                        "command error: " + process_->errorString().toStdString()});
                break;
        }
    }

    void stop() {
        if (settled_) return;
        readStdout();
        killGroup();
        settle(CommandResult::cancelled(decode(stdout_)));
    }

    void killGroup() {
        if (process_->state() == QProcess::NotRunning) return;
        // The tree first: yt-dlp's worker and the ffmpeg it started would outlive a kill of
        // the direct child alone.
        stopper_(request_.program, process_->processId());
        process_->kill();  // usually gone with its group already
    }

    // Once only: after the reap the same id may be recorded again for a new child.
    void forgetPid() {
        if (pid_ > 0) forgetChild(std::exchange(pid_, 0));
    }

    void settle(CommandResult result) {
        if (settled_) return;
        settled_ = true;
        abortWatch_.reset();
        done_.resolve(std::move(result));
    }

    CommandRequest request_;
    ProcessTreeStopper stopper_;
    QProcess* process_ = nullptr;  // deleted once it has ended
    qint64 pid_ = 0;
    QByteArray stdout_;
    QByteArray stderr_;
    Deferred<CommandResult> done_;
    bool settled_ = false;
    Subscription abortWatch_;
};

}  // namespace

void logFailedStop(const std::string& program, std::int64_t pid, const std::string& error) {
    qWarning().noquote() << QStringLiteral(
                                "[shell] could not kill %1 (pid %2) on Stop — "
                                "it keeps running:")
                                .arg(QString::fromStdString(program))
                                .arg(pid)
                         << QString::fromStdString(error);
}

void killProgramTree(const std::string& program, std::int64_t pid) {
    std::string why;
    if (!killProcessGroup(pid, &why)) logFailedStop(program, pid, why);
}

ProcessCommandRunner::ProcessCommandRunner()
    : resolver_([](std::string_view program) { return locateProgram(program); }),
      stopper_(killProgramTree) {}

ProcessCommandRunner::ProcessCommandRunner(ProgramResolver resolver, ProcessTreeStopper stopper)
    : resolver_(std::move(resolver)), stopper_(std::move(stopper)) {}

QCoro::Task<CommandResult> ProcessCommandRunner::execute(CommandRequest request) {
    const ProgramLocation where = resolver_(request.program);
    if (where.path.empty()) co_return commandFailedToRun(request.program, where.error);
    const QString executable = QString::fromStdString(where.path);
    if (QDir::isRelativePath(executable))
        co_return commandFailedToRun(request.program, "not an absolute path: " + where.path);
    for (const std::string& arg : request.args) {
        // exec() would cut the argument short at the NUL and run a different command.
        if (arg.find('\0') != std::string::npos)
            co_return commandFailedToRun(request.program, "an argument holds a NUL character");
    }
    // The same cut would run the program in the folder named by the text before the NUL.
    if (request.cwd && request.cwd->find('\0') != std::string::npos)
        co_return commandFailedToRun(request.program, "the working folder holds a NUL character");

    auto run = std::make_shared<ProcessRun>(std::move(request), stopper_);
    Deferred<CommandResult> done = run->start(executable);
    co_return co_await done;
}

}  // namespace reelmint
