// The loopback MCP server's state, one per process: the calls waiting for the editor, the
// sessions issued, the counters, the instruction text and the listening socket. The host
// commands use it on the main thread, the accept thread and one thread per connection use it
// on theirs. Every blocking wait of those threads also watches the state's exit, so shutdown
// ends them at once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/json.h"
#include "lib/unique_fd.h"

namespace reelmint {

inline constexpr std::uint16_t MCP_DEFAULT_PORT = 19787;
// How long a forwarded call waits for the editor's answer.
inline constexpr std::chrono::milliseconds MCP_REPLY_WAIT = std::chrono::seconds(600);
// A request's head must arrive within this of the connection, its body within the next.
inline constexpr std::chrono::milliseconds MCP_HEAD_WAIT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds MCP_BODY_WAIT = std::chrono::seconds(30);
// Connection threads at once; the accept thread closes a connection beyond them.
inline constexpr std::size_t MCP_MAX_CONNECTIONS = 32;
// Session ids remembered; the oldest is forgotten first.
inline constexpr std::size_t MCP_MAX_SESSIONS = 4096;

// A one-shot channel carrying the editor's answer to one waiting call.
class ReplySlot {
public:
    // Hands `value` to the waiter; does nothing once a value came or the slot closed.
    void send(Json value);
    // Wakes the waiter empty-handed; later sends do nothing.
    void close();
    // The value, or nullopt when `bound` passed or the slot was closed first. The slot is
    // closed afterwards either way, so a late send is dropped.
    std::optional<Json> wait(std::chrono::milliseconds bound);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::optional<Json> value_;
    bool closed_ = false;
};
using ReplySlotPtr = std::shared_ptr<ReplySlot>;

// A call registered to wait for the editor: its bridge id and its slot.
struct PendingReply {
    std::uint64_t id = 0;
    ReplySlotPtr slot;
};

class McpState {
public:
    McpState();
    // Shuts down first.
    ~McpState();
    McpState(const McpState&) = delete;
    McpState& operator=(const McpState&) = delete;

    // --- the server (main thread)

    // {running, port} as they stand.
    Json status() const;
    // Binds 127.0.0.1 on `port` (19787 when absent; 0 takes a free port, reported by the
    // status) and starts the accept thread. While running it returns the status and binds
    // nothing. Throws "could not bind 127.0.0.1:{port}: {error}"; nothing changes then.
    Json start(std::optional<std::uint16_t> port);
    // Stops accepting and frees the port before returning; connections in progress go on.
    Json stop();
    // At application exit: stops the server, closes every reply slot (each waiter wakes as
    // timed out), then joins the accept and every connection thread. Later calls do nothing.
    void shutdown();

    // --- the registries (any thread)

    // The current value of the shared counter, which then moves on by one.
    std::uint64_t takeId() { return nextId_.fetch_add(1); }

    // Takes a bridge id and registers a reply slot under it. After shutdown the slot comes
    // back closed.
    PendingReply expectReply();
    // Waits for the answer up to the reply wait, then unregisters the slot: nullopt when
    // nothing came in time or the slot was closed.
    std::optional<Json> awaitReply(const PendingReply& pending);
    // Unregisters the slot without waiting (the editor was never asked).
    void forgetReply(const PendingReply& pending);
    // Sends `payload` to the call waiting under `id` and unregisters it; an unknown id is
    // ignored. Whether a call took it.
    bool reply(std::uint64_t id, Json payload);

    // In-flight calls by key (session "|" request id as compact JSON).
    void setInflight(const std::string& key, std::uint64_t id);
    std::optional<std::uint64_t> inflight(const std::string& key) const;
    // Removes the key only while it still names `id`: a later call reusing the key keeps
    // its entry.
    void clearInflight(const std::string& key, std::uint64_t id);

    // A new session id "tovel-<n>", remembered (the oldest forgotten past MCP_MAX_SESSIONS).
    std::string issueSession();
    bool knownSession(const std::string& id) const;
    void endSession(const std::string& id);
    std::size_t sessionCount() const;

    std::optional<std::string> instructions() const;
    void setInstructions(std::string text);

    // --- settings and exit

    // How long a call waits for the editor; tests shorten it.
    std::chrono::milliseconds replyWait() const {
        return std::chrono::milliseconds(replyWaitMs_.load());
    }
    void setReplyWait(std::chrono::milliseconds wait) { replyWaitMs_.store(wait.count()); }
    // How long a request's head and body may take to arrive (also bounds a response's
    // write); tests shorten them.
    std::chrono::milliseconds headWait() const {
        return std::chrono::milliseconds(headWaitMs_.load());
    }
    std::chrono::milliseconds bodyWait() const {
        return std::chrono::milliseconds(bodyWaitMs_.load());
    }
    void setRequestWaits(std::chrono::milliseconds head, std::chrono::milliseconds body) {
        headWaitMs_.store(head.count());
        bodyWaitMs_.store(body.count());
    }

    // Readable once shutdown began: every poll of a connection thread includes it.
    int exitFd() const { return exitRead_.get(); }
    bool exiting() const { return exiting_.load(); }

    // Connection threads alive now (tests).
    std::size_t connectionCount();

private:
    struct Listener {
        UniqueFd wakeRead;
        UniqueFd wakeWrite;
        std::thread thread;
    };
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop(UniqueFd socket, int wakeFd);
    void failAccepting();
    void spawnConnection(int fd);
    // Joins ended connection threads; gives how many still run.
    std::size_t reapConnections();
    void retireListener();
    void clearSessions();

    // Field order as the server's design names them.
    std::map<std::uint64_t, ReplySlotPtr> pendingReplies_;
    mutable std::mutex pendingMutex_;
    bool repliesClosed_ = false;  // under pendingMutex_

    std::map<std::string, std::uint64_t> inflightCalls_;
    mutable std::mutex inflightMutex_;

    // Session id → its number, and number → id, so the oldest is found first.
    std::map<std::string, std::uint64_t> sessions_;
    std::map<std::uint64_t, std::string> sessionsByAge_;
    mutable std::mutex sessionsMutex_;

    std::atomic<std::uint64_t> nextId_{1};
    std::atomic<bool> running_{false};
    std::atomic<std::uint16_t> port_{MCP_DEFAULT_PORT};

    std::optional<std::string> instructions_;
    mutable std::mutex instructionsMutex_;

    // The running listener's wake pipe and accept thread; the thread owns the socket and
    // closes it when it ends.
    std::unique_ptr<Listener> listener_;
    std::mutex listenerMutex_;

    std::list<Connection> connections_;
    std::mutex connectionsMutex_;

    std::atomic<std::int64_t> replyWaitMs_{MCP_REPLY_WAIT.count()};
    std::atomic<std::int64_t> headWaitMs_{MCP_HEAD_WAIT.count()};
    std::atomic<std::int64_t> bodyWaitMs_{MCP_BODY_WAIT.count()};
    UniqueFd exitRead_;
    UniqueFd exitWrite_;
    std::atomic<bool> exiting_{false};
    std::atomic<bool> shutDown_{false};
};

}  // namespace reelmint
