/*
 * Applies JSON patches to a text style and wraps plain text as content runs. A patch merges into
 * style groups such as outline, replaces other values whole and deletes on null. Neither the base
 * nor the patch may be altered by the merge.
 */
#include "timeline/edit/text_patch.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

TEST(MergePatch, MergesStyleGroupsReplacesTheRestAndDeletesOnNull) {
    const Json base = Json::parse(
        R"({"outline":{"width":2,"color":"red"},"size":40,
            "content":[{"text":"a"},{"text":"b"},{"text":"c"}],"font":{"family":"Inter","weight":700}})");
    struct Case {
        const char* name;
        const char* patch;
        const char* expected;
    };
    // Only some objects merge: setting the outline's width to 0 keeps its colour, while a font
    // patch with just a family drops the weight of 700. In a new group such as shadow, a null
    // entry is left out instead of stored.
    const Case cases[] = {
        {"an outline keeps its colour", R"({"outline":{"width":0}})",
         R"({"outline":{"width":0,"color":"red"},"size":40,"content":[{"text":"a"},{"text":"b"},{"text":"c"}],"font":{"family":"Inter","weight":700}})"},
        {"null removes the outline", R"({"outline":null,"size":48})",
         R"({"size":48,"content":[{"text":"a"},{"text":"b"},{"text":"c"}],"font":{"family":"Inter","weight":700}})"},
        {"lists are replaced", R"({"content":[{"text":"x"},{"text":"y"}]})",
         R"({"outline":{"width":2,"color":"red"},"size":40,"content":[{"text":"x"},{"text":"y"}],"font":{"family":"Inter","weight":700}})"},
        {"other objects are replaced, new groups start fresh",
         R"({"font":{"family":"Mono"},"shadow":{"blur":4,"x":null}})",
         R"({"outline":{"width":2,"color":"red"},"size":40,"content":[{"text":"a"},{"text":"b"},{"text":"c"}],"font":{"family":"Mono"},"shadow":{"blur":4}})"},
    };
    const Json before = base;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json patch = Json::parse(c.patch);
        const Json patchBefore = patch;
        // Compared as text so that key order counts too: patched keys keep their place and new
        // ones go last.
        EXPECT_EQ(toJsonText(mergePatch(base, patch), 0), c.expected);
        EXPECT_EQ(patch, patchBefore);
    }
    EXPECT_EQ(base, before);
}

TEST(NormalizeContent, WrapsABareStringInOneRun) {
    EXPECT_EQ(normalizeContent("hi"), Json::parse(R"([{"text":"hi"}])"));
    const Json runs = Json::parse(R"([{"text":"a","bold":true}])");
    EXPECT_EQ(normalizeContent(runs), runs);
    // Null stays null and does not become an empty list or a run without text.
    EXPECT_EQ(normalizeContent(nullptr), Json());
}

}  // namespace
}  // namespace reelmint
