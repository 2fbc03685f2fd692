/*
 * Holds the names compiled into the program to two references. One test rebuilds the brand
 * document from the constants and compares it with resources/brand.json, read from the source tree
 * at run time; the other compares chosen constants with literals written here. Editing the
 * document and the constants together therefore satisfies the first test but still fails the
 * second if a pinned name changed.
 */
#include "brand/brand.h"

#include <gtest/gtest.h>

#include <QFile>
#include <string>

#include "lib/json.h"
#include "support/source_tree.h"

namespace reelmint {
namespace {

// Starting from an explicit array makes an empty list come out as [] and not as null, which would
// not equal an empty array in the document.
Json listJson(std::span<const std::string_view> items) {
    Json out = Json::array();
    for (std::string_view item : items) out.push_back(std::string(item));
    return out;
}

// The compiled names, in the document's own shape.
Json compiledNames() {
    return Json{{"brand",
                 {{"displayName", BRAND.displayName},
                  {"tagline", BRAND.tagline},
                  {"productName", BRAND.productName},
                  {"packageInfix", BRAND.packageInfix},
                  {"mcpServerName", BRAND.mcpServerName}}},
                {"identity",
                 {{"bundleIdentifier", IDENTITY.bundleIdentifier},
                  {"dataFolder", IDENTITY.dataFolder},
                  {"legacyDataFolders", listJson(IDENTITY.legacyDataFolders)},
                  {"legacyProductNames", listJson(IDENTITY.legacyProductNames)},
                  {"sidecarPrefix", IDENTITY.sidecarPrefix},
                  {"envPrefix", IDENTITY.envPrefix}}}};
}

TEST(Brand, CompiledNamesAreExactlyTheBrandDocument) {
    QFile file(test::sourceDir() + QStringLiteral("/resources/brand.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::optional<Json> document = parseJson(file.readAll().toStdString());
    ASSERT_TRUE(document.has_value());
    // Every member, in order, and nothing the code lacks.
    EXPECT_EQ(compiledNames(), *document);
    // The extension is derived, not stored in the document: the infix "reelmint" gives
    // "reelmint.zip".
    EXPECT_EQ(PACKAGE_EXT, std::string(BRAND.packageInfix) + ".zip");
}

TEST(Brand, IdentityThatInstallationsAndDataDependOnStaysPut) {
    // Renaming any of these strands existing data, settings or updates.
    EXPECT_EQ(IDENTITY.bundleIdentifier, "com.tovel.app");
    EXPECT_EQ(IDENTITY.dataFolder, "Reelmint");
    // The size is asserted first because indexing an empty list is undefined; it also makes adding
    // a second legacy folder fail here.
    ASSERT_EQ(IDENTITY.legacyDataFolders.size(), 1u);
    EXPECT_EQ(IDENTITY.legacyDataFolders[0], "Tovel");
    ASSERT_EQ(IDENTITY.legacyProductNames.size(), 1u);
    EXPECT_EQ(IDENTITY.legacyProductNames[0], "tovel");
    EXPECT_EQ(IDENTITY.sidecarPrefix, "reelmint");
    EXPECT_EQ(IDENTITY.envPrefix, "TOVEL");
    EXPECT_EQ(BRAND.displayName, "Reelmint");
    EXPECT_EQ(PACKAGE_EXT, "reelmint.zip");
}

}  // namespace
}  // namespace reelmint
