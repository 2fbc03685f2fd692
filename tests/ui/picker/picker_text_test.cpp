// The picker's words and orders: names from prompts, relative times, the list's order and
// the folder a project gets inside a chosen one.
#include "ui/picker/picker_text.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <string>
#include <vector>

#include "lib/text.h"

namespace reelmint {
namespace {

// A name runs up to the first stop, exclamation mark, question mark or line break and is then
// trimmed; if nothing is left it becomes "Untitled". That is why " . leading stop" gives
// "Untitled": the words behind the stop are not tried. The length rule has two numbers: up to 48
// units stay whole, while 49 are cut to 45 and an ellipsis.
TEST(PickerText, NameFromPrompt) {
    // Ends at its stop and is still 60 letters long, so this row needs both rules: the sentence
    // cut first, then the length cut to 45.
    const std::string sixty(60, 'a');
    struct Case {
        std::string prompt;
        std::string name;
    };
    const std::vector<Case> cases{
        {"  Cut my podcast. Add captions too.", "Cut my podcast"},
        {"Trailer for the trip! Fast and loud", "Trailer for the trip"},
        {"What goes first? The intro", "What goes first"},
        {"First line\nsecond line", "First line"},
        {"Carriage\r\nreturn", "Carriage"},
        {"?!", "Untitled"},
        {"   \n  ", "Untitled"},
        {" . leading stop", "Untitled"},
        {sixty + ". and more", std::string(45, 'a') + "…"},
        {std::string(48, 'b'), std::string(48, 'b')},
        {std::string(49, 'b'), std::string(45, 'b') + "…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(nameFrom(c.prompt), c.name);
    }
}

TEST(PickerText, NameFromNeverSplitsASurrogatePair) {
    // 44 letters, then an emoji (two UTF-16 units) that straddles the 45-unit cut.
    const std::string prompt = std::string(44, 'x') + "😀" + std::string(10, 'y');
    // The prompt is 44 + 2 + 10 = 56 units, so it must be cut. Unit 45 is the first half of the
    // emoji, and that half is dropped instead of kept, leaving 44 letters.
    const std::string name = nameFrom(prompt);
    EXPECT_EQ(name, std::string(44, 'x') + "…");
    EXPECT_EQ(toValidUtf8(name), name);

    // The same with the emoji just inside the cut stays whole.
    const std::string inside = std::string(43, 'x') + "😀" + std::string(10, 'y');
    // Here 43 letters and the two units of the emoji make exactly 45, so the cut falls behind the
    // pair.
    EXPECT_EQ(nameFrom(inside), std::string(43, 'x') + "😀…");
}

// Each unit is rounded to the nearest whole before the next one is chosen: 59.4 minutes stay "59m
// ago", 59.6 round to 60 and become "1h ago", and 23.6 hours round to 24 and become "1d ago". A
// missing or unreadable time gives an empty text.
TEST(PickerText, RelativeTime) {
    const std::int64_t now = 1714557600000;  // 2024-05-01T10:00:00Z
    const auto ago = [&](double minutes) {
        return std::optional<std::string>(
            QDateTime::fromMSecsSinceEpoch(now - std::int64_t(minutes * 60000), Qt::UTC)
                .toString(Qt::ISODateWithMs)
                .toStdString());
    };
    struct Case {
        std::optional<std::string> at;
        QString text;
    };
    const std::vector<Case> cases{
        {ago(0.4), QStringLiteral("just now")},
        {ago(0.6), QStringLiteral("1m ago")},
        {ago(59.4), QStringLiteral("59m ago")},
        {ago(59.6), QStringLiteral("1h ago")},
        {ago(23 * 60), QStringLiteral("23h ago")},
        {ago(23.6 * 60), QStringLiteral("1d ago")},
        {ago(29 * 24 * 60), QStringLiteral("29d ago")},
        {ago(-5), QStringLiteral("just now")},  // a clock that ran ahead
        {std::nullopt, QString()},
        {std::string("yesterday"), QString()},
        {std::string(""), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at.value_or("(missing)"));
        EXPECT_EQ(relativeTime(c.at, now), c.text);
    }

    // From 30 days on: the date, in the user's own format.
    const auto old = ago(31 * 24 * 60);
    // The instant is moved to local time before its date is taken, since the user's day can differ
    // from the UTC day.
    const QDate date = QDateTime::fromMSecsSinceEpoch(*parseIsoTime(*old)).toLocalTime().date();
    EXPECT_EQ(relativeTime(old, now), QLocale::system().toString(date, QLocale::ShortFormat));
    EXPECT_FALSE(relativeTime(old, now).contains(QStringLiteral("ago")));
}

TEST(PickerText, NewestFirstKeepsUnreadableTimesInPlace) {
    const auto entry = [](const char* id, std::optional<std::string> at) {
        return ProjectListEntry{id, id, std::string("/p/") + id, std::move(at)};
    };
    // The readable times sort among the slots they already hold: "none" and "bad" stay second and
    // fourth, and new, mid, tie, old fill the other four. "mid" and "tie" share one instant and
    // keep their listed order.
    const std::vector<ProjectListEntry> listed{
        entry("old", "2024-01-01T00:00:00.000Z"), entry("none", std::nullopt),
        entry("new", "2024-05-01T00:00:00.000Z"), entry("bad", "not a time"),
        entry("mid", "2024-03-01T00:00:00.000Z"), entry("tie", "2024-03-01T00:00:00.000Z"),
    };
    std::vector<std::string> ids;
    for (const ProjectListEntry& p : newestFirst(listed)) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"new", "none", "mid", "bad", "tie", "old"}));
}

TEST(PickerText, ProjectFolderInAChosenFolder) {
    struct Case {
        const char* chosen;
        const char* name;
        const char* folder;
    };
    // Outer spaces and trailing slashes go, and each character outside the kept set becomes one
    // underscore, even "é", which takes two bytes in UTF-8. The root folder must not yield a
    // double slash.
    for (const Case& c : {
             Case{"/data/x///", "a/b: c", "/data/x/a_b_ c"},
             Case{"/data/x", "  Trip 2024-05.final_cut  ", "/data/x/Trip 2024-05.final_cut"},
             Case{"/data/x", "Café «noir»", "/data/x/Caf_ _noir_"},
             Case{"/data/x/", "..", "/data/x/.."},
             Case{"/", "Reel", "/Reel"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(projectFolderIn(c.chosen, c.name), c.folder);
    }
}

}  // namespace
}  // namespace reelmint
