/*
 * Runs yt-dlp on one link, through a local relay that watches the traffic, once for each player
 * client until an attempt succeeds or trying again is pointless. The relay and its size limit span
 * all attempts, and one combined signal stops the running program for a user's stop as well as for
 * the limit.
 */
#include "tools/net/ytdlp_run.h"

#include <QCoreApplication>
#include <memory>

#include "lib/text.h"
#include "tools/net/public_link.h"

namespace reelmint {

// yt-dlp reads '%' in an output template as the start of a field, so each one is doubled:
// "100%.mp4" becomes "100%%.mp4".
std::string ytdlpOutputTemplate(std::string_view path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

QCoro::Task<YtdlpOutcome> runYtdlp(ClientToolContextPtr ctx, YtdlpRun run) {
    // The relay calls back on its own thread; the abort is raised on the main thread.
    auto limit = std::make_shared<AbortController>();
    // Held weakly, so a callback that arrives after the run has ended finds no controller and does
    // nothing.
    std::weak_ptr<AbortController> weakLimit = limit;
    auto onLimit = [weakLimit] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [weakLimit] {
            if (const auto controller = weakLimit.lock())
                controller->abort("the download is over the size limit");
        });
    };
    const auto relay =
        std::make_shared<ConnectRelay>(relayPolicy(), run.refusalPrefix, std::move(onLimit));
    const AbortSignalPtr signal = AbortSignal::any(ctx->signal, limit->signal());
    YtdlpOutcome outcome;
    for (std::string_view client : YTDLP_PLAYER_CLIENTS) {
        // Runs before the first attempt too, and again before each later one.
        if (run.beforeAttempt) {
            auto preparing = run.beforeAttempt();
            co_await std::move(preparing);
        }
        std::vector<std::string> args{"--ignore-config",
                                      "--proxy",
                                      relay->proxyUrl(),
                                      "--extractor-args",
                                      "youtube:player_client=" + std::string(client),
                                      "--retries",
                                      "3",
                                      "--fragment-retries",
                                      "3",
                                      "--sleep-requests",
                                      "1.5"};
        // The caller's arguments follow the fixed ones. The "--" ends the options, so a link that
        // starts with '-' is not read as one.
        args.insert(args.end(), run.args.begin(), run.args.end());
        args.push_back("--");
        args.push_back(run.link);
        auto running = ctx->runner->run("yt-dlp", std::move(args), signal);
        outcome.result = co_await std::move(running);
        const bool printed = !jsTrim(outcome.result.stdout).empty();
        // An exit code of 0 with nothing printed counts as a failure when the caller wants output,
        // and the next client is tried.
        if (outcome.result.code == 0 && (!run.wantsOutput || printed)) break;
        // The relay is asked directly as well, because its abort is posted to the main thread and
        // may not have arrived yet.
        if (signal->aborted() || relay->overLimit() || outcome.result.neverStarted) break;
    }
    relay->stop();
    outcome.overLimit = relay->overLimit();
    co_return outcome;
}

}  // namespace reelmint
