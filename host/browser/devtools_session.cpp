/*
 * Starts a headless Chromium as a child process and exchanges NUL-terminated JSON messages with it
 * over two pipes. A command goes out through send(), and call() then loops in waitUntil(), which
 * has readSome() take bytes from the pipe and split them into messages. Messages with an integer
 * id are stored in answers_ for the waiting call, and the others go to onEvent on the same thread,
 * from inside the wait. Nothing is read between waits, so events arrive only while some caller is
 * waiting. The destructor asks the browser to close, kills it if needed, then removes its profile.
 */
#include "host/browser/devtools_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

namespace reelmint {

namespace {

// Counted from the start of the destructor and not from the run's deadline, so closing can add up
// to 3 s to a run that has already timed out.
constexpr auto CLOSE_WAIT = std::chrono::seconds(3);
constexpr std::size_t READ_BYTES = 1 << 20;

// A pipe may take only part of the data, so this loops until all of it is written. A closed pipe
// comes back as an error here only because main() ignores SIGPIPE.
void writeAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("the browser closed its pipe");
        sent += std::size_t(n);
    }
}

// Polls every 20 ms, and checks at least once even when `until` has passed. ECHILD counts as gone,
// since there is then no child left to wait for.
bool reaped(pid_t pid, Clock::time_point until) {
    while (true) {
        const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::string findChromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty() && QFileInfo(found).isAbsolute()) return found.toStdString();
    }
    return {};
}

// A failed exec is not noticed here: the child exits with 127, and a later send or wait throws
// when it finds the pipe closed.
DevToolsSession::DevToolsSession(const std::string& chromium, const std::vector<std::string>& flags,
                                 Clock::time_point deadline, const std::atomic<bool>* stop)
    : profile_(QDir::tempPath() + "/reelmint-browser-XXXXXX"), deadline_(deadline), stop_(stop) {
    if (!profile_.isValid()) throw std::runtime_error("cannot make a browser profile folder");
    std::vector<std::string> args{chromium,
                                  "--headless",
                                  "--remote-debugging-pipe",
                                  "--user-data-dir=" + profile_.path().toStdString(),
                                  "--no-first-run",
                                  "--no-default-browser-check",
                                  "--disable-background-networking",
                                  "--disable-quic",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--disable-dev-shm-usage",
                                  "--mute-audio",
                                  "--hide-scrollbars"};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("about:blank");
    // These pointers lead into the strings of `args`, so the list must be complete by now. It is
    // built before the fork because the child may not allocate memory.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int toBrowser[2];
    int fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    if (::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        ::close(toBrowser[0]);
        ::close(toBrowser[1]);
        throw std::runtime_error("cannot make a pipe");
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Taken before the fork so that the child can compare it with its own parent.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec. Chromium dies with this driver, so a
        // Stop that kills the driver leaves no browser behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the driver died before prctl took effect, no death signal would ever come, so the
        // child checks that its parent is still the same.
        if (::getppid() != parent) ::_exit(127);
        // The pipe ends may themselves be 3 or 4, and a direct dup2 could overwrite one that is
        // still needed. Copies numbered 10 or higher avoid that, and dup2 then makes 3 and 4
        // without close-on-exec, so they survive the exec.
        const int in = ::fcntl(toBrowser[0], F_DUPFD, 10);
        const int out = ::fcntl(fromBrowser[1], F_DUPFD, 10);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
        // Chromium's own output never mixes with the driver's answer.
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    if (devNull >= 0) ::close(devNull);
    // With the child's ends closed on this side, the browser's exit shows up as end of file on
    // fromBrowser_.
    toBrowser_ = toBrowser[1];
    fromBrowser_ = fromBrowser[0];
    // A constructor that throws never runs the destructor, so both descriptors are closed by hand.
    if (pid_ < 0) {
        ::close(toBrowser_);
        ::close(fromBrowser_);
        throw std::runtime_error("cannot start the browser");
    }
}

DevToolsSession::~DevToolsSession() {
    if (pid_ > 0) {
        // Uses send() and not call(), because call() would throw at once when the deadline has
        // passed.
        try {
            send("Browser.close", Json::object(), {});
        } catch (const std::exception&) {
            // Already gone.
        }
        if (!reaped(pid_, Clock::now() + CLOSE_WAIT)) kill();
    }
    if (toBrowser_ >= 0) ::close(toBrowser_);
    if (fromBrowser_ >= 0) ::close(fromBrowser_);
    // Processes Chromium started may still write into the profile for a moment after a kill.
    for (int attempt = 0; attempt < 20 && !profile_.remove(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void DevToolsSession::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Keeps a second kill() or the destructor from signalling an id that may belong to another
    // process by then.
    pid_ = -1;
}

void DevToolsSession::send(const std::string& method, Json params, const std::string& session) {
    Json message{{"id", nextId_++}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    // Invalid UTF-8 is replaced instead of throwing. JSON escapes control characters, so the NUL
    // added below is the only one in the message.
    std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    text.push_back('\0');
    writeAll(toBrowser_, text);
}

Json DevToolsSession::call(const std::string& method, Json params, const std::string& session) {
    // Must be read before send(), which uses this number and moves the counter on.
    const long id = nextId_;
    send(method, std::move(params), session);
    // waitUntil() throws at deadline_ before it looks at `until`, so with both equal it returns
    // only once the answer is there, and at() below finds it.
    waitUntil([&] { return answers_.count(id) > 0; }, deadline_);
    Json answer = std::move(answers_.at(id));
    answers_.erase(id);
    if (const auto error = answer.find("error"); error != answer.end()) {
        const auto text = error->find("message");
        throw std::runtime_error(
            method + " failed: " +
            (text != error->end() && text->is_string() ? text->get<std::string>() : error->dump()));
    }
    const auto result = answer.find("result");
    return result != answer.end() ? *result : Json::object();
}

// A condition already met wins over a stop or a passed deadline. Reaching `until` returns quietly,
// so a caller with a shorter limit must test its condition again. With `until` 5 s away and the
// deadline 2 s away, the wait throws after about 2 s.
void DevToolsSession::waitUntil(const std::function<bool()>& done, Clock::time_point until) {
    while (!done()) {
        if (stop_ && stop_->load()) throw DriverStopped("the page is over the size limit");
        if (Clock::now() >= deadline_) throw DriverStopped("timed out after 60 s");
        if (Clock::now() >= until) return;
        readSome(std::min(until, deadline_));
    }
}

void DevToolsSession::readSome(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    // Short slices, so the relay's stop is seen soon.
    const int wait = int(std::clamp<long long>(left.count(), 0, 200));
    pollfd fd{fromBrowser_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait);
    if (ready < 0 && errno == EINTR) return;
    if (ready <= 0) return;
    const std::size_t before = buffer_.size();
    buffer_.resize(before + READ_BYTES);
    const ssize_t got = ::read(fromBrowser_, buffer_.data() + before, READ_BYTES);
    // Drops the unused zero bytes, which would otherwise be taken for message ends; after a failed
    // read the buffer is back at its old length.
    buffer_.resize(before + std::size_t(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) return;
    if (got <= 0) throw std::runtime_error("the browser quit unexpectedly");
    // Only the new bytes are searched: a screenshot's answer arrives in many reads.
    std::size_t start = 0;
    // The bytes before `before` hold no NUL, since each pass removes every complete message. With
    // 10 bytes kept, 30 read and a NUL at index 24, the message is bytes 0 to 23, `start` becomes
    // 25 and 15 bytes stay for the next read.
    for (std::size_t end = buffer_.find('\0', before); end != std::string::npos;
         end = buffer_.find('\0', start)) {
        std::optional<Json> message =
            parseJson(std::string_view(buffer_).substr(start, end - start));
        start = end + 1;
        if (!message || !message->is_object()) continue;
        const auto id = message->find("id");
        if (id != message->end() && id->is_number_integer()) {
            const long key = id->get<long>();
            answers_[key] = std::move(*message);
        } else if (onEvent) {
            // The handler must not wait on this session: a nested readSome() would change buffer_
            // while `start` and `end` still refer to it.
            onEvent(*message);
        }
    }
    buffer_.erase(0, start);
}

}  // namespace reelmint
