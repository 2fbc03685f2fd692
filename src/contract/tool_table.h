// The 61 tools the agent may call, in one table: the built-in snapshot of their parameter
// names (contract "2.3.0", used until the server's catalogue arrives), the effect class that
// says which runtime boundary a call needs, the scheduling class that says which calls of
// one model round may overlap, and the approval each call needs in the "default" mode.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace reelmint {

// Which runtime boundary a call of the tool needs.
enum class ToolEffect {
    Read,             // no durable project change (may be paid or slow)
    ProjectMutation,  // commits the open project's timeline, catalogue or settings
    ProjectJob,       // long work producing a durable project asset, under the job scope
    DerivedJob,       // long work producing a rebuildable cache, under the job scope
    AppOperation,     // the project registry and lifecycle, not scoped to the open project
    Deliverable,      // output outside the project folder from an immutable snapshot
};

// Whether a call may overlap neighbouring reads ("read") or always runs alone ("write"). By
// effect on what the user owns, not by cost.
enum class ToolScheduleClass { Read, Write };

// Why a call asks the user first in the "default" approval mode.
enum class ToolApproval {
    None,
    Paid,                // bills the user's account per call
    ExternalFetch,       // pulls outside content onto the user's machine
    DestructiveOnDelete  // destructive when its `action` is "delete"
};

inline constexpr std::string_view CONTRACT_SNAPSHOT_VERSION = "2.3.0";

struct ToolRow {
    std::string_view name;
    // Top-level parameter names, alphabetical, separated by single spaces; a "*" after a
    // name marks it required. Empty for a tool without parameters.
    std::string_view params;
    ToolEffect effect;
    ToolScheduleClass schedule;
    ToolApproval approval;
};

namespace detail {
using Sched = ToolScheduleClass;
using Gate = ToolApproval;
}  // namespace detail

// Sorted by name.
inline constexpr std::array<ToolRow, 61> TOOL_TABLE{{
    {"add_captions",
     "animation case language max_characters max_gap_seconds max_words style subtitle_media_ref "
     "text_track_id track_id transform",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"add_clips", "entries*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"add_text_clips", "entries*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"add_track", "id kind z", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"apply_color",
     "blacks blueCurve brightness clip_ids* color contrast exposure gamma greenCurve highlights "
     "highsAmount highsGain highsHue lut masterCurve midsAmount midsGamma midsHue redCurve reset "
     "saturation shadows shadowsAmount shadowsHue shadowsLum temperature tint vibrance whites",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"apply_effects", "add clip_ids* remove", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"clip_video", "end_s* media_ref* output_name* reencode start_s*", ToolEffect::ProjectJob,
     detail::Sched::Write, detail::Gate::None},
    {"crop_image", "bbox* media_ref*", ToolEffect::ProjectJob, detail::Sched::Write,
     detail::Gate::None},
    {"download_video", "end_s output_name* start_s url* with_audio", ToolEffect::ProjectJob,
     detail::Sched::Write, detail::Gate::ExternalFetch},
    {"duplicate_project", "name project", ToolEffect::AppOperation, detail::Sched::Write,
     detail::Gate::None},
    {"export", "format fps output_path quality resolution", ToolEffect::Deliverable,
     detail::Sched::Write, detail::Gate::None},
    {"extract_style", "references* style_name*", ToolEffect::ProjectJob, detail::Sched::Write,
     detail::Gate::Paid},
    {"find_content", "media_ref* prompt*", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::Paid},
    {"generate_image",
     "aspect_ratio count folder model name negative_prompt prompt* quality reference_images "
     "resolution seed",
     ToolEffect::ProjectJob, detail::Sched::Write, detail::Gate::Paid},
    {"generate_music", "bpm genre instrumental lyrics model mood prompt seed style_instructions",
     ToolEffect::ProjectJob, detail::Sched::Write, detail::Gate::Paid},
    {"generate_video",
     "aspect_ratio duration end_frame folder generate_audio model name negative_prompt prompt* "
     "reference_images resolution seed start_frame",
     ToolEffect::ProjectJob, detail::Sched::Write, detail::Gate::Paid},
    {"generate_voiceover", "language model style text* voice", ToolEffect::ProjectJob,
     detail::Sched::Write, detail::Gate::Paid},
    {"get_page", "force_refresh url* viewport", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::None},
    {"get_page_image", "force_refresh url* viewport", ToolEffect::Read, detail::Sched::Write,
     detail::Gate::ExternalFetch},
    {"get_project_state", "", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"get_timeline", "caption_detail end_frame start_frame", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::None},
    {"get_transcript", "clip_id end_frame start_frame", ToolEffect::DerivedJob, detail::Sched::Read,
     detail::Gate::None},
    {"image_ask", "images* prompt*", ToolEffect::Read, detail::Sched::Read, detail::Gate::Paid},
    {"import_media", "folder name source*", ToolEffect::ProjectJob, detail::Sched::Write,
     detail::Gate::None},
    {"insert_clips", "at* entries* track_id", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"inspect_color", "at_frame clip_id media_ref reference", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::None},
    {"inspect_media",
     "attach_audio clip_id end_seconds max_frames media_ref sample_fps start_seconds "
     "word_timestamps",
     ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"inspect_timeline", "end_frame max_frames start_frame", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::None},
    {"library_op", "action* filename folder force id id_or_path new notes old recursive tags",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::DestructiveOnDelete},
    {"link_clips", "clip_ids*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"list_models", "type", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"list_projects", "", ToolEffect::AppOperation, detail::Sched::Read, detail::Gate::None},
    {"manage_exports", "action job_id", ToolEffect::Read, detail::Sched::Write, detail::Gate::None},
    {"move_clips", "moves*", ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"new_project", "aspect_ratio fps name* quality", ToolEffect::AppOperation,
     detail::Sched::Write, detail::Gate::None},
    {"open_project", "project*", ToolEffect::AppOperation, detail::Sched::Write,
     detail::Gate::None},
    {"pack_project", "", ToolEffect::Deliverable, detail::Sched::Write, detail::Gate::None},
    {"probe_media", "media_ref*", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"read_file", "path_or_key*", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"redo", "", ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"remove_clips", "clip_ids*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"remove_tracks", "track_ids*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"rename_project", "name* project", ToolEffect::AppOperation, detail::Sched::Write,
     detail::Gate::None},
    {"ripple_delete", "clip_id end ignore_sync_locked_tracks ranges start track_id",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"run_ffmpeg", "args* inputs* output_name*", ToolEffect::ProjectJob, detail::Sched::Write,
     detail::Gate::None},
    {"set_clip_properties",
     "audio_filter blend clip_ids* crop duck duration fade fit flip loop opacity rotate source_in "
     "source_out speed stretch transform volume",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"set_keyframes", "clip_id* keyframes* property*", ToolEffect::ProjectMutation,
     detail::Sched::Write, detail::Gate::None},
    {"set_project_settings", "fps size", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"set_track", "hidden mute sync_locked track_id* z", ToolEffect::ProjectMutation,
     detail::Sched::Write, detail::Gate::None},
    {"set_tracks", "tracks*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"set_transition", "clip_id* transition_in*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"split_clips", "splits*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"undo", "", ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"unlink_clips", "clip_ids*", ToolEffect::ProjectMutation, detail::Sched::Write,
     detail::Gate::None},
    {"update_text", "animation caption_group clip_ids content rotate style transform",
     ToolEffect::ProjectMutation, detail::Sched::Write, detail::Gate::None},
    {"video_ask", "clip_id end_seconds media_ref prompt* reasoning_mode start_seconds visual_only",
     ToolEffect::Read, detail::Sched::Read, detail::Gate::Paid},
    {"video_find_moment", "clip_id media_ref query* reasoning_mode visual_only", ToolEffect::Read,
     detail::Sched::Read, detail::Gate::Paid},
    {"video_get_metadata", "url*", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"vision_describe", "media_ref* prompt", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::Paid},
    {"web_search", "n query* site", ToolEffect::Read, detail::Sched::Read, detail::Gate::None},
    {"youtube_search", "beat_id enrich n query* shorts", ToolEffect::Read, detail::Sched::Read,
     detail::Gate::None},
}};

static_assert(std::is_sorted(TOOL_TABLE.begin(), TOOL_TABLE.end(),
                             [](const ToolRow& a, const ToolRow& b) { return a.name < b.name; }) &&
                  std::adjacent_find(TOOL_TABLE.begin(), TOOL_TABLE.end(),
                                     [](const ToolRow& a, const ToolRow& b) {
                                         return a.name == b.name;
                                     }) == TOOL_TABLE.end(),
              "TOOL_TABLE must stay sorted by name without duplicates");

// The tool's row, or nullptr for a name outside the table.
constexpr const ToolRow* findToolRow(std::string_view name) {
    const auto it =
        std::lower_bound(TOOL_TABLE.begin(), TOOL_TABLE.end(), name,
                         [](const ToolRow& row, std::string_view n) { return row.name < n; });
    return it != TOOL_TABLE.end() && it->name == name ? &*it : nullptr;
}

}  // namespace reelmint
