#include "media/proxy_paths.h"

#include <gtest/gtest.h>

#include "lib/short_hash.h"

namespace reelmint {
namespace {

// The generator hashes what the catalogue holds, readers the resolved path: both must land
// on one key.
TEST(ProxyKey, OneSourceOneKeyHoweverItIsWritten) {
    struct Case {
        const char* a;
        const char* b;
    };
    const Case same[] = {
        {"library/clip.mov", "/Users/x/Projects/p/library/clip.mov"},
        {"C:\\media\\library\\a.mp4", "library/a.mp4"},
        {"  library/a.mp4\n", "library/a.mp4"},
        {"/p/Library/b.mp4", "Library/b.mp4"},                      // the segment in any case
        {"/p/library/x/library/c.mp4", "library/x/library/c.mp4"},  // from the first one on
    };
    for (const Case& c : same) EXPECT_EQ(proxyKey(c.a), proxyKey(c.b)) << c.a;

    // Without a library/ segment the whole path is the form.
    for (const char* whole : {"/media/a.mp4", "/p/mylibrary/a.mp4", "/p/library.mp4"})
        EXPECT_EQ(proxyKey(whole), shortHash(whole)) << whole;
    EXPECT_EQ(proxyKey("/p/library/a.mp4"), shortHash("library/a.mp4"));
    EXPECT_NE(proxyKey("library/a.mp4"), proxyKey("library/b.mp4"));
}

TEST(ProxyPaths, NamesCarryTheRecipeRevision) {
    const std::string key = "0123456789ab";
    EXPECT_EQ(proxyRel(key), "internals/cache/proxies/0123456789ab.r3.mp4");
    EXPECT_EQ(proxyMarkerRel(key), "internals/cache/proxies/0123456789ab.webok");
    EXPECT_EQ(imageProxyRel(key), "internals/cache/proxies/0123456789ab.r1.png");
    EXPECT_EQ(posterRel(key), "internals/cache/posters/0123456789ab.r1.jpg");
    EXPECT_EQ(heifPngRel(key), "internals/cache/proxies/0123456789ab.heif.r1.png");
    EXPECT_EQ(proxyName(key), "0123456789ab.r3.mp4");
    EXPECT_EQ(posterName(key), "0123456789ab.r1.jpg");
}

}  // namespace
}  // namespace reelmint
