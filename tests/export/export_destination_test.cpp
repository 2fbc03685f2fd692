// Safe stems, default names that never overwrite, the checks on a named path, and the
// staging sibling.
#include "export/export_destination.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/memory_fs.h"
#include "support/run_until_done.h"

namespace reelmint::export_destination_test {
namespace {

using test::MemoryFs;
using test::runUntilDone;

TEST(ExportStem, KeepsOnePlainName) {
    // The two long rows pin the length limit: the 82 bytes of `eighty + "zz"` come back as the
    // first 80, while `wide` keeps 79 ASCII letters plus a two-byte letter, 81 bytes, so letters
    // are counted rather than bytes.
    const std::string eighty(80, 'a');
    // 79 ASCII letters then a two-byte letter: the cut falls after it, not inside it.
    const std::string wide = std::string(79, 'b') + "é" + "tail";
    // Both slash kinds split the name and the last piece counts. The extension goes before the
    // other checks, so "LPT3.mp4" is refused as the device name LPT3 and "name. . .mp4" still
    // loses its trailing dots and spaces. Whatever ends up empty gives the fallback.
    struct Case {
        std::string raw;
        std::string want;
    } cases[] = {
        {"../../x", "x"},
        {"..\\..\\evil.mp4", "evil"},
        {"con", "fallback"},
        {"LPT3.mp4", "fallback"},
        {"com0", "com0"},
        {"Кино 映画", "Кино 映画"},
        {"a\u200Bb\u202Ec\uFEFFd", "abcd"},
        {"a<b>c:d\"e|f?g*h\x01", "abcdefgh"},
        {" ..x.mp4", "x"},
        {"...", "fallback"},
        {"name. . .mp4", "name"},
        {"", "fallback"},
        {eighty + "zz", eighty},
        {wide, std::string(79, 'b') + "é"},
    };
    for (const Case& c : cases) EXPECT_EQ(exportStem(c.raw, "fallback"), c.want) << c.raw;
}

TEST(ExportStem, DefaultIsTheProjectFolderName) {
    // A trailing separator of either kind is ignored, so the last folder still names the export.
    // The root has no folder name and takes the fixed one.
    EXPECT_EQ(defaultExportStem("/p/My Film/"), "My Film");
    EXPECT_EQ(defaultExportStem("C:\\p\\Trip\\"), "Trip");
    EXPECT_EQ(defaultExportStem("/"), "tovel-export");
}

TEST(ExportStem, StagingSiblingKeepsTheExtension) {
    // The match covers the whole string, so the sibling must stay in the same folder, and the
    // extension comes back in lower case.
    const std::string stage = exportStagingPath("/d/Film.MP4");
    EXPECT_TRUE(std::regex_match(stage, std::regex(R"(/d/Film\.part-[0-9a-z]{6}\.mp4)"))) << stage;
}

class Destination : public ::testing::Test {
protected:
    Destination() {
        memory->addDir("/p/demo/internals");
        memory->addDir("/dl");
        memory->addDir("/out");
        memory->setDownloadDir("/dl");
    }

    ExportDest place(std::optional<std::string> name, std::optional<std::string> outputPath) {
        return runUntilDone(exportDestination(store, std::move(name), std::move(outputPath)));
    }

    std::shared_ptr<MemoryFs> memory = std::make_shared<MemoryFs>();
    // Built from `memory`, so it must stay declared after it.
    ProjectStorePtr store = ProjectStoreAccess::create("/p/demo", memory);
};

TEST_F(Destination, DefaultNamesNeverOverwrite) {
    ExportDest first = place(std::nullopt, std::nullopt);
    EXPECT_TRUE(first.ok && first.defaulted);
    EXPECT_EQ(first.path, "/dl/demo.mp4");

    memory->addFile("/dl/demo.mp4", "old");
    // A blank output path counts as none, so this still goes to the download folder, and the
    // counter starts at 2.
    EXPECT_EQ(place(std::nullopt, "  ").filename, "demo 2.mp4");
    EXPECT_EQ(place(std::string("../../x"), std::nullopt).path, "/dl/x.mp4");

    // With every number from 2 to 999 taken, the counter gives way to a thirteen-digit number.
    for (int n = 2; n <= 999; ++n) memory->addFile("/dl/demo " + std::to_string(n) + ".mp4", "");
    const ExportDest late = place(std::nullopt, std::nullopt);
    EXPECT_TRUE(std::regex_match(late.filename, std::regex(R"(demo \d{13}\.mp4)")))
        << late.filename;
}

TEST_F(Destination, NamedPaths) {
    // A missing extension is added, and the leading dot of ".hidden" does not count as one. "/out"
    // is refused because the fixture made that folder, whereas "/nowhere/" fails on its trailing
    // slash.
    struct Case {
        std::string outputPath;
        std::string path;  // "" when refused
        std::string error;
    } cases[] = {
        {"/out/film.mp4", "/out/film.mp4", ""},
        {"/out/Film.MP4", "/out/Film.MP4", ""},
        {"/out/film", "/out/film.mp4", ""},
        {"/out/.hidden", "/out/.hidden.mp4", ""},
        {"film.mp4", "", "output_path must be an absolute path (got 'film.mp4')."},
        {"/out", "",
         "output_path '/out' is a folder; include the filename, e.g. '/out/video.mp4'."},
        {"/nowhere/", "", "output_path '/nowhere/' has no filename."},
        {"/out/film.mov", "", "mp4 exports must end in .mp4 (got '.mov')."},
    };
    for (const Case& c : cases) {
        const ExportDest dest = place(std::nullopt, c.outputPath);
        EXPECT_EQ(dest.ok, c.error.empty()) << c.outputPath;
        EXPECT_EQ(dest.path, c.path) << c.outputPath;
        EXPECT_EQ(dest.error, c.error) << c.outputPath;
        EXPECT_FALSE(dest.defaulted);
    }
}

}  // namespace
}  // namespace reelmint::export_destination_test
