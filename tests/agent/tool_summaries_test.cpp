// Tool calls as sentences: every tool in every tense, the reading of malformed results, the
// folding of a turn into rows, the approval bar's words and the job-note line.
#include "agent/tool_summaries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "contract/tool_table.h"

namespace reelmint {
namespace {

// The ruler's labels of the test timeline; any other id stays as it is.
SummaryContext rulerContext() {
    // Ids outside these three come back unchanged, which is why the caption case expects
    // \"track_t\" in its sentence and the ripple case \"track_zz\".
    return {[](std::string_view id) -> std::string {
        if (id == "track_v") return "v1";
        if (id == "track_v2") return "v2";
        if (id == "track_a") return "a1";
        return std::string(id);
    }};
}

// Only the length matters to the phrases, which count entries without reading them. Starting from
// Json::array() makes a list of zero an empty array and not a JSON null.
Json list(int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back("x" + std::to_string(i));
    return out;
}

TEST(ToolSummaries, EveryContractToolHasAPhraseAndNoOther) {
    std::set<std::string_view> contract;
    for (const ToolRow& row : TOOL_TABLE) contract.insert(row.name);
    const std::set<std::string_view> phrased(PHRASED_TOOLS.begin(), PHRASED_TOOLS.end());
    // Comparing the sets checks both directions at once: a tool added to the table without a
    // phrase fails here, and so does a phrase left behind by a tool that was taken out.
    EXPECT_EQ(phrased, contract);
    // The list of phrased names and the lookup are separate entry points, so each name is also
    // looked up.
    for (std::string_view name : contract) EXPECT_NE(findPhrase(name), nullptr) << name;
}

// The table below fills these by position. The first three are all strings, so swapping two of
// them still compiles and shows up only as a failed comparison. The expected done sentence stands
// last, next to the result it is built from.
struct ToolCase {
    std::string tool, running, failed;
    Json args, result;
    std::string done;
};

// One typical call of each tool.
const std::vector<ToolCase>& typicalCalls() {
    static const std::vector<ToolCase> cases = {
        {"add_captions",
         "Captioning the audio",
         "Couldn't add captions",
         Json::object(),
         {{"ok", true}, {"count", 12}, {"track_id", "track_t"}},
         "Added 12 captions to track_t"},
        {"add_clips",
         "Adding clips",
         "Couldn't add clips",
         {{"entries", list(3)}},
         {{"ok", true}, {"created", list(3)}, {"track_id", "track_v"}},
         "Added 3 clips to v1"},
        {"add_text_clips",
         "Adding text",
         "Couldn't add text",
         {{"entries", list(1)}},
         {{"ok", true}, {"count", 1}},
         "Added 1 text clip"},
        {"add_track",
         "Adding a track",
         "Couldn't add a track",
         {{"kind", "audio"}},
         {{"ok", true}, {"track_id", "track_a"}},
         "Added track a1"},
        {"apply_color",
         "Adjusting colour",
         "Couldn't adjust colour",
         {{"clip_ids", list(2)}},
         {{"ok", true}, {"updated", 2}},
         "Adjusted colour on 2 clips"},
        {"apply_effects",
         "Applying effects",
         "Couldn't apply effects",
         {{"clip_ids", list(1)}},
         {{"ok", true}},
         "Applied effects to 1 clip"},
        {"clip_video",
         "Trimming a video",
         "Couldn't trim a video",
         {{"media_ref", "a.mp4"}},
         {{"ok", true}},
         "Trimmed a video"},
        {"crop_image",
         "Cropping an image",
         "Couldn't crop an image",
         Json::object(),
         {{"ok", true}},
         "Cropped an image"},
        {"download_video",
         "Downloading a video",
         "Couldn't download a video",
         {{"url", "https://www.example.com/watch?v=1"}},
         {{"ok", true}},
         "Downloaded a video from example.com"},
        {"duplicate_project",
         "Duplicating the project",
         "Couldn't duplicate the project",
         {{"name", "Copy"}},
         {{"ok", true}, {"name", "Trip copy"}},
         "Duplicated the project as “Trip copy”"},
        {"export",
         "Exporting",
         "Couldn't export the video",
         Json::object(),
         {{"ok", true}, {"status", "queued"}, {"saved_to", "/home/u/Downloads/trip.mp4"}},
         "Queued trip.mp4 for export"},
        {"extract_style",
         "Analysing the style",
         "Couldn't analyse the style",
         Json::object(),
         {{"ok", true}},
         "Learned a style from your clips"},
        {"find_content",
         "Searching your footage",
         "Couldn't search your footage",
         {{"prompt", "dog"}},
         {{"ok", true}, {"locations", list(2)}},
         "Found 2 matches"},
        {"generate_image",
         "Generating an image",
         "Couldn't generate an image",
         {{"prompt", "a red fox"}},
         {{"ok", true}},
         "Generated an image: “a red fox”"},
        {"generate_music",
         "Generating music",
         "Couldn't generate music",
         {{"prompt", "calm piano"}},
         {{"ok", true}},
         "Generated music: “calm piano”"},
        {"generate_video",
         "Generating a video",
         "Couldn't generate a video",
         {{"prompt", "waves"}},
         {{"ok", true}},
         "Generated a video: “waves”"},
        {"generate_voiceover",
         "Generating a voiceover",
         "Couldn't generate a voiceover",
         {{"text", "Hello there"}},
         {{"ok", true}},
         "Generated a voiceover: “Hello there”"},
        {"get_page",
         "Reading a page",
         "Couldn't read a page",
         {{"url", "https://news.example.org/a"}},
         {{"ok", true}},
         "Read news.example.org"},
        {"get_page_image",
         "Capturing a page",
         "Couldn't capture a page",
         {{"url", "http://www.example.com"}},
         {{"ok", true}},
         "Captured example.com"},
        {"get_project_state",
         "Checking the project",
         "Couldn't check the project",
         Json::object(),
         {{"ok", true}, {"name", "Trip"}},
         "Checked the project “Trip”"},
        {"get_timeline",
         "Reading the timeline",
         "Couldn't read the timeline",
         Json::object(),
         {{"ok", true}},
         "Read the timeline"},
        {"get_transcript",
         "Reading the transcript",
         "Couldn't read the transcript",
         Json::object(),
         {{"ok", true}, {"segments", list(4)}},
         "Read the transcript (4 segments)"},
        {"image_ask",
         "Looking at an image",
         "Couldn't look at an image",
         {{"prompt", "what colour?"}},
         {{"ok", true}},
         "Looked at an image: “what colour?”"},
        {"import_media",
         "Importing media",
         "Couldn't import media",
         {{"source", {{"path", "/home/u/Videos/beach.mov"}}}},
         {{"ok", true}},
         "Imported beach.mov"},
        {"insert_clips",
         "Inserting clips",
         "Couldn't insert clips",
         {{"entries", list(2)}, {"track_id", "track_v"}},
         {{"ok", true}},
         "Inserted 2 clips into v1"},
        {"inspect_color",
         "Measuring colour",
         "Couldn't measure colour",
         Json::object(),
         {{"ok", true}},
         "Measured the colour"},
        {"inspect_media",
         "Looking at media",
         "Couldn't look at media",
         {{"media_ref", "library/talk.mp4"}},
         {{"ok", true}},
         "Looked at talk.mp4"},
        {"inspect_timeline",
         "Inspecting the timeline",
         "Couldn't inspect the timeline",
         Json::object(),
         {{"ok", true}},
         "Inspected the timeline"},
        {"library_op",
         "Updating the library",
         "Couldn't update the library",
         {{"action", "delete"}},
         {{"ok", true}},
         "Deleted media from the library"},
        {"link_clips",
         "Linking clips",
         "Couldn't link clips",
         {{"clip_ids", list(2)}},
         {{"ok", true}, {"linked", 2}},
         "Linked 2 clips"},
        {"list_models",
         "Listing models",
         "Couldn't list models",
         Json::object(),
         {{"ok", true}},
         "Listed the available models"},
        {"list_projects",
         "Listing projects",
         "Couldn't list projects",
         Json::object(),
         {{"ok", true}, {"projects", list(1)}},
         "Listed 1 project"},
        {"manage_exports",
         "Checking exports",
         "Couldn't check on exports",
         Json::object(),
         {{"ok", true}, {"exports", list(2)}},
         "2 exports still running"},
        {"move_clips",
         "Moving clips",
         "Couldn't move clips",
         {{"moves", list(3)}},
         {{"ok", true}, {"moved", 3}},
         "Moved 3 clips"},
        {"new_project",
         "Creating a project",
         "Couldn't create a project",
         {{"name", "Trip"}},
         {{"ok", true}},
         "Created “Trip”"},
        {"open_project",
         "Opening a project",
         "Couldn't open a project",
         Json::object(),
         {{"ok", true}},
         "Opened the project"},
        {"pack_project",
         "Packing the project",
         "Couldn't pack the project",
         Json::object(),
         {{"ok", true}},
         "Packed the project"},
        {"probe_media",
         "Probing media",
         "Couldn't probe media",
         {{"media_ref", "C:\\v\\a.wav"}},
         {{"ok", true}},
         "Probed a.wav"},
        {"read_file",
         "Reading a file",
         "Couldn't read a file",
         {{"path_or_key", "notes/"}},
         {{"ok", true}},
         "Read notes"},
        {"redo",
         "Redoing",
         "Couldn't redo",
         Json::object(),
         {{"ok", true}},
         "Redid the last change"},
        {"remove_clips",
         "Removing clips",
         "Couldn't remove clips",
         {{"clip_ids", list(4)}},
         {{"ok", true}, {"removed", 4}},
         "Removed 4 clips"},
        {"remove_tracks",
         "Removing tracks",
         "Couldn't remove tracks",
         {{"track_ids", list(1)}},
         {{"ok", true}},
         "Removed 1 track"},
        {"rename_project",
         "Renaming the project",
         "Couldn't rename the project",
         {{"name", "New"}},
         {{"ok", true}},
         "Renamed the project to “New”"},
        {"ripple_delete",
         "Closing the gap",
         "Couldn't close the gap",
         {{"track_id", "track_a"}},
         {{"ok", true}},
         "Closed a gap on a1"},
        {"run_ffmpeg",
         "Running ffmpeg",
         "Couldn't run ffmpeg",
         Json::object(),
         {{"ok", true}},
         "Ran an ffmpeg command"},
        {"set_clip_properties",
         "Updating clips",
         "Couldn't update clips",
         {{"clip_ids", list(1)}},
         {{"ok", true}, {"updated", 1}},
         "Updated 1 clip"},
        {"set_keyframes",
         "Animating",
         "Couldn't animate a clip",
         {{"property", "opacity"}, {"keyframes", list(3)}},
         {{"ok", true}},
         "Animated opacity (3 keys)"},
        {"set_project_settings",
         "Changing the project settings",
         "Couldn't change the project settings",
         Json::object(),
         {{"ok", true}, {"changed", Json::array({"fps", "size"})}},
         "Changed fps, size"},
        {"set_track",
         "Updating a track",
         "Couldn't update a track",
         {{"track_id", "track_v"}},
         {{"ok", true}},
         "Updated v1"},
        {"set_tracks",
         "Updating tracks",
         "Couldn't update tracks",
         {{"tracks", list(2)}},
         {{"ok", true}},
         "Updated 2 tracks"},
        {"set_transition",
         "Adding a transition",
         "Couldn't set a transition",
         Json::object(),
         {{"ok", true}, {"kind", "dissolve"}},
         "Added a dissolve"},
        {"split_clips",
         "Splitting clips",
         "Couldn't split clips",
         {{"splits", list(1)}},
         {{"ok", true}, {"new_clip_ids", list(2)}},
         "Split 2 clips"},
        {"undo",
         "Undoing",
         "Couldn't undo",
         Json::object(),
         {{"ok", true}},
         "Undid the last change"},
        {"unlink_clips",
         "Unlinking clips",
         "Couldn't unlink clips",
         {{"clip_ids", list(2)}},
         {{"ok", true}, {"unlinked", 2}},
         "Unlinked 2 clips"},
        {"update_text",
         "Updating text",
         "Couldn't restyle text",
         {{"clip_ids", list(2)}},
         {{"ok", true}},
         "Updated 2 text clips"},
        {"video_ask",
         "Watching a video",
         "Couldn't watch a video",
         {{"prompt", "who speaks?"}},
         {{"ok", true}},
         "Watched a video: “who speaks?”"},
        {"video_find_moment",
         "Searching a video",
         "Couldn't search a video",
         {{"query", "the goal"}},
         {{"ok", true}},
         "Searched a video for “the goal”"},
        {"video_get_metadata",
         "Reading video details",
         "Couldn't read video details",
         Json::object(),
         {{"ok", true}},
         "Read the video details"},
        {"vision_describe",
         "Looking",
         "Couldn't look at the screen",
         Json::object(),
         {{"ok", true}},
         "Described what it saw"},
        {"web_search",
         "Searching the web",
         "Couldn't search the web",
         {{"query", "tripod"}},
         {{"ok", true}},
         "Searched the web for “tripod”"},
        {"youtube_search",
         "Searching YouTube",
         "Couldn't search YouTube",
         {{"query", "drone"}},
         {{"ok", true}},
         "Searched YouTube for “drone”"},
    };
    return cases;
}

// Each tool is summarised three times with the same arguments: with no result, with its typical
// result and with a failure. The result pointer alone moves the sentence from one tense to the
// next.
TEST(ToolSummaries, EveryToolInEveryTense) {
    const SummaryContext ctx = rulerContext();
    std::set<std::string> covered;
    for (const ToolCase& c : typicalCalls()) {
        SCOPED_TRACE(c.tool);
        covered.insert(c.tool);

        // A null pointer means that no answer has arrived. With the live argument left at its
        // default, that reads as a call still running.
        const CallSummary running = summarizeCall(c.tool, c.args, nullptr, ctx);
        EXPECT_EQ(running.text, c.running);
        EXPECT_TRUE(running.running);

        const CallSummary done = summarizeCall(c.tool, c.args, &c.result, ctx);
        EXPECT_EQ(done.text, c.done);
        EXPECT_TRUE(done.ok);
        EXPECT_FALSE(done.running);
        EXPECT_FALSE(done.error);

        // One failure serves all tools, because the sentence for a failed call is fixed per tool
        // and does not quote the cause. The cause travels in the error field, from where it is
        // checked separately.
        const Json failure = {{"ok", false}, {"error", "disk full"}};
        const CallSummary failed = summarizeCall(c.tool, c.args, &failure, ctx);
        EXPECT_EQ(failed.text, c.failed);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.error, "disk full");
    }
    // The names are gathered in a set, so listing one tool twice cannot hide that another has no
    // row.
    EXPECT_EQ(covered.size(), TOOL_TABLE.size());
}

// Each tool meets 3 argument sets times 7 results, 21 combinations in all. The wording is not
// compared; what must hold is that no exception escapes, that some sentence comes out and that the
// call still counts as done.
TEST(ToolSummaries, MalformedResultsStillGiveASentence) {
    // As a double this NaN passes a test for a number type, unlike the text \"NaN\" used in one of
    // the results, so a phrase that checks only the type would go on to count with it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Every field any phrase reads, with a wrong type.
    Json wrongTypes = Json::object();
    // Each key gets an object, which is neither text, number, list nor flag. A phrase that printed
    // such a value as it stands would bring a brace into the sentence, and the last check of this
    // test looks for one.
    for (const char* key :
         {"count",     "created", "removed",      "moved",    "updated", "linked",
          "unlinked",  "n",       "new_clip_ids", "segments", "clips",   "projects",
          "locations", "matches", "exports",      "track_id", "name",    "kind",
          "property",  "status",  "saved_to",     "changed",  "cleared", "cancelled"})
        wrongTypes[key] = Json{{"nested", true}};
    // The nullptr entry becomes a JSON null, which is an answer with nothing in it. It differs
    // from passing a null result pointer, which means that there is no answer yet.
    const std::vector<Json> results = {
        Json::object(),
        "a plain string",
        nullptr,
        Json::array({1, 2}),
        {{"count", "3"}, {"updated", "NaN"}, {"n", "NaN"}, {"track_id", 7}},
        {{"count", nan}, {"removed", std::numeric_limits<double>::infinity()}},
        wrongTypes,
    };
    // The last set mixes scalars of the wrong kind: a number for the url, and plain text where an
    // object or a list belongs.
    const std::vector<Json> argSets = {
        Json::object(), wrongTypes, {{"url", 5}, {"source", "x"}, {"entries", "3"}}};
    const SummaryContext ctx = rulerContext();
    for (const ToolRow& row : TOOL_TABLE) {
        for (const Json& args : argSets) {
            for (const Json& result : results) {
                // Both values go into the trace, since a failure deep in three nested loops could
                // not be placed by the tool's name alone.
                SCOPED_TRACE(std::string(row.name) + " " + toJsonText(args, 0) + " → " +
                             toJsonText(result, 0));
                CallSummary summary;
                ASSERT_NO_THROW(summary = summarizeCall(row.name, args, &result, ctx));
                EXPECT_FALSE(summary.text.empty());
                // None of the results holds an ok or error member, and their absence is not read
                // as failure, however odd the rest looks.
                EXPECT_TRUE(summary.ok);
                // No JSON punctuation leaks into the sentence.
                EXPECT_EQ(summary.text.find('{'), std::string::npos);
            }
        }
    }
}

TEST(ToolSummaries, ReadsCountsTracksNamesAndQuotesSafely) {
    // The limit for a quote is 48 units, the ellipsis included. Sixty letters are cut to 47 plus
    // \"…\", while the case with exactly 48 stays whole. In the emoji text the pair occupies units
    // 46 and 47, so a cut at 47 would halve it, and the quote falls back to the 46 letters before
    // it.
    const std::string sixty(60, 'q');
    // 46 letters, then an emoji straddling the cut at 47 code units.
    const std::string emojiAtCut = std::string(46, 'e') + "😀" + std::string(10, 'z');
    // The first member names the rule under test and ends up in the trace. Arguments come before
    // the result, and several cases give the two conflicting values to show which one wins.
    struct Case {
        const char* what;
        std::string tool;
        Json args, result;
        std::string text;
    };
    // A value of the wrong type counts as absent, and the next source is tried. With a count of
    // \"3\" as text, add_clips falls back to its two entries and reads \"Added 2 clips\"; with no
    // source left the number is 0. File names work the same way: the path \"/\" has no last
    // component, so the import takes \"cat.gif\" from the link. Trailing separators are dropped
    // and both kinds of slash divide, which turns \"a/b\\c.txt//\" into \"c.txt\".
    const std::vector<Case> cases = {
        {"a count written as text is no number",
         "add_clips",
         {{"entries", list(2)}},
         {{"count", "3"}},
         "Added 2 clips"},
        {"NaN is no number",
         "remove_clips",
         {{"clip_ids", list(1)}},
         {{"removed", std::numeric_limits<double>::quiet_NaN()}},
         "Removed 1 clip"},
        {"nothing to count reads 0", "move_clips", Json::object(), {{"ok", true}}, "Moved 0 clips"},
        {"the result's track wins over the argument's",
         "insert_clips",
         {{"track_id", "track_a"}, {"entries", list(1)}},
         {{"track_id", "track_v"}},
         "Inserted 1 clip into v1"},
        {"a track id that is no text is absent",
         "set_track",
         {{"track_id", 3}},
         {{"track_id", false}},
         "Updated a track"},
        {"an unknown track shows the id the ruler gives",
         "ripple_delete",
         Json::object(),
         {{"track_id", "track_zz"}},
         "Closed a gap on track_zz"},
        {"a file name never carries its folders",
         "read_file",
         {{"path_or_key", "a/b\\c.txt//"}},
         {{"ok", true}},
         "Read c.txt"},
        {"import falls back to the link",
         "import_media",
         {{"source", {{"path", "/"}, {"url", "https://x.org/clips/cat.gif"}}}},
         {{"ok", true}},
         "Imported cat.gif"},
        {"a text that is no web address keeps its first 40 characters",
         "get_page",
         {{"url", std::string(50, 'w')}},
         {{"ok", true}},
         "Read " + std::string(40, 'w')},
        {"a non-web scheme is no web address",
         "get_page",
         {{"url", "ftp://files.example.com/a"}},
         {{"ok", true}},
         "Read ftp://files.example.com/a"},
        {"a 60-character query is cut at 47 with an ellipsis",
         "web_search",
         {{"query", sixty}},
         {{"ok", true}},
         "Searched the web for “" + sixty.substr(0, 47) + "…”"},
        {"an emoji at the cut is not split",
         "web_search",
         {{"query", emojiAtCut}},
         {{"ok", true}},
         "Searched the web for “" + std::string(46, 'e') + "…”"},
        {"48 characters fit whole",
         "web_search",
         {{"query", std::string(48, 'k')}},
         {{"ok", true}},
         "Searched the web for “" + std::string(48, 'k') + "”"},
        {"white space runs, NBSP and line breaks included, become one space",
         "youtube_search",
         {{"query", "  drone\n\n shots\u00a0\u00a0at  dusk "}},
         {{"ok", true}},
         "Searched YouTube for “drone shots at dusk”"},
        {"a blank prompt adds no quote",
         "generate_video",
         {{"prompt", " \n "}},
         {{"ok", true}},
         "Generated a video"},
        {"several images are counted",
         "generate_image",
         {{"prompt", "fox"}},
         {{"count", 3}},
         "Generated 3 images"},
        {"a cleared animation",
         "set_keyframes",
         {{"property", "scale"}},
         {{"cleared", true}, {"property", "opacity"}},
         "Cleared the opacity animation"},
        {"a removed transition",
         "set_transition",
         Json::object(),
         {{"removed", true}},
         "Removed a transition"},
        {"an export under way",
         "export",
         Json::object(),
         {{"status", "running"}},
         "Exporting the video"},
        {"a cancelled export",
         "manage_exports",
         {{"action", "cancel"}},
         {{"cancelled", true}},
         "Cancelled the export"},
        {"a cancel that came too late",
         "manage_exports",
         {{"action", "cancel"}},
         {{"cancelled", false}},
         "That export had already finished"},
        {"nothing running",
         "manage_exports",
         Json::object(),
         {{"exports", Json::array()}},
         "No exports running"},
        {"a library listing",
         "library_op",
         Json::object(),
         {{"clips", list(1)}},
         "Listed 1 library item"},
        {"another library action",
         "library_op",
         {{"action", " rename "}},
         {{"ok", true}},
         "Updated the library (rename)"},
        {"a transcript without segments",
         "get_transcript",
         Json::object(),
         {{"segments", Json::array()}},
         "Read the transcript"},
        {"a found match in the singular",
         "find_content",
         Json::object(),
         {{"matches", 1}},
         "Found 1 match"},
        {"new project named by its arguments",
         "new_project",
         {{"name", "Trip"}},
         {{"name", 5}},
         "Created “Trip”"},
    };
    const SummaryContext ctx = rulerContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the sentence is compared. Many of these results have no ok member, and they still
        // give the done form because a missing ok is not a failure.
        EXPECT_EQ(summarizeCall(c.tool, c.args, &c.result, ctx).text, c.text);
    }
}

// A call has failed when ok is the boolean false or when there is an error that is not empty, even
// beside ok true. The text \"false\" is not the boolean, and a result that is just the string
// \"error\" has no members to look at, so both pass as success.
TEST(ToolSummaries, TellsFailuresFromResults) {
    struct Case {
        // An empty optional stands for success, so one field holds both the expected outcome and
        // the expected message.
        Json result;
        std::optional<std::string> error;
    };
    // The message is never blank on a failure: a missing or empty error becomes \"failed\", and an
    // error that is not text is shown as compact JSON, so the object with code 3 reads
    // {\"code\":3}.
    const std::vector<Case> cases = {
        {{{"ok", false}, {"error", "no such clip"}}, "no such clip"},
        {{{"ok", false}}, "failed"},
        {{{"ok", false}, {"error", ""}}, "failed"},
        {{{"ok", false}, {"error", {{"code", 3}}}}, R"({"code":3})"},
        {{{"ok", true}, {"error", "partly failed"}}, "partly failed"},
        {{{"error", {{"code", 1}}}}, R"({"code":1})"},
        {{{"ok", true}, {"error", ""}}, std::nullopt},
        {{{"ok", "false"}}, std::nullopt},
        {"error", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toJsonText(c.result, 0));
        const CallSummary summary = summarizeCall("remove_clips", Json::object(), &c.result, {});
        EXPECT_EQ(summary.error, c.error);
        // The ok flag and the error must agree: one is set exactly when the other is missing, so a
        // caller may test either.
        EXPECT_EQ(summary.ok, !c.error);
        if (c.error) {
            // The cause stays out of the sentence, so all failing cases share this text whatever
            // their error says.
            EXPECT_EQ(summary.text, "Couldn't remove clips");
        }
    }
}

// With no answer, the live flag decides between two readings. A live turn may still bring the
// result, so the call is running; in a turn that has ended nothing more will come, and the call is
// marked as stopped.
TEST(ToolSummaries, CallsWithoutAnAnswer) {
    struct Case {
        std::string tool;
        bool live;
        std::string text;
    };
    // A tool without a phrase is worded from its name: underscores become spaces and the first
    // letter becomes a capital, also for \"é\", which takes two bytes in UTF-8. An empty name
    // reads \"A step\". While running, such a tool gets an ellipsis, which the phrased ones do
    // without.
    const std::vector<Case> cases = {
        {"add_clips", true, "Adding clips"}, {"add_clips", false, "Adding clips — stopped"},
        {"foo_bar", true, "Foo bar…"},       {"foo_bar", false, "Foo bar — stopped"},
        {"", false, "A step — stopped"},     {"éclair_tool", true, "Éclair tool…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const CallSummary summary = summarizeCall(c.tool, Json::object(), nullptr, {}, c.live);
        EXPECT_EQ(summary.text, c.text);
        EXPECT_EQ(summary.running, c.live);
        // Here running and interrupted are opposites, while ok stays true for both, so a stopped
        // call is not shown as a failure.
        EXPECT_EQ(summary.interrupted, !c.live);
        EXPECT_TRUE(summary.ok);
    }
    // A tool without a phrase reads as its own words once done, and fails with them.
    const Json ok = {{"ok", true}};
    const Json failed = {{"ok", false}, {"error", "x"}};
    EXPECT_EQ(summarizeCall("foo_bar", {}, &ok, {}).text, "Foo bar");
    // After \"Couldn't\" the tool's words keep their small first letter.
    EXPECT_EQ(summarizeCall("foo_bar", {}, &failed, {}).text, "Couldn't foo bar");
}

// ---- Rows ----

struct TurnBuilder {
    // Holds the parts in the order they would have in a recorded turn, since folding depends on
    // that order. The methods return the builder itself, so a case can write a whole turn as one
    // chained expression.
    std::vector<Json> parts;
    // Counts calls, not parts: text takes no number, and a result reuses the number of its call.
    int next = 0;

    // A call and, when `result` is given, its answer right after it.
    TurnBuilder& call(const std::string& tool, Json args, std::optional<Json> result) {
        // The call and its result share this id, and that is what lets buildRows pair them.
        const std::string id = "call_" + std::to_string(next++);
        parts.push_back({{"kind", "tool_call"}, {"call_id", id}, {"name", tool}, {"args", args}});
        // Leaving the result out records a call that never got an answer, which is how the running
        // and stopped cases are made.
        if (result) {
            Json part = {{"kind", "tool_result"}, {"call_id", id}, {"name", tool}};
            // The members of the result are laid flat on the part, beside kind, call_id and name.
            // A result with a member of one of those three names would overwrite it, so the turns
            // built here avoid them.
            for (const auto& [key, value] : result->items()) part[key] = value;
            parts.push_back(std::move(part));
        }
        return *this;
    }
    // The arguments are empty, so any number in the sentence has to come from the result. That is
    // why move_clips with the default result later reads \"Moved 0 clips\".
    TurnBuilder& done(const std::string& tool, Json result = {{"ok", true}}) {
        return call(tool, Json::object(), std::move(result));
    }
    // Gives the same number in the arguments and in the result, so the expected sentence does not
    // depend on which of them is read.
    TurnBuilder& added(int n, const std::string& track) {
        return call("add_clips", {{"entries", list(n)}},
                    Json{{"ok", true}, {"count", n}, {"track_id", track}});
    }
    TurnBuilder& text(const std::string& words) {
        // Text parts have no call id; between two calls they act as a border that folding does not
        // cross.
        parts.push_back({{"kind", "text"}, {"text", words}});
        return *this;
    }
};

// Flattens rows to strings so that a case can list its expected rows as plain text. Rows of calls
// give their sentence, and other rows give \"part \" and their key, which shows where the prose
// ended up.
std::vector<std::string> summaries(const std::vector<TranscriptRow>& rows,
                                   const SummaryContext& ctx) {
    std::vector<std::string> out;
    for (const TranscriptRow& row : rows)
        out.push_back(row.kind == TranscriptRow::Kind::Part ? "part " + row.key
                                                            : rowSummary(row.calls, ctx));
    return out;
}

// Calls next to each other share a row until prose, a failure or a fourth different tool comes
// along. Within a row, calls of the same tool merge into one sentence by adding their counts, and
// the calls that do not merge are given as \"and N more\".
TEST(ToolSummaries, FoldsATurnIntoRows) {
    struct Case {
        const char* what;
        TurnBuilder turn;
        std::vector<std::string> rows;
    };
    // Three adds of 1, 2 and 2 clips on one track read as 5 clips on v1; once a second track is
    // involved the sum stays but the track is dropped. Five undos have no count to add, so the
    // first sentence stands with \"and 4 more\". In the prose case the text is part 2, after the
    // first call and its result at 0 and 1, hence the key \"part-2\". A call still running takes
    // over the whole line, and the finished add is not mentioned.
    const std::vector<Case> cases = {
        {"three adds on one track",
         TurnBuilder().added(1, "track_v").added(2, "track_v").added(2, "track_v"),
         {"Added 5 clips to v1"}},
        {"adds on two tracks name none",
         TurnBuilder().added(1, "track_v").added(2, "track_v2").added(2, "track_v"),
         {"Added 5 clips"}},
        {"two adds, then another tool",
         TurnBuilder().added(2, "track_v").added(3, "track_v").done("set_transition"),
         {"Added 5 clips to v1 and 1 more"}},
        {"a fourth different tool starts a row",
         TurnBuilder()
             .added(2, "track_v")
             .done("set_transition")
             .done("split_clips")
             .done("move_clips"),
         {"Added 2 clips to v1 and 2 more", "Moved 0 clips"}},
        {"repeats of one tool are exempt",
         TurnBuilder().done("undo").done("undo").done("undo").done("undo").done("undo"),
         {"Undid the last change and 4 more"}},
        {"a failure is a row of its own",
         TurnBuilder()
             .added(1, "track_v")
             .done("export", {{"ok", false}, {"error", "ffmpeg exited 1"}})
             .done("split_clips", {{"ok", true}, {"count", 2}}),
         {"Added 1 clip to v1", "Couldn't export the video", "Split 2 clips"}},
        {"prose breaks a run",
         TurnBuilder().added(1, "track_v").text("Now the music.").added(1, "track_v"),
         {"Added 1 clip to v1", "part part-2", "Added 1 clip to v1"}},
        {"a tool without a phrase does not merge",
         TurnBuilder().done("foo_bar", {{"count", 1}}).done("foo_bar", {{"count", 1}}),
         {"Foo bar and 1 more"}},
        {"a running call is the row's line",
         TurnBuilder().added(1, "track_v").call("move_clips", Json::object(), std::nullopt),
         {"Moving clips"}},
    };
    const SummaryContext ctx = rulerContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same context goes to both steps, because a merged sentence is worded anew by
        // rowSummary and must use the same track labels as the single calls.
        EXPECT_EQ(summaries(buildRows(c.turn.parts, ctx), ctx), c.rows);
    }
}

// One turn combines the awkward records: prose, a success, a failure whose error is an object, a
// call in the older form, a result that belongs to no call and a call without an answer.
TEST(ToolSummaries, RowsKeepKeysErrorsAndTheAnsweredResult) {
    TurnBuilder turn;
    turn.text("Let me look.");
    turn.added(1, "track_v");
    turn.done("export", {{"ok", false}, {"error", {{"code", "ENOSPC"}}}});
    // An older record: `arguments`, and a result nested under `result`.
    turn.parts.push_back({{"kind", "tool_call"},
                          {"call_id", "old"},
                          {"name", "remove_clips"},
                          {"arguments", {{"clip_ids", list(2)}}}});
    turn.parts.push_back(
        {{"kind", "tool_result"}, {"call_id", "old"}, {"result", {{"removed", 2}}}});
    // A result without a call id answers nothing.
    turn.parts.push_back({{"kind", "tool_result"}, {"call_id", ""}, {"ok", true}});
    // The turn ends on this call, and nothing answers it.
    turn.call("add_clips", {{"entries", list(1)}}, std::nullopt);

    // The turn is read as finished, so the open call at its end must come out as stopped and not
    // as running.
    const std::vector<TranscriptRow> rows = buildRows(turn.parts, {}, /*live=*/false);
    // The four rows are the prose, the first add, the failed export by itself, and the two calls
    // after it. The result without a call id adds no row.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].kind, TranscriptRow::Kind::Part);
    EXPECT_EQ(rows[0].key, "part-0");
    // Prose rows refer back to their part by its index, so the caller can fetch the original text.
    EXPECT_EQ(rows[0].partIndex, 0u);
    // Rows of calls are numbered by their place in the list, not by part: the export's call is
    // part 3, yet its row is \"tools-2\".
    EXPECT_EQ(rows[1].key, "tools-1");
    EXPECT_EQ(rows[2].key, "tools-2");
    ASSERT_EQ(rows[2].calls.size(), 1u);
    EXPECT_EQ(rows[2].calls[0].text, "Couldn't export the video");
    // The error object arrives as compact JSON text, so the view can show it without knowing its
    // shape.
    EXPECT_EQ(rows[2].calls[0].error, R"({"code":"ENOSPC"})");
    EXPECT_EQ(rows[3].key, "tools-3");
    ASSERT_EQ(rows[3].calls.size(), 2u);
    // The older \"arguments\" member ends up in the same args field as the newer \"args\", so code
    // working on rows need not tell the two forms apart.
    EXPECT_EQ(rows[3].calls[0].args, Json({{"clip_ids", list(2)}}));
    // The done wording shows that the nested result was found and matched to its call; without an
    // answer the sentence would end in \"stopped\".
    EXPECT_EQ(rows[3].calls[0].text, "Removed 2 clips");
    EXPECT_EQ(rows[3].calls[1].text, "Adding clips — stopped");
    EXPECT_TRUE(rows[3].calls[1].interrupted);
    // The missing answer stays visible as an empty result and is not replaced by an empty object.
    EXPECT_FALSE(rows[3].calls[1].result);
    // The open call sets the line for the row, although a finished removal stands before it.
    EXPECT_EQ(rowSummary(rows[3].calls, {}), "Adding clips — stopped");
}

// Works on views built by hand, without buildRows. The row opens with the first sentence, and a
// failure behind it is counted twice over: in \"1 more\" and in \"1 failed\". Two links of 2 and 3
// clips merge into 5, whereas two redos have no number to add and stay \"and 1 more\".
TEST(ToolSummaries, RowSummaryCountsFailuresAndRefusesEmptyMerges) {
    // The sentence and the result are set separately, so a merge that really recounts from the
    // results can be told from one that just repeats a sentence.
    const auto view = [](std::string tool, std::string text, bool ok, Json result) {
        ToolCallView v;
        v.name = std::move(tool);
        v.text = std::move(text);
        v.ok = ok;
        v.result = std::move(result);
        v.args = Json::object();
        return v;
    };
    const SummaryContext ctx = rulerContext();
    // A row without calls gives an empty line and does not touch a first element.
    EXPECT_EQ(rowSummary({}, ctx), "");
    // A failure after a success is counted, never merged.
    EXPECT_EQ(rowSummary({view("remove_clips", "Removed 2 clips", true, {{"removed", 2}}),
                          view("remove_clips", "Couldn't remove clips", false, {{"ok", false}})},
                         ctx),
              "Removed 2 clips and 1 more (1 failed)");
    // Counts under another summed key add up; a merge keeps the tool's own sentence.
    EXPECT_EQ(rowSummary({view("link_clips", "Linked 2 clips", true, {{"linked", 2}}),
                          view("link_clips", "Linked 3 clips", true, {{"linked", 3}})},
                         ctx),
              "Linked 5 clips");
    // No count anywhere: no merge.
    EXPECT_EQ(rowSummary({view("redo", "Redid the last change", true, {{"ok", true}}),
                          view("redo", "Redid the last change", true, {{"ok", true}})},
                         ctx),
              "Redid the last change and 1 more");
}

// ---- Approvals ----

TEST(ToolSummaries, ApprovalCopy) {
    const std::string destroys =
        "This removes the file and every clip using it. It can't be undone.";
    struct Case {
        std::string tool;
        Json args;
        // All five are empty for a call that needs no approval. An empty subject alone is
        // different: the call is gated, but its arguments hold no text worth showing.
        std::optional<std::string> reason, action, subject, because, approve;
    };
    // For library_op the action decides: \"delete\" is gated, also with spaces around it, while
    // \"list\" is free. The media id of a deletion is not offered as its subject. Other subjects
    // are trimmed, so \"  a fox  \" shows as \"a fox\". For video_ask the url is a number and the
    // prompt is blank, which leaves the query \"goal?\" ahead of the media reference. Tools
    // unknown to the contract ask for nothing.
    const std::vector<Case> cases = {
        {"library_op",
         {{"action", "delete"}, {"id", "media_1"}},
         "destructive",
         "Delete media from your library",
         std::nullopt,
         destroys,
         "Delete"},
        {"library_op",
         {{"action", " delete "}},
         "destructive",
         "Delete media from your library",
         std::nullopt,
         destroys,
         "Delete"},
        {"library_op", {{"action", "list"}}, {}, {}, {}, {}, {}},
        {"generate_image",
         {{"prompt", "  a fox  "}},
         "paid",
         "Generate an image",
         "a fox",
         "This spends your credits.",
         "Allow"},
        {"download_video",
         {{"url", "https://example.com/v"}},
         "external",
         "Download a video from the internet",
         "https://example.com/v",
         "This pulls a file from the internet onto your computer.",
         "Allow"},
        {"get_page_image",
         {{"url", "https://example.com"}},
         "external",
         "Open a web page and capture it",
         "https://example.com",
         "This pulls a file from the internet onto your computer.",
         "Allow"},
        // The subject is the first non-blank text in order; other types are skipped.
        {"video_ask",
         {{"url", 5}, {"prompt", " \n"}, {"query", "goal?"}, {"media_ref", "a.mp4"}},
         "paid",
         "Watch a video and answer a question about it",
         "goal?",
         "This spends your credits.",
         "Allow"},
        {"vision_describe",
         {{"media_ref", "shot.png"}, {"text", "x"}},
         "paid",
         "Describe what is on screen",
         "shot.png",
         "This spends your credits.",
         "Allow"},
        {"extract_style", Json::object(), "paid",
         "Analyse your reference clips to learn their style", std::nullopt,
         "This spends your credits.", "Allow"},
        {"get_timeline", Json::object(), {}, {}, {}, {}, {}},
        {"web_search", {{"query", "x"}}, {}, {}, {}, {}, {}},
        {"no_such_tool", Json::object(), {}, {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool + " " + toJsonText(c.args, 0));
        const auto reason = approvalReason(c.tool, c.args);
        // The reason is compared by its name, and a call without one maps to an empty optional, so
        // both outcomes fit a single comparison.
        EXPECT_EQ(reason ? std::optional<std::string>(approvalReasonName(*reason)) : std::nullopt,
                  c.reason);
        const auto copy = describeApproval(c.tool, c.args);
        // The words exist exactly when there is a reason. This is an assertion because the lines
        // below read the copy and the expected fields together.
        ASSERT_EQ(copy.has_value(), c.reason.has_value());
        if (!copy) continue;
        EXPECT_EQ(copy->action, c.action);
        EXPECT_EQ(copy->subject, c.subject);
        EXPECT_EQ(copy->because, c.because);
        EXPECT_EQ(copy->approveLabel, c.approve);
    }
    // Every call the contract gates has words of its own, not its tool name.
    for (const ToolRow& row : TOOL_TABLE) {
        // The delete action is passed to every tool so that library_op, which is gated by that
        // value, takes part in the loop as well.
        const Json args = {{"action", "delete"}};
        if (const auto copy = describeApproval(row.name, args)) {
            EXPECT_NE(copy->action, row.name);
        }
    }
}

// ---- Job notes ----

TEST(ToolSummaries, JobNoteSummary) {
    // The frame around the job lines carries nothing for the summary: neither this heading nor the
    // closing sentence begins with a dash, and neither shows up in the expected lines.
    const std::string head = "Background jobs you started have finished:\n";
    const std::string tail = "\nContinue what you were doing if there is more to do.";
    struct Case {
        std::string prompt, line;
    };
    // Finished jobs are joined by name, with commas and a last \"and\", before one shared
    // \"ready\"; each failure keeps its own reason, and \" · \" separates the groups. Whatever
    // follows \"is ready\" is dropped, such as the ids in brackets or \"— saved\". The name ends
    // at the first \"is ready\", so \"This is ready is ready\" gives \"This ready\". A prompt
    // without any job line, the empty one included, falls back to a general sentence.
    const std::vector<Case> cases = {
        {head + "- Image \"fox\" is ready (media_1)" + tail, "Image \"fox\" ready"},
        {head + "- Voiceover is ready\n- Music is ready (m1, m2)" + tail,
         "Voiceover and Music ready"},
        {head + "- A is ready\n- B is ready — saved\n- C is ready" + tail, "A, B and C ready"},
        {head + "- Video FAILED: provider refused" + tail, "Video failed — provider refused"},
        {head + "  - A is ready  \n- Export FAILED: unknown error\n- B FAILED: x" + tail,
         "A ready · Export failed — unknown error · B failed — x"},
        {"- This is ready is ready", "This ready"},
        {"Nothing of note here.", "Background work finished"},
        {"", "Background work finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        EXPECT_EQ(jobNoteSummary(c.prompt), c.line);
    }
}

}  // namespace
}  // namespace reelmint
