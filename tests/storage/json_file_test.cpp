/*
 * Checks how JSON documents are read from storage when the file is intact, missing, damaged,
 * unreadable or just written. A typical test seeds bytes, makes a file system, drives one read to
 * its end with runUntilDone, then compares the result and what is left on disk. Two readers are
 * set against each other: readJsonOrRecover carries on with the fallback even after a failed read,
 * while readJsonForRewrite throws FsError, so a caller can't overwrite contents it never saw.
 * keepWrittenJson adds a shortcut to the second reader, which holds only while the file still has
 * the written text.
 */
#include "storage/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "support/fs_fixture.h"
#include "support/run_until_done.h"
#include "timeline/model/timeline_file.h"

namespace reelmint::test {
namespace {

using JsonFile = FsFixture;

// No test stores this value, so a read equal to it can only have come from the fallback argument.
const Json FALLBACK = {{"version", 1}, {"clips", Json::array()}};

// A timeline-shaped file whose one unknown key nests 100,000 levels deep (200 KB).
std::string tooDeep() {
    // The brackets balance, so depth is the one reason a reader has to refuse this text.
    return R"({"tracks":[],"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

TEST_P(JsonFile, ReadsStoredValuesAsTheyStand) {
    struct Case {
        const char* text;
        Json value;
    };
    // A stored null is a value like the others: it must come back as null and not be taken for a
    // missing file.
    const Case cases[] = {
        {R"({"b": 1, "a": [true]})", Json::parse(R"({"b": 1, "a": [true]})")},
        {"null", nullptr},
        {"[1, 2]", Json::array({1, 2})},
    };
    auto fs = makeFs();
    for (const auto& c : cases) {
        seed("state.json", c.text);
        EXPECT_EQ(runUntilDone(readJsonOrRecover(fs, path("state.json"), FALLBACK)), c.value)
            << c.text;
        // Reads the same file again, so this also fails if the first read moved or changed it.
        EXPECT_EQ(runUntilDone(readJsonForRewrite(fs, path("state.json"), FALLBACK)), c.value);
    }
}

TEST_P(JsonFile, MissingFileGivesTheFallbackAndCreatesNothing) {
    auto fs = makeFs();
    EXPECT_EQ(runUntilDone(readJsonOrRecover(fs, path("nope.json"), FALLBACK)), FALLBACK);
    EXPECT_EQ(runUntilDone(readJsonForRewrite(fs, path("nope.json"), FALLBACK)), FALLBACK);
    // An empty listing proves that neither read wrote its fallback out.
    EXPECT_TRUE(entries().empty());
}

TEST_P(JsonFile, CorruptFileIsKeptAsideAndReadsAsTheFallback) {
    struct Case {
        const char* label;
        std::set<FsCapability> omit;
        bool originalStays;
    };
    // With rename available the bad file is moved and one entry remains. Without it the content is
    // copied, the original stays, and two entries remain.
    const Case cases[] = {
        {"moved by rename", {}, false},
        {"copied without rename", {FsCapability::Rename}, true},
    };
    struct Corrupt {
        const char* label;
        std::string text;
    };
    const Corrupt corrupt[] = {{"not JSON", "{not json"}, {"nested too deep", tooDeep()}};
    int n = 0;
    for (const Corrupt& bad : corrupt) {
        for (bool forRewrite : {false, true}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(bad.label) + ", " + c.label +
                             (forRewrite ? " (for rewrite)" : ""));
                // Two texts, two readers and two capability sets make eight passes, d1 to d8. A
                // folder for each keeps one pass's leftovers out of the next one's count.
                const std::string dir = "d" + std::to_string(++n);
                const std::string& text = bad.text;
                seed(dir + "/library.json", text);
                auto fs = makeFs(c.omit);
                const std::string file = path(dir + "/library.json");
                const Json got = runUntilDone(forRewrite ? readJsonForRewrite(fs, file, FALLBACK)
                                                         : readJsonOrRecover(fs, file, FALLBACK));
                EXPECT_EQ(got, FALLBACK);
                std::vector<std::string> inDir;
                for (const auto& e : entries())
                    if (e.starts_with(dir + "/")) inDir.push_back(e.substr(dir.size() + 1));
                // This has to be an ASSERT: back() below is undefined on an empty vector.
                ASSERT_EQ(inDir.size(), c.originalStays ? 2u : 1u);
                const std::string aside = inDir.back();  // sorts after "library.json"
                EXPECT_TRUE(matchesSuffixed(aside, "library.json.corrupt-", 13, DIGITS)) << aside;
                // The bytes kept aside must equal the damaged input exactly, since they may be the
                // last trace of the user's data.
                EXPECT_EQ(contents(dir + "/" + aside), text);
                if (c.originalStays) {
                    EXPECT_EQ(contents(dir + "/library.json"), text);
                }
            }
        }
    }
}

TEST_P(JsonFile, TimelineNestedTooDeepReadsAsNotJsonAndOneAtTheCeilingWritesBack) {
    seed("proj/internals/timeline.json", tooDeep());
    const auto before = entries();
    auto fs = makeFs();
    const std::string text = runUntilDone(fs->readTextFile(path("proj/internals/timeline.json")));
    // The try block is spelled out to check the message as well as the type. An exception of
    // another type is not caught here and fails the test.
    try {
        parseTimeline(text);
        ADD_FAILURE() << "a timeline nested 100,000 levels deep was read";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "timeline.json is not valid JSON");
    }
    EXPECT_EQ(entries(), before);  // reading alone moves nothing

    // The object and 511 arrays: as deep as the reader goes.
    const int arrays = MAX_JSON_DEPTH - 1;
    const std::string deepest = R"({"tracks":[],"x":)" + std::string(std::size_t(arrays), '[') +
                                std::string(std::size_t(arrays), ']') + "}";
    // Comparing parsed values ignores spacing and layout. What has to survive the round trip is
    // the content, including the unknown key x and its full nesting.
    const std::string written = serializeTimeline(*parseTimeline(deepest));
    EXPECT_EQ(parseJson(written), parseJson(deepest));
}

TEST_P(JsonFile, UnreadableFileIsNotMissing) {
    // Two ways a file can be there yet unreadable: a folder at its path, and a read error.
    seedDir("folder.json");
    seed("denied.json", R"({"keep": true})");
    auto fs = makeFs();
    fs->makeUnreadable(path("denied.json"));
    for (const char* name : {"folder.json", "denied.json"}) {
        SCOPED_TRACE(name);
        // A plain read carries on with the fallback and moves nothing.
        EXPECT_EQ(runUntilDone(readJsonOrRecover(fs, path(name), FALLBACK)), FALLBACK);
        // A caller that would rewrite the file learns it could not read it.
        EXPECT_THROW(runUntilDone(readJsonForRewrite(fs, path(name), FALLBACK)), FsError);
    }
    // No aside copy may appear: a failed read says nothing about the content, so it must not be
    // handled as corruption.
    EXPECT_EQ(entries(), (std::vector<std::string>{"denied.json", "folder.json"}));
    EXPECT_EQ(contents("denied.json"), R"({"keep": true})");
}

TEST_P(JsonFile, FailingLookupReadsAsTheFallbackOnlyForPlainReads) {
    seed("state.json", "{}");
    auto fs = makeFs();
    // The file exists and holds valid JSON, so a fallback or an exception below can only stem from
    // the failed lookup.
    fs->failOperation("exists");
    EXPECT_EQ(runUntilDone(readJsonOrRecover(fs, path("state.json"), FALLBACK)), FALLBACK);
    EXPECT_THROW(runUntilDone(readJsonForRewrite(fs, path("state.json"), FALLBACK)), FsError);
}

TEST_P(JsonFile, RewriteTakesTheKeptDocumentOnlyWhileTheFileHoldsItsText) {
    // The kept document carries a marker its text lacks, so a read that returns the marker
    // took it instead of parsing.
    const Json kept = {{"clips", Json::array({"a"})}, {"kept", true}};
    const std::string written = toJsonText({{"clips", Json::array({"a"})}});
    struct Case {
        const char* label;
        std::optional<std::string> fileAfter;  // nullopt: removed; the written text stays
                                               // when it equals `written`
        Json expected;
    };
    // The same-length case swaps one letter, "a" for "b", so comparing file sizes would miss it.
    // In the removed case the fallback must win although a document was kept.
    const Case cases[] = {
        {"unchanged", written, kept},
        {"rewritten, same length",
         toJsonText({{"clips", Json::array({"b"})}}),
         {{"clips", Json::array({"b"})}}},
        {"rewritten, longer",
         toJsonText({{"clips", Json::array({"a", "b"})}}),
         {{"clips", Json::array({"a", "b"})}}},
        {"removed", std::nullopt, FALLBACK},
    };
    auto fs = makeFs();
    const std::string file = path("library.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Seeding on each pass restores the file that the case before may have rewritten or
        // removed.
        seed("library.json", written);
        keepWrittenJson(file, written, kept);
        if (!c.fileAfter)
            runUntilDone(fs->remove(file));
        else if (*c.fileAfter != written)
            seed("library.json", *c.fileAfter);
        EXPECT_EQ(runUntilDone(readJsonForRewrite(fs, file, FALLBACK)), c.expected);
        // Taken, not shared: the next read parses the file.
        if (c.fileAfter) {
            EXPECT_EQ(runUntilDone(readJsonForRewrite(fs, file, FALLBACK)),
                      parseJson(*c.fileAfter).value());
        }
        // A plain read never takes it.
        keepWrittenJson(file, written, kept);
        // For the unchanged case this expects the parsed text without the marker, although a
        // matching document is waiting.
        EXPECT_EQ(runUntilDone(readJsonOrRecover(fs, file, FALLBACK)),
                  c.fileAfter ? parseJson(*c.fileAfter).value() : FALLBACK);
        // Where the file is unchanged, this takes the document kept above, so that it does not
        // linger after the pass. The result itself is of no interest.
        runUntilDone(readJsonForRewrite(fs, file, FALLBACK));
    }
}

TEST_P(JsonFile, OnlyDocumentsThatReadBackAsTheyAreAreKept) {
    struct Case {
        Json doc;
        bool kept;
    };
    // The parser stores negative integers as signed and other integers as unsigned, so -3 and the
    // unsigned 7 keep their types, and 0.25 stays a double thanks to its fraction. A document that
    // came back with other types or values would make a kept read differ from a parsed one.
    const Case cases[] = {
        {{{"a", -3}, {"b", 0.25}, {"c", std::uint64_t{7}}, {"d", "\u00e9"}}, true},
        {{{"e", Json::array({nullptr, false, Json::object()})}}, true},
        {{{"at", 30.0}}, false},                    // a whole double reads back as an integer
        {{{"n", std::int64_t{5}}}, false},          // a signed integer reads back unsigned
        {{{"v", std::nan("")}}, false},             // written as null
        {{{"s", std::string("bad \xff")}}, false},  // invalid UTF-8 is replaced
        {{{std::string("k\xfe"), "key"}}, false},
    };
    auto fs = makeFs();
    const std::string file = path("state.json");
    for (const Case& c : cases) {
        // The text is made from the unmarked document, so it is exactly what a parse of the file
        // would see.
        const std::string text = toJsonText(c.doc);
        SCOPED_TRACE(text);
        seed("state.json", text);
        // The marker shows whether the kept document came back.
        Json marked = c.doc;
        marked["kept"] = true;
        // The marker is a plain true, which survives a round trip, so the values of the case alone
        // decide whether the document is kept.
        keepWrittenJson(file, text, marked);
        const Json got = runUntilDone(readJsonForRewrite(fs, file, FALLBACK));
        if (c.kept) {
            EXPECT_EQ(got, marked);
        } else {
            // nlohmann's own dump tells 30 from 30.0 and 5 from 5u.
            EXPECT_EQ(got.dump(), parseJson(text)->dump());
        }
    }
}

// Runs the tests above once per backend, so the in-memory file system and the local one are held
// to the same behaviour.
INSTANTIATE_TEST_SUITE_P(Fs, JsonFile, ::testing::Values(Backend::Memory, Backend::Local),
                         backendName);

}  // namespace
}  // namespace reelmint::test
