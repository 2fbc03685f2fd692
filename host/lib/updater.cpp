/*
 * Finds a newer release in the configured feed and installs it over the running application. Both
 * a check and an install read the feed afresh through one bounded, chunked fetch; an install then
 * downloads the package, verifies its signature, unpacks it beside the installation and exchanges
 * the two folders. Blocking file work goes to a pool while the coroutines wait. Two flags guard
 * the order: one refuses a second install during the first, the other records that a new version
 * is in place, after which an exit is requested and the relaunch can start once the event loop has
 * ended.
 */
#include "host/lib/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "host/lib/host_commands.h"
#include "host/lib/host_log.h"
#include "host/lib/qt_text.h"
#include "host/manifest/update_signature.h"
#include "lib/async.h"
#include "lib/paths.h"
#include "lib/random.h"
#include "lib/unique_fd.h"
#include "platform/exit_request.h"
#include "platform/network_reply.h"
#include "platform/sidecar_programs.h"

namespace reelmint {

using detail::qtText;

namespace {

// Limits both the reply's read buffer and the largest piece handed to a sink.
constexpr qint64 CHUNK_BYTES = 1 << 20;
constexpr int MAX_REDIRECTS = 5;

constexpr std::string_view NOT_CONFIGURED =
    "the updater is not configured: this build has no release feed";

// https anywhere; plain http only to a loopback address (a local stand-in feed).
bool allowedUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

[[noreturn]] void malformed(std::string_view why) {
    throw std::runtime_error("the release feed is malformed: " + std::string(why));
}

// Semantic versions: precedence by major, minor and patch, then a release above its
// pre-releases, whose dot-separated identifiers compare numerically or as text.
struct Version {
    // An empty `pre` means a full release. Build metadata after "+" is checked while parsing but
    // not kept, as it has no part in precedence.
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

bool numeric(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> versionNumber(std::string_view s) {
    // Refuses leading zeros, so "0" passes and "01" does not. Nineteen digits always fit in 64
    // bits, so stoull below cannot overflow.
    if (!numeric(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    return std::stoull(std::string(s));
}

// Splits at dots and keeps empty pieces: "1..2" gives {1, "", 2} and an empty text gives one empty
// piece. That lets the callers refuse "1.0.0-" or "1..0", as an empty piece is neither a number
// nor an identifier.
std::vector<std::string> identifiers(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t end = std::min(s.find('.', start), s.size());
        out.emplace_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool identifierText(std::string_view s) {
    static const QRegularExpression valid(QStringLiteral("^[0-9A-Za-z-]+$"));
    return valid.match(qtText(s)).hasMatch();
}

std::optional<Version> parseVersion(std::string_view text) {
    // The build part comes off first, since it may hold a dash: in "1.2.3+a-b" the dash must not
    // start a pre-release.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        for (const std::string& id : identifiers(text.substr(plus + 1)))
            if (!identifierText(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    Version v;
    // Only the first dash divides; later ones belong to the identifiers, so "1.2.3-rc-1" has the
    // core 1.2.3 and the single identifier "rc-1".
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        v.pre = identifiers(text.substr(dash + 1));
        for (const std::string& id : v.pre)
            if (!identifierText(id) || (numeric(id) && id.size() > 1 && id[0] == '0'))
                return std::nullopt;
    }
    const std::vector<std::string> parts = identifiers(core);
    if (parts.size() != 3) return std::nullopt;
    const auto major = versionNumber(parts[0]);
    const auto minor = versionNumber(parts[1]);
    const auto patch = versionNumber(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Gives -1, 0 or 1, as compareVersions does.
int compareIdentifier(const std::string& a, const std::string& b) {
    const bool an = numeric(a), bn = numeric(b);
    if (an && bn) {
        // Parsing has refused leading zeros, so the longer number is the larger one, and equal
        // lengths compare correctly as text: "9" is below "10" by size. No conversion is needed,
        // so identifiers of any length work.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    }
    if (an != bn) return an ? -1 : 1;  // numeric identifiers rank lower
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// Orders, for example, 1.0.0-rc < 1.0.0-rc.2 < 1.0.0-rc.10 < 1.0.0.
int compareVersions(const Version& a, const Version& b) {
    const std::uint64_t left[] = {a.major, a.minor, a.patch};
    const std::uint64_t right[] = {b.major, b.minor, b.patch};
    for (int i = 0; i < 3; ++i)
        if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
    // With equal numbers, the side without a pre-release is the finished release and ranks higher.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
        if (const int c = compareIdentifier(a.pre[i], b.pre[i]); c != 0) return c;
    // All shared identifiers are equal here, so the version with more of them ranks higher.
    return a.pre.size() == b.pre.size() ? 0 : a.pre.size() < b.pre.size() ? -1 : 1;
}

// An RFC 3339 time as "2025-03-04 7:05:09.0 +00:00:00": the hour unpadded, the fraction
// without trailing zeros but at least one digit, the offset with seconds.
std::optional<std::string> releaseDate(std::string_view text) {
    // "2025-03-04T07:05:09.250-00:30" becomes "2025-03-04 7:05:09.25 -00:30:00". The pattern fixes
    // only the shape; the ranges are checked after it.
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4,})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = form.match(qtText(text));
    if (!m.hasMatch()) return std::nullopt;
    const int year = m.captured(1).toInt(), month = m.captured(2).toInt(),
              day = m.captured(3).toInt(), hour = m.captured(4).toInt(),
              minute = m.captured(5).toInt(), second = m.captured(6).toInt();
    // A year too long for int converts to 0, which QDate refuses along with days that do not
    // exist. A leap second, 60, is refused too.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::string fraction = m.captured(7).toStdString();
    while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
    if (fraction.empty()) fraction = "0";
    int offsetHours = 0, offsetMinutes = 0;
    char sign = '+';
    if (m.captured(8).isEmpty()) {
        offsetHours = m.captured(10).toInt();
        offsetMinutes = m.captured(11).toInt();
        if (offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // A zero offset is always written with "+", so "-00:00" and "Z" give the same text.
        if (m.captured(9) == QLatin1String("-") && (offsetHours || offsetMinutes)) sign = '-';
    }
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:00", year, month, day,
                       hour, minute, second, fraction, sign, offsetHours, offsetMinutes);
}

// Writes the whole chunk on a pool thread. The descriptor is only borrowed, so the caller has to
// keep it open until the task ends.
QCoro::Task<void> writeChunk(int fd, QByteArray chunk) {
    auto write = [fd, chunk] {
        qsizetype done = 0;
        while (done < chunk.size()) {
            const ssize_t wrote =
                ::write(fd, chunk.constData() + done, std::size_t(chunk.size() - done));
            // An interrupted write has taken nothing and is tried again; a partial one moves
            // `done` on, and the loop offers the rest.
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0)
                throw std::runtime_error(std::string("could not save the update: ") +
                                         std::strerror(errno));
            done += wrote;
        }
    };
    co_await runInPool(std::move(write));
}

// Has nothing to wait for; it is a coroutine so that it fits the same sink type as the file
// writer.
QCoro::Task<void> appendChunk(std::shared_ptr<QByteArray> to, QByteArray chunk) {
    to->append(chunk);
    co_return;
}

}  // namespace

// The feed's entry for this machine. `version` has passed parseVersion, and `date` is empty or in
// releaseDate's form; `url` and `signature` are still the feed's own text, checked when they are
// used.
struct Updater::Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;
};

// How a request was answered. `reason` is filled only for a status outside 200 to 299.
struct Updater::Fetched {
    int status = 0;
    std::string reason;
};

// Names this machine's entry under the feed's "platforms". It is empty on other processors, and
// readFeed then reports that there is no release for this machine.
std::string updatePlatformKey() {
    const QString cpu = QSysInfo::currentCpuArchitecture();
    if (cpu == QLatin1String("x86_64")) return "linux-x86_64";
    if (cpu == QLatin1String("arm64")) return "linux-aarch64";
    return {};
}

Updater::Updater(UpdaterSettings settings, std::string currentVersion, UpdaterPlace place)
    : endpoint_(settings.endpoint),
      publicKey_(settings.publicKey),
      currentVersion_(std::move(currentVersion)),
      place_(std::move(place)),
      platformKey_(updatePlatformKey()) {}

Updater::~Updater() = default;

QNetworkAccessManager& Updater::network() {
    // Made at the first request. A QNetworkAccessManager belongs to the thread that creates it, so
    // requests have to come from one thread, and that thread needs a running event loop.
    if (!network_) network_ = std::make_unique<QNetworkAccessManager>();
    return *network_;
}

// Gets `url` and passes the body to `take` in order, at most `limit` bytes. An HTTP refusal is
// returned as a status without `take` being called, so callers have to check it; a refused
// address, a lost connection, an oversized body or a short one throws.
QCoro::Task<Updater::Fetched> Updater::fetch(QUrl url, std::int64_t limit, std::string tooLarge,
                                             ChunkSink take) {
    if (!allowedUrl(url))
        throw std::runtime_error("updates are fetched over https only, not from " +
                                 url.toDisplayString().toStdString());
    QNetworkRequest request(url);
    // Under this policy a redirect waits until redirectAllowed is emitted, which gives the handler
    // below its say over each one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(MAX_REDIRECTS);
    // No bytes for this long ends the transfer.
    request.setTransferTimeout(int(UPDATE_STALL_TIMEOUT.count()));
    // Without this header Qt asks for compression and unpacks the body itself, and the byte count
    // could then not be compared with Content-Length.
    request.setRawHeader("Accept-Encoding", "identity");
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(network().get(request));
    // A full buffer makes Qt stop reading from the connection, so a slow disk slows the download
    // instead of filling memory.
    reply->setReadBufferSize(CHUNK_BYTES);

    // A redirect may not lead anywhere the first address could not be, nor from https to
    // anything less.
    const auto refused = std::make_shared<std::string>();
    QNetworkReply* raw = reply.get();
    // `raw` is also the connection's context, so the handler goes away with the reply. The
    // downgrade test adds to allowedUrl: from https even a loopback http address is refused,
    // although it would do as a first address.
    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, refused](const QUrl& to) {
        const bool downgrade =
            raw->url().scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https");
        if (allowedUrl(to) && !downgrade) {
            Q_EMIT raw->redirectAllowed();
            return;
        }
        *refused = "the update server redirected to " + to.toDisplayString().toStdString();
        // Aborting finishes the reply, which ends the wait below; the message kept in `refused` is
        // then thrown in place of the general network error.
        raw->abort();
    });

    // The attribute stays invalid until response headers have arrived, which separates an
    // unreachable server from one that answered with an error.
    const auto status = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute); };
    const auto redirecting = [&] {
        const int code = status().toInt();
        return code >= 300 && code < 400;
    };
    // Waits for the final answer's headers. A 3xx status may be only a step on the way, so it
    // counts as final once the reply has finished.
    while (!reply->isFinished() && (!status().isValid() || redirecting()))
        co_await replyNews(reply.get());
    if (!refused->empty()) throw std::runtime_error(*refused);
    if (!status().isValid())
        throw std::runtime_error("could not reach the update server: " +
                                 reply->errorString().toStdString());
    const int code = status().toInt();
    if (code < 200 || code > 299) {
        // The refusal's own body is short; read to its end rather than cut the reply off.
        std::int64_t discarded = 0;
        // The limit keeps an endless error body from holding the request open.
        while (!reply->isFinished() && discarded <= MAX_FEED_BYTES) {
            discarded += reply->readAll().size();
            if (!reply->isFinished()) co_await replyNews(reply.get());
        }
        co_return Fetched{
            code,
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()};
    }

    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // Refuses early when the size is announced. The header may be missing, so the count in the
    // loop below holds the limit in any case.
    if (length.isValid() && length.toLongLong() > limit) throw std::runtime_error(tooLarge);
    std::int64_t count = 0;
    for (;;) {
        // Buffered bytes are taken before the finished test, because a finished reply can still
        // hold the end of the body.
        if (reply->bytesAvailable() > 0) {
            QByteArray chunk = reply->read(CHUNK_BYTES);
            count += chunk.size();
            if (count > limit) throw std::runtime_error(tooLarge);
            // One chunk at a time: the reply's buffer holds the rest back meanwhile.
            QCoro::Task<void> taking = take(std::move(chunk));
            co_await std::move(taking);
            continue;
        }
        if (reply->isFinished()) break;
        co_await replyNews(reply.get());
    }
    // Checked only after the buffer is drained: an interrupted transfer also finishes the reply
    // and would otherwise pass for a complete one.
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("the download was cut off: " + reply->errorString().toStdString());
    if (length.isValid() && length.toLongLong() != count)
        throw std::runtime_error(fmt::format("the download was cut off after {} of {} bytes", count,
                                             length.toLongLong()));
    co_return Fetched{code, {}};
}

QCoro::Task<Updater::Release> Updater::readFeed() {
    // Both values are required before any request goes out, since a release found without a key
    // could not be verified.
    if (endpoint_.empty() || publicKey_.empty())
        throw std::runtime_error(std::string(NOT_CONFIGURED));
    // Shared with the sink, which appends to it while this coroutine waits for the fetch.
    auto body = std::make_shared<QByteArray>();
    ChunkSink keep = [body](QByteArray chunk) { return appendChunk(body, std::move(chunk)); };
    QCoro::Task<Fetched> fetching = fetch(QUrl(qtText(endpoint_)), MAX_FEED_BYTES,
                                          "the release feed is larger than 1 MiB", keep);
    const Fetched fetched = co_await std::move(fetching);
    if (fetched.status < 200 || fetched.status > 299)
        throw std::runtime_error(fmt::format("the release feed answered with status: {} {}",
                                             fetched.status, fetched.reason));

    std::string error;
    const std::optional<Json> feed =
        parseJson(std::string_view(body->constData(), std::size_t(body->size())), &error);
    if (!feed) malformed(error);
    if (!feed->is_object()) malformed("not a JSON object");
    // Reads one text field. A missing key and a null are treated alike: an error when required,
    // otherwise empty text. A value of another type is an error even for an optional field.
    const auto text = [](const Json& object, const char* key, bool required) -> std::string {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            if (required) malformed(std::string("no \"") + key + "\"");
            return {};
        }
        if (!it->is_string()) malformed(std::string("\"") + key + "\" is not text");
        return it->get<std::string>();
    };
    Release release;
    release.version = text(*feed, "version", true);
    // newerRelease dereferences the parse of this same text without a test and relies on this
    // check.
    if (!parseVersion(release.version))
        malformed("\"" + release.version + "\" is not a semantic version");
    release.notes = text(*feed, "notes", false);
    const std::string published = text(*feed, "pub_date", false);
    if (!published.empty()) {
        const std::optional<std::string> date = releaseDate(published);
        if (!date) malformed("\"pub_date\" is not an RFC 3339 time");
        release.date = *date;
    }
    const auto platforms = feed->find("platforms");
    if (platforms == feed->end() || !platforms->is_object()) malformed("no \"platforms\" object");
    // With no platform key the search goes straight to the end, so the error below says "this
    // machine" instead of naming an empty key.
    const auto entry = platformKey_.empty() ? platforms->end() : platforms->find(platformKey_);
    if (entry == platforms->end() || !entry->is_object())
        malformed("no release for " + (platformKey_.empty() ? "this machine" : platformKey_));
    release.url = text(*entry, "url", true);
    release.signature = text(*entry, "signature", true);
    co_return release;
}

// Gives the feed's release only when it ranks above the running version. An equal or older one
// gives none, so the feed cannot bring about a downgrade, and a difference in build metadata alone
// is no update.
QCoro::Task<std::optional<Updater::Release>> Updater::newerRelease() {
    QCoro::Task<Release> reading = readFeed();
    Release release = co_await std::move(reading);
    const std::optional<Version> running = parseVersion(currentVersion_);
    if (!running)
        throw std::runtime_error("the running version " + currentVersion_ +
                                 " is not a semantic version");
    if (compareVersions(*parseVersion(release.version), *running) <= 0)
        co_return std::optional<Release>();
    co_return std::optional<Release>(std::move(release));
}

// Only reports: the address and signature stay behind, and an install reads the feed again instead
// of relying on this answer.
QCoro::Task<std::optional<UpdateInfo>> Updater::check() {
    QCoro::Task<std::optional<Release>> checking = newerRelease();
    const std::optional<Release> release = co_await std::move(checking);
    if (!release) co_return std::optional<UpdateInfo>();
    co_return UpdateInfo{release->version, currentVersion_, release->notes, release->date};
}

// Saves `url` to the new file `path`. On failure the file may be left there, empty or partial;
// install() removes it.
QCoro::Task<void> Updater::download(std::string url, std::string path) {
    auto opening = [path] {
        // O_EXCL refuses a path that already exists, so the download cannot overwrite another file
        // or write through a link placed there.
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.get() < 0)
            throw std::runtime_error(std::string("could not save the update: ") +
                                     std::strerror(errno));
        return fd.release();
    };
    // Shared by the sink and the closing step. If the fetch throws, the descriptor closes when its
    // last owner goes.
    const auto fd = std::make_shared<UniqueFd>(co_await runInPool(std::move(opening)));
    ChunkSink write = [fd](QByteArray chunk) { return writeChunk(fd->get(), std::move(chunk)); };
    QCoro::Task<Fetched> fetching =
        fetch(QUrl(qtText(url)), MAX_PACKAGE_BYTES, "the update package is larger than 2 GiB",
              std::move(write));
    const Fetched fetched = co_await std::move(fetching);
    if (fetched.status < 200 || fetched.status > 299) {
        std::string message =
            fmt::format("Download request failed with status: {}", fetched.status);
        if (!fetched.reason.empty()) message += " " + fetched.reason;
        throw std::runtime_error(message);
    }
    auto closing = [fd] {
        // The sync brings delayed write errors to light here, before the package is verified and
        // unpacked.
        if (::fsync(fd->get()) != 0 || fd->close() != 0)
            throw std::runtime_error(std::string("could not save the update: ") +
                                     std::strerror(errno));
    };
    co_await runInPool(std::move(closing));
}

// The installed folder stays as it was until the exchange, the last step of the guarded block; a
// failure before that removes only the staged files and is passed on to the caller.
QCoro::Task<void> Updater::install() {
    if (installing_) throw std::runtime_error("an update is already being installed");
    if (relaunch_) {
        // Installed already; a close the user cancelled is asked for again.
        requestExit();
        co_return;
    }
    // Set before the first wait, so a second call that arrives while this one is suspended finds
    // it. The guard object clears it on every way out, exceptions included.
    installing_ = true;
    struct Busy {
        bool& flag;
        ~Busy() { flag = false; }
    } busy{installing_};

    QCoro::Task<std::optional<Release>> checking = newerRelease();
    const std::optional<Release> newer = co_await std::move(checking);
    if (!newer) throw std::runtime_error(std::string(NO_UPDATE_AVAILABLE));
    const Release release = *newer;

    // The pool work gets its own copies of what it needs and does not reach into this object from
    // another thread.
    const std::string installDir = place_.installDir;
    const InstallLayout layout = place_.layout;
    // Done before the download, so an installation that cannot be replaced is refused without
    // fetching the package.
    auto contained = [installDir, layout] { checkSelfContained(installDir, layout); };
    co_await runInPool(std::move(contained));

    // Beside the installation, so the swap is one rename on one file system.
    const std::string staged =
        joinPath(parentOf(installDir),
                 "." + std::string(lastPathSegment(installDir)) + ".update-" + randomBase36(8));
    // For an installation in /opt/app the package lies at /opt/.app.update-<random>.zip, and the
    // tree is unpacked under the same name without ".zip".
    const std::string package = staged + ".zip";
    // A coroutine cannot wait inside a catch block, so the exception is kept here and the clean-up
    // runs after it.
    std::exception_ptr failure;
    try {
        QCoro::Task<void> downloading = download(release.url, package);
        co_await std::move(downloading);
        const std::string signature = release.signature;
        const std::string key = publicKey_;
        // Nothing of the package is unpacked or run before its signature holds.
        auto verify = [package, signature, key] {
            const SignatureCheck verified = verifyUpdatePackage(package, signature, key);
            if (!verified.verified()) throw std::runtime_error(verified.error);
        };
        co_await runInPool(std::move(verify));
        auto unpackAndSwap = [package, staged, layout, installDir] {
            // mkdir fails if the name is taken, so unpackUpdatePackage gets the empty folder it
            // needs.
            if (::mkdir(staged.c_str(), 0755) != 0)
                throw std::runtime_error(std::string("could not unpack the update: ") +
                                         std::strerror(errno));
            unpackUpdatePackage(package, staged, layout);
            ::unlink(package.c_str());
            // Last on purpose: whatever throws earlier leaves the installation alone, and once
            // this succeeds the new version is in place.
            exchangeFolders(staged, installDir);
        };
        co_await runInPool(std::move(unpackAndSwap));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Works from any point of failure: a package or folder that was never made is passed over
        // without an error.
        auto discard = [package, staged] {
            ::unlink(package.c_str());
            removeTreeQuietly(staged);
        };
        co_await runInPool(std::move(discard));
        std::rethrow_exception(failure);
    }
    // The old tree now lies where the new one was unpacked.
    auto removeOld = [staged] { removeTreeQuietly(staged); };
    // A tree that cannot be removed stays on disk without failing the update, which is already in
    // place.
    co_await runInPool(std::move(removeOld));
    qCInfo(hostLog).noquote() << QStringLiteral("installed version %1; it starts at the next quit")
                                     .arg(qtText(release.version));

    // Set before the exit is requested, so that the end of the program finds the relaunch pending.
    // From here on install() only repeats the exit request.
    relaunch_ = true;
    requestExit();
}

// Meant for the very end of the program. The flag is cleared first, so one update starts at most
// one new process; false means that none was pending or that it could not be started.
bool Updater::startRelaunch() {
    if (!relaunch_) return false;
    relaunch_ = false;
    QStringList arguments;
    for (const std::string& argument : place_.arguments) arguments << qtText(argument);
    // The path was taken when the updater was built. After the exchange the same path leads to the
    // new program.
    return QProcess::startDetached(qtText(place_.program), arguments);
}

namespace {

// A null answer means that there is nothing newer; a failed check comes out as an exception, so
// the two stay distinct.
QCoro::Task<Json> checkAnswer(Updater* updater) {
    QCoro::Task<std::optional<UpdateInfo>> checking = updater->check();
    const std::optional<UpdateInfo> info = co_await std::move(checking);
    co_return info ? updateInfoJson(*info) : Json(nullptr);
}

// Null is the whole answer here: returning without an exception is what reports success.
QCoro::Task<Json> installAnswer(Updater* updater) {
    QCoro::Task<void> installing = updater->install();
    co_await std::move(installing);
    co_return Json(nullptr);
}

}  // namespace

// Registers both commands with a plain pointer to this updater, so it has to outlive every call
// made through the table. The outer function takes the arguments, which neither command uses; the
// inner one starts the work when the command is run.
void Updater::addCommands(HostCommands& commands) {
    commands.add("check_for_update", [this](const HostArgs&) -> HostCommand {
        return [this] { return checkAnswer(this); };
    });
    commands.add("install_update", [this](const HostArgs&) -> HostCommand {
        return [this] { return installAnswer(this); };
    });
}

InstallLayout applicationInstallLayout() {
    const AppIdentity identity = appIdentity();
    // The order follows InstallLayout's fields: the program, the other programs in bin/, then the
    // id that names the desktop entry and icons.
    return {std::string(identity.productName),
            {std::string(BROWSER_BIN)},
            std::string(identity.bundleIdentifier)};
}

// Needs the application object to exist, since the program's path and arguments come from it.
std::unique_ptr<Updater> applicationUpdater() {
    const QString program = QCoreApplication::applicationFilePath();
    UpdaterPlace place;
    // The program lies in bin/, one level below the installation: /opt/app/bin/app gives
    // /opt/app/bin/.., which cleans to /opt/app.
    place.installDir =
        QDir::cleanPath(QFileInfo(program).absolutePath() + QStringLiteral("/..")).toStdString();
    const AppIdentity identity = appIdentity();
    place.layout = applicationInstallLayout();
    place.program = program.toStdString();
    const QStringList arguments = QCoreApplication::arguments();
    // Starts at 1 because argument 0 is the program itself, which is kept separately and handed to
    // the relaunch on its own.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        place.arguments.push_back(arguments[i].toStdString());
    return std::make_unique<Updater>(updaterSettings(), std::string(identity.version),
                                     std::move(place));
}

}  // namespace reelmint
