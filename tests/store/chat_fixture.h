// The project "demo" open with its chat: a real document, gate, timeline session and tool
// host (the timeline tools over the in-memory file system), the editor store as a small fake
// over the same project, and rounds from the stand-in backend.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data_root.h"
#include "platform/desktop_store.h"
#include "project/engine_fixture.h"
#include "project/transcript_file.h"
#include "store/chat/chat_editor.h"
#include "store/chat/chat_store.h"
#include "support/backend_client_env.h"
#include "support/backend_server.h"
#include "support/fake_command_runner.h"
#include "support/scoped_env.h"
#include "tools/host/host_context.h"

namespace reelmint::test {

inline Json toolCall(const std::string& id, const std::string& name, Json args = Json::object()) {
    return {{"call_id", id}, {"name", name}, {"arguments", std::move(args)}};
}

inline Json callsAnswer(Json calls) {
    return {{"kind", "tool_calls"}, {"pending_calls", std::move(calls)}};
}

inline Json textAnswer(const std::string& text) {
    return {{"kind", "text"}, {"final_text", text}};
}

// The answer carrying a continuity token.
inline Json withToken(Json answer, Json token) {
    answer["provider_snapshot"] = std::move(token);
    return answer;
}

inline Answer round(const Json& answer) {
    return Answer::events({StreamStep::result(answer)});
}

inline std::size_t trackCount(const TimelinePtr& timeline) {
    return timeline ? timeline->tracks().size() : 0;
}

// The project "demo" open with its chat, whose editor store is the fixture's.
class ChatFixture : public EngineTest {
protected:
    ChatFixture() {
        closeToolHost();
        open(clips(2),
             [](const MutationOrigin& origin) { return isChatExecutionCurrent(ID, origin); });
        factory.emplace(hostContextFactorySeam().overrideForScope(
            [this](std::string projectId, std::string) -> QCoro::Task<ClientToolContextPtr> {
                if (buildHold) co_await *buildHold;
                auto ctx = std::make_shared<ClientToolContext>();
                ctx->store = store;
                ctx->runner = runner;
                ctx->baseRunner = runner;
                ctx->projectId = std::move(projectId);
                co_return ctx;
            }));
        editorStores.emplace(editorStoreSeam().overrideForScope(EditorStoreProvider{
            [this](const std::string& id) { return id == editorProject ? store : nullptr; }, {}}));
        ChatEditorHooks hooks;
        hooks.projectId = [this] { return editorProject; };
        hooks.store = [this] { return store; };
        hooks.timeline = [this] { return liveTimeline(); };
        hooks.reloadTimeline = [this] { ++reloads; };
        hooks.refreshMedia = [] {};
        hooks.projectRules = []() -> QCoro::Task<Json> { co_return Json(nullptr); };
        editor.emplace(chatEditorSeam().overrideForScope(std::move(hooks)));
        runUntilDone(activateChatProject(ID));
        chat = getChatStore(ID);
        watch = QObject::connect(chat.get(), &ChatStore::changed, [this] {
            for (const Turn& turn : chat->state().turns)
                for (const Json& part : turn.parts)
                    if (part.value("partial", false)) partials.push_back(part);
        });
    }

    ~ChatFixture() override {
        QObject::disconnect(watch);
        deactivateChatProject(std::string(ID));
        settleSession();
        closeToolHost();
    }

    void setMode(ApprovalMode mode) {
        ChatControls controls;
        controls.mode = mode;
        chat->setControls(controls);
    }

    TimelinePtr liveTimeline() const {
        if (document && document->timeline()) return document->timeline()->current();
        return onDisk();
    }

    void settleSession() { runUntilDone(flushPendingSession(DIR)); }

    // The session file as it is now.
    ClientSession saved() const {
        const auto text = memory->fileText(sessionFilePath(DIR));
        if (!text) return {};
        return sessionFromJson(parseJson(*text).value_or(Json()));
    }

    Json body(std::size_t index) const {
        return server.requestsTo("/inference/stream").at(index).json();
    }
    std::size_t rounds() const { return server.count("/inference/stream"); }

    // Sends and drives the event loop until the turn has stopped running.
    void sendAndWait(const std::string& text) {
        auto sending = chat->send(text);
        runUntilDone(std::move(sending));
        settleSession();
    }

    // The project lives in its default folder, under a data root that is nowhere.
    ScopedEnv dataRoot{dataDirEnvName(), "/nonexistent/reelmint-data"};
    ScopedEnv projectsRoot{projectsDirEnvName(), std::nullopt};
    // Every program the host's build asks about is missing.
    std::shared_ptr<FakeCommandRunner> runner = std::make_shared<FakeCommandRunner>();
    BackendServer server;
    BackendClientEnv env{server.base()};
    ScopedAuthHeaders auth{{{"Authorization", "Bearer token-1"}}};
    std::string editorProject = ID;
    std::optional<Deferred<void>> buildHold;
    std::optional<Seam<HostContextFactory>::Override> factory;
    std::optional<Seam<EditorStoreProvider>::Override> editorStores;
    std::optional<Seam<ChatEditorHooks>::Override> editor;
    ChatStorePtr chat;
    QMetaObject::Connection watch;
    std::vector<Json> partials;
    int reloads = 0;
};

}  // namespace reelmint::test
