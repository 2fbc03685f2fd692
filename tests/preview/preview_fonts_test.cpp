// The caption families the preview compiles in: the same families and files the render plan
// offers and the export ships, each drawing in its own face rather than the machine's
// fallback.
#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QString>
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "preview/fonts.h"
#include "preview/text.h"
#include "support/source_tree.h"
#include "timeline/plan/caption_style.h"
#include "timeline/render/render_command.h"

namespace reelmint {
namespace {

// Compares the font tables of the preview, the render plan and the export, then draws with each
// family to see that its face is really used. The first test works on names and bytes, the second
// on rendered pixels, since a font that fails to load is silently replaced by another.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// A file that cannot be opened reads as empty. Two failed reads would compare equal, so callers
// must first check that one side has bytes.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PreviewFonts, EveryTableNamesTheSameFamiliesAndFiles) {
    // The maps drop a repeated family, which is why their sizes are compared with the tables, and
    // they sort by name, which is why the offered list is sorted too.
    std::map<std::string, std::string> urls, files;
    for (const auto& [family, url] : BUNDLED_FONT_URLS) urls.emplace(family, url);
    for (const auto& [family, file] : FONT_FILES) files.emplace(family, file);
    std::vector<std::string> offered(BUNDLED_FONTS.begin(), BUNDLED_FONTS.end());
    ASSERT_EQ(urls.size(), BUNDLED_FONT_URLS.size()) << "a family named twice";
    ASSERT_EQ(files.size(), FONT_FILES.size()) << "a family named twice";

    std::vector<std::string> urlFamilies, fileFamilies;
    for (const auto& entry : urls) urlFamilies.push_back(entry.first);
    for (const auto& entry : files) fileFamilies.push_back(entry.first);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(urlFamilies, offered);
    EXPECT_EQ(fileFamilies, offered);

    for (const auto& [family, file] : files) {
        SCOPED_TRACE(family);
        const QString url = qs(urls[family]);
        // The compiled-in face is the export's file, byte for byte.
        EXPECT_TRUE(url.endsWith('/' + qs(file))) << url.toStdString();
        const QByteArray compiled = readAll(url);
        ASSERT_FALSE(compiled.isEmpty()) << url.toStdString();
        EXPECT_EQ(compiled, readAll(test::sourceDir() + "/resources/fonts/" + qs(file)));
    }
}

TEST(PreviewFonts, EachFamilyDrawsInItsOwnFaceNotTheFallback) {
    // rasterizeText registers the families itself: no call to loadBundledFonts here.
    auto draw = [](std::string_view family, bool bold) {
        TextLayer l;
        l.text = "Quick Jumps 0123";
        l.box = Rect{0, 0, 480, 120};
        l.fontPx = 48;
        l.color = "#ffffff";
        l.font = std::string(family);
        l.bold = bold;
        return *rasterizeText(l);
    };
    for (const bool bold : {false, true}) {
        SCOPED_TRACE(bold ? "bold" : "regular");
        // A family that does not exist shows what the fallback looks like at this weight, for the
        // comparison below.
        const QImage fallback = draw("No Such Family", bold);
        std::vector<QImage> faces;
        for (const std::string_view family : BUNDLED_FONTS) {
            SCOPED_TRACE(std::string(family));
            const QImage face = draw(family, bold);
            QFont font(qs(family));
            font.setBold(bold);
            // QFontInfo reports the font actually matched, where QFont would only repeat the name
            // asked for.
            EXPECT_EQ(QFontInfo(font).family(), qs(family));
            EXPECT_NE(face, fallback);
            // No two families may draw alike, which would mean that one stands in for the other.
            for (const QImage& other : faces) EXPECT_NE(face, other);
            faces.push_back(face);
        }
    }
}

}  // namespace
}  // namespace reelmint
