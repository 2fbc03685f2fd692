/*
 * Plain functions that turn a prompt, a time or a name into what the picker shows or stores. They
 * keep no state; relativeTime is handed the current time, and both it and newestFirst read times
 * through parseIsoTime, so they agree on which times are unreadable.
 */
#include "ui/picker/picker_text.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <utility>

#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

namespace {

// Both count UTF-16 units. A name of 48 stays whole, while one of 49 becomes 45 plus the ellipsis,
// 46 in all.
constexpr std::size_t NAME_LIMIT = 48;
constexpr std::size_t NAME_KEPT = 45;

bool keptInFolderName(char c) {
    return isAsciiAlnum(c) || c == '_' || c == '.' || c == '-' || c == ' ';
}

}  // namespace

std::string nameFrom(std::string_view prompt) {
    const std::string_view text = jsTrim(prompt);
    // Without a stop or line break this is npos, and substr then takes the whole text. "Make a
    // reel. Fast cuts" gives "Make a reel"; ".draft" leaves nothing and gives "Untitled".
    const std::size_t end = text.find_first_of(".!?\r\n");
    const std::string_view first = jsTrim(text.substr(0, end));
    if (first.empty()) return "Untitled";
    if (utf16Length(first) <= NAME_LIMIT) return std::string(first);
    return std::string(utf16Prefix(first, NAME_KEPT)) + "…";
}

// The form with milliseconds is tried first, then the one without. A time that carries no offset
// is read as local time.
std::optional<std::int64_t> parseIsoTime(std::string_view iso) {
    const QString text = QString::fromUtf8(iso.data(), qsizetype(iso.size()));
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) at = QDateTime::fromString(text, Qt::ISODate);
    if (!at.isValid()) return std::nullopt;
    return at.toMSecsSinceEpoch();
}

// Each unit is rounded from the rounded one before it, and a value that reaches the next unit
// falls through: 100 minutes give "2h ago", and 23 hours 45 minutes round to 24 hours and so read
// "1d ago". A time in the future gives a negative count and reads "just now".
QString relativeTime(const std::optional<std::string>& iso, std::int64_t nowMs) {
    if (!iso) return {};
    const std::optional<std::int64_t> at = parseIsoTime(*iso);
    if (!at) return {};
    const double m = jsRound(double(nowMs - *at) / 60000.0);
    if (m < 1) return QStringLiteral("just now");
    if (m < 60) return QStringLiteral("%1m ago").arg(qint64(m));
    const double h = jsRound(m / 60);
    if (h < 24) return QStringLiteral("%1h ago").arg(qint64(h));
    const double d = jsRound(h / 24);
    if (d < 30) return QStringLiteral("%1d ago").arg(qint64(d));
    const QDate date = QDateTime::fromMSecsSinceEpoch(*at).toLocalTime().date();
    return QLocale::system().toString(date, QLocale::ShortFormat);
}

// Lifts the dated projects out, remembering their slots, sorts them and puts them back into those
// same slots. The list undated, January, undated, March has slots 1 and 3 and becomes undated,
// March, undated, January. Equal times keep their order.
std::vector<ProjectListEntry> newestFirst(std::vector<ProjectListEntry> projects) {
    std::vector<std::size_t> slots;
    std::vector<std::pair<std::int64_t, ProjectListEntry>> dated;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const auto at =
            projects[i].lastOpenedAt ? parseIsoTime(*projects[i].lastOpenedAt) : std::nullopt;
        if (!at) continue;
        slots.push_back(i);
        dated.emplace_back(*at, std::move(projects[i]));
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; k < slots.size(); ++k) projects[slots[k]] = std::move(dated[k].second);
    return projects;
}

std::string projectFolderIn(std::string_view chosen, std::string_view name) {
    // A chosen folder of "/" shrinks to nothing here, and the slash added below makes it the root
    // again.
    std::string_view parent = chosen;
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    std::string out(parent);
    out += '/';
    bool inRun = false;
    for (const char c : jsTrim(name)) {
        if (keptInFolderName(c)) {
            out += c;
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    return out;
}

}  // namespace reelmint
