/*
 * Runs one browser command from argument list to JSON answer. The arguments become a checked
 * request, runDriver starts a relay and a Chromium that uses it as proxy, and a single tab opens
 * the address before the verb's function reads the result out of the page. The tab learns what
 * happened from browser events, which fill its maps while calls and waits are in progress. A site
 * that refuses or challenges the visit yields an ordinary answer marked as blocked, whereas other
 * failures are thrown. The relay has to be up before the browser starts and is stopped only after
 * the browser is gone.
 */
#include "host/browser/browser_verbs.h"

#include <QByteArray>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "host/browser/devtools_session.h"
#include "tools/net/relay/connect_relay.h"
#include "tools/net/relay/public_address.h"

namespace reelmint {

namespace {

constexpr int MAX_CSS_SIDE = 7680;
constexpr int MAX_SCALE = 4;
// An upper bound, not a fixed pause: the wait ends earlier once the network is almost idle.
constexpr auto SETTLE_WAIT = std::chrono::seconds(2);
constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

bool isVerb(const std::string& word) {
    return word == "search" || word == "page" || word == "shot";
}

// The whole text must be digits with at most a leading minus: from_chars stops at the first other
// character, so "12px" and "2.5" fail the end test, and "+5" does not parse at all. Overflow is
// reported through `error`.
int number(const std::string& option, const std::string& value, int low, int high) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        parsed < low || parsed > high)
        throw std::runtime_error(option + " must be a whole number from " + std::to_string(low) +
                                 " to " + std::to_string(high));
    return parsed;
}

// Splits at the first x, so "390x844" gives 390 and 844. In "1x2x3" the second part is "2x3",
// which number() refuses.
void readViewport(const std::string& value, DriverRequest& request) {
    const auto x = value.find('x');
    if (x == std::string::npos) throw std::runtime_error("--viewport must be <width>x<height>");
    request.cssWidth = number("--viewport", value.substr(0, x), 1, MAX_CSS_SIDE);
    request.cssHeight = number("--viewport", value.substr(x + 1), 1, MAX_CSS_SIDE);
}

void require(bool present, const char* what) {
    if (!present) throw std::runtime_error(std::string(what) + " is required");
}

// A trusted key hash goes into a Chromium switch: base64 only.
bool isBase64(const std::string& text) {
    // Tests the alphabet only, not length or padding. A comma must not pass, because runDriver
    // joins the hashes with commas.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    });
}

// A JavaScript expression's value (returned by value); a thrown script error throws.
Json evaluate(DevToolsSession& browser, const std::string& session, const std::string& script) {
    // returnByValue asks for the value itself instead of a handle to an object in the page. An
    // expression that yields undefined has no "value" in the answer and comes back as JSON null.
    const Json answer = browser.call(
        "Runtime.evaluate", Json{{"expression", script}, {"returnByValue", true}}, session);
    if (answer.contains("exceptionDetails")) throw std::runtime_error("a page script failed");
    const auto result = answer.find("result");
    if (result == answer.end() || !result->contains("value")) return nullptr;
    return result->at("value");
}

// A JSON text made in the page (well-formed first: a lone surrogate is no JSON) read back.
Json evaluateJson(DevToolsSession& browser, const std::string& session,
                  const std::string& producer) {
    // The producer is pasted in as a function argument, so a bare object literal works: in that
    // place its braces are not taken for a block.
    const Json text =
        evaluate(browser, session, "(() => JSON.stringify(" + producer + ").toWellFormed())()");
    std::optional<Json> parsed =
        text.is_string() ? parseJson(text.get<std::string>()) : std::nullopt;
    if (!parsed) throw std::runtime_error("the page could not be read");
    return std::move(*parsed);
}

// Why the relay refuses the address a link names, or nullopt when it lets the link through.
using AddressCheck = std::function<std::optional<std::string>(const std::string& url)>;

// One page target with its events followed: lifecycle names per loader, the main document's
// status, address and failure, the loader the main frame shows; dialogs are dismissed so no
// script waits on one.
class PageTab {
public:
    // The order matters: attaching yields the session id that observe() filters by, and the
    // observer is in place before the Page and Network events are switched on, so none of them is
    // lost. The screen size is set before a page is opened, so the page is laid out for it from
    // the start.
    PageTab(DevToolsSession& browser, const DriverRequest& request, AddressCheck refusal)
        : browser_(browser), refusal_(std::move(refusal)) {
        const Json attached = browser_.call("Target.attachToTarget",
                                            Json{{"targetId", blankPage()}, {"flatten", true}});
        session_ = attached.value("sessionId", "");
        browser_.onEvent = [this](const Json& event) { observe(event); };
        browser_.call("Page.enable", Json::object(), session_);
        browser_.call("Network.enable", Json::object(), session_);
        browser_.call("Page.setLifecycleEventsEnabled", Json{{"enabled", true}}, session_);
        browser_.call("Emulation.setDeviceMetricsOverride",
                      Json{{"width", request.cssWidth},
                           {"height", request.cssHeight},
                           {"deviceScaleFactor", request.scale},
                           {"mobile", request.mobile}},
                      session_);
        if (request.mobile)
            browser_.call("Emulation.setTouchEmulationEnabled",
                          Json{{"enabled", true}, {"maxTouchPoints", 5}}, session_);
    }

    // The callback holds `this`, so it is removed before the tab goes away. That is also why the
    // tab cannot be copied.
    ~PageTab() { browser_.onEvent = nullptr; }
    PageTab(const PageTab&) = delete;
    PageTab& operator=(const PageTab&) = delete;

    const std::string& session() const { return session_; }

    // Opens `url` and waits for the load of the document the main frame ends on (a script or
    // a refresh may navigate again), then briefly for the network to calm. The main
    // document's status, 0 when none came. A main document that failed, or that leads to an
    // address the relay refuses, throws: the browser's error page is never the page.
    int open(const std::string& url) {
        // Events handled while this call is pending are filed under their loader id, so they can
        // still be found once the answer has named the loader.
        const Json navigated = browser_.call("Page.navigate", Json{{"url", url}}, session_);
        mainFrame_ = navigated.value("frameId", "");
        current_ = navigated.value("loaderId", "");
        if (const std::string error = navigated.value("errorText", ""); !error.empty()) {
            // The causes are tried in order: the relay's refusal explains more than the browser's
            // error text, then a 403 or 429 is returned as a status, and only then is the
            // browser's own error thrown.
            if (const std::optional<std::string> why = relayFailure(current_, true))
                throw std::runtime_error("could not open the page: " + *why);
            // An error status with an empty body fails the navigation; the site's refusal is
            // still an answer the caller tells apart.
            if (status() == 403 || status() == 429) return status();
            throw std::runtime_error("could not open the page: " + error);
        }
        // Looks up `current_` anew each time. When the main frame moves to another document, a
        // wait in progress therefore turns to that document's events.
        const auto reached = [&](const char* name) {
            const auto found = lifecycle_.find(current_);
            return found != lifecycle_.end() && found->second.count(name) > 0;
        };
        const auto done = [&] { return failed_.has_value() || reached("load"); };
        // Sets no limit of its own; the deadline for the run was handed to the session when
        // runDriver created it.
        browser_.waitUntil(done, Clock::time_point::max());
        // The outcome is not looked at: a page that keeps polling its server is used as it stands
        // after the two seconds.
        browser_.waitUntil([&] { return failed_.has_value() || reached("networkAlmostIdle"); },
                           Clock::now() + SETTLE_WAIT);
        // A navigation that began meanwhile (a refresh, a script) is waited for too.
        browser_.waitUntil(done, Clock::time_point::max());
        // A load can finish without an error and still show the relay's own answer, as when a page
        // redirects to plain http. Without this step that answer would pass for the site's page.
        if (!failed_) failed_ = relayFailure(current_, false);
        if (failed_) throw std::runtime_error("could not open the page: " + *failed_);
        return status();
    }

private:
    // The tab Chromium opened at start, else a new one.
    std::string blankPage() {
        // Takes the first target of type "page", so a second tab is opened only when there is
        // none.
        const Json targets = browser_.call("Target.getTargets");
        for (const Json& target : targets.value("targetInfos", Json::array())) {
            if (target.value("type", "") == "page") return target.value("targetId", "");
        }
        return browser_.call("Target.createTarget", Json{{"url", "about:blank"}})
            .value("targetId", "");
    }

    // The main document's status, 0 when none came.
    int status() const {
        const auto found = statuses_.find(current_);
        return found != statuses_.end() ? found->second : 0;
    }

    // Why the main document of `loader` is the relay's doing rather than the site's: it led
    // to an address the relay refuses (asked only of a load that failed or that the relay
    // answered), or the relay answered it (plain http reaches no site through it).
    std::optional<std::string> relayFailure(const std::string& loader, bool failedLoad) const {
        // Without a recorded address there is nothing to judge, so the caller keeps the browser's
        // own error.
        const auto where = urls_.find(loader);
        if (where == urls_.end() || where->second.empty()) return std::nullopt;
        const std::string& address = where->second;
        // Both parts are needed: the address is plain http and a response came. An https document
        // with a status was answered by the site, through the tunnel.
        const bool relayAnswered =
            QUrl(QString::fromStdString(address)).scheme().toLower() == "http" &&
            statuses_.count(loader) > 0;
        // Spares the ordinary https page the address check, which resolves the host name again.
        if (!failedLoad && !relayAnswered) return std::nullopt;
        if (std::optional<std::string> refused = refusal_ ? refusal_(address) : std::nullopt)
            return refused;
        if (relayAnswered) return "only https pages are fetched (" + address + ")";
        return std::nullopt;
    }

    // The main frame's navigation by `loader` failed with the browser's `error`.
    void failNavigation(const std::string& loader, const std::string& error) {
        // The first failure is kept, so a later one cannot replace the cause. The relay's reason
        // is preferred to the browser's text.
        if (!failed_) failed_ = relayFailure(loader, true).value_or(error);
    }

    // Receives the session's events and drops those of other targets. What it learns is filed by
    // loader or request id, so late events of an earlier document do not mix with those of the
    // current one.
    void observe(const Json& event) {
        if (event.value("sessionId", "") != session_) return;
        const std::string method = event.value("method", "");
        const Json params = event.value("params", Json::object());
        if (method == "Page.lifecycleEvent") {
            // A set for each loader, because the waits ask whether an event has ever arrived, not
            // whether it was the latest.
            lifecycle_[params.value("loaderId", "")].insert(params.value("name", ""));
        } else if (method == "Network.requestWillBeSent" &&
                   params.value("type", "") == "Document") {
            // A main document's request carries its loader's id; a redirect sends it again.
            const Json request = params.value("request", Json::object());
            // Overwritten by each redirect, so the entry ends as the last address requested, the
            // one relayFailure has to judge.
            urls_[params.value("loaderId", "")] = request.value("url", "");
        } else if (method == "Network.responseReceived" && params.value("type", "") == "Document") {
            const Json response = params.value("response", Json::object());
            statuses_[params.value("loaderId", "")] = response.value("status", 0);
        } else if (method == "Network.loadingFailed" && params.value("type", "") == "Document") {
            lastError_ = params.value("errorText", "");
            // Filed by request id yet looked up below by loader id; the two are the same for a
            // document's navigation request.
            errors_[params.value("requestId", "")] = lastError_;
        } else if (method == "Page.frameNavigated") {
            const Json frame = params.value("frame", Json::object());
            // A frame with a parent is an embedded one. Letting it through would make the waits
            // and the status follow an iframe instead of the page.
            if (frame.contains("parentId") || frame.value("id", "") != mainFrame_) return;
            const std::string loader = frame.value("loaderId", "");
            if (const std::string unreachable = frame.value("unreachableUrl", "");
                !unreachable.empty()) {
                // The browser's error page took the frame: the navigation before it failed.
                urls_.try_emplace(loader, unreachable);
                // Takes the error recorded for this very navigation if there is one, else the
                // latest failed document request, else a general sentence.
                const auto error = errors_.find(loader);
                const std::string text = error != errors_.end() ? error->second : lastError_;
                failNavigation(loader, text.empty() ? unreachable + " could not be loaded"
                                                    : unreachable + ": " + text);
                return;
            }
            // From here on the waits in open() and status() refer to the new document, which has
            // to reach its own load event.
            current_ = loader;
        } else if (method == "Page.javascriptDialogOpening") {
            // Uses send instead of call because this code itself runs inside the session's event
            // callback.
            browser_.send("Page.handleJavaScriptDialog", Json{{"accept", false}}, session_);
        }
    }

    DevToolsSession& browser_;
    AddressCheck refusal_;
    std::string session_;
    std::string mainFrame_;
    std::string current_;  // the loader of the document the main frame shows
    // Not cleared once set, so a tab serves a single open().
    std::optional<std::string> failed_;
    std::map<std::string, std::set<std::string>> lifecycle_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::string> urls_;    // the main documents' addresses, by loader
    std::map<std::string, std::string> errors_;  // failed document requests, by request id
    std::string lastError_;
};

// Why the relay refuses the host of `url`, as it would judge a tunnel to it; nullopt when it
// lets it through.
std::optional<std::string> refusalOf(
    const std::string& url,
    const std::function<bool(const QHostAddress&, std::uint16_t)>& allowed) {
    // Resolves the host and applies the same rule the relay was given, so the message matches the
    // relay's verdict. An address without a host, such as about:blank, has nothing to refuse.
    const QUrl parsed(QString::fromStdString(url));
    const std::string host = parsed.host().toStdString();
    if (host.empty()) return std::nullopt;
    // A port written in the address wins; otherwise http means 80 and the rest 443. The port
    // counts because loopback is allowed only on listed ports.
    const auto port = std::uint16_t(parsed.port(parsed.scheme().toLower() == "http" ? 80 : 443));
    const std::vector<QHostAddress> addresses = systemResolve(host);
    if (addresses.empty()) return host + " could not be found";
    // One forbidden address is enough: a name with a public and a private address is refused.
    for (const QHostAddress& address : addresses)
        if (!allowed(address, port))
            return "it leads to " + host + ", which is not a public internet address";
    return std::nullopt;
}

// The text must begin with its brace: page() cuts off that first character to put its own html
// field in front of these two.
std::string pageInfoScript() {
    return "{title: document.title || '', url: location.href}";
}

// The blocked answer when the site refused (403, 429) or showed a challenge; else null.
Json blockedAnswer(DevToolsSession& browser, const std::string& session, int status,
                   const BrowserConfig& config) {
    // The status is tested first, so the page is searched for challenge marks only when the status
    // does not already settle it. A null answer tells the verb to go on.
    std::string reason;
    if (status == 403 || status == 429) {
        reason = "the site answered " + std::to_string(status);
    } else {
        // Goes into the script through dump(), so quotes in a title or selector arrive escaped
        // inside a literal and cannot end the expression early.
        const Json markers{{"titles", config.challengeTitles},
                           {"selectors", config.challengeSelectors}};
        // Titles match as case-sensitive parts of the page title. A selector the browser cannot
        // parse counts as no match and does not stop the others.
        const Json challenged =
            evaluate(browser, session,
                     "((c) => c.titles.some((t) => document.title.includes(t)) || "
                     "c.selectors.some((s) => { try { return !!document.querySelector(s); } "
                     "catch (e) { return false; } }))(" +
                         markers.dump() + ")");
        if (challenged != true) return nullptr;
        reason = "a challenge page stopped the request";
    }
    Json answer{{"ok", false}, {"blocked", true}, {"error", reason}};
    const Json info = evaluateJson(browser, session, pageInfoScript());
    answer["final_url"] = info.value("url", "");
    answer["title"] = info.value("title", "");
    return answer;
}

Json search(DevToolsSession& browser, PageTab& tab, const DriverRequest& request,
            const BrowserConfig& config) {
    std::string url = config.engine.url;
    // Encodes reserved characters too: "a&b c" becomes "a%26b%20c", so the query stays one value
    // and cannot add parameters to the address.
    const QByteArray query = QUrl::toPercentEncoding(QString::fromStdString(request.query));
    // 7 is the length of "{query}". The find cannot miss, since readBrowserConfig refuses an
    // address without it.
    url.replace(url.find("{query}"), 7, query.toStdString());
    const int status = tab.open(url);
    Json blocked = blockedAnswer(browser, tab.session(), status, config);
    if (!blocked.is_null()) return blocked;
    const Json selectors{{"result", config.engine.result},   {"title", config.engine.title},
                         {"link", config.engine.link},       {"snippet", config.engine.snippet},
                         {"param", config.engine.linkParam}, {"n", request.n}};
    // Results without a title element or a link are skipped and do not count towards n, so later
    // ones can fill the list. `a.href` is already absolute. When a link parameter is configured
    // and present, its decoded value replaces the redirect address; if the link cannot be parsed,
    // it is kept as it is.
    const std::string producer =
        "((c) => { const out = []; "
        "for (const el of document.querySelectorAll(c.result)) { "
        "if (out.length >= c.n) break; "
        "const t = el.querySelector(c.title); const a = el.querySelector(c.link); "
        "if (!t || !a || !a.href) continue; "
        "let url = a.href; "
        "if (c.param) { try { const v = new URL(url).searchParams.get(c.param); "
        "if (v) url = v; } catch (e) {} } "
        "const s = c.snippet ? el.querySelector(c.snippet) : null; "
        "out.push({title: t.textContent.trim(), url, "
        "snippet: s ? s.textContent.trim() : ''}); } "
        "return out; })(" +
        selectors.dump() + ")";
    Json results = evaluateJson(browser, tab.session(), producer);
    return Json{{"ok", true},
                {"engine", config.engine.name},
                {"query", request.query},
                {"results", std::move(results)}};
}

Json page(DevToolsSession& browser, PageTab& tab, const DriverRequest& request,
          const BrowserConfig& config) {
    const int status = tab.open(request.url);
    Json blocked = blockedAnswer(browser, tab.session(), status, config);
    if (!blocked.is_null()) return blocked;
    // At most as many UTF-16 units as the byte ceiling: the cut below then needs no more.
    const Json info = evaluateJson(
        browser, tab.session(),
        "{html: (document.documentElement ? document.documentElement.outerHTML : '').slice(0, " +
            std::to_string(MAX_HTML_BYTES) + "), " + pageInfoScript().substr(1));
    // One UTF-16 unit can take up to three bytes: with a limit of 10, ten "é" pass the slice in
    // the page but are 20 bytes, and cutUtf8 leaves five of them.
    return Json{{"ok", true},
                {"html", cutUtf8(info.value("html", ""), MAX_HTML_BYTES)},
                {"title", info.value("title", "")},
                {"final_url", info.value("url", "")}};
}

Json shot(DevToolsSession& browser, PageTab& tab, const DriverRequest& request,
          const BrowserConfig& config) {
    const int status = tab.open(request.url);
    Json blocked = blockedAnswer(browser, tab.session(), status, config);
    if (!blocked.is_null()) return blocked;
    const Json metrics = browser.call("Page.getLayoutMetrics", Json::object(), tab.session());
    // Prefers the size in CSS pixels and falls back to the older field when the browser does not
    // send it.
    const Json size = metrics.value("cssContentSize", metrics.value("contentSize", Json::object()));
    // A phone layout without a viewport tag is wider than the screen and shown zoomed out:
    // the capture covers the visible width, scaled to the screen's.
    const Json visual = metrics.value("cssVisualViewport", Json::object());
    // At least 1, because the zoom divides by it.
    const double visibleWidth =
        std::max(1.0, visual.value("clientWidth", double(request.cssWidth)));
    // For a 390 wide screen showing 980 CSS pixels the zoom is about 0.398. At scale 3 that makes
    // 1.194 output pixels per CSS pixel, and 980 of them give 1170, which is 390 x 3.
    const double zoom = request.cssWidth / visibleWidth;
    const double pixelsPerCss = zoom * request.scale;
    // A page shorter than the screen is still captured at full screen height. The screen's height
    // is divided by the zoom to count in the page's pixels: 844 / 0.398 is about 2121.
    const double contentHeight = std::max(size.value("height", 0.0), request.cssHeight / zoom);
    // Rounded: Chromium gives whole CSS pixels, so a zoomed height is off by a fraction.
    const int pageHeight = int(std::lround(contentHeight * pixelsPerCss));
    // The limit applies to the height in output pixels. Rounding down keeps the result within it:
    // with a limit of 1000 and 1.194 pixels per CSS pixel, 837 CSS pixels are taken, which come to
    // 999.
    const double capturedCss =
        std::min(contentHeight, std::floor(MAX_CAPTURE_PIXELS / pixelsPerCss));
    // The clip carries the zoom alone, because the device scale factor set on the tab already
    // multiplies the output.
    const Json capture = browser.call("Page.captureScreenshot",
                                      Json{{"format", "png"},
                                           {"captureBeyondViewport", true},
                                           {"clip",
                                            {{"x", 0},
                                             {"y", 0},
                                             {"width", visibleWidth},
                                             {"height", capturedCss},
                                             {"scale", zoom}}}},
                                      tab.session());
    const QByteArray png =
        QByteArray::fromBase64(QByteArray::fromStdString(capture.value("data", std::string())));
    // Missing or undecodable data fails here too, before the output file is touched.
    if (!png.startsWith(QByteArray(PNG_SIGNATURE.data(), int(PNG_SIGNATURE.size()))))
        throw std::runtime_error("the browser gave no PNG");
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing file at that path as it was.
    QSaveFile file(QString::fromStdString(request.out));
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
        throw std::runtime_error("cannot write " + request.out);
    const Json info = evaluateJson(browser, tab.session(), pageInfoScript());
    // Held to the page height, so rounding cannot make the capture look taller than the page. The
    // two are equal when nothing was cut off.
    const int captured = std::min(pageHeight, int(std::lround(capturedCss * pixelsPerCss)));
    Json answer{{"ok", true},
                {"final_url", info.value("url", "")},
                {"title", info.value("title", "")},
                {"width", request.cssWidth * request.scale},
                {"height", captured}};
    // The page's full height in output pixels, when the capture is its top part only.
    if (captured < pageHeight) answer["truncated_height"] = pageHeight;
    return answer;
}

}  // namespace

// Reads an optional data file, the verb, then pairs of option and value in any order; a repeated
// option keeps its last value. The flags record what was given, so that a missing option is
// reported and not silently replaced by the request's default.
DriverRequest parseDriverArgs(const std::vector<std::string>& args) {
    DriverRequest request;
    std::size_t i = 0;
    // The first word is a data file unless it is a verb, so a file named exactly "page" has to be
    // written with a path, as in "./page".
    if (i < args.size() && !isVerb(args[i])) request.dataFile = args[i++];
    if (i >= args.size() || !isVerb(args[i]))
        throw std::runtime_error("usage: reelmint-browser [data file] search|page|shot options");
    request.verb = args[i++];
    bool hasQuery = false, hasN = false, hasUrl = false, hasViewport = false, hasScale = false,
         hasMobile = false, hasOut = false;
    for (; i < args.size(); i += 2) {
        const std::string& option = args[i];
        if (i + 1 >= args.size()) throw std::runtime_error(option + " needs a value");
        const std::string& value = args[i + 1];
        // The verb is part of each test, so an option that belongs to another verb ends in the
        // unknown option error.
        if (option == "--query" && request.verb == "search") {
            request.query = value;
            hasQuery = true;
        } else if (option == "--n" && request.verb == "search") {
            request.n = number(option, value, 1, 100);
            hasN = true;
        } else if (option == "--url" && request.verb != "search") {
            request.url = value;
            hasUrl = true;
        } else if (option == "--viewport" && request.verb != "search") {
            readViewport(value, request);
            hasViewport = true;
        } else if (option == "--dsf" && request.verb != "search") {
            request.scale = number(option, value, 1, MAX_SCALE);
            hasScale = true;
        } else if (option == "--mobile" && request.verb != "search") {
            request.mobile = number(option, value, 0, 1) == 1;
            hasMobile = true;
        } else if (option == "--out" && request.verb == "shot") {
            request.out = value;
            hasOut = true;
        } else {
            throw std::runtime_error("unknown option for " + request.verb + ": " + option);
        }
    }
    if (request.verb == "search") {
        // A search takes its address from the data file, so it returns before the link and screen
        // checks that the other two verbs need.
        require(hasQuery && !request.query.empty(), "--query");
        require(hasN, "--n");
        return request;
    }
    require(hasUrl, "--url");
    require(hasViewport, "--viewport");
    require(hasScale, "--dsf");
    require(hasMobile, "--mobile");
    // Strict mode reports a malformed link as invalid; the default mode would try to repair it.
    const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        throw std::runtime_error("only http and https links are opened");
    if (request.verb == "shot") {
        require(hasOut, "--out");
        if (request.out.empty() || request.out.front() != '/')
            throw std::runtime_error("--out must be an absolute path");
    }
    return request;
}

std::string cutUtf8(std::string text, std::size_t bytes) {
    // Past this line the text is longer than the limit, so text[end] below is a valid byte.
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    // Back off continuation bytes to the start of the character that would be split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // With "aé" (three bytes) and a limit of 2, the byte at index 2 continues the é, so the end
    // moves back to 1 and "a" is left.
    text.resize(end);
    return text;
}

Json runDriver(const DriverRequest& request, const BrowserConfig& config) {
    const std::string chromium = findChromium();
    if (chromium.empty())
        throw std::runtime_error(
            "Chromium is not installed: no chromium or chromium-browser on the search path");
    // Counted from before the relay and the browser start, so their start-up uses up part of the
    // time.
    const auto deadline = Clock::now() + VERB_LIMIT;
    // Set by the relay's callback and handed to the session by address. It is declared ahead of
    // both, so it outlives them, and it is atomic so that it can be set from another thread.
    std::atomic<bool> overLimit{false};
    RelayPolicy policy;
    policy.maxBytes = MAX_RUN_BYTES;
    // Public addresses pass on any port, loopback only on the configured ones. That list is filled
    // only in test builds, so otherwise loopback is refused altogether.
    const std::function<bool(const QHostAddress&, std::uint16_t)> allowedAt =
        [ports = config.loopbackPorts](const QHostAddress& address, std::uint16_t port) {
            if (isPublicAddress(address)) return true;
            return address.isLoopback() &&
                   std::find(ports.begin(), ports.end(), port) != ports.end();
        };
    // A copy: the policy is moved into the relay next, while the tab's address check goes on using
    // the local function.
    policy.allowedAt = allowedAt;
    ConnectRelay relay(std::move(policy), "browser", [&overLimit] { overLimit = true; });
    // The switches leave the relay as the only way out: page traffic uses it as proxy, and WebRTC
    // may not send UDP around it.
    std::vector<std::string> flags{"--proxy-server=" + relay.proxyUrl(),
                                   // Loopback goes through the relay too.
                                   "--proxy-bypass-list=<-loopback>",
                                   "--force-webrtc-ip-handling-policy=disable_non_proxied_udp"};
    std::string trusted;
    // An entry that is not base64 is left out without an error. The rest are joined as "A,B", and
    // the switch is not passed when none remain.
    for (const std::string& hash : config.trustedKeyHashes) {
        if (!isBase64(hash)) continue;
        trusted += (trusted.empty() ? "" : ",") + hash;
    }
    if (!trusted.empty()) flags.push_back("--ignore-certificate-errors-spki-list=" + trusted);
    Json answer;
    {
        // The inner scope destroys the session before relay.stop() is reached, so the relay
        // outlives the browser's last requests.
        DevToolsSession browser(chromium, flags, deadline, &overLimit);
        try {
            // Set before a page is opened, so a link that leads to a file cannot store it.
            browser.call("Browser.setDownloadBehavior", Json{{"behavior", "deny"}});
            PageTab tab(browser, request,
                        [&allowedAt](const std::string& url) { return refusalOf(url, allowedAt); });
            if (request.verb == "search")
                answer = search(browser, tab, request, config);
            else if (request.verb == "page")
                answer = page(browser, tab, request, config);
            else
                answer = shot(browser, tab, request, config);
        } catch (const DriverStopped&) {
            // The tab was declared inside the try, so it has already removed its callback when the
            // browser is killed. Other exceptions skip this and leave through the session's
            // destructor.
            browser.kill();
            throw;
        }
    }
    relay.stop();
    return answer;
}

}  // namespace reelmint
