/*
 * Checks ToolContract without a server: catalogues go straight into install() as parsed JSON, and
 * tables of cases give the answer expected from each reader and filter. The first test uses the
 * free functions, which read the process's own catalogue, and needs that catalogue never to have
 * been loaded; the later tests build their own ToolContract objects. Filter results are compared
 * as serialised text, and by the address of a nested value where the same object must come back.
 * The last tests install broken or differently versioned catalogues and watch the answers, the
 * notices and the log.
 */
#include "contract/tool_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract_log.h"
#include "support/backend_server.h"

namespace reelmint::test {
namespace {

using Names = std::vector<std::string>;

Json parsed(const char* text) {
    std::optional<Json> value = parseJson(text);
    // ADD_FAILURE marks the test as failed without leaving the function, which suits a helper that
    // returns a value; the ASSERT macros need a void one. The null returned afterwards lets the
    // remaining cases run.
    if (!value) ADD_FAILURE() << "not JSON: " << text;
    return value ? std::move(*value) : Json();
}

// nlohmann's own form, which tells 100 from 100.0, so a test sees an integer stay one.
std::string typed(const Json& value) {
    // Comparing the values themselves would not do, because nlohmann's == treats 100 and 100.0 as
    // equal.
    return value.dump();
}

// The address of a nested value: unchanged when a filter hands the same object back.
const Json* nodeOf(const Json& args, const char* key) {
    // Moving a Json hands over its storage, so the address of a nested value survives the move,
    // while a deep copy would give a new one. The key has to be present, since at() throws
    // otherwise, and the pointer is good for as long as the storage lives.
    return &args.at(key);
}

// The keys unknownParams reports for the arguments of one call.
struct UnknownCase {
    const char* tool;
    const char* args;
    // Compared as a vector, so the order of the names counts too.
    Names unknown;
};

TEST(ContractBeforeAnyLoad, TheSnapshotChecksNamesAndTheFiltersChangeNothing) {
    // This program never loads the process's catalogue.
    EXPECT_EQ(contractStatus(), ContractStatus::Idle);
    EXPECT_EQ(contractVersion(), "");
    EXPECT_EQ(contractError(), std::nullopt);
    EXPECT_FALSE(contractVersionMismatch());
    EXPECT_TRUE(allTools().empty());
    EXPECT_EQ(toolByName("add_clips"), std::nullopt);
    EXPECT_EQ(paramSchema("add_clips"), std::nullopt);
    // No value means that the live catalogue cannot answer for this tool. A served tool without
    // parameters gives an empty list instead, and the two must stay distinct.
    EXPECT_EQ(liveParamNames("add_clips"), std::nullopt);
    EXPECT_EQ(liveRequiredParams("add_clips"), std::nullopt);

    // Names are checked against the snapshot here. For set_track, z and track_id are known, so
    // locked and solo come back. Keys with a leading underscore are passed over, a tool outside
    // the snapshot has nothing to be checked against and reports nothing, and arguments that are a
    // list and not an object have no keys to report.
    const UnknownCase cases[] = {
        {"add_clips", R"({"entries": [], "clip": "c1"})", {"clip"}},
        {"add_clips", R"({"_model_id": "m", "_anything": 1, "entries": []})", {}},
        {"set_track",
         R"({"z": 1, "locked": true, "track_id": "v1", "solo": false})",
         {"locked", "solo"}},
        {"undo", R"({"steps": 2})", {"steps"}},
        {"make_coffee", R"({"sugar": 2})", {}},
        {"add_clips", R"(["entries"])", {}},
    };
    for (const UnknownCase& c : cases)
        EXPECT_EQ(unknownParams(c.tool, parsed(c.args)), c.unknown) << c.tool << " " << c.args;
    EXPECT_EQ(toolParams("web_search"), (Names{"n", "query", "site"}));
    EXPECT_EQ(toolParams("make_coffee"), Names{});

    // No schema: both filters hand back the very object they were given.
    Json args = parsed(R"({"entries": [{"at": -5, "source": ""}], "clip": null})");
    // Copied before the moves below, so that the contents can be compared as well as the address:
    // -5, the empty source and the null must all still be there.
    const Json before = args;
    const Json* entries = nodeOf(args, "entries");
    Json clamped = clampArgs("add_clips", std::move(args));
    EXPECT_EQ(nodeOf(clamped, "entries"), entries);
    Json stripped = dropStrictNulls("add_clips", std::move(clamped));
    EXPECT_EQ(nodeOf(stripped, "entries"), entries);
    EXPECT_EQ(stripped, before);
}

// A filter's answer for the arguments of one call, as JSON texts.
struct FilterCase {
    const char* why;
    const char* tool;
    const char* args;
    const char* expected;
};

class LiveContract : public ::testing::Test {
protected:
    // install() works at once, without a request or an event loop, so each test begins with a
    // contract that is already Ready and holds the whole fixture catalogue.
    LiveContract() { contract.install(contractToolsFixture()); }
    ToolContract contract;
};

TEST_F(LiveContract, TheLiveNamesReplaceTheSnapshotForEveryToolTheyKnow) {
    EXPECT_EQ(contract.status(), ContractStatus::Ready);
    EXPECT_EQ(contract.version(), "2.3.0");
    // Schema order, not alphabetical.
    EXPECT_EQ(contract.toolParams("apply_color"),
              (Names{"clip_ids", "saturation", "brightness", "temperature"}));
    EXPECT_EQ(contract.liveRequiredParams("set_transition"), (Names{"clip_id", "transition_in"}));
    EXPECT_EQ(contract.liveParamNames("undo"), Names{});  // served without parameters
    EXPECT_EQ(contract.liveRequiredParams("get_timeline"), Names{});
    // The catalogue does not serve export, so the live reader has no answer, although
    // unknownParams below still checks its arguments against the snapshot.
    EXPECT_EQ(contract.liveParamNames("export"), std::nullopt);

    // The names come back in the order of the arguments, not sorted: zeta stands before alpha. For
    // export the snapshot knows format but not bitrate. Keys inside the entries are not looked at,
    // so nested_unknown goes unreported.
    const UnknownCase cases[] = {
        {"apply_color", R"({"exposure": 1, "clip_ids": [], "saturation": 5})", {"exposure"}},
        {"add_clips",
         R"({"zeta": 1, "entries": [], "alpha": 2, "_model_id": "m"})",
         {"zeta", "alpha"}},
        {"undo", R"({"steps": 2})", {"steps"}},
        {"export", R"({"format": "mp4", "bitrate": 8})", {"bitrate"}},  // snapshot fallback
        {"make_coffee", R"({"sugar": 2})", {}},
        {"add_clips", R"({"entries": [{"nested_unknown": 1}]})", {}},  // top level only
    };
    for (const UnknownCase& c : cases)
        EXPECT_EQ(contract.unknownParams(c.tool, parsed(c.args)), c.unknown)
            << c.tool << " " << c.args;
}

TEST_F(LiveContract, DropStrictNullsRemovesOnlyTheBlanksTheSchemaRules) {
    // Null stays where the declared type lists null and goes where it does not; empty text goes in
    // both cases. Undeclared keys stay, so that unknownParams can still report them. In the list
    // of objects the first element loses volume and at but keeps track_id and duration, which may
    // be null; the second loses its empty source and keeps the undeclared extra; the third is
    // itself null and stays, because elements are not parameters.
    const FilterCase cases[] = {
        {"null where the type lists null", "set_clip_properties",
         R"({"clip_ids": ["c1"], "duration": null})", R"({"clip_ids": ["c1"], "duration": null})"},
        {"null where the type does not", "generate_video", R"({"prompt": "sea", "duration": null})",
         R"({"prompt": "sea"})"},
        {"empty text, nullable", "set_clip_properties", R"({"duration": "", "clip_ids": []})",
         R"({"clip_ids": []})"},
        {"empty text, not nullable", "generate_video", R"({"duration": "", "prompt": "sea"})",
         R"({"prompt": "sea"})"},
        {"null removes a transition", "set_transition",
         R"({"clip_id": "c1", "transition_in": null})",
         R"({"clip_id": "c1", "transition_in": null})"},
        {"undeclared keys stay for the unknown check", "web_search",
         R"({"bogus": null, "query": "q", "other": "", "site": ""})",
         R"({"bogus": null, "query": "q", "other": ""})"},
        {"each element of a list of objects", "add_clips",
         R"({"entries": [{"source": "a", "track_id": null, "duration": null, "volume": null, "at": ""},
                         {"source": "", "extra": null}, null]})",
         R"({"entries": [{"source": "a", "track_id": null, "duration": null}, {"extra": null}, null]})"},
        {"elements are values, not parameters", "apply_color", R"({"clip_ids": ["", "c2"]})",
         R"({"clip_ids": ["", "c2"]})"},
        {"nested properties", "set_project_settings",
         R"({"fps": null, "size": {"width": null, "quality": null, "aspect_ratio": null, "extra": ""}})",
         R"({"fps": null, "size": {"width": null, "aspect_ratio": null, "extra": ""}})"},
        {"a free-form object is the model's own data", "set_clip_properties",
         R"({"transform": {"x": null, "y": "", "deep": {"z": null, "w": ["", null]}}})",
         R"({"transform": {"x": null, "y": "", "deep": {"z": null, "w": ["", null]}}})"},
        {"a tool served without parameters", "undo", R"({"steps": null, "why": ""})",
         R"({"steps": null, "why": ""})"},
        {"a tool the catalogue does not serve", "export", R"({"format": null, "fps": ""})",
         R"({"format": null, "fps": ""})"},
    };
    // The expected text goes through the same parsing and writing as the result, so the spacing in
    // the table makes no difference.
    for (const FilterCase& c : cases)
        EXPECT_EQ(typed(contract.dropStrictNulls(c.tool, parsed(c.args))),
                  typed(parsed(c.expected)))
            << c.why;
}

TEST_F(LiveContract, ClampArgsPullsNumbersIntoTheirDeclaredRanges) {
    // A value out of range becomes the bound itself, with the bound's number type: -250.7 gives
    // the integer -100, and 0 gives 0.1. When the minimum exceeds the maximum, the maximum wins,
    // so a speed of 2 ends at 0.25; std::clamp is undefined for such a pair. The large integers
    // fit only an unsigned 64-bit value. Read as signed, 9223372036854775813 would be negative and
    // end at -100, and 18446744073709551615 would be -1 and end at 0, instead of 100 for both.
    const FilterCase cases[] = {
        {"above the maximum", "apply_color", R"({"saturation": 150})", R"({"saturation": 100})"},
        {"below the minimum", "apply_color", R"({"saturation": -5})", R"({"saturation": 0})"},
        {"in range, fraction kept", "apply_color", R"({"saturation": 42.5})",
         R"({"saturation": 42.5})"},
        {"a number written as text", "apply_color", R"({"saturation": "150"})",
         R"({"saturation": "150"})"},
        {"a boolean is not a number", "apply_color", R"({"saturation": true})",
         R"({"saturation": true})"},
        {"a fraction clamped to an integer bound", "apply_color", R"({"brightness": -250.7})",
         R"({"brightness": -100})"},
        {"an integer clamped to a fractional bound", "add_clips",
         R"({"entries": [{"duration": 0}]})", R"({"entries": [{"duration": 0.1}]})"},
        {"minimum above maximum gives the maximum", "set_clip_properties",
         R"({"speed": 2, "opacity": 1.5})", R"({"speed": 0.25, "opacity": 1})"},
        {"each element of a list", "add_clips",
         R"({"entries": [{"at": -3, "volume": 5, "source": "a"}, {"at": 10, "volume": 1}, 7]})",
         R"({"entries": [{"at": 0, "volume": 2, "source": "a"}, {"at": 10, "volume": 1}, 7]})"},
        {"nested properties", "set_project_settings",
         R"({"fps": 500, "size": {"width": 10, "height": 99999, "quality": 3}})",
         R"({"fps": 120, "size": {"width": 16, "height": 4320, "quality": 3}})"},
        {"nested under a nullable object", "set_clip_properties",
         R"({"fade": {"in": 20, "out": -1}, "duration": null})",
         R"({"fade": {"in": 10, "out": 0}, "duration": null})"},
        {"a free-form object at any depth", "set_clip_properties",
         R"({"transform": {"scale": 1000, "deep": {"speed": 9, "opacity": -4}}})",
         R"({"transform": {"scale": 1000, "deep": {"speed": 9, "opacity": -4}}})"},
        {"undeclared numbers", "apply_color", R"({"exposure": 9999, "saturation": 100})",
         R"({"exposure": 9999, "saturation": 100})"},
        {"a list without items", "web_search", R"({"n": [0, 50], "query": "q"})",
         R"({"n": [0, 50], "query": "q"})"},
        {"an integer beyond the signed range", "apply_color",
         R"({"brightness": 9223372036854775813, "saturation": 18446744073709551615})",
         R"({"brightness": 100, "saturation": 100})"},
        {"an integer range", "web_search", R"({"n": 0, "query": "q"})",
         R"({"n": 1, "query": "q"})"},
        {"a tool the catalogue does not serve", "export", R"({"fps": 9000})", R"({"fps": 9000})"},
    };
    for (const FilterCase& c : cases)
        EXPECT_EQ(typed(contract.clampArgs(c.tool, parsed(c.args))), typed(parsed(c.expected)))
            << c.why;

    // Without a schema to walk, the very object comes back.
    for (const char* tool : {"undo", "export", "make_coffee"}) {
        // Built anew for each tool, because the call below moves it away. The three tools differ:
        // undo is served without parameters, export is in the snapshot alone, and make_coffee is
        // in neither.
        Json args = parsed(R"({"fps": 9000, "steps": null})");
        const Json* fps = nodeOf(args, "fps");
        EXPECT_EQ(nodeOf(contract.clampArgs(tool, std::move(args)), "fps"), fps) << tool;
    }
}

TEST_F(LiveContract, TheReadersGiveTheServedToolsAndTheirWholeSchemas) {
    const std::vector<ToolMeta> tools = contract.allTools();
    ASSERT_EQ(tools.size(), 10u);
    EXPECT_EQ(tools.front(), (ToolMeta{"add_clips", false, "Place media clips on the timeline."}));
    EXPECT_EQ(tools.back().name, "undo");
    EXPECT_EQ(contract.toolByName("generate_video"),
              (ToolMeta{"generate_video", true, "Generate a video clip from a prompt."}));
    EXPECT_EQ(contract.toolByName("export"), std::nullopt);
    // Kept whole: keys the filters do not read are forwarded to outside clients.
    const std::optional<Json> schema = contract.paramSchema("add_clips");
    ASSERT_TRUE(schema);
    EXPECT_EQ(*schema, contractToolsFixture()["tools"][0]["parameters"]);
    EXPECT_EQ((*schema)["additionalProperties"], false);
    EXPECT_EQ(contract.paramSchema("undo"), std::nullopt);

    // A later tool of the same name wins the index; the list keeps both.
    contract.install(parsed(R"({"version": "2.3.0", "tools": [
        {"name": "undo", "description": "first", "parameters": {"properties": {"a": {}}}},
        {"name": "undo", "description": "second", "expensive": true}]})"));
    // 2 and not 12: an install replaces the earlier catalogue of ten tools instead of adding to
    // it.
    EXPECT_EQ(contract.allTools().size(), 2u);
    EXPECT_EQ(contract.toolByName("undo"), (ToolMeta{"undo", true, "second"}));
}

TEST(ContractInstall, AMalformedCatalogueInstallsAndEveryFilterStillAnswers) {
    // Each case breaks the catalogue at one level, from the whole answer down to a bound inside
    // list items. A broken part is treated as absent and its readable neighbours keep working, so
    // install() must neither throw nor end in an error status.
    const struct {
        const char* why;
        const char* catalogue;
        const char* tool;
        const char* args;
        // With no usable record the snapshot still decides, so clip is unknown to add_clips. A
        // record whose parameters cannot be read counts as a tool without any, so even query is
        // unknown for web_search.
        Names unknown;
        // A name under a broken property schema is still declared, so saturation loses its null
        // and brightness its empty text. A null survives where null is named as the type, alone or
        // in a list, and undeclared names are left alone.
        const char* stripped;
        // Worked out from the original arguments, not from the stripped ones. Bounds given as
        // text, a list or a boolean are ignored, so 250 stays 250 and -3 stays -3.
        const char* clamped;
    } cases[] = {
        {"the answer is a list",
         R"([{"name": "add_clips"}])",
         "add_clips",
         R"({"entries": [], "clip": 1})",
         {"clip"},
         R"({"entries": [], "clip": 1})",
         R"({"entries": [], "clip": 1})"},
        {"tools is an object",
         R"({"version": 3, "tools": {"add_clips": {}}})",
         "add_clips",
         R"({"entries": null, "clip": 1})",
         {"clip"},
         R"({"entries": null, "clip": 1})",
         R"({"entries": null, "clip": 1})"},
        {"records that are not tools",
         R"({"tools": ["add_clips", 7, null, {"name": 5}, {"name": ""}]})",
         "add_clips",
         R"({"clip": ""})",
         {"clip"},
         R"({"clip": ""})",
         R"({"clip": ""})"},
        {"a record's fields of the wrong type",
         R"({"tools": [{"name": "web_search", "expensive": "yes", "description": 7, "parameters": "query"}]})",
         "web_search",
         R"({"query": ""})",
         {"query"},
         R"({"query": ""})",
         R"({"query": ""})"},
        {"properties and required of the wrong type",
         R"({"tools": [{"name": "apply_color", "parameters": {"properties": "saturation", "required": "clip_ids"}}]})",
         "apply_color",
         R"({"saturation": 150, "clip_ids": null})",
         {"saturation", "clip_ids"},
         R"({"saturation": 150, "clip_ids": null})",
         R"({"saturation": 150, "clip_ids": null})"},
        {"property schemas of the wrong type",
         R"({"tools": [{"name": "apply_color", "parameters": {"properties": {
              "saturation": 5,
              "brightness": {"minimum": "0", "maximum": [100], "type": 7},
              "temperature": {"type": ["null", 5], "maximum": true},
              "clip_ids": {"items": 3}}}}]})",
         "apply_color",
         R"({"saturation": 150, "brightness": 250, "temperature": null, "clip_ids": [null, ""]})",
         {},
         R"({"saturation": 150, "brightness": 250, "temperature": null, "clip_ids": [null, ""]})",
         R"({"saturation": 150, "brightness": 250, "temperature": null, "clip_ids": [null, ""]})"},
        {"blanks under a property schema that is not an object",
         R"({"tools": [{"name": "apply_color", "parameters": {"properties": {"saturation": 5, "brightness": "x"}}}]})",
         "apply_color",
         R"({"saturation": null, "brightness": ""})",
         {},
         R"({})",
         R"({"saturation": null, "brightness": ""})"},
        {"items of the wrong type deeper down",
         R"({"tools": [{"name": "add_clips", "parameters": {"properties": {"entries": {"items": {"properties": {"at": {"minimum": false}, "source": {"type": "null"}}}}}}}]})",
         "add_clips",
         R"({"entries": [{"at": -3, "source": null}]})",
         {},
         R"({"entries": [{"at": -3, "source": null}]})",
         R"({"entries": [{"at": -3, "source": null}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ToolContract contract;
        ASSERT_NO_THROW(contract.install(parsed(c.catalogue)));
        EXPECT_EQ(contract.status(), ContractStatus::Ready);
        EXPECT_FALSE(contract.versionMismatch());
        EXPECT_EQ(contract.unknownParams(c.tool, parsed(c.args)), c.unknown);
        EXPECT_EQ(typed(contract.dropStrictNulls(c.tool, parsed(c.args))),
                  typed(parsed(c.stripped)));
        EXPECT_EQ(typed(contract.clampArgs(c.tool, parsed(c.args))), typed(parsed(c.clamped)));
        // The names differ from case to case, so these two calls are just required not to throw.
        EXPECT_NO_THROW(contract.toolParams(c.tool));
        EXPECT_NO_THROW(contract.liveRequiredParams(c.tool));
    }
    // A tool record without parameters still replaces the snapshot's names.
    ToolContract contract;
    contract.install(parsed(R"({"tools": [{"name": "web_search", "parameters": "query"}]})"));
    EXPECT_EQ(contract.toolByName("web_search"), (ToolMeta{"web_search", false, ""}));
    // An empty list and not a missing value, because the tool is served even though its parameters
    // are unreadable.
    EXPECT_EQ(contract.liveRequiredParams("web_search"), Names{});
    // The texts of a required list of mixed types.
    contract.install(parsed(
        R"({"tools": [{"name": "web_search", "parameters": {"required": ["query", 3, null]}}]})"));
    EXPECT_EQ(contract.liveRequiredParams("web_search"), Names{"query"});
}

TEST(ContractInstall, AnotherVersionRaisesTheMismatchFlagAndTellsTheLog) {
    // A mismatch needs a version given as text that differs from 2.3.0. The number 2.4 is not
    // text, so it reads as no version and raises nothing, the same as a catalogue that leaves the
    // version out.
    const struct {
        const char* catalogue;
        const char* version;
        bool mismatch;
    } cases[] = {
        {R"({"version": "2.4.0", "tools": []})", "2.4.0", true},
        {R"({"version": "2.3.0", "tools": []})", "2.3.0", false},
        {R"({"tools": []})", "", false},
        {R"({"version": "", "tools": []})", "", false},
        {R"({"version": 2.4, "tools": []})", "", false},
    };
    for (const auto& c : cases) {
        // Created before the installs, so their warnings land here, and anew for each case, so no
        // lines carry over.
        ContractLog log;
        ToolContract contract;
        std::vector<std::string> versions;
        std::vector<ContractHealth> healths;
        int notified = 0;
        Subscription all = contract.subscribe([&] { ++notified; });
        Subscription version = contract.watchVersion([&](std::string v) { versions.push_back(v); });
        Subscription health = contract.watchHealth([&](ContractHealth h) { healths.push_back(h); });
        contract.install(parsed(c.catalogue));
        // Installing the same catalogue twice tells the two kinds of listener apart: subscribe()
        // is told each time, so notified reaches 2, while the watchers hear nothing new.
        contract.install(parsed(c.catalogue));

        EXPECT_EQ(contract.version(), c.version) << c.catalogue;
        EXPECT_EQ(contract.versionMismatch(), c.mismatch) << c.catalogue;
        EXPECT_EQ(notified, 2) << c.catalogue;
        // The subscribing reads hear the value at once, then only changes.
        const std::vector<std::string> heard =
            *c.version ? std::vector<std::string>{"", c.version} : std::vector<std::string>{""};
        // For 2.4.0 the watcher hears the empty start value and then 2.4.0 once. Without a version
        // the value never changes, so the first reading is all it hears.
        EXPECT_EQ(versions, heard) << c.catalogue;
        // Both installs end in the same health, so the second adds no entry after Ready.
        const std::vector<ContractHealth> changes{
            {ContractStatus::Idle, std::nullopt, false},
            {ContractStatus::Ready, std::nullopt, c.mismatch}};
        EXPECT_EQ(healths, changes) << c.catalogue;
        std::vector<std::string> lines;
        // The warning belongs to the install and not to the change of version, so two installs log
        // it twice.
        if (c.mismatch)
            lines.assign(2,
                         "[contract] version mismatch: this app was built against contract "
                         "v2.3.0, the server serves v2.4.0. Some tools may be missing or "
                         "mis-validated — update the app.");
        EXPECT_EQ(log.take(), lines) << c.catalogue;
    }
}

}  // namespace
}  // namespace reelmint::test
