// An outside MCP client (node with the MCP SDK) through the real server and the editor's
// bridge, in the real window with the real project documents over a temporary data root, and
// the stand-in backend serving the tool contract and the instructions.
#include "mcp/mcp_bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/document_parts.h"
#include "app/main_window.h"
#include "app/project_close.h"
#include "app/project_documents.h"
#include "app/workspace_shell.h"
#include "host/lib/host_bridge.h"
#include "host/lib/setup_hook.h"
#include "host/manifest/manifest.h"
#include "host/mcp/json_rpc.h"
#include "host/mcp/mcp_server.h"
#include "lib/async.h"
#include "mcp/mcp_text.h"
#include "project/open_document.h"
#include "store/editor/editor_store.h"
#include "store/project_switch.h"
#include "store/projects_store.h"
#include "store/route_store.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/mcp_client_run.h"
#include "support/run_until_done.h"
#include "support/scoped_env.h"
#include "support/source_tree.h"
#include "tools/host/tool_host.h"
#include "ui/theme.h"

namespace reelmint {
namespace {

using namespace std::chrono_literals;
using test::spinUntil;

// An upper bound, not a delay: a wait ends as soon as its condition holds, so the large value
// costs time just where something goes wrong.
constexpr std::chrono::milliseconds OPEN_WAIT(30000);

// The text of a tool result, parsed when it is JSON.
Json resultText(const Json& line) {
    const Json& result = line["result"];
    if (!result.is_object() || !result.contains("content")) return nullptr;
    // Reads the first content item and no other.
    const std::string text = result["content"][0].value("text", "");
    // Refusals arrive as plain sentences, which do not parse. They come back as a JSON string, so
    // a test can compare either form through the same call.
    return parseJson(text).value_or(Json(text));
}

bool isError(const Json& line) {
    return line["result"].value("isError", false);
}

// A POST to the server on a connection of its own, sent whole; the answer is read later.
int postRaw(std::uint16_t port, const std::string& body, const std::string& session = {}) {
    // Close-on-exec keeps a client process started later from inheriting the socket and holding
    // the connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    // Content-Length counts bytes, which is what size() returns, also for text outside ASCII.
    std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/json\r\n"
        "Accept: application/json, text/event-stream\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n";
    // An initialize request goes out without this header, since the server hands out the session
    // id in its answer.
    if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\n";
    request += "\r\n" + body;
    // send may take just part of the data, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which would end
    // the whole test process.
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    // The caller now holds the open socket; passing it to answerOf reads the answer and closes it.
    return fd;
}

// The whole answer on `fd` (the server closes after one), read while the event loop turns.
std::string answerOf(int fd) {
    std::string got;
    // The server answers from this process's event loop, so a blocking recv would stop the very
    // code that has to reply. Polling with a zero timeout takes what is there and hands control
    // back to the loop.
    spinUntil(
        [&] {
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 0) > 0) {
                char buffer[4096];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                // Zero means the server closed the connection, which marks the end of the answer;
                // an error ends the reading too.
                if (n <= 0) return true;
                got.append(buffer, std::size_t(n));
            }
            return false;
        },
        OPEN_WAIT);
    ::close(fd);
    // After a timeout this is whatever had arrived by then, so a failing check can print the
    // partial text.
    return got;
}

// Every file under `root` but the projects folder, with its size and time.
std::vector<std::string> filesOutsideProjects(const QString& root) {
    std::vector<std::string> out;
    // Without the Hidden flag, dot files would go unnoticed.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        // The slash at the end of the prefix keeps a sibling such as "data/projects-old" in the
        // list.
        if (rel.startsWith(QStringLiteral("data/projects/")) ||
            rel == QStringLiteral("data/projects"))
            continue;
        const QFileInfo info(path);
        // Size and modification time stand in for the content: a rewrite of the same length
        // normally still shows as a new time.
        out.push_back(rel.toStdString() + " " + std::to_string(info.size()) + " " +
                      std::to_string(info.lastModified().toMSecsSinceEpoch()));
    }
    // The directory iterator promises no order, and two snapshots are compared element by element.
    std::sort(out.begin(), out.end());
    return out;
}

// State carries over from test to test: a project created by one is still listed for the next. The
// second test expects an empty project list, and the last one expects the instructions to be still
// on hold, so the order of declaration matters.
class McpBridgeTest : public ::testing::Test {
protected:
    // One data root, window, server and bridge for the process, as in the running editor:
    // the bridge starts once and the application's stores take the data root at first use.
    static void SetUpTestSuite() {
        home = new QTemporaryDir();
        ASSERT_TRUE(home->isValid());
        // Both variables must be set before the stores first ask for a folder; otherwise the run
        // would work on the user's own data and settings.
        dataEnv = new test::ScopedEnv("TOVEL_DATA_DIR", home->filePath("data").toStdString());
        configEnv = new test::ScopedEnv("XDG_CONFIG_HOME", home->filePath("config").toStdString());
        backend = new test::BackendServer();
        client = new test::BackendClientEnv(backend->base());
        applyApplicationIdentity();
        theme::applyTheme(*qApp);
        installApplicationDocuments();
        window = new MainWindow();
        shell = mountShell(*window);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

        host = new HostState();
        initMcpServer(*host);
        // Calls made with invokeHost now land in this host's command table, so "mcp_start" below
        // runs inside this process.
        bridge = new Seam<HostBridge>::Override(
            hostBridgeSeam().overrideForScope(bridgeTo(host->commands)));
        switcher = new Seam<ProjectSwitch>::Override(
            mcpProjectSwitchSeam().overrideForScope(useProjectSwitch()));
        setDocumentWait(2s);
        // The instructions arrive late: the first clients get the host's own text.
        backend->failNext("/contract/instructions", test::Fault::hold());
        startMcpBridge();
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The port in
        // use is known from the reply alone, which is why the URL is put together afterwards.
        const HostReply started =
            test::runUntilDone(invokeHost("mcp_start", Json{{"port", 0}}), OPEN_WAIT);
        ASSERT_TRUE(started.ok()) << started.error;
        port = started.value["port"].get<std::uint16_t>();
        url = "http://127.0.0.1:" + std::to_string(port) + "/mcp";
    }

    static void TearDownTestSuite() {
        // Lets go of the instructions request held since setup, for a run in which the last test
        // was filtered out or failed before releasing it.
        backend->release();
        // Leaving the current project comes first, so the loop below closes documents that the
        // route no longer points to.
        test::runUntilDone(useProjectSwitch()(std::nullopt), OPEN_WAIT);
        // Every project this run opened is closed, so nothing of it outlives the suite.
        for (const ProjectListEntry& entry : useProjects().state().projects)
            test::runUntilDone(projectDocuments()->close(entry.id), OPEN_WAIT);
        spinUntil([] { return !useProjects().state().loading; });
        // Detached tasks may still use the window and the stores, so they get time to finish while
        // those exist.
        drainDetachedTasks(10s);
        host->shutdownMcp();
        // The overrides go before the host because the bridge leads into host->commands. The data
        // folder goes last, after the objects that may still write to it.
        delete switcher;
        delete bridge;
        delete window;
        delete host;
        delete client;
        delete backend;
        delete configEnv;
        delete dataEnv;
        delete home;
    }

    static Json connect() { return {{"op", "connect"}, {"url", url}}; }
    // Without arguments the call still sends an empty object, not null.
    static Json call(std::string name, Json arguments = Json::object()) {
        return {{"op", "callTool"}, {"name", std::move(name)}, {"arguments", std::move(arguments)}};
    }
    static Json manage(Json arguments) { return call("manage_project", std::move(arguments)); }

    // The client's answers to `steps` after connecting, without the connect and the wire log.
    static std::vector<Json> run(const std::vector<Json>& steps) {
        // The script opens with the connect step, and its answer is dropped again at the end, so
        // index i of the result belongs to steps[i].
        Json all = Json::array({connect()});
        for (const Json& step : steps) all.push_back(step);
        std::vector<Json> lines = test::runMcpClient(all);
        // The wire log is a last line with op "http". It answers no step and would upset the count
        // below.
        if (!lines.empty() && lines.back().value("op", "") == "http") lines.pop_back();
        // ASSERT_EQ needs a function that returns void, so a wrong count is just recorded here.
        // That is why callers assert the size again before they index.
        EXPECT_EQ(lines.size(), all.size()) << Json(lines).dump();
        if (!lines.empty()) lines.erase(lines.begin());
        return lines;
    }

    // Static objects would be destroyed after main returns, when the QApplication that the window
    // needs is already gone. Raw pointers let the teardown choose both the moment and the order.
    static inline QTemporaryDir* home = nullptr;
    static inline test::ScopedEnv* dataEnv = nullptr;
    static inline test::ScopedEnv* configEnv = nullptr;
    static inline test::BackendServer* backend = nullptr;
    static inline test::BackendClientEnv* client = nullptr;
    static inline MainWindow* window = nullptr;
    static inline Shell* shell = nullptr;
    static inline HostState* host = nullptr;
    static inline Seam<HostBridge>::Override* bridge = nullptr;
    static inline Seam<ProjectSwitch>::Override* switcher = nullptr;
    static inline std::string url;
    static inline std::uint16_t port = 0;
};

TEST_F(McpBridgeTest, ToolsAreTheContractsThenManageProjectAndNeverAShortList) {
    // Served once the backend is back: schemas missing, of another type, without properties.
    const Json catalog = {
        {"version", "9.0.0"},
        {"tools",
         {{{"name", "add_track"},
           {"description", "Add a track."},
           {"parameters", {{"type", "object"}, {"properties", {{"kind", {{"type", "string"}}}}}}}},
          {{"name", "undo"}, {"description", "Undo."}},
          {{"name", "listing"}, {"description", "A list."}, {"parameters", {{"type", "array"}}}},
          {{"name", "bare"}, {"description", "Bare."}, {"parameters", {{"type", "object"}}}},
          {{"name", "odd"}, {"description", "Odd."}, {"parameters", "free"}}}},
    };
    // The 503 meets the first request and the queued catalogue the second. Since both listings run
    // in one client session, the second also shows that the failure is not remembered.
    backend->failNext("/contract/tools", test::Fault::status(503, "down"));
    backend->enqueue("/contract/tools", test::Answer::json(catalog));

    const std::vector<Json> lines = run({{{"op", "listTools"}}, {{"op", "listTools"}}});
    ASSERT_EQ(lines.size(), 2u);
    // The catalogue could not load: an error the client retries, not a list of one tool.
    const std::string down = lines[0].value("error", "");
    // This is the JSON-RPC code for an internal error. It is searched for within the text because
    // the client wraps the message in words of its own.
    EXPECT_NE(down.find("-32603"), std::string::npos) << lines[0].dump();
    EXPECT_NE(down.find("Reelmint could not load its tool catalog from the server, so no tools "
                        "can be listed. Check the app's connection, then reconnect."),
              std::string::npos)
        << lines[0].dump();

    const Json& tools = lines[1]["tools"];
    std::vector<std::string> names;
    for (const Json& tool : tools) names.push_back(tool.value("name", ""));
    EXPECT_EQ(names, (std::vector<std::string>{"add_track", "undo", "listing", "bare", "odd",
                                               "manage_project"}));
    const Json empty = {{"type", "object"}, {"properties", Json::object()}};
    ASSERT_EQ(tools.size(), 6u);
    EXPECT_EQ(tools[0]["inputSchema"], catalog["tools"][0]["parameters"]);
    EXPECT_EQ(tools[0]["description"], "Add a track.");
    // Four ways to lack a usable schema end in the same empty object schema: none at all (undo),
    // type array (listing), an object without properties (bare) and a string (odd). MCP requires
    // an inputSchema of type object, so passing these through would break a client's listing.
    for (int i : {1, 2, 3, 4}) EXPECT_EQ(tools[i]["inputSchema"], empty) << tools[i].dump();
    // The other properties, fps among them, are optional in the schema. Which of them an action
    // needs is checked when the call runs.
    EXPECT_EQ(tools[5]["inputSchema"]["required"], Json::array({"action"}));
    EXPECT_EQ(tools[5]["inputSchema"]["properties"]["fps"], (Json{{"type", "number"}}));
}

TEST_F(McpBridgeTest, AnOutsideAgentFindsCreatesAndEditsAProjectInTheEditorsHistory) {
    // These calls run while no project exists, so they cover the answers given before anything is
    // open. A blank name counts as missing, just like the absent id for "open".
    const std::vector<Json> before = run({
        call("add_track", {{"kind", "video"}}),
        manage({{"action", "list"}}),
        manage({{"action", "current"}}),
        manage({{"action", "open"}}),
        manage({{"action", "create"}, {"name", "  "}}),
        manage({{"action", "rename"}}),
    });
    ASSERT_EQ(before.size(), 6u);
    EXPECT_TRUE(isError(before[0]));
    EXPECT_EQ(resultText(before[0]),
              "No project is open. Call manage_project with action='list' then action='open' "
              "first.");
    EXPECT_FALSE(isError(before[1]));
    // Having no project is a normal answer with a null id, not an error. The list is empty because
    // the test before this one creates nothing.
    EXPECT_EQ(resultText(before[1]), (Json{{"active_id", nullptr}, {"projects", Json::array()}}));
    EXPECT_EQ(resultText(before[2]),
              (Json{{"active_id", nullptr},
                    {"hint", "no project open — use action='open' or 'create'"}}));
    // The numbers are positions in the batch above, counted from 0.
    const std::pair<int, const char*> refusals[] = {
        {3, "open requires 'id' (from action='list')"},
        {4, "create requires 'name'"},
        {5, "unknown action 'rename' — use list, current, open, or create"},
    };
    for (const auto& [line, text] : refusals) {
        EXPECT_TRUE(isError(before[line])) << before[line].dump();
        EXPECT_EQ(resultText(before[line]), text);
    }

    // The name comes back without its outer spaces, so " Demo " is stored as "Demo". The id is
    // generated, which is why the check below reads it from the answer itself.
    const std::vector<Json> created = run({manage({{"action", "create"}, {"name", " Demo "}})});
    ASSERT_EQ(created.size(), 1u);
    const Json answer = resultText(created[0]);
    const std::string id = answer.value("created", "");
    EXPECT_EQ(answer, (Json{{"created", id}, {"name", "Demo"}, {"ready", true}}));
    // The window followed: the shell opened it, as a click would have.
    EXPECT_EQ(useRoute().current(), "/p/" + id);
    ASSERT_TRUE(
        spinUntil([&] { return shell->ready() && shell->loadedProject() == id; }, OPEN_WAIT));
    ASSERT_TRUE(openDocumentById(id));

    // Looks up the active editor on each call, because the store behind it changes with the
    // project. It returns -1 when no editor or timeline is there, so a missing timeline cannot
    // pass for one with zero tracks.
    const auto trackCount = [] {
        const EditorStorePtr editor = activeEditorStore();
        return editor && editor->state().timeline
                   ? int(editor->state().timeline->toJson()["tracks"].size())
                   : -1;
    };
    // A new project may start with tracks of its own, so later checks are relative to this count.
    const int tracks = trackCount();
    ASSERT_GE(tracks, 0);
    // The two failing calls differ in kind: "sideways" reaches add_track, which runs and reports a
    // failure, while no_such_tool is refused without running anything.
    const std::vector<Json> edits = run({
        manage({{"action", "current"}}),
        manage({{"action", "list"}}),
        call("add_track", {{"kind", "video"}}),
        call("add_track", {{"kind", "sideways"}}),
        call("no_such_tool"),
    });
    ASSERT_EQ(edits.size(), 5u);
    EXPECT_EQ(resultText(edits[0]), (Json{{"active_id", id}, {"name", "Demo"}}));
    EXPECT_EQ(resultText(edits[1]),
              (Json{{"active_id", id}, {"projects", {{{"id", id}, {"name", "Demo"}}}}}));
    EXPECT_FALSE(isError(edits[2])) << edits[2].dump();
    EXPECT_EQ(resultText(edits[2]).value("ok", false), true) << edits[2].dump();
    // A tool that ran and failed: its whole result, as two-space JSON.
    EXPECT_TRUE(isError(edits[3]));
    const Json failed = resultText(edits[3]);
    EXPECT_EQ(failed.value("ok", true), false) << edits[3].dump();
    // Parsing and writing the text again must give the same characters, which pins the indentation
    // as well as the content.
    EXPECT_EQ(edits[3]["result"]["content"][0]["text"], toJsonText(failed, 2));
    EXPECT_TRUE(isError(edits[4]));
    EXPECT_EQ(resultText(edits[4]), "unknown tool: no_such_tool");

    // The edit went through the editor's own history: one undo takes it back, and there is
    // nothing more to undo.
    ASSERT_TRUE(spinUntil([&] { return trackCount() == tracks + 1; }, OPEN_WAIT));
    // Of the two add_track calls only the valid one changed the count, so there is one step to
    // take back.
    const EditorStorePtr editor = activeEditorStore();
    test::runUntilDone(editor->undo(), OPEN_WAIT);
    EXPECT_TRUE(spinUntil([&] { return trackCount() == tracks; }, OPEN_WAIT));
    // Keeps the timeline itself, not its track count, so that the second undo is also caught if it
    // changes something other than the number of tracks.
    const TimelinePtr undone = editor->state().timeline;
    test::runUntilDone(editor->undo(), OPEN_WAIT);
    // A change that should not happen cannot be waited for, so a late one gets a short time to
    // show up.
    QTest::qWait(100);
    EXPECT_EQ(editor->state().timeline, undone);

    // Another project, then back: each open goes through the switch, which closes the
    // project it leaves, so none stays open behind the route.
    const std::vector<Json> switching = run({
        manage({{"action", "create"}, {"name", "Next"}}),
        manage({{"action", "open"}, {"id", id}}),
    });
    ASSERT_EQ(switching.size(), 2u);
    // Creating "Next" also made it the open project, so opening the first id again leaves it and
    // must close its document.
    const std::string next = resultText(switching[0]).value("created", "");
    EXPECT_EQ(resultText(switching[0]).value("ready", false), true) << switching[0].dump();
    EXPECT_EQ(resultText(switching[1]), (Json{{"opened", id}, {"ready", true}}));
    EXPECT_EQ(useRoute().current(), "/p/" + id);
    EXPECT_TRUE(openDocumentById(id));
    EXPECT_FALSE(openDocumentById(next));
    EXPECT_TRUE(
        spinUntil([&] { return shell->ready() && shell->loadedProject() == id; }, OPEN_WAIT));
}

TEST_F(McpBridgeTest, AnIdThatCannotBeOpenedIsNotReadyAndTouchesNothingOutside) {
    // Taken before the attempts and compared after them, so a file created, resized or rewritten
    // outside the projects folder shows up as a difference.
    const std::vector<std::string> before = filesOutsideProjects(home->path());
    const std::optional<std::string> active = useProjects().state().activeId;
    // One id is simply unknown; the others look like paths, in percent-encoded, relative and
    // absolute form.
    for (const std::string id : {"nope", "..%2F..", "../..", "/etc"}) {
        SCOPED_TRACE(id);
        const std::vector<Json> lines = run({manage({{"action", "open"}, {"id", id}})});
        ASSERT_EQ(lines.size(), 1u);
        // A failed open is an ordinary result that names the id and says ready is false, so the
        // client learns about it without an error flag.
        EXPECT_EQ(resultText(lines[0]), (Json{{"opened", id}, {"ready", false}}));
        EXPECT_FALSE(openDocumentById(id));
        // Back on the project that was active, or the picker.
        QTest::qWait(50);
    }
    // The attempts must leave the active project as it was, whether that is one from an earlier
    // test or none.
    EXPECT_EQ(useProjects().state().activeId, active);
    EXPECT_EQ(filesOutsideProjects(home->path()), before);
    // The snapshot skips the projects folder, so a folder created there for the unknown id needs a
    // check of its own.
    EXPECT_FALSE(QFileInfo::exists(home->filePath("data/projects/nope")));
}

// Cancels the same held tool twice. The SDK client shows what its caller sees, and a raw socket
// then shows what the server writes to the cancelled request, which the SDK discards.
TEST_F(McpBridgeTest, ACancelledCallAbortsTheToolAndTheClientsCallRejects) {
    // Calls the bridge's function directly, as no client is needed to get a project.
    const Json created =
        test::runUntilDone(manageProject({{"action", "create"}, {"name", "Held"}}), OPEN_WAIT);
    // The tool result carries its JSON as text inside the first content item, so it has to be
    // parsed a second time.
    const std::string id = parseJson(created["content"][0].value("text", "")).value()["created"];
    const auto toolHost = openToolHost(id);
    // The host is passed as a parameter, which the coroutine frame keeps across the co_await. A
    // capture would live in the temporary lambda object instead.
    test::runUntilDone(
        [](std::shared_ptr<ProjectToolHost> h) -> QCoro::Task<void> {
            co_await h->ready();
        }(toolHost),
        OPEN_WAIT);
    // Shared, because the registered handler keeps copies and can still be in use after this
    // test's own variables are gone. The optional tells "not aborted yet" apart from an empty
    // reason.
    auto aborted = std::make_shared<std::optional<std::string>>();
    auto started = std::make_shared<int>(0);
    toolHost->registry().registerTool(
        "hold_here", [aborted, started](Json, ClientToolContextPtr ctx) -> QCoro::Task<ToolResult> {
            // Tells the test that the tool is running, which is the point from which a cancel can
            // reach its signal.
            ++*started;
            Deferred<void> never;
            // The subscription is a local of the coroutine, so it lasts through the wait below.
            // The callback stores the reason before it ends that wait.
            const Subscription onAbort = ctx->signal->onAbort([aborted, never, ctx]() mutable {
                *aborted = ctx->signal->reason();
                never.resolve();
            });
            // Nothing but the abort callback resolves this, so the tool cannot finish by itself
            // and win against the cancel.
            co_await never;
            co_return Json{{"ok", false}, {"error", "stopped"}};
        });

    // The client tells the server after giving up; a further call keeps it running meanwhile.
    const std::vector<Json> lines = run({{{"op", "callTool"},
                                          {"name", "hold_here"},
                                          {"arguments", Json::object()},
                                          {"abortAfterMs", 1500}},
                                         manage({{"action", "current"}})});
    ASSERT_EQ(lines.size(), 2u);
    // Searches for one word, since the rest of the sentence is the SDK's own wording.
    EXPECT_NE(lines[0].value("error", "").find("aborted"), std::string::npos) << lines[0].dump();
    // The client rejects its call on its own side, perhaps before the server has handled the
    // notice, so the tool's side is waited for separately.
    ASSERT_TRUE(spinUntil([&] { return aborted->has_value(); }, OPEN_WAIT)) << lines[0].dump();
    EXPECT_EQ(**aborted, "cancelled by the client");

    // On a raw socket: the held POST itself is answered "cancelled by the client" (which the
    // SDK above dropped), and the tool hears it.
    aborted->reset();
    // A raw connection has to do the handshake itself: the answer to initialize carries the
    // session id that the next two requests send back.
    const std::string initialized = answerOf(postRaw(
        port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
              R"("2025-06-18","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})"));
    const std::size_t at = initialized.find("Mcp-Session-Id: ");
    ASSERT_NE(at, std::string::npos) << initialized;
    // The header name with its colon and space is 16 characters long. With the header at 100 and
    // the line end at 152, the id starts at 116 and has 152 - 100 - 16 = 36 characters.
    const std::string session = initialized.substr(at + 16, initialized.find("\r\n", at) - at - 16);
    // The counter already includes the SDK's call, so the next start is recognised as one more
    // than this.
    const int before = *started;
    // The answer is not read yet: the tool holds it back, and waiting for it here would keep the
    // cancel from being sent.
    const int held = postRaw(
        port,
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"hold_here","arguments":{}}})",
        session);
    // The cancel must find the tool running; sent earlier, it could arrive before the call it
    // names.
    ASSERT_TRUE(spinUntil([&] { return *started == before + 1; }, OPEN_WAIT));
    // Goes over a second connection, because the first is busy with the held request. The session
    // and the requestId, 7 like the id of that request, tie the two together.
    const std::string cancelled = answerOf(postRaw(
        port, R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
        session));
    // A notification has no JSON-RPC reply, so the server merely confirms with 202 that it took
    // the message.
    EXPECT_TRUE(cancelled.starts_with("HTTP/1.1 202")) << cancelled;
    const std::string answer = answerOf(held);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    // The cancelled call ends as a tool result with isError set, under status 200, not as a
    // JSON-RPC error.
    EXPECT_NE(
        answer.find(
            R"("result":{"content":[{"type":"text","text":"cancelled by the client"}],"isError":true})"),
        std::string::npos)
        << answer;
    // The value was cleared before the raw requests, so a reason found here comes from the second
    // cancel.
    ASSERT_TRUE(spinUntil([&] { return aborted->has_value(); }, OPEN_WAIT));
    EXPECT_EQ(**aborted, "cancelled by the client");
}

TEST_F(McpBridgeTest, ClientsGetTheHostsTextUntilTheInstructionsArrive) {
    // The setup put the instructions request on hold, so this client connects before the backend
    // has answered it.
    const std::vector<Json> early = test::runMcpClient(Json::array({connect()}));
    ASSERT_FALSE(early.empty());
    EXPECT_EQ(early[0]["instructions"], std::string(MCP_DEFAULT_INSTRUCTIONS));

    // The answer is queued before the release, so it is in place by the time the hold ends.
    backend->enqueue("/contract/instructions",
                     test::Answer::json({{"instructions", "Cut on the beat.\n"}}));
    backend->release();
    // The parts are separated by exactly one blank line, and the newline at the end of the served
    // text does not add another.
    const std::string expected = "Cut on the beat.\n\n" + std::string(PROJECT_NAVIGATION) + "\n\n" +
                                 std::string(COST_POLICY);
    std::vector<Json> later;
    // Instructions are sent once, in the answer to initialize, so each attempt needs a new client.
    // An already connected one would keep the old text.
    ASSERT_TRUE(spinUntil(
        [&] {
            later = test::runMcpClient(Json::array({connect()}));
            return !later.empty() && later[0]["instructions"] == expected;
        },
        OPEN_WAIT))
        << (later.empty() ? "" : later[0].dump());
}

}  // namespace
}  // namespace reelmint
