/*
 * Runs the listening socket, the connection threads and the registries they share with the main
 * thread. One accept thread polls the socket and hands each client to spawnConnection, which gives
 * it a thread running serve(). A forwarded call registers a slot with expectReply and blocks in
 * awaitReply until reply() delivers from another thread. Each registry has its own mutex, and
 * threads are joined with none of them held. Shutdown depends on its order: signal the exit, end
 * the accept thread, close the slots, then join the connections.
 */
#include "host/mcp/mcp_state.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "host/mcp/http_transport.h"

namespace reelmint {

namespace {

std::string errorText(int error) {
    return std::system_category().message(error);
}

// The byte is never read back: acceptLoop only polls the pipe, so it stays readable and a wake
// sent before the poll begins is not lost.
void wake(int fd) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

Json statusJson(bool running, std::uint16_t port) {
    return Json{{"running", running}, {"port", port}};
}

// A listening socket on 127.0.0.1:port with its bound port.
std::pair<UniqueFd, std::uint16_t> bindLoopback(std::uint16_t port) {
    // Takes the error as an argument, so errno is read before building the message can overwrite
    // it.
    const auto fail = [port](int error) {
        return std::runtime_error("could not bind 127.0.0.1:" + std::to_string(port) + ": " +
                                  errorText(error));
    };
    // Non-blocking, so a connection that goes away between the poll and the accept never
    // leaves the accept thread deaf to a stop.
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.get() < 0) throw fail(errno);
    // Rebinding over connections still in TIME_WAIT; never SO_REUSEPORT, which would let
    // a second listener share the port.
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // getsockname overwrites `address` with what was really bound. For port 0 the system picks a
    // free one, so a request for 0 may return 40123, and the caller must use the returned number.
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(socket.get(), SOMAXCONN) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw fail(errno);
    return {std::move(socket), ntohs(address.sin_port)};
}

}  // namespace

// The first value wins. Notifying after the lock is released spares the woken waiter from blocking
// on the mutex again.
void ReplySlot::send(Json value) {
    {
        std::lock_guard lock(mutex_);
        if (closed_ || value_) return;
        value_ = std::move(value);
    }
    arrived_.notify_all();
}

void ReplySlot::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    arrived_.notify_all();
}

std::optional<Json> ReplySlot::wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and a value or close that came before the wait began.
    // A value sent before the close is still returned, since closing does not clear it.
    arrived_.wait_for(lock, bound, [this] { return value_.has_value() || closed_; });
    closed_ = true;
    return std::exchange(value_, std::nullopt);
}

// The exit pipe exists from construction on, so exitFd() is valid for every thread started later.
McpState::McpState() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("could not prepare the MCP server: " + errorText(errno));
    exitRead_ = UniqueFd(fds[0]);
    exitWrite_ = UniqueFd(fds[1]);
}

McpState::~McpState() {
    shutdown();
}

Json McpState::status() const {
    return statusJson(running_.load(), port_.load());
}

Json McpState::start(std::optional<std::uint16_t> requested) {
    if (running_.load()) return status();
    // A listener whose accepting failed: its thread has ended.
    retireListener();
    const std::uint16_t wanted = requested.value_or(MCP_DEFAULT_PORT);
    if (exiting_.load())
        throw std::runtime_error("could not bind 127.0.0.1:" + std::to_string(wanted) +
                                 ": the application is shutting down");
    auto [socket, bound] = bindLoopback(wanted);

    auto listener = std::make_unique<Listener>();
    int wakeFds[2];
    if (::pipe2(wakeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("could not bind 127.0.0.1:" + std::to_string(wanted) + ": " +
                                 errorText(errno));
    listener->wakeRead = UniqueFd(wakeFds[0]);
    listener->wakeWrite = UniqueFd(wakeFds[1]);

    // Both are stored before the thread starts: acceptLoop returns as soon as it finds running_
    // false after a poll, so setting it later could end a fresh listener at its first client.
    port_.store(bound);
    running_.store(true);
    std::lock_guard lock(listenerMutex_);
    try {
        // The thread gets the socket itself but only the number of the wake pipe's read end. That
        // stays open because retireListener joins the thread before the Listener is destroyed.
        listener->thread =
            std::thread(&McpState::acceptLoop, this, std::move(socket), listener->wakeRead.get());
    } catch (const std::system_error& e) {
        running_.store(false);
        throw std::runtime_error("could not bind 127.0.0.1:" + std::to_string(wanted) + ": " +
                                 e.code().message());
    }
    listener_ = std::move(listener);
    return statusJson(true, bound);
}

// Clearing the sessions makes the ids issued so far unknown, even to connections still in
// progress. The returned status keeps the last bound port, with running false.
Json McpState::stop() {
    running_.store(false);
    retireListener();
    clearSessions();
    return status();
}

// Takes the listener out under the lock and joins outside it. A second caller finds nothing and
// returns. It must not run on the accept thread, which would then join itself.
void McpState::retireListener() {
    std::unique_ptr<Listener> listener;
    {
        std::lock_guard lock(listenerMutex_);
        listener = std::move(listener_);
    }
    if (!listener) return;
    wake(listener->wakeWrite.get());
    // The thread closes the listening socket as it ends, so the port is free on return.
    if (listener->thread.joinable()) listener->thread.join();
}

void McpState::shutdown() {
    if (shutDown_.exchange(true)) return;
    exiting_.store(true);
    // From here the exit pipe is readable for good, which wakes the accept thread and each
    // connection thread polling exitFd().
    wake(exitWrite_.get());
    running_.store(false);
    retireListener();
    std::vector<ReplySlotPtr> slots;
    {
        std::lock_guard lock(pendingMutex_);
        // Set under the same lock as the copy below, so a call registering at this moment either
        // is in the copy or gets its slot back closed from expectReply. None is left waiting out
        // its full time.
        repliesClosed_ = true;
        for (auto& [id, slot] : pendingReplies_) slots.push_back(slot);
    }
    for (const ReplySlotPtr& slot : slots) slot->close();
    std::list<Connection> connections;
    {
        std::lock_guard lock(connectionsMutex_);
        // Splicing moves the list nodes without changing their addresses, which matters because
        // each running thread still writes `done` through a reference to its entry. The joins then
        // need no lock.
        connections.splice(connections.end(), connections_);
    }
    for (Connection& connection : connections)
        if (connection.thread.joinable()) connection.thread.join();
    clearSessions();
}

void McpState::acceptLoop(UniqueFd socket, int wakeFd) {
    for (;;) {
        std::array<pollfd, 3> fds{
            {{socket.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}, {exitRead_.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            failAccepting();
            return;
        }
        // The wake and exit pipes are looked at before the socket, so a stop wins over a client
        // that arrived in the same poll.
        if (fds[1].revents != 0 || fds[2].revents != 0 || !running_.load()) return;
        if (fds[0].revents == 0) continue;
        const int client = ::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            // EAGAIN: the connection went away before it was taken; nothing failed.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            failAccepting();
            return;
        }
        // A stop can come between the poll and the accept; the client just taken is then closed
        // instead of served.
        if (!running_.load()) {
            ::close(client);
            return;
        }
        spawnConnection(client);
    }
}

// Runs on the accept thread, so it cannot join itself. The ended Listener stays in listener_ until
// the next start, stop or shutdown retires it.
void McpState::failAccepting() {
    // As a stop would: the status shows the server stopped and a new start can bind (the
    // socket closes as this thread ends).
    running_.store(false);
    clearSessions();
}

void McpState::spawnConnection(int fd) {
    UniqueFd connection(fd);
    // Past the cap a connection is closed at once; it costs only itself.
    if (reapConnections() >= MCP_MAX_CONNECTIONS) return;
    // Held until entry.thread is assigned. The new thread may finish and set `done` before that,
    // and reapConnections must not see the entry while its thread handle is still empty.
    std::lock_guard lock(connectionsMutex_);
    Connection& entry = connections_.emplace_back();
    try {
        entry.thread = std::thread([this, &entry, fd = connection.release()] {
            try {
                serve(*this, UniqueFd(fd));
            } catch (...) {
                // Nothing leaves a connection thread; the socket closed with the handle.
            }
            // The thread's last act: afterwards it touches neither the state nor its entry, so
            // reapConnections can join it with hardly any wait.
            entry.done.store(true);
        });
    } catch (const std::system_error&) {
        // No thread for this connection: it alone is closed.
        ::close(connection.release());
        connections_.pop_back();
    }
}

std::size_t McpState::reapConnections() {
    std::list<Connection> ended;
    std::size_t running = 0;
    {
        std::lock_guard lock(connectionsMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, after which `it` belongs to `ended` and stepping from it
            // would walk the wrong list.
            const auto next = std::next(it);
            if (it->done.load())
                ended.splice(ended.end(), connections_, it);
            else
                ++running;
            it = next;
        }
    }
    for (Connection& connection : ended) connection.thread.join();
    return running;
}

std::size_t McpState::connectionCount() {
    return reapConnections();
}

// The flag is checked under pendingMutex_, the lock shutdown sets it under. After shutdown the
// slot is closed and unregistered, so awaitReply returns nullopt at once.
PendingReply McpState::expectReply() {
    PendingReply pending{takeId(), std::make_shared<ReplySlot>()};
    std::lock_guard lock(pendingMutex_);
    if (repliesClosed_)
        pending.slot->close();
    else
        pendingReplies_[pending.id] = pending.slot;
    return pending;
}

std::optional<Json> McpState::awaitReply(const PendingReply& pending) {
    std::optional<Json> answer = pending.slot->wait(replyWait());
    // Needed when the wait timed out or the slot was closed, as the entry is then still in the
    // map. After an answer reply() has already removed it and this changes nothing.
    forgetReply(pending);
    return answer;
}

void McpState::forgetReply(const PendingReply& pending) {
    pending.slot->close();
    std::lock_guard lock(pendingMutex_);
    const auto it = pendingReplies_.find(pending.id);
    if (it != pendingReplies_.end() && it->second == pending.slot) pendingReplies_.erase(it);
}

bool McpState::reply(std::uint64_t id, Json payload) {
    ReplySlotPtr slot;
    {
        std::lock_guard lock(pendingMutex_);
        const auto it = pendingReplies_.find(id);
        if (it == pendingReplies_.end()) return false;
        slot = std::move(it->second);
        // The entry goes before the value is sent, so a second reply with the same id finds
        // nothing and returns false.
        pendingReplies_.erase(it);
    }
    slot->send(std::move(payload));
    return true;
}

void McpState::setInflight(const std::string& key, std::uint64_t id) {
    std::lock_guard lock(inflightMutex_);
    inflightCalls_[key] = id;
}

std::optional<std::uint64_t> McpState::inflight(const std::string& key) const {
    std::lock_guard lock(inflightMutex_);
    const auto it = inflightCalls_.find(key);
    if (it == inflightCalls_.end()) return std::nullopt;
    return it->second;
}

// Suppose call 7 and then call 9 used the same key: the end of 7 finds 9 stored and leaves it, so
// 9 can still be looked up.
void McpState::clearInflight(const std::string& key, std::uint64_t id) {
    std::lock_guard lock(inflightMutex_);
    const auto it = inflightCalls_.find(key);
    if (it != inflightCalls_.end() && it->second == id) inflightCalls_.erase(it);
}

// Session numbers come from the counter that also numbers the calls, so they rise but may skip:
// tovel-1, a call with id 2, then tovel-3. Age means order of issue; using a session does not
// renew it. With 4096 remembered, one more drops the lowest number from both maps.
std::string McpState::issueSession() {
    const std::uint64_t n = takeId();
    std::string id = "tovel-" + std::to_string(n);
    std::lock_guard lock(sessionsMutex_);
    sessions_.emplace(id, n);
    sessionsByAge_.emplace(n, id);
    while (sessions_.size() > MCP_MAX_SESSIONS) {
        sessions_.erase(sessionsByAge_.begin()->second);
        sessionsByAge_.erase(sessionsByAge_.begin());
    }
    return id;
}

bool McpState::knownSession(const std::string& id) const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.contains(id);
}

void McpState::endSession(const std::string& id) {
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    // Goes first because it needs the number held in the entry erased next. Both maps must always
    // name the same sessions.
    sessionsByAge_.erase(it->second);
    sessions_.erase(it);
}

std::size_t McpState::sessionCount() const {
    std::lock_guard lock(sessionsMutex_);
    return sessions_.size();
}

void McpState::clearSessions() {
    std::lock_guard lock(sessionsMutex_);
    sessions_.clear();
    sessionsByAge_.clear();
}

// Returns a copy made under the lock, so a later setInstructions cannot change text a connection
// is using; nullopt until the first one is stored.
std::optional<std::string> McpState::instructions() const {
    std::lock_guard lock(instructionsMutex_);
    return instructions_;
}

void McpState::setInstructions(std::string text) {
    std::lock_guard lock(instructionsMutex_);
    instructions_ = std::move(text);
}

}  // namespace reelmint
