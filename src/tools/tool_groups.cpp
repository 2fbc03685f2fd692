#include "tools/tool_groups.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tools/tool_args.h"

namespace reelmint {
namespace {

QCoro::Task<ToolResult> notAvailableYet(std::string name, ClientToolContextPtr ctx) {
    if (!ctx) co_return toolFailure(std::string(TOOL_RUNTIME_NOT_READY));
    co_return toolFailure(name + " is not available yet");
}

// Holds a tool's place until its group is built.
void registerStandIns(ClientToolRegistry& registry, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        // The closure keeps its own string rather than the view, and passes a copy on each call,
        // so the same handler can be called repeatedly. The name is also what run() hands to the
        // contract to find the tool's parameters, so it has to match the contract's spelling.
        registry.registerTool(std::string(name),
                              [name = std::string(name)](Json, ClientToolContextPtr ctx) {
                                  return notAvailableYet(name, std::move(ctx));
                              });
    }
}

}  // namespace

// The groups add 61 distinct names: 18 from media to project, 17 from transcript to style, 24 from
// timeline and one each from library and pack. `contract` is kept by reference and must outlive
// the returned registry.
ClientToolRegistry createToolRegistry(ToolContextSource getCtx, const ToolContract& contract) {
    ClientToolRegistry registry(std::move(getCtx), contract);
    registerMediaTools(registry);
    registerInspectTools(registry);
    registerFileTools(registry);
    registerNetTools(registry);
    registerProjectTools(registry);
    registerTranscriptTools(registry);
    registerCaptionTools(registry);
    registerImportTools(registry);
    registerWebTools(registry);
    registerVisionTools(registry);
    registerVideoTools(registry);
    registerGenerationTools(registry);
    registerAudioTools(registry);
    registerStyleTools(registry);
    registerTimelineTools(registry);
    registerLibraryTools(registry);
    registerPackTools(registry);
    return registry;
}

void registerMediaTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"probe_media", "run_ffmpeg", "clip_video", "crop_image"});
}

void registerInspectTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"inspect_media", "inspect_timeline", "inspect_color"});
}

void registerFileTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"read_file"});
}

void registerNetTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"download_video", "video_get_metadata", "youtube_search"});
}

void registerProjectTools(ClientToolRegistry& registry) {
    registerStandIns(registry,
                     {"list_projects", "new_project", "open_project", "set_project_settings",
                      "rename_project", "duplicate_project", "get_project_state"});
}

void registerTranscriptTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"get_transcript"});
}

void registerCaptionTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"add_captions"});
}

void registerImportTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"import_media"});
}

void registerWebTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"web_search", "get_page", "get_page_image"});
}

void registerVisionTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"vision_describe", "image_ask", "find_content"});
}

void registerVideoTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"video_ask", "video_find_moment"});
}

void registerGenerationTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"list_models", "generate_image", "generate_video"});
}

void registerAudioTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"generate_voiceover", "generate_music"});
}

void registerStyleTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"extract_style"});
}

// The largest group, 24 names. Their order here is the order in which names() lists them.
void registerTimelineTools(ClientToolRegistry& registry) {
    // The timeline edits, then the export pair.
    registerStandIns(registry,
                     {"get_timeline",  "add_track",      "remove_tracks", "set_track",
                      "set_tracks",    "undo",           "redo",          "add_clips",
                      "insert_clips",  "add_text_clips", "update_text",   "move_clips",
                      "split_clips",   "remove_clips",   "ripple_delete", "set_clip_properties",
                      "set_keyframes", "apply_effects",  "apply_color",   "set_transition",
                      "link_clips",    "unlink_clips",   "export",        "manage_exports"});
}

void registerLibraryTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"library_op"});
}

// Registered last, so pack_project closes the list from names().
void registerPackTools(ClientToolRegistry& registry) {
    registerStandIns(registry, {"pack_project"});
}

}  // namespace reelmint
