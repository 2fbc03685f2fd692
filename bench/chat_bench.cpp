// One save of the chat's conversation after a turn event: what the editor's main thread
// pays, with the conversation of BM_ConversationText loaded into a chat store.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <memory>
#include <string>

#include "bench_once.h"
#include "edited_conversation.h"
#include "platform/desktop_store.h"
#include "project/transcript_file.h"
#include "run_to_end.h"
#include "storage/local_fs.h"
#include "storage/project_store_access.h"
#include "store/chat/chat_editor.h"
#include "store/chat/chat_store.h"
#include "thread_cpu_time.h"

namespace {

using reelmint::bench::editedConversation;
using reelmint::bench::runToEnd;
using reelmint::bench::threadCpuSeconds;

// Main-thread CPU time from the save to the end of its write on the local file system.
void BM_ChatSaveMainThread(benchmark::State& state) {
    QTemporaryDir temp;
    if (!temp.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string id = "chat-bench";
    const std::string dir = temp.path().toStdString();
    const auto store =
        reelmint::ProjectStoreAccess::create(dir, std::make_shared<reelmint::LocalFs>());
    runToEnd(reelmint::persistSession(store, editedConversation(static_cast<int>(state.range(0)))));

    const auto editorStores = reelmint::editorStoreSeam().overrideForScope(
        {[&](const std::string& project) { return project == id ? store : nullptr; }, {}});
    reelmint::ChatEditorHooks hooks;
    hooks.projectId = [&] { return id; };
    hooks.store = [&] { return store; };
    hooks.timeline = [] { return reelmint::TimelinePtr(); };
    const auto editor = reelmint::chatEditorSeam().overrideForScope(std::move(hooks));
    const reelmint::ChatStorePtr chat = reelmint::getChatStore(id);
    runToEnd(chat->load(id));
    if (chat->state().turns.size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("the conversation did not load");
        return;
    }
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        chat->save();
        runToEnd(reelmint::flushPendingSession(dir));
        state.SetIterationTime(threadCpuSeconds() - start);
    }
    reelmint::disposeChatStore(id);
}
// Each write takes most of a second of pool and disk time: a fixed count keeps the run short.
BENCHMARK(BM_ChatSaveMainThread)
    ->Arg(reelmint::bench::sized(20, 2))
    ->UseManualTime()
    ->Iterations(reelmint::bench::sized(10, 1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
