/*
 * Decides where an export is written and under what file name. A caller's output path is validated
 * and normalised, or refused with an error text. Without one, a requested name is reduced to a
 * usable file stem, with the project folder's name as fallback, and numbered until the store
 * reports a free path. The staging helper separately derives a temporary sibling of a chosen
 * destination.
 */
#include "export/export_destination.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <exception>

#include "lib/paths.h"
#include "lib/random.h"
#include "lib/text.h"

namespace reelmint {

namespace {

constexpr std::size_t MAX_STEM_CODE_POINTS = 80;
constexpr int MAX_NUMBERED_NAME = 999;

// Besides path separators and characters Windows forbids in names, this drops control characters
// and the invisible zero-width and text-direction marks, which could make a name display
// differently from what it contains.
bool droppedFromStem(char32_t c) {
    switch (c) {
        case '/':
        case '\\':
        case '<':
        case '>':
        case ':':
        case '"':
        case '|':
        case '?':
        case '*':
        case 0xFEFF:
            return true;
        default:
            break;
    }
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Windows reserves these names in any letter case. The length test comes first so that lower[3]
// exists: "COM1" matches, "com0" and "com10" do not.
bool isReservedDeviceName(std::string_view stem) {
    const std::string lower = asciiLower(stem);
    static constexpr std::array<std::string_view, 4> plain{"con", "prn", "aux", "nul"};
    for (std::string_view name : plain)
        if (lower == name) return true;
    return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
           lower[3] >= '1' && lower[3] <= '9';
}

// Loops because removing a dot can expose a blank and the reverse: "cut. ." becomes "cut. ",
// "cut." and then "cut".
std::string stripTrailingDotsAndBlanks(std::string text) {
    for (;;) {
        const std::string_view trimmed = jsTrimEnd(text);
        if (trimmed.size() != text.size()) {
            text.resize(trimmed.size());
        } else if (!text.empty() && text.back() == '.') {
            text.pop_back();
        } else {
            return text;
        }
    }
}

}  // namespace

// Keeps the last path segment without its final extension: "cuts/My: Reel.final.mp4" gives "My
// Reel.final". The fallback is returned as it stands, without this filtering.
std::string exportStem(std::string_view raw, std::string_view fallback) {
    std::string_view name = raw;
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos)
        name = name.substr(cut + 1);
    // A dot at position 0 starts no extension, so ".mp4" survives here and ends up as "mp4" once
    // leading dots are removed.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);

    std::u32string kept;
    for (const char32_t c : QString::fromUtf8(name.data(), qsizetype(name.size())).toStdU32String())
        if (!droppedFromStem(c)) kept.push_back(c);
    std::string text = QString::fromStdU32String(kept).toStdString();

    // Trimmed first, so " ..x" cannot keep its dots behind a blank.
    std::string_view body = jsTrim(text);
    while (body.starts_with('.')) body.remove_prefix(1);
    body = jsTrim(body);

    // Counted in code points, not bytes, so the cut cannot split a UTF-8 sequence. It can leave a
    // dot or blank at the end, hence the stripping afterwards.
    std::u32string points = QString::fromUtf8(body.data(), qsizetype(body.size())).toStdU32String();
    if (points.size() > MAX_STEM_CODE_POINTS) points.resize(MAX_STEM_CODE_POINTS);
    std::string stem = stripTrailingDotsAndBlanks(QString::fromStdU32String(points).toStdString());
    stem = std::string(jsTrim(stem));

    if (stem.empty() || isReservedDeviceName(stem)) return std::string(fallback);
    return stem;
}

std::string defaultExportStem(std::string_view projectDir) {
    std::string_view dir = projectDir;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.remove_suffix(1);
    const std::string_view stem = jsTrim(lastPathSegment(dir));
    return stem.empty() ? std::string("tovel-export") : std::string(stem);
}

// Stays in the destination's folder and keeps the .mp4 ending: "/out/Cut.MP4" gives
// "/out/Cut.part-", a random tag and ".mp4".
std::string exportStagingPath(std::string_view destPath) {
    std::string_view base = destPath;
    if (base.size() >= 4 && asciiLower(base.substr(base.size() - 4)) == ".mp4")
        base.remove_suffix(4);
    return std::string(base) + ".part-" + randomBase36(6) + ".mp4";
}

// A non-blank output path takes precedence and `name` is then ignored. The parameters are held by
// value, so they outlive each suspension.
QCoro::Task<ExportDest> exportDestination(ProjectStorePtr store, std::optional<std::string> name,
                                          std::optional<std::string> outputPath) {
    if (!outputPath || jsTrim(*outputPath).empty()) {
        const std::string stem =
            exportStem(name.value_or(""), defaultExportStem(store->projectDir()));
        // Tries "Reel.mp4", then "Reel 2.mp4", up to "Reel 999.mp4".
        for (int n = 1; n <= MAX_NUMBERED_NAME; ++n) {
            std::string filename = n == 1 ? stem + ".mp4" : stem + " " + std::to_string(n) + ".mp4";
            std::string path = co_await store->exportPath(filename);
            bool taken = false;
            try {
                taken = co_await store->exists(path);
            } catch (const std::exception&) {
                taken = false;  // a check that cannot answer counts as free
            }
            if (!taken) co_return ExportDest{true, std::move(path), std::move(filename), true, {}};
        }
        // With every number taken, the current time in milliseconds replaces the counter.
        std::string filename =
            stem + " " + std::to_string(QDateTime::currentMSecsSinceEpoch()) + ".mp4";
        std::string path = co_await store->exportPath(filename);
        co_return ExportDest{true, std::move(path), std::move(filename), true, {}};
    }

    const std::string& given = *outputPath;
    const auto refuse = [](std::string error) {
        ExportDest dest;
        dest.error = std::move(error);
        return dest;
    };
    if (!isAbsolutePath(given))
        co_return refuse("output_path must be an absolute path (got '" + given + "').");
    bool folder = false;
    try {
        folder = co_await store->isDirectory(given);
    } catch (const std::exception&) {
        folder = false;
    }
    if (folder)
        co_return refuse("output_path '" + given + "' is a folder; include the filename, e.g. '" +
                         given + "/video.mp4'.");
    std::string path = normalizeSeparators(given);
    const std::string_view last = lastPathSegment(path);
    if (last.empty()) co_return refuse("output_path '" + given + "' has no filename.");
    const auto dot = last.rfind('.');
    // "clip.MP4" passes, "clip.mov" is refused, and "clip" or a bare ".mp4" gets the ending
    // appended.
    if (dot != std::string_view::npos && dot > 0) {
        const std::string_view ext = last.substr(dot + 1);
        if (asciiLower(ext) != "mp4")
            co_return refuse("mp4 exports must end in .mp4 (got '." + std::string(ext) + "').");
    } else {
        path += ".mp4";
    }
    // Looked up again because appending to `path` may invalidate `last`, and copied before `path`
    // is moved away.
    std::string filename(lastPathSegment(path));
    co_return ExportDest{true, std::move(path), std::move(filename), false, {}};
}

}  // namespace reelmint
