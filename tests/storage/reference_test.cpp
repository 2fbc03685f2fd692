// Media reference resolution, including references the model supplies that try to reach
// outside the project.
#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "lib/json.h"
#include "storage/project_store_access.h"
#include "support/fs_fixture.h"
#include "support/run_until_done.h"

namespace reelmint::test {
namespace {

// Seeds one project with files, links and a catalogue for the tests to resolve against. Two links
// leave the project, "escape" through a folder and "sneaky.mp4" through a single file, while
// "inner" stays inside. The catalogue has one row for a file in the project and one marked
// external for a file outside it.
class References : public FsFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because the seeding below works on the fixture it prepares.
        FsFixture::SetUp();
        seed("proj/library/media_aaa.mp4", "A");
        seed("proj/clips/x.mp4", "X");
        seed("proj/internals/cache/thumbs/media_aaa.jpg", "T");
        seed("outside/linked.mov", "L");
        // This file really exists, so when a reference to it is refused the cause is where it
        // lies, not that it is missing.
        seed("outside/secret.mp4", "S");
        seedSymlink("proj/library/escape", path("outside"));
        seedSymlink("proj/sneaky.mp4", path("outside/secret.mp4"));
        seedSymlink("proj/inner", path("proj/clips"));
        const Json library = {
            {"version", 1},
            {"clips",
             {{{"id", "media_aaa"},
               {"filename", "Beach.mp4"},
               {"path", "library/media_aaa.mp4"},
               {"aliases", {"sunset"}}},
              {{"id", "media_bbb"},
               {"filename", "linked.mov"},
               {"path", path("outside/linked.mov")},
               {"external", true}}}},
        };
        seed("proj/internals/library.json", toJsonText(library));
        store = ProjectStoreAccess::create(path("proj"), makeFs());
    }

    // Turns an expected path relative to the test root into a full one, since the root differs
    // between runs. No value stays no value, so a refusal can be compared directly.
    std::optional<std::string> abs(const std::optional<std::string>& rel) const {
        if (!rel) return std::nullopt;
        return path(*rel);
    }

    // The resolved path's text; every one also names its file to a program as "file:<path>".
    static std::optional<std::string> text(const std::optional<ResolvedPath>& resolved) {
        if (!resolved) return std::nullopt;
        EXPECT_EQ(programFileArgument(*resolved), "file:" + resolved->str());
        return resolved->str();
    }

    // Opened on "proj" with the full set of capabilities. Tests may rewrite the catalogue after
    // this point.
    ProjectStorePtr store;
};

// Text becomes a path for a program only through the resolvers.
static_assert(!std::is_constructible_v<ResolvedPath, std::string>);
// Checked at compile time: a conversion added by mistake breaks the build before any test runs.
static_assert(!std::is_convertible_v<std::string, ResolvedPath>);
static_assert(!std::is_invocable_v<decltype(&programFileArgument), std::string>);

// Runs a write whose failure is allowed; what it left behind is checked afterwards.
template <class T>
void attempt(QCoro::Task<T> task) {
    // Only filesystem errors are swallowed; any other exception still escapes and fails the
    // calling test.
    try {
        runUntilDone(std::move(task));
    } catch (const FsError&) {
    }
}

struct RefCase {
    // A std::string, not a C string, because some references contain a zero byte and must keep
    // what follows it.
    std::string ref;
    std::optional<std::string> resolved;  // relative to the test root
};

// Being inside the project is judged by where a path leads, but the result keeps the given
// spelling: "inner/x.mp4" comes back as proj/inner/x.mp4, not as proj/clips/x.mp4. In
// "clips/../../outside/secret.mp4" the first ".." returns to proj and the second to the test root,
// so it leads to a real file and is refused all the same.
TEST_P(References, ModelReferencesResolveOnlyToLibraryMediaOrContainedPaths) {
    const RefCase cases[] = {
        {"media_aaa", "proj/library/media_aaa.mp4"},      // id
        {"Beach.mp4", "proj/library/media_aaa.mp4"},      // file name
        {"sunset", "proj/library/media_aaa.mp4"},         // alias
        {"media_aaa.mp4", "proj/library/media_aaa.mp4"},  // the name the library shows
        {"  library/media_aaa.mp4 ", "proj/library/media_aaa.mp4"},
        {"library\\media_aaa.mp4", "proj/library/media_aaa.mp4"},
        {"clips/x.mp4", "proj/clips/x.mp4"},
        {"inner/x.mp4", "proj/inner/x.mp4"},  // a link that stays inside is fine
        {"media_bbb", "outside/linked.mov"},  // registered linked media
        {"linked.mov", "outside/linked.mov"},
        {"", std::nullopt},
        {"nothing.mp4", std::nullopt},
        // A folder in the reference: only a path, never the row by its stem.
        {"thumbs/media_aaa.jpg", std::nullopt},
        // Hostile references.
        {path("outside/secret.mp4"), std::nullopt},  // absolute, and it exists
        {"../outside/secret.mp4", std::nullopt},
        {"clips/../../outside/secret.mp4", std::nullopt},
        {"library/escape/secret.mp4", std::nullopt},  // a link out of the project
        {"sneaky.mp4", std::nullopt},                 // a file link out of the project
        {"-i", std::nullopt},
        {"file:clips/x.mp4", std::nullopt},
        {"concat:clips/x.mp4|clips/x.mp4", std::nullopt},
        {std::string("clips/x.mp4\0.txt", 16), std::nullopt},
    };
    // The length 16 counts "clips/x.mp4" as 11 characters, the zero byte as 1 and ".txt" as 4. Cut
    // at the zero byte, it would name an existing clip, so the whole string has to be examined.
    for (const auto& c : cases) {
        EXPECT_EQ(text(runUntilDone(store->resolveMediaRef(c.ref))), abs(c.resolved)) << c.ref;
    }
}

// The wider resolver accepts absolute paths and links that leave the project, both refused for the
// model. It still wants the file to exist, so the missing absolute path gives no value. Its result
// is compared as plain text, not as a ResolvedPath.
TEST_P(References, TrustedReferencesAlsoReachLinkedAndAbsoluteFiles) {
    const RefCase cases[] = {
        {path("outside/secret.mp4"), "outside/secret.mp4"},
        {path("outside/missing.mp4"), std::nullopt},
        {"library/escape/secret.mp4", "proj/library/escape/secret.mp4"},
        {"internals/cache/thumbs/media_aaa.jpg", "proj/internals/cache/thumbs/media_aaa.jpg"},
        {"thumbs/media_aaa.jpg", std::nullopt},
        {"media_aaa", "proj/library/media_aaa.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runUntilDone(store->resolveRef(c.ref)), abs(c.resolved)) << c.ref;
}

// The target need not exist, as "exports/new.mp4" shows with no exports folder seeded. A sibling
// such as "proj-evil" begins with the project's path as text, so the comparison must end at a
// separator. An empty reference is refused, though the project folder's own absolute path is
// accepted.
TEST_P(References, WritablePathsStayInsideTheProject) {
    const RefCase cases[] = {
        {"exports/new.mp4", "proj/exports/new.mp4"},
        {"internals\\styles\\a.json", "proj/internals/styles/a.json"},
        {path("proj"), "proj"},
        {path("proj") + "/", "proj/"},  // taken as given
        {path("proj/clips/x.mp4"), "proj/clips/x.mp4"},
        {"inner/new.mp4", "proj/inner/new.mp4"},
        {"", std::nullopt},
        {"../outside/x", std::nullopt},
        {"clips/../../outside/x", std::nullopt},
        {path("outside/x"), std::nullopt},
        {path("proj") + "-evil/x", std::nullopt},  // a sibling sharing the name's prefix
        {"library/escape/new.txt", std::nullopt},  // through a link out of the project
        {"library/escape", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(runUntilDone(store->resolveWritable(c.ref))), abs(c.resolved)) << c.ref;
}

TEST_P(References, DanglingLinksLeadNowhereOutside) {
    // The folder exists but the link targets in it do not. A write that followed a link could
    // therefore succeed in creating a file here, which makes the count at the end of the loop
    // meaningful.
    seedDir("gone");
    seedSymlink("proj/notes.json", path("gone/notes.json"));
    seedSymlink("proj/renders", path("gone/renders"));
    seedSymlink("proj/clips/later.json", path("gone/later.json"));
    // The last case has a link of its own, since an atomic write in an earlier case may have
    // replaced the link it used with an ordinary file.
    seedSymlink("proj/memo.json", path("gone/memo.json"));
    seedSymlink("proj-link", path("proj"));
    struct Case {
        const char* label;
        const char* project;
        const char* ref;
    };
    const Case cases[] = {
        {"file", "proj", "notes.json"},
        {"folder", "proj", "renders/cut.mp4"},
        {"through a link that stays inside", "proj", "inner/later.json"},
        {"in a project folder reached through a link", "proj-link", "memo.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto linked = ProjectStoreAccess::create(path(c.project), makeFs());
        // A missing link target must not be mistaken for an ordinary new file. The relative and
        // the absolute spelling are both tried, since either can be passed in.
        EXPECT_FALSE(runUntilDone(linked->resolveWritable(c.ref)).has_value());
        EXPECT_FALSE(runUntilDone(linked->resolveWritable(path(c.project) + "/" + c.ref)));

        // Every writer handed the path anyway: the direct ones refuse, the atomic ones at
        // most replace the link inside the project.
        const std::string full = path(c.project) + "/" + c.ref;
        // The direct writers have to be tried before the atomic ones: once an atomic write has
        // replaced the link with a real file, a direct write to that path would no longer leave
        // the project and could succeed.
        EXPECT_ANY_THROW(runUntilDone(linked->writeText(full, "x")));
        EXPECT_ANY_THROW(runUntilDone(linked->writeBytes(full, "x")));
        EXPECT_ANY_THROW(runUntilDone(linked->appendBytes(full, "x")));
        EXPECT_ANY_THROW(runUntilDone(linked->copyFile(path("proj/clips/x.mp4"), full)));
        attempt(linked->writeBytesAtomic(full, "x"));
        attempt(linked->writeTextAtomic(full, "x"));
        attempt(linked->writeProjectText(full, "x"));
        const auto all = entries();
        // The one allowed entry is the folder "gone" itself. A file created through a link, such
        // as gone/notes.json, would raise the count to 2.
        EXPECT_EQ(std::count_if(all.begin(), all.end(),
                                [](const std::string& e) { return e.starts_with("gone"); }),
                  1);
    }
}

TEST_P(References, CatalogueRowsAreTrustedNoFurtherThanTheModel) {
    // Rows the program never writes: a hand edit or an imported bundle.
    const Json library = {
        {"version", 1},
        {"clips",
         {{{"id", "media_up"}, {"filename", "up.mp4"}, {"path", "../outside/secret.mp4"}},
          {{"id", "media_abs"}, {"path", path("outside/secret.mp4")}},
          {{"id", "media_esc"}, {"path", "library/escape/secret.mp4"}},
          {{"id", "media_folder"}, {"path", ""}},
          {{"id", "media_aaa"}, {"path", "library/media_aaa.mp4"}},
          {{"id", "media_bbb"}, {"path", path("outside/linked.mov")}, {"external", true}}}},
    };
    // Replaces the catalogue after the store was opened. The expected results hold only if the
    // store looks at the current file when resolving, not at a copy taken when it was created.
    seed("proj/internals/library.json", toJsonText(library));
    struct Case {
        const char* ref;
        std::optional<std::string> model;    // resolveMediaRef, relative to the test root
        std::optional<std::string> trusted;  // resolveRef
    };
    // The path in "media_abs" is accepted by resolveRef when passed directly, but not when it
    // comes from a row without the external mark; the same goes for "library/escape/secret.mp4".
    // An empty path would mean the project folder itself, so "media_folder" gives no media.
    const Case cases[] = {
        {"media_up", std::nullopt, std::nullopt},
        {"up.mp4", std::nullopt, std::nullopt},
        {"media_abs", std::nullopt, std::nullopt},
        {"media_esc", std::nullopt, std::nullopt},
        {"media_folder", std::nullopt, std::nullopt},
        {"media_aaa", "proj/library/media_aaa.mp4", "proj/library/media_aaa.mp4"},
        {"media_bbb", "outside/linked.mov", "outside/linked.mov"},  // linked media may be anywhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(text(runUntilDone(store->resolveMediaRef(c.ref))), abs(c.model));
        EXPECT_EQ(runUntilDone(store->resolveRef(c.ref)), abs(c.trusted));
    }
}

// toRef works on the text alone and needs no event loop: paths inside the project become relative
// with forward slashes, and paths outside stay absolute. The project folder itself becomes an
// empty string.
TEST_P(References, PortableForms) {
    EXPECT_EQ(store->toRef(path("proj/library/media_aaa.mp4")), "library/media_aaa.mp4");
    EXPECT_EQ(store->toRef(path("proj")), "");
    EXPECT_EQ(store->toRef(path("outside/linked.mov")), path("outside/linked.mov"));
    EXPECT_EQ(store->toRef("library\\a.mp4"), "library/a.mp4");
    EXPECT_EQ(store->toRef(path("proj") + "-evil/a.mp4"), path("proj") + "-evil/a.mp4");

    // toMediaRef first looks for a catalogue row with that file and returns its id, for linked
    // files outside the project too. Surrounding space is ignored, and a file without a row falls
    // back to the relative form, as with "clips/x.mp4".
    EXPECT_EQ(runUntilDone(store->toMediaRef(path("proj/library/media_aaa.mp4"))), "media_aaa");
    EXPECT_EQ(runUntilDone(store->toMediaRef(" " + path("outside/linked.mov"))), "media_bbb");
    EXPECT_EQ(runUntilDone(store->toMediaRef(path("proj/clips/x.mp4"))), "clips/x.mp4");
    EXPECT_EQ(runUntilDone(store->toMediaRef("")), "");
}

// Both backends must agree on every reference above, including how links are followed.
INSTANTIATE_TEST_SUITE_P(Fs, References, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
