// Sources resolved to the files the preview worker opens: the project's own resolution,
// proxies chosen over sources the preview cannot decode, URL-shaped sources refused, and
// one catalogue read per pass (none while the file is unchanged).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/paths.h"
#include "media/proxy_paths.h"
#include "preview/preview_client.h"
#include "preview/resolve.h"
#include "storage/local_fs.h"
#include "support/fake_preview_worker.h"
#include "support/log_capture.h"
#include "support/memory_fs.h"
#include "support/run_until_done.h"
#include "support/timeline_builders.h"

namespace reelmint {
namespace {

using test::runUntilDone;

// Root of the project used by the fixture. Expected values are whole paths, so they are built from
// it too.
const std::string DIR = "/mem/proj";

// The catalogue is an object that holds its rows under "clips". The fixture and the on-disk test
// both write it through here, so they share one shape.
std::string catalogueText(const Json& rows) {
    return Json{{"clips", rows}}.dump();
}

// The filename is taken from the path, so "library/a1.mp4" gives "a1.mp4" and the two fields
// cannot disagree.
Json row(const std::string& id, const std::string& path) {
    return {{"id", id}, {"filename", std::string(lastPathSegment(path))}, {"path", path}};
}

// Each test gets a fresh project. Files are placed straight into `memory`, while the store works
// through `faulty`, which records the calls it passes on. The set-up therefore leaves no trace in
// the log that the tests count.
class PreviewResolve : public ::testing::Test {
protected:
    using UrlList = std::vector<std::optional<std::string>>;

    void SetUp() override {
        // The cache is not part of the fixture and every test here uses the same DIR, so an entry
        // left by one test could answer for the next.
        clearSourceUrlCache();
        // gone1 has a row here but gets no file below: it is the catalogued clip whose media is
        // missing.
        memory->addFile(DIR + "/internals/library.json",
                        catalogueText(Json::array(
                            {row("hevc1", "library/hevc1.mov"), row("plain1", "library/plain1.mp4"),
                             row("tiff1", "library/tiff1.tiff"), row("heic1", "library/heic1.heic"),
                             row("gone1", "library/gone1.mp4")})));
        for (const char* f : {"hevc1.mov", "plain1.mp4", "tiff1.tiff", "heic1.heic"})
            memory->addFile(DIR + "/library/" + f, "x");
        // The folder exists but starts empty, so a test without proxies sees an empty folder and
        // not a missing one.
        memory->addDir(DIR + "/internals/cache/proxies");
    }
    void TearDown() override { clearSourceUrlCache(); }

    // The key comes from the project-relative path, not from the clip id. Tests call this both to
    // place a proxy and to state the expected result.
    std::string proxyOf(const std::string& rel, bool still = false) {
        const std::string key = proxyKey(rel);
        return DIR + "/" + (still ? imageProxyRel(key) : proxyRel(key));
    }

    // One pass is one call for the whole list. Results keep the order of the sources, with nullopt
    // where one did not resolve.
    UrlList pass(std::vector<std::string> sources) {
        return runUntilDone(resolvePreviewUrls(store, std::move(sources)));
    }

    // Counts reads of library.json alone, from the start of the test, so the number only grows.
    int catalogueReads() const {
        const auto reads = faulty->pathsOf("readTextFile");
        return int(std::count(reads.begin(), reads.end(), DIR + "/internals/library.json"));
    }

    // The order of these three matters: members are initialised as declared, `faulty` wraps
    // `memory`, and `store` is created over `faulty`.
    std::shared_ptr<test::MemoryFs> memory = std::make_shared<test::MemoryFs>();
    std::shared_ptr<test::FaultyFs> faulty = std::make_shared<test::FaultyFs>(memory);
    ProjectStorePtr store = ProjectStoreAccess::create(DIR, faulty);
};

// hevc1 has a video proxy and heic1 an image proxy; plain1 and tiff1 have none and resolve to
// their own files. An id padded with spaces and a path in place of an id must work as well.
TEST_F(PreviewResolve, ProxiesStandInForWhatThePreviewCannotDecode) {
    memory->addFile(proxyOf("library/hevc1.mov"), "proxy");
    memory->addFile(proxyOf("library/heic1.heic", true), "png");
    const UrlList urls = pass({"hevc1", " plain1 ", "tiff1", "heic1", "library/plain1.mp4"});
    EXPECT_EQ(urls, (UrlList{proxyOf("library/hevc1.mov"), DIR + "/library/plain1.mp4",
                             DIR + "/library/tiff1.tiff", proxyOf("library/heic1.heic", true),
                             DIR + "/library/plain1.mp4"}));
    // Five sources cost one catalogue read and one folder listing, so the work on disk does not
    // grow with each source.
    EXPECT_EQ(catalogueReads(), 1);
    EXPECT_EQ(faulty->pathsOf("readDir").size(), 1u);
}

// Both passes use the same store, so an answer wrongly remembered from the first would show up in
// the second.
TEST_F(PreviewResolve, EveryPassLooksAgainForProxiesAndFiles) {
    EXPECT_EQ(pass({"hevc1", "plain1"}),
              (UrlList{DIR + "/library/hevc1.mov", DIR + "/library/plain1.mp4"}));
    memory->addFile(proxyOf("library/hevc1.mov"), "proxy");  // the proxy lands
    runUntilDone(store->remove(DIR + "/library/plain1.mp4"));
    EXPECT_EQ(pass({"hevc1", "plain1"}), (UrlList{proxyOf("library/hevc1.mov"), std::nullopt}));
    // Outside the preview's own resolution the source still names its original file, although a
    // proxy now exists.
    EXPECT_EQ(runUntilDone(resolveSourceUrl(store, "hevc1")), DIR + "/library/hevc1.mov");
}

TEST_F(PreviewResolve, UrlShapedAndMissingSourcesResolveToNothingAndAreNeverOpened) {
    for (const char* source : {"http://h/x.mp4", "HTTPS://h/x.mp4", "data:video/mp4;base64,AAAA",
                               "blob:abc", "asset://localhost/x.mp4", "gone1", "", "   "}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(runUntilDone(resolvePreviewUrl(store, source)), std::nullopt);
    }
    // A nullopt result alone would not show that nothing was tried, so the recorded paths are
    // searched as well. The search is case-sensitive, hence the separate check for the capitals.
    for (const test::FsCall& call : faulty->calls()) {
        EXPECT_EQ(call.path.find("http"), std::string::npos) << call.op;
        EXPECT_EQ(call.path.find("data:"), std::string::npos) << call.op;
        EXPECT_EQ(call.path.find("HTTPS"), std::string::npos) << call.op;
    }
}

TEST_F(PreviewResolve, TheClientLeavesUnresolvedSourcesOutWithAWarning) {
    test::FakePreviewWorker worker;
    PreviewClientDeps deps;
    deps.createWorker = worker.factory();
    auto client = createPreviewClient(std::move(deps));
    client->setStore(store);
    test::LogCapture log;
    auto clip = [](const std::string& id, const std::string& ref) {
        return test::clip(id, 0, 30, {{"kind", "video"}, {"media_ref", ref}});
    };
    client->render(test::doc(Json::array({test::track(
                       "v1", "video",
                       Json::array({clip("a", "http://h/x.mp4"), clip("b", "data:video/mp4,AA"),
                                    clip("c", "gone1"), clip("d", "plain1")}))})),
                   0);
    ASSERT_TRUE(test::spinUntil([&] { return worker.receivedOf<PreviewRender>().size() == 1; }));
    // Only plain1 is in the map: a source without a file is left out, not sent with an empty path.
    // Each of the other three gives one warning, in clip order.
    EXPECT_EQ(worker.receivedOf<PreviewRender>()[0].urls,
              (std::map<std::string, std::string>{{"plain1", DIR + "/library/plain1.mp4"}}));
    EXPECT_EQ(log.startingWith("[preview] timeline source did not resolve to a file: "),
              (std::vector<std::string>{unresolvedSourceWarning("http://h/x.mp4"),
                                        unresolvedSourceWarning("data:video/mp4,AA"),
                                        unresolvedSourceWarning("gone1")}));
    client->dispose();
}

// Uses real files in a temporary folder, so whether the catalogue changed is judged by what the
// disk reports.
TEST(PreviewResolveOnDisk, TheCatalogueIsReadAgainOnlyWhenItChanged) {
    clearSourceUrlCache();
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    const std::string catalogue = dir + "/internals/library.json";
    auto faulty = std::make_shared<test::FaultyFs>(std::make_shared<LocalFs>());
    const ProjectStorePtr store = ProjectStoreAccess::create(dir, faulty);
    // b1 has a file from the start but no row until the second catalogue, so the first lookup must
    // miss it: the catalogue decides, not the folder.
    runUntilDone(store->writeBytes(dir + "/library/a1.mp4", "x"));
    runUntilDone(store->writeBytes(dir + "/library/b1.mp4", "x"));
    auto writeCatalogue = [&](const Json& rows) {
        EXPECT_TRUE(runUntilDone(store->writeProjectText(catalogue, catalogueText(rows))));
    };
    auto reads = [&] {
        const auto paths = faulty->pathsOf("readTextFile");
        return std::count(paths.begin(), paths.end(), catalogue);
    };
    writeCatalogue(Json::array({row("a1", "library/a1.mp4")}));
    // a1 is asked for twice and must be answered at both positions.
    EXPECT_EQ(runUntilDone(store->resolveRefs({"a1", "b1", "a1"})),
              (std::vector<std::optional<std::string>>{dir + "/library/a1.mp4", std::nullopt,
                                                       dir + "/library/a1.mp4"}));
    EXPECT_EQ(reads(), 1);
    // An id the catalogue does not hold is no reason to read it again: the count stays at 1
    // although b1 misses.
    runUntilDone(store->resolveRefs({"a1", "b1"}));
    EXPECT_EQ(reads(), 1);
    writeCatalogue(Json::array({row("a1", "library/a1.mp4"), row("b1", "library/b1.mp4")}));
    EXPECT_EQ(runUntilDone(store->resolveRefs({"b1"})),
              (std::vector<std::optional<std::string>>{dir + "/library/b1.mp4"}));
    EXPECT_EQ(reads(), 2);
}

}  // namespace
}  // namespace reelmint
