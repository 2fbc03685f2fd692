/*
 * Compares the built-in tool tables with a documented copy of the catalogue, kept below as the
 * text of a table. documentedRows() cuts that text into rows, and the first test looks each row up
 * through the snapshot, effect, scheduling and approval functions, then checks that the table
 * holds no name the text lacks. The other tests pin the totals per class, show that effect and
 * scheduling vary separately, and try names outside the table and the approval gate. A change to a
 * tool therefore has to be made in the table and the text alike, and in the totals where they
 * move.
 */
#include "contract/tool_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "contract/snapshot.h"
#include "contract/tool_classes.h"

namespace reelmint {
namespace {

// The catalogue as documented for contract "2.3.0": tool | parameters, alphabetical, the
// required ones in bold | effect class | scheduling class | approval in "default" mode.
constexpr std::string_view DOCUMENTED = R"(
| add_captions | animation, case, language, max_characters, max_gap_seconds, max_words, style, subtitle_media_ref, text_track_id, track_id, transform | project-mutation | write |  |
| add_clips | **entries** | project-mutation | write |  |
| add_text_clips | **entries** | project-mutation | write |  |
| add_track | id, kind, z | project-mutation | write |  |
| apply_color | blacks, blueCurve, brightness, **clip_ids**, color, contrast, exposure, gamma, greenCurve, highlights, highsAmount, highsGain, highsHue, lut, masterCurve, midsAmount, midsGamma, midsHue, redCurve, reset, saturation, shadows, shadowsAmount, shadowsHue, shadowsLum, temperature, tint, vibrance, whites | project-mutation | write |  |
| apply_effects | add, **clip_ids**, remove | project-mutation | write |  |
| clip_video | **end_s**, **media_ref**, **output_name**, reencode, **start_s** | project-job | write |  |
| crop_image | **bbox**, **media_ref** | project-job | write |  |
| download_video | end_s, **output_name**, start_s, **url**, with_audio | project-job | write | external |
| duplicate_project | name, project | app-operation | write |  |
| export | format, fps, output_path, quality, resolution | deliverable | write |  |
| extract_style | **references**, **style_name** | project-job | write | paid |
| find_content | **media_ref**, **prompt** | read | read | paid |
| generate_image | aspect_ratio, count, folder, model, name, negative_prompt, **prompt**, quality, reference_images, resolution, seed | project-job | write | paid |
| generate_music | bpm, genre, instrumental, lyrics, model, mood, prompt, seed, style_instructions | project-job | write | paid |
| generate_video | aspect_ratio, duration, end_frame, folder, generate_audio, model, name, negative_prompt, **prompt**, reference_images, resolution, seed, start_frame | project-job | write | paid |
| generate_voiceover | language, model, style, **text**, voice | project-job | write | paid |
| get_page | force_refresh, **url**, viewport | read | read |  |
| get_page_image | force_refresh, **url**, viewport | read | write | external |
| get_project_state | (none) | read | read |  |
| get_timeline | caption_detail, end_frame, start_frame | read | read |  |
| get_transcript | clip_id, end_frame, start_frame | derived-job | read |  |
| image_ask | **images**, **prompt** | read | read | paid |
| import_media | folder, name, **source** | project-job | write |  |
| insert_clips | **at**, **entries**, track_id | project-mutation | write |  |
| inspect_color | at_frame, clip_id, media_ref, reference | read | read |  |
| inspect_media | attach_audio, clip_id, end_seconds, max_frames, media_ref, sample_fps, start_seconds, word_timestamps | read | read |  |
| inspect_timeline | end_frame, max_frames, start_frame | read | read |  |
| library_op | **action**, filename, folder, force, id, id_or_path, new, notes, old, recursive, tags | project-mutation | write | destructive when `action` is "delete" |
| link_clips | **clip_ids** | project-mutation | write |  |
| list_models | type | read | read |  |
| list_projects | (none) | app-operation | read |  |
| manage_exports | action, job_id | read | write |  |
| move_clips | **moves** | project-mutation | write |  |
| new_project | aspect_ratio, fps, **name**, quality | app-operation | write |  |
| open_project | **project** | app-operation | write |  |
| pack_project | (none) | deliverable | write |  |
| probe_media | **media_ref** | read | read |  |
| read_file | **path_or_key** | read | read |  |
| redo | (none) | project-mutation | write |  |
| remove_clips | **clip_ids** | project-mutation | write |  |
| remove_tracks | **track_ids** | project-mutation | write |  |
| rename_project | **name**, project | app-operation | write |  |
| ripple_delete | clip_id, end, ignore_sync_locked_tracks, ranges, start, track_id | project-mutation | write |  |
| run_ffmpeg | **args**, **inputs**, **output_name** | project-job | write |  |
| set_clip_properties | audio_filter, blend, **clip_ids**, crop, duck, duration, fade, fit, flip, loop, opacity, rotate, source_in, source_out, speed, stretch, transform, volume | project-mutation | write |  |
| set_keyframes | **clip_id**, **keyframes**, **property** | project-mutation | write |  |
| set_project_settings | fps, size | project-mutation | write |  |
| set_track | hidden, mute, sync_locked, **track_id**, z | project-mutation | write |  |
| set_tracks | **tracks** | project-mutation | write |  |
| set_transition | **clip_id**, **transition_in** | project-mutation | write |  |
| split_clips | **splits** | project-mutation | write |  |
| undo | (none) | project-mutation | write |  |
| unlink_clips | **clip_ids** | project-mutation | write |  |
| update_text | animation, caption_group, clip_ids, content, rotate, style, transform | project-mutation | write |  |
| video_ask | clip_id, end_seconds, media_ref, **prompt**, reasoning_mode, start_seconds, visual_only | read | read | paid |
| video_find_moment | clip_id, media_ref, **query**, reasoning_mode, visual_only | read | read | paid |
| video_get_metadata | **url** | read | read |  |
| vision_describe | **media_ref**, prompt | read | read | paid |
| web_search | n, **query**, site | read | read |  |
| youtube_search | beat_id, enrich, n, **query**, shorts | read | read |  |
)";

// Strips spaces and no other blanks, which is enough for cells on one line. " undo " has its first
// letter at 1 and its last at 4, so 4 characters are taken from 1. A cell of nothing but spaces
// becomes empty, as in the approval column of most tools.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

struct DocumentedRow {
    std::string name;
    std::vector<std::string> params;
    // The names set in bold, without their asterisks; each of them stands in params as well.
    std::vector<std::string> required;
    std::string effect;
    std::string schedule;
    std::string approval;
};

std::vector<DocumentedRow> documentedRows() {
    std::vector<DocumentedRow> rows;
    std::size_t at = 0;
    // Finds the bar that opens the next row. at rests on the newline of the row before, so the
    // search cannot meet a bar of a row already read, and it ends when no bar is left.
    while ((at = DOCUMENTED.find('|', at)) != std::string_view::npos) {
        // Each row is followed by a newline, the last one too, because the closing mark of the raw
        // string stands on its own line.
        const std::size_t end = DOCUMENTED.find('\n', at);
        std::vector<std::string> cells;
        std::string_view line = DOCUMENTED.substr(at + 1, end - at - 1);
        // Each cell ends at a bar. The opening bar was cut off above, so the five remaining bars
        // give five cells, the last closed by the bar at the end of the line. A bar inside a cell
        // would split it and fail the count below.
        for (std::size_t bar; (bar = line.find('|')) != std::string_view::npos;) {
            cells.push_back(trim(line.substr(0, bar)));
            line.remove_prefix(bar + 1);
        }
        // Has to come before the continue below. Otherwise a row with a wrong number of cells
        // would be found again without end.
        at = end;
        EXPECT_EQ(cells.size(), 5u) << cells.front();
        if (cells.size() != 5) continue;
        DocumentedRow row{cells[0], {}, {}, cells[2], cells[3], cells[4]};
        std::string_view list = cells[1];
        // Takes one name per turn: "n, **query**, site" gives n, query and site, with query
        // required as well. The cell "(none)" skips the loop and leaves both lists empty.
        while (list != "(none)" && !list.empty()) {
            const std::size_t comma = list.find(", ");
            std::string name(list.substr(0, comma));
            // After the last name there is no comma, so the rest becomes empty and the loop ends.
            // Otherwise the comma and the space after it are skipped.
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
            if (name.starts_with("**")) {
                // Drops two asterisks at each end: "**query**" has 9 characters, so 5 are taken
                // from position 2.
                name = name.substr(2, name.size() - 4);
                row.required.push_back(name);
            }
            row.params.push_back(name);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The approval cell the gate implies for a tool.
std::string approvalCell(std::string_view name) {
    // The first match wins, so a tool that was both paid and external would be shown as paid.
    if (isPaidTool(name)) return "paid";
    if (isExternalFetchTool(name)) return "external";
    // This class depends on the arguments and not on the name alone, so the deleting action is
    // supplied to bring it out.
    if (isDestructive(name, Json{{"action", "delete"}}))
        return "destructive when `action` is \"delete\"";
    return "";
}

TEST(ToolTable, HoldsEveryDocumentedToolAndNothingElse) {
    const std::vector<DocumentedRow> rows = documentedRows();
    // Stops here if the text was cut up wrongly, since the loop below would otherwise pass over
    // the lost rows without checking them.
    ASSERT_EQ(rows.size(), 61u);
    EXPECT_EQ(TOOL_TABLE.size(), rows.size());
    std::set<std::string> names;
    for (const DocumentedRow& row : rows) {
        SCOPED_TRACE(row.name);
        names.insert(row.name);
        const std::optional<std::vector<std::string>> params = snapshotParams(row.name);
        ASSERT_TRUE(params);
        EXPECT_EQ(*params, row.params);
        // The comparison above would also pass if the table and the text shared the same wrong
        // order, so the alphabetical order is checked by itself.
        EXPECT_TRUE(std::is_sorted(params->begin(), params->end()));
        // A tool with no bold names, such as add_track, is expected to give an empty list.
        EXPECT_EQ(snapshotRequired(row.name), row.required);
        const std::optional<ToolEffect> effect = toolEffect(row.name);
        ASSERT_TRUE(effect);
        EXPECT_EQ(toolEffectName(*effect), row.effect);
        EXPECT_EQ(toolScheduleClassName(toolScheduleClass(row.name)), row.schedule);
        EXPECT_EQ(approvalCell(row.name), row.approval);
    }
    EXPECT_EQ(names.size(), rows.size());
    // The loop above proves that each documented tool is known; this one proves the reverse. With
    // equal sizes and no repeated name among the rows, the two sets match one to one.
    for (const ToolRow& row : TOOL_TABLE)
        EXPECT_TRUE(names.count(std::string(row.name))) << row.name;
    EXPECT_EQ(CONTRACT_SNAPSHOT_VERSION, "2.3.0");
}

TEST(ToolTable, ClassCounts) {
    std::map<std::string_view, int> effects;
    for (const ToolEffectEntry& entry : TOOL_EFFECTS) ++effects[toolEffectName(entry.effect)];
    // The six totals add up to 61. Whole maps are compared, so a class that is not listed here
    // would fail the test too.
    const std::map<std::string_view, int> expected{{"read", 19},        {"project-mutation", 24},
                                                   {"project-job", 10}, {"app-operation", 5},
                                                   {"deliverable", 2},  {"derived-job", 1}};
    EXPECT_EQ(effects, expected);

    int reads = 0, paid = 0, external = 0, destructive = 0;
    for (const ToolRow& row : TOOL_TABLE) {
        // Each comparison or predicate gives true or false, which adds 1 or 0.
        reads += toolScheduleClass(row.name) == ToolScheduleClass::Read;
        paid += isPaidTool(row.name);
        external += isExternalFetchTool(row.name);
        destructive += isDestructive(row.name, Json{{"action", "delete"}});
    }
    EXPECT_EQ(TOOL_EFFECTS.size(), 61u);
    // The same total as the read effect, but not the same tools. get_page_image and manage_exports
    // have the read effect and are scheduled as writes, while get_transcript and list_projects are
    // scheduled as reads without having it: 19 - 2 + 2 = 19.
    EXPECT_EQ(reads, 19);
    EXPECT_EQ(paid, 10);
    EXPECT_EQ(external, 2);
    EXPECT_EQ(destructive, 1);
    EXPECT_EQ(MAX_CONCURRENT_READS, 4);
}

TEST(ToolTable, TheEffectAndSchedulingAxesAreIndependent) {
    // Neither class can be worked out from the other: a read effect appears here with both
    // schedules, and so does a job effect. Both kinds of job, derived and project, count as jobs,
    // while a deliverable such as export does not.
    const struct {
        const char* name;
        ToolEffect effect;
        ToolScheduleClass schedule;
        bool job;
    } cases[] = {
        {"get_page_image", ToolEffect::Read, ToolScheduleClass::Write, false},
        {"manage_exports", ToolEffect::Read, ToolScheduleClass::Write, false},
        {"get_transcript", ToolEffect::DerivedJob, ToolScheduleClass::Read, true},
        {"list_projects", ToolEffect::AppOperation, ToolScheduleClass::Read, false},
        {"generate_video", ToolEffect::ProjectJob, ToolScheduleClass::Write, true},
        {"export", ToolEffect::Deliverable, ToolScheduleClass::Write, false},
        {"set_keyframes", ToolEffect::ProjectMutation, ToolScheduleClass::Write, false},
        {"find_content", ToolEffect::Read, ToolScheduleClass::Read, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolEffect(c.name), c.effect) << c.name;
        EXPECT_EQ(toolScheduleClass(c.name), c.schedule) << c.name;
        EXPECT_EQ(isJobEffect(*toolEffect(c.name)), c.job) << c.name;
    }
}

TEST(ToolTable, ANameOutsideTheTableIsAWriteWithNoEffectClass) {
    // Names are matched exactly, without trimming or change of case, so "Undo" and "undo " are
    // both unknown. An unknown name is scheduled as a write, but it does not ask for approval, not
    // even with a deleting action.
    for (const char* name : {"make_coffee", "", "Undo", "undo ", "manage_project"}) {
        EXPECT_EQ(toolScheduleClass(name), ToolScheduleClass::Write) << name;
        EXPECT_EQ(toolEffect(name), std::nullopt) << name;
        EXPECT_EQ(snapshotParams(name), std::nullopt) << name;
        EXPECT_FALSE(needsApproval(name, Json{{"action", "delete"}})) << name;
    }
}

TEST(ApprovalGate, AsksBeforePaidExternalAndDestructiveCallsOnly) {
    // Paid and external tools ask whatever their arguments are, even with none. For library_op the
    // action decides, and it has to be the text "delete" once trimmed: "Delete", "delete_folder",
    // null, a list holding "delete" and bare text in place of the object do not ask. The same
    // action on remove_tracks does not ask either, because there it carries no meaning for the
    // gate.
    const struct {
        const char* name;
        Json args;
        bool asks;
    } cases[] = {
        {"generate_image", {{"prompt", "a cat"}}, true},
        {"vision_describe", Json::object(), true},
        {"extract_style", Json::object(), true},
        {"download_video", {{"url", "https://example.com/v"}}, true},
        {"get_page_image", Json::object(), true},
        {"get_page", Json::object(), false},
        {"export", Json::object(), false},
        {"remove_clips", {{"clip_ids", {"c1"}}}, false},
        {"library_op", {{"action", "delete"}, {"id", "m1"}}, true},
        // The tool trims its action before dispatch, so the gate must too.
        {"library_op", {{"action", " delete\n"}}, true},
        {"library_op", {{"action", "Delete"}}, false},
        {"library_op", {{"action", "delete_folder"}, {"force", true}}, false},
        {"library_op", {{"action", "list"}}, false},
        {"library_op", Json::object(), false},
        {"library_op", {{"action", nullptr}}, false},
        {"library_op", {{"action", {"delete"}}}, false},
        {"library_op", "delete", false},
        {"remove_tracks", {{"action", "delete"}}, false},
    };
    // The arguments are written into the message because several cases share the name library_op,
    // and the name alone would not tell which one failed.
    for (const auto& c : cases)
        EXPECT_EQ(needsApproval(c.name, c.args), c.asks) << c.name << " " << toJsonText(c.args, 0);
}

}  // namespace
}  // namespace reelmint
