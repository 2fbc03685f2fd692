/*
 * Adapts the DocumentChat interface to the chat store's functions. The adapter holds no state of
 * its own: each call passes the project id on, and the chat's state stays behind those functions.
 */
#include "app/chat_part.h"

#include <string>
#include <utility>

#include "platform/desktop_store.h"
#include "project/transcript_file.h"
#include "store/chat/chat_store.h"

namespace reelmint {

namespace {

class AppChat : public DocumentChat {
public:
    QCoro::Task<void> activate(std::string projectId) override {
        auto activating = activateChatProject(std::move(projectId));
        co_await std::move(activating);
    }
    void quiesce(std::string projectId) override { quiesceChatProject(projectId); }
    // Saves only after the chat has gone quiet, so the saved session is not taken in the middle of
    // a run. The id is copied into the wait and moved only into the save, since both need it; the
    // result is the save's own.
    QCoro::Task<bool> saveWhenQuiescent(std::string projectId) override {
        auto waiting = whenChatQuiescent(projectId);
        co_await std::move(waiting);
        auto saving = saveProjectSessionNow(std::move(projectId));
        const bool saved = co_await std::move(saving);
        co_return saved;
    }
    void resume(std::string projectId) override { resumeChatProject(projectId); }
    // The teardown itself waits for nothing; co_return only makes this the coroutine the interface
    // asks for.
    QCoro::Task<void> deactivate(std::string projectId) override {
        deactivateChatProject(std::move(projectId));
        co_return;
    }
    QCoro::Task<void> flush(std::string projectId) override {
        auto finding = storeForProject(std::move(projectId));
        const ProjectStorePtr store = co_await std::move(finding);
        // Pending sessions are flushed by project directory, which only the store knows; without a
        // store there is nothing to look up and the flush ends quietly.
        if (!store) co_return;
        auto flushing = flushPendingSession(store->projectDir());
        co_await std::move(flushing);
    }
    bool isExecutionCurrent(const std::string& projectId,
                            const MutationOrigin& origin) const override {
        return isChatExecutionCurrent(projectId, origin);
    }
};

}  // namespace

std::shared_ptr<DocumentChat> chatPart() {
    return std::make_shared<AppChat>();
}

}  // namespace reelmint
