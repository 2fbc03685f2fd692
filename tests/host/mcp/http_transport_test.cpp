/*
 * Sends raw bytes to the HTTP server over loopback sockets and compares whole answers, head
 * included, with text built by small helpers. HttpServer starts a server whose forwarded calls go
 * to a fake editor; the editor's list of requests then shows what got past the transport, and its
 * held calls keep connections open for as long as a test needs. Other tests read the shared server
 * state directly for sessions and connection counts. The last one runs a separate node client
 * against the same server.
 */
#include "host/mcp/http_transport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <optional>
#include <string>
#include <vector>

#include "host/lib/host_bridge.h"
#include "host/mcp/json_rpc.h"
#include "mcp_test_support.h"
#include "support/mcp_fake_editor.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

using test::FakeMcpEditor;
using test::httpExchange;
using test::McpHost;
using test::RawExchange;

// The server on a free port, with the fake editor answering forwarded calls.
struct HttpServer {
    // Members are destroyed in reverse order: the editor first, then the bridge override, and last
    // the host whose commands the override refers to. Keep mcp above bridge.
    McpHost mcp;
    std::optional<Seam<HostBridge>::Override> bridge;
    FakeMcpEditor editor;
    std::uint16_t port = 0;

    HttpServer() {
        // Put in place before the port opens, so that no request can arrive while calls still go
        // to another bridge.
        bridge.emplace(hostBridgeSeam().overrideForScope(bridgeTo(mcp.host.commands)));
        // Long enough that calls held on purpose don't time out while a test is still gathering
        // them or checking the others.
        mcp.state.setReplyWait(std::chrono::seconds(60));
        port = mcp.startOnFreePort();
    }
};

// Writes three header lines of its own: Host, Content-Type and Content-Length. The extra headers
// are pasted in as they are, so each must end in "\r\n". The length is taken from the body, so
// cases that need a wrong or odd length spell out their request by hand.
std::string request(std::string_view method, std::string_view target, std::string_view body,
                    std::string_view headers = "") {
    std::string out(method);
    out += " ";
    out += target;
    out += " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    out += headers;
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    out += body;
    return out;
}

std::string post(std::string_view body, std::string_view headers = "") {
    return request("POST", "/mcp", body, headers);
}

// The whole text is compared, so the order of the header lines matters here. Without a session the
// Mcp-Session-Id line is left out altogether, which is how the tests check that refusals carry
// none.
std::string response(int status, std::string_view reason, std::optional<std::string> session,
                     std::string_view body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                      "\r\nContent-Type: application/json\r\n";
    if (session) out += "Mcp-Session-Id: " + *session + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

const std::string PING = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
const std::string PONG = R"({"jsonrpc":"2.0","id":1,"result":{}})";

std::string refusedOrigin() {
    return response(403, "Forbidden", std::nullopt, R"({"error":"origin not allowed"})");
}

// The message goes into the JSON without escaping, so it must not contain double quotes or
// backslashes. The id is null because a body that can't be parsed has no id to give back.
std::string parseError(std::string_view message) {
    return response(
        400, "Bad Request", std::nullopt,
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: )" +
            std::string(message) + R"("}})");
}

// The cases share one server and none of them initializes, so an answer to a request without a
// session header carries "tovel-0".
TEST(McpHttp, AnswersEachRequestWithTheExactHead) {
    HttpServer server;
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    // An allowed origin, so the OPTIONS case gets past the origin check and is refused for its
    // method.
    const std::string useLocalhost = "Origin: http://localhost:5173\r\n";
    // Some rows settle which rule wins. A foreign origin gives 403 even where the path is unknown
    // too. Of two Content-Length lines the later counts: 999 is replaced by the 40 bytes of PING.
    // 2^64 doesn't fit in 64 bits and reads as no body, hence the parse error, while 2^64 - 1 fits
    // and is too large. In the batch of three, the entry without an id gets no answer, so two come
    // back. The byte ff in an id returns as ef bf bd, the replacement character.
    const Case cases[] = {
        {"ping", post(PING), response(200, "OK", "tovel-0", PONG)},
        {"root path with a query", request("POST", "/?a=1", PING),
         response(200, "OK", "tovel-0", PONG)},
        {"query string", request("POST", "/mcp?x=1&y", PING), response(200, "OK", "tovel-0", PONG)},
        {"other path", request("POST", "/mcp/x", PING),
         response(404, "Not Found", std::nullopt, R"({"error":"not found"})")},
        {"event stream", request("GET", "/mcp", ""),
         response(405, "Method Not Allowed", std::nullopt, R"({"error":"no event stream"})")},
        {"put", request("PUT", "/mcp", PING),
         response(405, "Method Not Allowed", std::nullopt, R"({"error":"use POST"})")},
        {"options", request("OPTIONS", "/mcp", "", useLocalhost),
         response(405, "Method Not Allowed", std::nullopt, R"({"error":"use POST"})")},
        {"methods are case-sensitive", request("post", "/mcp", PING),
         response(405, "Method Not Allowed", std::nullopt, R"({"error":"use POST"})")},
        {"origin before path", request("GET", "/nowhere", "", "Origin: null\r\n"), refusedOrigin()},
        {"not json", post("{oops"),
         parseError("syntax error while parsing object key - invalid literal; last read: "
                    "'{o'; expected string literal at line 1, column 2")},
        {"notification", post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"),
         response(202, "Accepted", "tovel-0", "")},
        {"batch of notifications",
         post(R"([{"jsonrpc":"2.0","method":"a"},{"jsonrpc":"2.0","method":"b"}])"),
         response(202, "Accepted", "tovel-0", "")},
        {"empty batch", post("[]"), response(202, "Accepted", "tovel-0", "")},
        {"batch",
         post(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"method":"n"},)"
              R"({"jsonrpc":"2.0","id":"b","method":"nope"}])"),
         response(200, "OK", "tovel-0",
                  R"([{"jsonrpc":"2.0","id":1,"result":{}},)"
                  R"({"jsonrpc":"2.0","id":"b","error":{"code":-32601,)"
                  R"("message":"method not found: nope"}}])")},
        {"unknown session passes as given", post(PING, "Mcp-Session-Id: tovel-999\r\n"),
         response(200, "OK", "tovel-999", PONG)},
        {"delete without a session", request("DELETE", "/mcp", ""),
         response(200, "OK", std::nullopt, "{}")},
        {"content length with a plus", "POST /mcp HTTP/1.1\r\nContent-Length: +2\r\n\r\n{}",
         response(202, "Accepted", "tovel-0", "")},
        {"unreadable content length", "POST /mcp HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
         parseError("syntax error while parsing value - unexpected end of input; expected '[', "
                    "'{', or a literal at line 1, column 1")},
        {"content length past 64 bits reads as none",
         "POST /mcp HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
         parseError("syntax error while parsing value - unexpected end of input; expected '[', "
                    "'{', or a literal at line 1, column 1")},
        {"largest content length",
         "POST /mcp HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
         response(413, "Payload Too Large", std::nullopt, "")},
        {"bare line feeds and odd headers",
         "POST /mcp HTTP/1.1\nno colon here\n  CONTENT-length :  999  \ncontent-length: " +
             std::to_string(PING.size()) + "\n\n" + PING,
         response(200, "OK", "tovel-0", PONG)},
        {"invalid UTF-8 in the body",
         post("{\"jsonrpc\":\"2.0\",\"id\":\"\xff\",\"method\":\"ping\"}"),
         response(200, "OK", "tovel-0",
                  "{\"jsonrpc\":\"2.0\",\"id\":\"\xef\xbf\xbd\",\"result\":{}}")},
        {"too deep", post(std::string(200000, '[')),
         parseError("JSON nested deeper than 512 levels")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(httpExchange(server.port, c.in), c.out);
    }
}

// A request without an Origin header is let in, as the other tests rely on, but one with an empty
// value is refused.
TEST(McpHttp, LetsOnlyLoopbackOriginsIn) {
    HttpServer server;
    // Both schemes pass with each of the three loopback hosts, with or without a port or path.
    // Spaces around the value are trimmed first.
    for (const char* origin : {"http://localhost:5173", "https://[::1]:8443", "http://127.0.0.1",
                               "https://localhost/x", "http://[::1]", "  http://localhost  "}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(httpExchange(server.port, post(PING, "Origin: " + std::string(origin) + "\r\n")),
                  response(200, "OK", "tovel-0", PONG));
    }
    // The host must match in full and end at a colon, a slash or the end of the value, so
    // "localhostevil" and "[::1]x" fail though they begin well. Scheme and host are compared with
    // case, and a bare "localhost" has no scheme.
    for (const char* origin :
         {"http://localhostevil", "http://LOCALHOST", "null", "file://", "http://[::1]x",
          "ftp://localhost", "http://127.0.0.1.evil.example", "https://[::2]:1", "localhost",
          "http://[::1", "HTTP://localhost", ""}) {
        SCOPED_TRACE(origin);
        EXPECT_EQ(httpExchange(server.port, post(PING, "Origin: " + std::string(origin) + "\r\n")),
                  refusedOrigin());
    }
    // Nothing reached the editor.
    EXPECT_TRUE(server.editor.requests().empty());
}

// The Mcp-Session-Id of an answer, "" without one.
std::string sessionOf(const std::string& answer) {
    // The leading line break ties the match to the start of a header line, so the same words
    // inside a value don't count.
    constexpr std::string_view NAME = "\r\nMcp-Session-Id: ";
    const auto at = answer.find(NAME);
    if (at == std::string::npos) return "";
    const auto start = at + NAME.size();
    return answer.substr(start, answer.find("\r\n", start) - start);
}

// Follows one server through issue, reuse, delete, stop and restart. The steps build on each
// other, so their order matters.
TEST(McpHttp, IssuesSessionsAndEndsThemOnDelete) {
    HttpServer server;
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
    const std::string first = httpExchange(server.port, post(initialize));
    const std::string session = sessionOf(first);
    ASSERT_TRUE(session.starts_with("tovel-")) << first;
    // "tovel-0" is what requests without a session get back, so an issued id has to differ from
    // it.
    EXPECT_NE(session, "tovel-0");
    EXPECT_TRUE(server.mcp.state.knownSession(session));
    EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(first.find(R"("serverInfo":{"name":"reelmint","version":"0.12.0"})"),
              std::string::npos);

    // Sent with every later request of this session, also after its end, to show that the
    // transport echoes the id whether or not it is still known.
    const std::string header = "Mcp-Session-Id: " + session + "\r\n";
    EXPECT_EQ(httpExchange(server.port, post(PING, header)), response(200, "OK", session, PONG));
    // A second initialize with a known session keeps it.
    EXPECT_EQ(sessionOf(httpExchange(server.port, post(initialize, header))), session);

    EXPECT_EQ(httpExchange(server.port, request("DELETE", "/mcp", "", header)),
              response(200, "OK", std::nullopt, "{}"));
    EXPECT_FALSE(server.mcp.state.knownSession(session));
    // Now unknown, it still passes as given.
    EXPECT_EQ(httpExchange(server.port, post(PING, header)), response(200, "OK", session, PONG));

    // A stop forgets every session; the next run issues new ids from the same counter.
    const std::string second = httpExchange(server.port, post(initialize));
    const std::string secondSession = sessionOf(second);
    ASSERT_TRUE(server.mcp.state.knownSession(secondSession)) << second;
    ASSERT_TRUE(server.mcp.invoke("mcp_stop").ok());
    EXPECT_FALSE(server.mcp.state.knownSession(secondSession));
    // Started again on the same port, so server.port stays right for the requests that follow.
    ASSERT_TRUE(server.mcp.invoke("mcp_start", {{"port", server.port}}).ok());
    const std::string third = sessionOf(httpExchange(server.port, post(initialize)));
    EXPECT_TRUE(third.starts_with("tovel-"));
    // Reusing an old id would let a client from before the stop slip into somebody else's new
    // session.
    EXPECT_NE(third, secondSession);
    EXPECT_NE(third, session);
}

// Works on the state alone, without opening a port.
TEST(McpHttp, RemembersAtMostTheNewestSessions) {
    McpHost mcp;
    std::vector<std::string> ids;
    // Two more than the limit, so issuing the last two pushes out ids[0] and ids[1].
    for (std::size_t i = 0; i < MCP_MAX_SESSIONS + 2; ++i) ids.push_back(mcp.state.issueSession());
    // Ending a remembered session leaves one place free. The next issue fills it and the count is
    // back at the limit without pushing out ids[2].
    mcp.state.endSession(ids[5]);
    ids.push_back(mcp.state.issueSession());
    EXPECT_EQ(mcp.state.sessionCount(), MCP_MAX_SESSIONS);
    // The two oldest went first; the ended one made room for the last.
    EXPECT_FALSE(mcp.state.knownSession(ids[0]));
    EXPECT_FALSE(mcp.state.knownSession(ids[1]));
    EXPECT_TRUE(mcp.state.knownSession(ids[2]));
    EXPECT_FALSE(mcp.state.knownSession(ids[5]));
    EXPECT_TRUE(mcp.state.knownSession(ids.back()));
}

TEST(McpHttp, ClosesHostileRequestsWithoutAnAnswer) {
    HttpServer server;
    // request() adds three header lines of its own.
    std::string hundredAndOne;
    // 98 lines and the three from request() make 101. At 60 characters each they stay far below
    // the line length limit, so only their number can be the reason for the refusal.
    for (int i = 0; i < 98; ++i) hundredAndOne += "X-Filler: " + std::string(50, 'x') + "\r\n";

    struct Case {
        const char* what;
        std::string in;
        // Whether the client closes its sending side after the bytes. With false the connection
        // stays open and silent, so the server can't take an end of input as its cue.
        bool endSending;
    };
    const Case cases[] = {
        {"nothing", "", true},
        {"one word", "GARBAGE\r\n\r\n", true},
        {"no target", "POST\r\nContent-Length: 2\r\n\r\n{}", true},
        {"body cut short", "POST /mcp HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}", true},
        {"101 header lines", request("POST", "/mcp", PING, hundredAndOne), true},
        {"a 9 KiB header line", post(PING, "X-Big: " + std::string(9 * 1024, 'b') + "\r\n"), true},
        {"a 9 KiB request line", request("POST", "/mcp?" + std::string(9 * 1024, 'q'), PING), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string means that the connection was closed without a single byte of answer.
        EXPECT_EQ(httpExchange(server.port, c.in, c.endSending), "");
    }
    // Clients that stop sending are given up on once the (here shortened) waits pass.
    server.mcp.state.setRequestWaits(std::chrono::milliseconds(300),
                                     std::chrono::milliseconds(300));
    // The first two never finish the head and so run into the head wait. The other two send a
    // complete head and fall short of their Content-Length, which brings in the body wait.
    const Case silent[] = {
        {"silent client", "", false},
        {"head never ends", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n", false},
        {"body never comes", "POST /mcp HTTP/1.1\r\nContent-Length: 2\r\n\r\n", false},
        {"body cut off midway", "POST /mcp HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a\":", false},
    };
    for (const Case& c : silent) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(httpExchange(server.port, c.in, c.endSending), "");
    }
    // The same server goes on to take a request of about 776 KiB, which should not have to race
    // the shortened waits.
    server.mcp.state.setRequestWaits(MCP_HEAD_WAIT, MCP_BODY_WAIT);
    // The bounds themselves are allowed: 100 header lines, these of 8 KiB.
    std::string big;
    // 97 lines and the three from request() make exactly 100. "X-Big: " is 7 characters, so each
    // line is 8192 characters without its line break, the longest allowed.
    for (int i = 0; i < 97; ++i) big += "X-Big: " + std::string(8192 - 7, 'b') + "\r\n";
    EXPECT_EQ(httpExchange(server.port, request("POST", "/mcp", PING, big)),
              response(200, "OK", "tovel-0", PONG));

    // A declared 9 MiB body is refused from the head alone; none of it was sent.
    EXPECT_EQ(
        httpExchange(server.port, "POST /mcp HTTP/1.1\r\nContent-Length: 9437184\r\n\r\n", false),
        response(413, "Payload Too Large", std::nullopt, ""));
    // Covers the whole test: neither the refused requests nor the ping, which is answered without
    // the editor, were forwarded.
    EXPECT_TRUE(server.editor.requests().empty());
}

// A tools/call of the fake's "hold" tool, sent without waiting for its answer.
std::string heldCall(int id) {
    // The number serves as the JSON-RPC id and also appears in the text, so call 7 carries "call
    // 7". That lets a test find a given call among those the editor received and match each answer
    // to its connection.
    return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                R"(,"method":"tools/call","params":{"name":"hold","arguments":{"text":"call )" +
                std::to_string(id) + R"("}}})");
}

// The answer to heldCall(id) once the editor releases it. The session is "tovel-0" because
// heldCall sends no session header.
std::string echoed(int id) {
    return response(200, "OK", "tovel-0",
                    R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                        R"(,"result":{"content":[{"type":"text","text":"call )" +
                        std::to_string(id) + R"("}]}})");
}

TEST(McpHttp, TurnsAwayConnectionsPastThirtyTwoUntilTheHeldOnesEnd) {
    HttpServer server;
    std::vector<std::unique_ptr<RawExchange>> held;
    for (int i = 0; i < 32; ++i)
        held.push_back(std::make_unique<RawExchange>(server.port, heldCall(i)));
    // All 32 must have reached the editor before the next connection is tried. Otherwise some
    // places could still be free and the extra one would be answered.
    ASSERT_TRUE(test::spinUntil([&] { return server.editor.held().size() == 32; }));

    // The 33rd is closed at once, unanswered, and reaches nobody.
    EXPECT_EQ(httpExchange(server.port, post(PING), false), "");
    // Still 32, so the ping that was turned away added nothing.
    EXPECT_EQ(server.editor.requests().size(), 32u);

    for (const std::uint64_t id : server.editor.held()) server.editor.release(id);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(held[i]->answer(), echoed(i)) << i;
    // A connection can still be counted for a moment after its answer has arrived. Without this
    // wait the closing ping could be turned away as one too many.
    ASSERT_TRUE(test::spinUntil([&] { return server.mcp.state.connectionCount() == 0; }));
    EXPECT_EQ(httpExchange(server.port, post(PING)), response(200, "OK", "tovel-0", PONG));
}

TEST(McpHttp, TenThousandConnectionsLeaveNothingBehind) {
    HttpServer server;
    // Taken once the server is running, so its own listening socket is part of the baseline.
    const int fds = test::openFdCount();
    for (int i = 0; i < 10000; ++i) {
        // Closed at the end of each round by UniqueFd, without having sent a byte.
        const UniqueFd client = test::connectLoopback(server.port);
        ASSERT_GE(client.get(), 0) << i;
    }
    // The server works through the backlog; a connection that arrives while 32 threads
    // are busy is closed unanswered, so a ping may be turned away until it is through.
    std::string answer;
    // An empty answer means turned away, so the ping is tried again, up to 1000 times. The first
    // answer that isn't empty ends the loop and has to be the right one.
    for (int attempt = 0; attempt < 1000 && answer.empty(); ++attempt)
        answer = httpExchange(server.port, post(PING));
    EXPECT_EQ(answer, response(200, "OK", "tovel-0", PONG));
    // Descriptors can be compared only after the last connection is gone, since one still being
    // handled would look like a leak.
    ASSERT_TRUE(test::spinUntil([&] { return server.mcp.state.connectionCount() == 0; }));
    EXPECT_EQ(test::openFdCount(), fds);
}

TEST(McpHttp, HeldCallsOutliveAStopAndEndAtShutdown) {
    HttpServer server;
    std::vector<std::unique_ptr<RawExchange>> held;
    for (int i = 0; i < 10; ++i)
        held.push_back(std::make_unique<RawExchange>(server.port, heldCall(i)));
    // Stopping before all ten are with the editor could cut off a call that was never forwarded,
    // which is not the case under test.
    ASSERT_TRUE(test::spinUntil([&] { return server.editor.held().size() == 10; }));

    // The calls to release are picked by their text, because release takes the id under which the
    // editor heard the request, and that need not be the client's own.
    ASSERT_TRUE(server.mcp.invoke("mcp_stop").ok());
    // The first five still get the editor's answers after the stop.
    for (const Json& heard : server.editor.requests())
        for (int i = 0; i < 5; ++i)
            if (heard["params"]["arguments"]["text"] == "call " + std::to_string(i))
                server.editor.release(heard["id"]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(held[i]->answer(), echoed(i)) << i;

    // The other five wait until the application exits, which answers them at once.
    server.mcp.host.shutdownMcp();
    // The part of the answer after the id. The raw string needs the delimiter x because the
    // message itself contains a closing bracket followed by a quote, which would end a plain one.
    const std::string timedOut =
        R"x(,"error":{"code":-32603,"message":"the editor did not respond (is a project open?)"}})x";
    for (int i = 5; i < 10; ++i) {
        const std::string expected = response(
            200, "OK", "tovel-0", R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + timedOut);
        // The text is the same as for an editor that doesn't reply in time, but it is due at
        // shutdown and not after the 60 seconds set in HttpServer.
        EXPECT_EQ(held[i]->answer(), expected) << i;
    }
}

// Runs the outside client (tests/support/mcp_client, node with the MCP SDK) over `steps`
// while the event loop turns; one JSON value per line it printed.
std::vector<Json> runOutsideClient(const Json& steps) {
    const QString dir = test::sourceDir() + QStringLiteral("/tests/support/mcp_client");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // A missing client fails the test rather than skipping it. The empty list then stops the
    // caller at its check of the line count.
    if (node.isEmpty() ||
        !QFileInfo::exists(dir + QStringLiteral("/node_modules/@modelcontextprotocol/sdk"))) {
        ADD_FAILURE() << "the MCP test client is not installed: run scripts/setup";
        return {};
    }
    QProcess client;
    client.setWorkingDirectory(dir);
    client.start(
        node, {dir + QStringLiteral("/client.mjs"), QString::fromStdString(toJsonText(steps, 0))});
    // QProcess::waitForFinished would block this thread and with it the event loop, so the state
    // is polled while events are handled.
    EXPECT_TRUE(test::spinUntil([&] { return client.state() == QProcess::NotRunning; },
                                std::chrono::seconds(60)));
    // After a timeout the process is killed and waited for, so that the QProcess isn't destroyed
    // while its child still runs.
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        test::spinUntil([&] { return client.state() == QProcess::NotRunning; });
    }
    EXPECT_EQ(client.exitCode(), 0) << client.readAllStandardError().toStdString();
    std::vector<Json> lines;
    // A line that isn't valid JSON is kept as a JSON string, so stray output shows up in the
    // failure message instead of vanishing.
    for (const QByteArray& line : client.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            lines.push_back(parseJson(line.toStdString()).value_or(Json(line.toStdString())));
    return lines;
}

TEST(McpOutsideClient, ConnectsListsToolsCallsOneAndEndsItsSession) {
    HttpServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/mcp";
    const std::vector<Json> lines = runOutsideClient(Json::array({
        {{"op", "connect"}, {"url", url}},
        {{"op", "listTools"}},
        {{"op", "callTool"}, {"name", "echo"}, {"arguments", {{"text", "hello from node"}}}},
        {{"op", "callTool"}, {"name", "fail"}, {"arguments", {{"message", "no project"}}}},
        {{"op", "terminate"}},
    }));
    // Five steps give six lines: one per step, then a last one listing the HTTP exchanges. It is
    // an ASSERT because the checks below index into the list.
    ASSERT_EQ(lines.size(), 6u) << Json(lines).dump();

    const Json& connected = lines[0];
    EXPECT_EQ(connected["serverInfo"], Json({{"name", "reelmint"}, {"version", "0.12.0"}}))
        << connected.dump();
    EXPECT_EQ(connected["instructions"], std::string(MCP_DEFAULT_INSTRUCTIONS));
    const std::string session = connected.value("sessionId", "");
    EXPECT_TRUE(session.starts_with("tovel-")) << connected.dump();
    EXPECT_NE(session, "tovel-0");

    EXPECT_EQ(lines[1]["tools"], FakeMcpEditor::toolList()["tools"]) << lines[1].dump();
    EXPECT_EQ(lines[2]["result"]["content"],
              FakeMcpEditor::echoAnswer({{"text", "hello from node"}})["content"])
        << lines[2].dump();
    // The fake's "fail" tool has to reach the client as an error that still carries the message it
    // was given.
    EXPECT_NE(lines[3].value("error", "").find("no project"), std::string::npos) << lines[3].dump();
    EXPECT_FALSE(lines[4].contains("error")) << lines[4].dump();

    // Over the wire: the event stream was asked for, refused, and the client went on; the
    // session ended with a DELETE.
    const Json& exchanges = lines[5]["exchanges"];
    // Searched for anywhere in the list, as the place of the GET among the other requests isn't
    // part of what is tested. The DELETE below does have to come last.
    EXPECT_TRUE(std::find(exchanges.begin(), exchanges.end(),
                          Json({{"method", "GET"}, {"status", 405}})) != exchanges.end())
        << exchanges.dump();
    EXPECT_EQ(exchanges.back(), Json({{"method", "DELETE"}, {"status", 200}})) << exchanges.dump();
    EXPECT_FALSE(server.mcp.state.knownSession(session));
    // The calls reached the editor with the session's tools.
    ASSERT_EQ(server.editor.requests().size(), 3u);
    // Three requests arrived: the tool list, then "echo", then "fail". Index 1 is therefore the
    // first tool call, and connecting and ending the session were handled without the editor.
    EXPECT_EQ(server.editor.requests()[1]["params"]["name"], "echo");
}

}  // namespace
}  // namespace reelmint
