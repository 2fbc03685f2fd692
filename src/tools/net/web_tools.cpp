/*
 * Runs three research tools over one headless-browser driver: a search, the HTML of a page and a
 * picture of a page. Each tool checks its arguments, starts the driver through runBrowserDriver
 * and turns its JSON answer, or its exception, into a tool result; an abort is passed on instead.
 * The two page tools share readPageRequest, which refuses unsuitable links and works out the cache
 * files before either tool looks at the cache. A page is stored as soon as its HTML arrives, while
 * a picture first goes to a temporary file and is renamed once it proves to be a PNG.
 */
#include "tools/net/web_tools.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "formats/media_formats.h"
#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/short_hash.h"
#include "lib/text.h"
#include "platform/sidecar_programs.h"
#include "project/errors.h"
#include "tools/attachment.h"
#include "tools/import/library_writers.h"
#include "tools/media/gemini_encode.h"
#include "tools/net/public_link.h"
#include "tools/tool_args.h"

namespace reelmint {

namespace {

constexpr int MAX_FREE_SIDE = 7680;  // the widest preset
// Bounds how much of an unreadable answer is quoted in the error text.
constexpr std::size_t INVALID_JSON_HEAD = 200;

// A viewport name the caller may use, in lower case because parseViewport lowers the text before
// comparing.
struct Preset {
    std::string_view name;
    RenderProfile profile;
};

// The order matters: parseViewport takes the entry at index 2 as its default. In each row the
// output size is the CSS size times the scale, as in 390 * 3 = 1170 and 844 * 3 = 2532 for
// "mobile", and has to be kept so by hand.
const std::array<Preset, 6>& presets() {
    static const std::array<Preset, 6> table{{
        {"mobile", {"1170x2532", 390, 844, 3, true}},
        {"tablet", {"2304x3072", 768, 1024, 3, true}},
        {"desktop", {"3840x2400", 1280, 800, 3, false}},
        {"wide", {"4320x2700", 1440, 900, 3, false}},
        {"large_monitor", {"5760x3240", 1920, 1080, 3, false}},
        {"ultrawide", {"7680x4320", 2560, 1440, 3, false}},
    }};
    return table;
}

// Reads one side of a free viewport. Longer texts are turned away before the conversion; "7680"
// passes, "7681" and "0" do not, and "00640" reads as 640.
std::optional<int> side(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end is compared too, because from_chars stops at the first character that is no digit
    // and still reports success.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (value < 1 || value > MAX_FREE_SIDE) return std::nullopt;
    return value;
}

// Keeps signs, spaces and an empty side out of a free viewport before side converts it.
bool allDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a `site` argument, lower-cased, when it looks like a host name.
std::optional<std::string> siteHost(std::string_view raw) {
    std::string text(jsTrim(raw));
    if (asciiLower(std::string_view(text).substr(0, 5)) == "site:") text.erase(0, 5);
    std::size_t letters = 0;
    while (letters < text.size() && isAsciiAlpha(text[letters])) ++letters;
    // Only a run of letters directly followed by "://" is a scheme; otherwise the letters belong
    // to the host and stay.
    if (letters > 0 && text.compare(letters, 3, "://") == 0) text.erase(0, letters + 3);
    text = text.substr(0, text.find_first_of("/?"));
    text = toLower(text);
    // A name without a dot, such as "localhost", is no usable filter, nor is one whose only dot
    // comes first.
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const bool chars = std::all_of(text.begin(), text.end(),
                                   [](char c) { return isAsciiAlnum(c) || c == '.' || c == '-'; });
    const std::string_view tld = std::string_view(text).substr(dot + 1);
    const bool tldLetters = tld.size() >= 2 && std::all_of(tld.begin(), tld.end(),
                                                           [](char c) { return isAsciiAlpha(c); });
    if (!chars || !tldLetters) return std::nullopt;
    return text;
}

// The driver gets the CSS size and the scale, not the output size: "desktop" is sent as 1280x800
// with a factor of 3. The picture tool appends its own "--out" to this list.
std::vector<std::string> profileArgs(const std::string& verb, const std::string& url,
                                     const RenderProfile& profile) {
    return {verb,
            "--url",
            url,
            "--viewport",
            std::to_string(profile.cssWidth) + "x" + std::to_string(profile.cssHeight),
            "--dsf",
            std::to_string(profile.scale),
            "--mobile",
            profile.mobile ? "1" : "0"};
}

// An empty error text counts as none, so a failure message never ends in nothing.
std::string driverError(const Json& answer, const char* fallback) {
    const auto error = argString(answer, "error");
    return error && !error->empty() ? *error : fallback;
}

// The cache files of one link at one size.
struct ResearchFiles {
    std::string hash;
    std::string page;  // absolute
    std::string shot;  // absolute
    // The same file as `page`, written relative to the project; this form goes into the tool's
    // answer.
    std::string pageRef;
};

// The hash covers the link and the output size, so one link at two sizes has two sets of files.
// `page` and `pageRef` spell the same location in two ways and have to change together.
ResearchFiles researchFiles(const ProjectStorePtr& store, const std::string& url,
                            const RenderProfile& profile) {
    ResearchFiles files;
    files.hash = shortHash(url + "|" + profile.output);
    files.pageRef = joinPath(INTERNAL_DIR, "cache", "research", "page_" + files.hash + ".html");
    files.page = store->artifactPath("research/page_" + files.hash + ".html");
    files.shot = store->artifactPath("research/shot_" + files.hash + ".png");
    return files;
}

// What a page tool works from once its arguments have passed.
struct PageRequest {
    std::string url;
    RenderProfile profile;
    bool forceRefresh = false;
    ResearchFiles files;
};

// The arguments both page tools share; a failure result when they are not usable.
QCoro::Task<std::variant<PageRequest, ToolResult>> readPageRequest(Json args,
                                                                   ClientToolContextPtr ctx,
                                                                   std::string tool) {
    // Comes first because the store is reached through the context further down. The parameters
    // are taken by value, so the coroutine still owns them after it has been suspended.
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    PageRequest request;
    request.url = std::string(jsTrim(argString(args, "url").value_or("")));
    if (request.url.empty()) co_return toolFailure("url is required");
    // The link is judged before the cache is consulted, so a refused link gets no answer from an
    // earlier capture either.
    auto checking = refuseLink(request.url, tool);
    if (const std::optional<std::string> refusal = co_await std::move(checking))
        co_return toolFailure(*refusal);
    const auto viewport = args.is_object() ? args.find("viewport") : args.end();
    // A missing viewport is passed as a null pointer, which parseViewport answers with "desktop".
    request.profile =
        parseViewport(args.is_object() && viewport != args.end() ? &*viewport : nullptr);
    request.forceRefresh = argBool(args, "force_refresh").value_or(false);
    request.files = researchFiles(ctx->store, request.url, request.profile);
    co_return request;
}

// Compares the eight bytes of the PNG signature. An empty array fails as well, which is what the
// picture tool passes when the driver left no file.
bool isPng(const QByteArray& head) {
    return head.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8));
}

// Swallows its own errors so that a failed clean-up does not take the place of the failure being
// reported.
QCoro::Task<void> removeQuietly(ProjectStorePtr store, std::string path) {
    try {
        co_await store->remove(path);
    } catch (const std::exception&) {
        // Never written.
    }
}

}  // namespace

// Does not fail: whatever it cannot read becomes "desktop". " 1024X768 " is trimmed and lowered,
// matches no preset, splits at the x and gives 1024 by 768 at scale 1.
RenderProfile parseViewport(const Json* viewport) {
    const RenderProfile desktop = presets()[2].profile;
    if (!viewport || !viewport->is_string()) return desktop;
    const std::string text = toLower(jsTrim(viewport->get_ref<const std::string&>()));
    for (const Preset& preset : presets()) {
        if (preset.name == text) return preset.profile;
    }
    // Splits at the first x; in "1x2x3" the second part is "2x3", which the digit test refuses.
    const auto x = text.find('x');
    if (x == std::string::npos) return desktop;
    const std::string_view w = std::string_view(text).substr(0, x);
    const std::string_view h = std::string_view(text).substr(x + 1);
    if (!allDigits(w) || !allDigits(h)) return desktop;
    const std::optional<int> width = side(w);
    const std::optional<int> height = side(h);
    if (!width || !height) return desktop;
    // The output text is rebuilt from the numbers, so "0800x600" and "800x600" share one cache
    // key.
    return RenderProfile{std::to_string(*width) + "x" + std::to_string(*height), *width, *height, 1,
                         false};
}

// The checks run from the outside in: stopped, exit code, empty output, JSON, blocked, and last
// the answer's own `ok`. A caller that gets a value therefore has only `blocked` left to test.
QCoro::Task<Json> runBrowserDriver(ClientToolContextPtr ctx, std::vector<std::string> args) {
    auto running = ctx->runner->run(std::string(BROWSER_BIN), std::move(args), ctx->signal);
    const CommandResult result = co_await std::move(running);
    // Tested before the exit code, because a stopped run may also end with a bad code and would
    // then be reported as a driver failure.
    if (ctx->signal) ctx->signal->throwIfAborted();
    // A run without an exit code is unequal to 0 as well and shows as -1 in the message.
    if (result.code != 0) {
        std::string excerpt = stderrExcerpt(result.stderr);
        // Some failures are explained only on the standard output, so it is quoted when the error
        // output yields nothing.
        if (excerpt.empty()) excerpt = stderrExcerpt(result.stdout);
        if (excerpt.empty()) excerpt = "no output from browser helper";
        throw std::runtime_error("browser helper failed (code=" +
                                 std::to_string(result.code.value_or(-1)) + "): " + excerpt);
    }
    if (jsTrim(result.stdout).empty())
        throw std::runtime_error("browser helper produced no output");
    std::optional<Json> answer = parseJson(result.stdout);
    if (!answer)
        throw std::runtime_error("browser helper returned invalid JSON: " +
                                 std::string(utf16Prefix(result.stdout, INVALID_JSON_HEAD)));
    // Has to precede the `ok` test: an answer with both `blocked` true and `ok` false is returned,
    // so the tools can report the block as such.
    if (argBool(*answer, "blocked").value_or(false)) co_return std::move(*answer);
    // A missing `ok` is accepted; only an explicit false, or an answer that is no object, counts
    // as an error.
    const auto ok = answer->is_object() ? answer->find("ok") : answer->end();
    if (!answer->is_object() || (ok != answer->end() && *ok == false))
        throw std::runtime_error(driverError(*answer, "browser helper error"));
    co_return std::move(*answer);
}

QCoro::Task<ToolResult> webSearchTool(Json args, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    std::string query(jsTrim(argString(args, "query").value_or("")));
    if (query.empty()) co_return toolFailure("query is required");
    std::size_t n = 5;
    // Fractions are cut and the count is at least 1: 3.9 asks for 3, and -2 asks for 1.
    if (const std::optional<double> asked = argNumber(args, "n"))
        n = std::size_t(std::max(1.0, std::trunc(*asked)));
    // A site that does not look like a host is ignored and the search runs without it. A query
    // that already has its own "site:" keeps it and gets no second one.
    if (const auto site = argString(args, "site")) {
        const std::optional<std::string> host = siteHost(*site);
        if (host && asciiLower(query).find("site:") == std::string::npos)
            query = "site:" + *host + " " + query;
    }
    Json answer;
    try {
        auto running =
            runBrowserDriver(ctx, {"search", "--query", query, "--n", std::to_string(n)});
        answer = co_await std::move(running);
    } catch (const AbortError&) {
        // A stop is not a failed search, so it is passed on and does not become a tool result.
        throw;
    } catch (const std::exception& error) {
        // From here on `query` is the text that was sent, including a "site:" put in front of it.
        co_return toolFailure(std::string("web_search failed: ") + error.what(),
                              Json{{"query", query}});
    }
    if (argBool(answer, "blocked").value_or(false))
        co_return toolFailure(driverError(answer, "search engine blocked the request"),
                              Json{{"blocked", true}, {"query", query}});
    // Copies no more than `n` entries even if the driver gives more. An answer without a `results`
    // array leaves this empty and ends in the failure below.
    Json results = Json::array();
    if (const Json* list = argArray(answer, "results")) {
        for (const Json& entry : *list) {
            if (results.size() == n) break;
            results.push_back(entry);
        }
    }
    if (results.empty())
        co_return toolFailure("no results from the browser helper", Json{{"query", query}});
    co_return Json{{"ok", true},
                   {"query", query},
                   {"engine", argString(answer, "engine").value_or("browser")},
                   {"result_count", results.size()},
                   {"results", std::move(results)}};
}

QCoro::Task<ToolResult> getPageTool(Json args, ClientToolContextPtr ctx) {
    auto reading = readPageRequest(args, ctx, "get_page");
    auto read = co_await std::move(reading);
    // A refused request already is a finished tool result and is returned as it stands.
    if (auto* failure = std::get_if<ToolResult>(&read)) co_return std::move(*failure);
    const PageRequest request = std::get<PageRequest>(std::move(read));
    const ProjectStorePtr store = ctx->store;
    const ResearchFiles& files = request.files;

    // Only the HTML is stored, so an answer from the cache has no title or final link. A forced
    // refresh skips this branch and overwrites the file later.
    if (!request.forceRefresh && co_await store->exists(files.page)) {
        const std::string html = co_await store->readText(files.page);
        co_return Json{{"ok", true},
                       {"url", request.url},
                       {"html_artifact_id", files.pageRef},
                       {"html_chars", utf16Length(html)},
                       {"cached", true}};
    }
    Json answer;
    try {
        auto running = runBrowserDriver(ctx, profileArgs("page", request.url, request.profile));
        answer = co_await std::move(running);
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        co_return toolFailure(std::string("get_page failed: ") + error.what());
    }
    // A challenge page is not the page: nothing is cached.
    if (argBool(answer, "blocked").value_or(false))
        co_return toolFailure(
            "get_page failed: " + driverError(answer, "the site blocked the request"),
            Json{{"blocked", true}});
    const std::string html = argString(answer, "html").value_or("");
    // The text is written before success is reported, so the reference in the answer points to a
    // stored file.
    const bool written = co_await store->writeProjectText(files.page, html);
    if (!written) co_return toolFailure("get_page failed: the project is closing");
    // Differs from the link asked for after a redirect; without a usable value the link asked for
    // stands in.
    const auto finalUrl = argString(answer, "final_url");
    const auto title = argString(answer, "title");
    co_return Json{{"ok", true},
                   {"url", request.url},
                   {"final_url", finalUrl && !finalUrl->empty() ? *finalUrl : request.url},
                   {"title", title ? Json(*title) : Json(nullptr)},
                   {"html_artifact_id", files.pageRef},
                   {"html_chars", utf16Length(html)},
                   {"cached", false}};
}

// Works in two stages: get a shot into the cache unless one is there, then attach it and add it to
// the library. The second stage reads the cache file either way, so a cached shot and a fresh one
// give the same kind of answer.
QCoro::Task<ToolResult> getPageImageTool(Json args, ClientToolContextPtr ctx) {
    auto reading = readPageRequest(args, ctx, "get_page_image");
    auto read = co_await std::move(reading);
    if (auto* failure = std::get_if<ToolResult>(&read)) co_return std::move(*failure);
    const PageRequest request = std::get<PageRequest>(std::move(read));
    const ProjectStorePtr store = ctx->store;
    const ResearchFiles& files = request.files;

    const bool cached = !request.forceRefresh && co_await store->exists(files.shot);
    // Known only from the driver's answer and not stored with the shot, so a cached result has no
    // note about the height.
    std::optional<double> truncatedHeight;
    if (!cached) {
        // A capture lands under a temporary sibling name: a cut-off file never becomes the
        // cached shot.
        const std::string temporary = co_await store->prepareArtifact(
            "research/.shot_" + files.hash + "." + randomBase36(8) + ".png");
        // The outcome is carried out of the try block in these two, because C++ does not allow
        // co_await inside a catch handler and the temporary file has to be removed with one.
        std::optional<ToolResult> failure;
        std::exception_ptr thrown;
        try {
            std::vector<std::string> driverArgs = profileArgs("shot", request.url, request.profile);
            driverArgs.insert(driverArgs.end(), {"--out", temporary});
            auto running = runBrowserDriver(ctx, std::move(driverArgs));
            const Json answer = co_await std::move(running);
            if (argBool(answer, "blocked").value_or(false)) {
                failure = toolFailure(
                    "get_page_image failed: " + driverError(answer, "the site blocked the request"),
                    Json{{"blocked", true}});
            } else {
                if (const auto height = argNumber(answer, "truncated_height");
                    height && *height > 0)
                    truncatedHeight = *height;
                // Stays empty when the driver reported success but left no file; the signature
                // test then fails without a read being tried.
                QByteArray head;
                if (co_await store->exists(temporary)) {
                    QByteArray whole = co_await store->readBytes(temporary);
                    head = whole.left(8);
                }
                // Only a file that begins as a PNG takes the final name, so finding that name on a
                // later call is enough to reuse it.
                if (isPng(head))
                    co_await store->rename(temporary, files.shot);
                else
                    failure = toolFailure("screenshot was not produced");
            }
        } catch (const AbortError&) {
            thrown = std::current_exception();
        } catch (const std::exception& error) {
            failure = toolFailure(std::string("get_page_image failed: ") + error.what());
        }
        // Removal comes first on both ways out; after it an abort goes on to the caller and any
        // other failure becomes the result.
        if (thrown || failure) {
            co_await removeQuietly(store, temporary);
            if (thrown) std::rethrow_exception(thrown);
            co_return std::move(*failure);
        }
    }

    Json result{{"ok", true}, {"url", request.url}, {"viewport", request.profile.output}};
    const std::optional<ResolvedPath> shot = co_await store->resolveWritable(files.shot);
    Json attachments = Json::array();
    // Without a resolved path the picture is left out and the answer carries an empty attachment
    // list.
    if (shot) {
        GeminiImageOptions options;
        options.tag = "research";
        auto encoding = encodeImageForGemini(ctx, *shot, options);
        const std::string encoded = co_await std::move(encoding);
        attachments.push_back(
            attachmentJson(imageAttachment(encoded, "get_page_image " + request.url)));
    }
    // The library entry is an extra: if adding it fails, the tool still succeeds, with a null
    // `media_ref` and the reason beside it. Only an abort ends the call here.
    try {
        QByteArray bytes = co_await store->readBytes(files.shot);
        MutationOptions opts{ctx->origin, ctx->signal};
        auto registering = registerLibraryClip(
            store, std::move(bytes), "screenshot_" + files.hash + ".png", MediaKind::Image,
            Json{{"tool", "get_page_image"}, {"url", request.url}}, {}, std::move(opts));
        const LibraryClipResult clip = co_await std::move(registering);
        result["media_ref"] = clip.id;
    } catch (const AbortError&) {
        throw;
    } catch (const std::exception& error) {
        result["media_ref"] = nullptr;
        result["media_ref_error"] =
            std::string("screenshot not added to the library: ") + error.what();
    }
    // Tells the model that content below the captured part exists, so the picture is not taken for
    // the whole page.
    if (truncatedHeight)
        result["note"] = "the page is " + formatNumber(*truncatedHeight) +
                         "px tall; this capture is the top portion only";
    result["cached"] = cached;
    result["_attachments"] = std::move(attachments);
    co_return result;
}

// The names recur in the tools' failure texts, and the page tools pass theirs to readPageRequest,
// so a rename has to reach those places too.
void registerBuiltWebTools(ClientToolRegistry& registry) {
    registry.registerTool("web_search", webSearchTool);
    registry.registerTool("get_page", getPageTool);
    registry.registerTool("get_page_image", getPageImageTool);
}

}  // namespace reelmint
