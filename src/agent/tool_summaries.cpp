/*
 * Turns the agent's tool calls and their JSON results into short English sentences for a
 * transcript, and words the approval prompts and the background job notes. A table sorted by tool
 * name gives each known tool its wordings and a function that builds the finished sentence from
 * arguments and result. buildRows indexes the results by call id, then walks the parts in order,
 * has summarizeCall word each call as running, stopped, failed or done, and folds neighbouring
 * calls into rows. rowSummary later words a whole row from those stored calls, running the tool's
 * phrase again on summed counts where it can. The JSON is read leniently throughout: a missing or
 * wrongly typed field leads to a fallback wording, not an error.
 */
#include "agent/tool_summaries.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <unordered_map>

#include "contract/tool_classes.h"
#include "lib/numbers.h"
#include "lib/text.h"

namespace reelmint {

// With no trackLabel callback set, the raw id stands in for the label, so the phrases can call
// this without checking.
std::string SummaryContext::label(std::string_view id) const {
    return trackLabel ? trackLabel(id) : std::string(id);
}

// Trims the text, then copies it with each inner run of white space, line breaks included, reduced
// to one space: "a", two line breaks, "b" becomes "a b". It moves by whole UTF-8 characters, so
// white space is looked for only where a character starts.
std::string oneLine(std::string_view text) {
    const std::string_view trimmed = jsTrim(text);
    std::string out;
    out.reserve(trimmed.size());
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const std::string_view rest = trimmed.substr(i);
        // The length of the white space at i is what jsTrimStart takes off the front. The text is
        // already trimmed, so such a run lies between two characters and leaves no space at the
        // end of the output.
        const std::size_t spaces = rest.size() - jsTrimStart(rest).size();
        if (spaces > 0) {
            out += ' ';
            i += spaces;
            continue;
        }
        // One character: its lead byte says how many bytes follow.
        const auto lead = static_cast<unsigned char>(rest[0]);
        // A lead byte of 0xE2, for example, gives 3 bytes. Anything below 0xC0 counts as one byte,
        // which covers ASCII and also a stray continuation byte, so malformed input still moves
        // the loop forward.
        std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // A character cut off at the end of the text announces more bytes than are left; the clamp
        // keeps i from running past the end.
        len = std::min(len, rest.size());
        out.append(rest.substr(0, len));
        i += len;
    }
    return out;
}

namespace {

// ---- Reading results: a field of the wrong type reads as absent ----

std::optional<double> finiteNumber(const Json* value) {
    // A null pointer is accepted so that the outcome of a member lookup can be passed straight in.
    // Infinity and NaN read as absent because they would make nonsense of a count or a sum.
    if (!value || !value->is_number()) return std::nullopt;
    const double n = value->get<double>();
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

// An empty string reads as absent, so a caller such as trackIdOf goes on to its next source
// instead of printing nothing.
const std::string* text(const Json& object, const char* key) {
    const std::string* value = stringMember(object, key);
    return value && !value->empty() ? value : nullptr;
}

// Needs a real JSON true: the number 1 or the string "true" does not count.
bool isTrue(const Json& object, const char* key) {
    const Json* value = givenMember(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

// The first key of the result holding a finite number gives it, or one holding a list its
// length; else the length of the argument list `argKey`; else 0.
double count(const Json& result, std::initializer_list<const char*> keys, const Json& args = {},
             const char* argKey = nullptr) {
    // The order of the keys is their priority. {"count": 3} gives 3, {"created": [a, b]} gives 2,
    // and a key holding anything else is passed over. A count of 0 is a found number and ends the
    // search, which mergeCalls has to respect when it writes sums.
    for (const char* key : keys) {
        const Json* value = givenMember(result, key);
        if (const auto n = finiteNumber(value)) return *n;
        if (value && value->is_array()) return static_cast<double>(value->size());
    }
    if (argKey)
        if (const Json* list = givenMember(args, argKey); list && list->is_array())
            return static_cast<double>(list->size());
    return 0;
}

// Joins a number to its noun: "0 clips", "1 clip", "2 clips". Just the exact value 1 is singular,
// and a noun whose plural is not made with "s" must bring its own, as "match" does with "matches".
std::string things(double n, std::string_view singular, std::string_view plural = {}) {
    std::string out = formatNumber(n);
    out += ' ';
    if (n == 1) {
        out += singular;
    } else if (!plural.empty()) {
        out += plural;
    } else {
        out += singular;
        out += 's';
    }
    return out;
}

// The track a call touched: the result's, else the argument's.
std::optional<std::string> trackIdOf(const Json& args, const Json& result) {
    if (const std::string* id = text(result, "track_id")) return *id;
    if (const std::string* id = text(args, "track_id")) return *id;
    return std::nullopt;
}

// The returned text starts with its own space, as in " to V1" for a track labelled V1, and is
// empty when neither side names a track. Callers can therefore append it to a sentence without a
// test.
std::string onTrack(const Json& args, const Json& result, const SummaryContext& ctx,
                    std::string_view prep = "to") {
    const auto id = trackIdOf(args, result);
    if (!id) return {};
    std::string out = " ";
    out += prep;
    out += ' ';
    out += ctx.label(*id);
    return out;
}

// The last non-empty piece of a path, so a sentence never carries a full path.
std::string fileName(const Json* value) {
    if (!value || !value->is_string()) return {};
    std::string_view path = value->get_ref<const std::string&>();
    // A separator at the end leaves an empty last piece, so the loop drops it and looks again:
    // "clips/day1/" gives "day1", and a text made of separators alone ends as empty. Both slash
    // kinds count, whatever platform wrote the path.
    while (!path.empty()) {
        const std::size_t cut = path.find_last_of("/\\");
        const std::string_view piece = cut == std::string_view::npos ? path : path.substr(cut + 1);
        if (!piece.empty()) return std::string(piece);
        // cut is a real position here: with no separator left, the piece is the whole non-empty
        // path and has already been returned. The path thus gets shorter on each turn and the loop
        // ends.
        path = path.substr(0, cut);
    }
    return {};
}

// Measured in UTF-16 units, with the closing ellipsis included and the quotation marks left out.
constexpr std::size_t QUOTE_MAX = 48;

// Gives the text on one line in curly quotes, or empty when there is nothing to quote: no value,
// not a string, or white space alone. A text of 60 units keeps its first 47 and gets an ellipsis,
// 48 in all. Callers test for empty to leave the quote out.
std::string quoted(const Json* value) {
    if (!value || !value->is_string()) return {};
    const std::string line = oneLine(value->get_ref<const std::string&>());
    if (line.empty()) return {};
    if (utf16Length(line) > QUOTE_MAX)
        return "“" + std::string(utf16Prefix(line, QUOTE_MAX - 1)) + "…”";
    return "“" + line + "”";
}

std::string host(const Json* value) {
    if (!value || !value->is_string()) return {};
    const std::string_view raw = jsTrim(value->get_ref<const std::string&>());
    // The length is passed along because a string_view is not guaranteed to end in a zero byte.
    const QUrl url(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty()) {
        QString name = url.host();
        if (name.startsWith(u"www.")) name.remove(0, 4);
        return name.toStdString();
    }
    return std::string(utf16Prefix(raw, 40));
}

std::string orElse(std::string value, std::string_view fallback) {
    return value.empty() ? std::string(fallback) : value;
}

// Appends the quoted argument after a colon, as in "Generated music: “calm piano”", and leaves the
// sentence as it is when that argument is missing or blank.
std::string withQuote(std::string head, const Json& args, const char* key) {
    const std::string q = quoted(givenMember(args, key));
    if (!q.empty()) head += ": " + q;
    return head;
}

// ---- The phrases, one per tool, sorted by name ----

using Done = std::string (*)(const Json&, const Json&, const SummaryContext&);

// A result of {"count": 3} on a track labelled V1 reads "Added 3 clips to V1". When the result
// carries neither key, the number of requested entries is used.
std::string addedClips(const Json& a, const Json& r, const SummaryContext& c) {
    return "Added " + things(count(r, {"count", "created"}, a, "entries"), "clip") +
           onTrack(a, r, c);
}

// Each row holds the tool name, the words that follow "Couldn't ", the words shown while the call
// runs, and the function for the finished sentence. Rows must stay in name order because
// findPhrase does a binary search, and the array size has to grow with a new row. The functions
// must cope with empty objects for both arguments and result, since doneText falls back to that.
constexpr std::array<Phrase, 61> PHRASES{{
    {"add_captions", "add captions", "Captioning the audio",
     [](const Json& a, const Json& r, const SummaryContext& c) {
         return "Added " + things(count(r, {"count", "created"}, a, "entries"), "caption") +
                onTrack(a, r, c);
     }},
    {"add_clips", "add clips", "Adding clips", addedClips},
    {"add_text_clips", "add text", "Adding text",
     [](const Json& a, const Json& r, const SummaryContext& c) {
         return "Added " + things(count(r, {"count", "created"}, a, "entries"), "text clip") +
                onTrack(a, r, c);
     }},
    {"add_track", "add a track", "Adding a track",
     [](const Json&, const Json& r, const SummaryContext& c) -> std::string {
         if (const std::string* id = text(r, "track_id")) return "Added track " + c.label(*id);
         return "Added a track";
     }},
    {"apply_color", "adjust colour", "Adjusting colour",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Adjusted colour on " +
                things(count(r, {"updated", "count"}, a, "clip_ids"), "clip");
     }},
    {"apply_effects", "apply effects", "Applying effects",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Applied effects to " +
                things(count(r, {"updated", "count"}, a, "clip_ids"), "clip");
     }},
    {"clip_video", "trim a video", "Trimming a video",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Trimmed a video");
     }},
    {"crop_image", "crop an image", "Cropping an image",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Cropped an image");
     }},
    {"download_video", "download a video", "Downloading a video",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Downloaded a video from " + orElse(host(givenMember(a, "url")), "the internet");
     }},
    {"duplicate_project", "duplicate the project", "Duplicating the project",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Duplicated the project as " +
                orElse(quoted(givenMember(r, "name")), quoted(givenMember(a, "name")));
     }},
    {"export", "export the video", "Exporting",
     [](const Json&, const Json& r, const SummaryContext&) {
         // Never "Exported": the file does not exist until the queue's encode ends.
         const std::string file = orElse(fileName(givenMember(r, "saved_to")), "the video");
         // Only the exact status "queued" gives the queue wording; a missing or different status
         // is told as an export under way.
         const std::string* status = stringMember(r, "status");
         if (status && *status == "queued") return "Queued " + file + " for export";
         return "Exporting " + file;
     }},
    {"extract_style", "analyse the style", "Analysing the style",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Learned a style from your clips");
     }},
    {"find_content", "search your footage", "Searching your footage",
     [](const Json&, const Json& r, const SummaryContext&) {
         return "Found " + things(count(r, {"locations", "matches"}), "match", "matches");
     }},
    {"generate_image", "generate an image", "Generating an image",
     [](const Json& a, const Json& r, const SummaryContext&) {
         // Only the result's own count is read, so a result without one gives 0 and falls through
         // to the sentence with the prompt. When mergeCalls sums two calls that each report 1, the
         // sentence becomes "Generated 2 images" and the prompt is dropped, as it would describe
         // just the first.
         const double n = count(r, {"count"});
         if (n > 1) return "Generated " + things(n, "image");
         return withQuote("Generated an image", a, "prompt");
     }},
    {"generate_music", "generate music", "Generating music",
     [](const Json& a, const Json&, const SummaryContext&) {
         return withQuote("Generated music", a, "prompt");
     }},
    {"generate_video", "generate a video", "Generating a video",
     [](const Json& a, const Json&, const SummaryContext&) {
         return withQuote("Generated a video", a, "prompt");
     }},
    {"generate_voiceover", "generate a voiceover", "Generating a voiceover",
     [](const Json& a, const Json&, const SummaryContext&) {
         return withQuote("Generated a voiceover", a, "text");
     }},
    {"get_page", "read a page", "Reading a page",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Read " + orElse(host(givenMember(a, "url")), "a web page");
     }},
    {"get_page_image", "capture a page", "Capturing a page",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Captured " + orElse(host(givenMember(a, "url")), "a web page");
     }},
    {"get_project_state", "check the project", "Checking the project",
     [](const Json&, const Json& r, const SummaryContext&) {
         const std::string name = quoted(givenMember(r, "name"));
         return name.empty() ? std::string("Checked the project") : "Checked the project " + name;
     }},
    {"get_timeline", "read the timeline", "Reading the timeline",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Read the timeline");
     }},
    {"get_transcript", "read the transcript", "Reading the transcript",
     [](const Json&, const Json& r, const SummaryContext&) {
         const double n = count(r, {"segments", "clips"});
         // Zero segments and no segment data at all look the same to count, so the number is
         // mentioned only when it is positive.
         if (n > 0) return "Read the transcript (" + things(n, "segment") + ")";
         return std::string("Read the transcript");
     }},
    {"image_ask", "look at an image", "Looking at an image",
     [](const Json& a, const Json&, const SummaryContext&) {
         return withQuote("Looked at an image", a, "prompt");
     }},
    {"import_media", "import media", "Importing media",
     [](const Json& a, const Json&, const SummaryContext&) {
         const Json* source = givenMember(a, "source");
         std::string name;
         if (source) {
             // The path is preferred over the url, and either is reduced to its last piece, so the
             // sentence shows a file name and not where it came from.
             name = fileName(givenMember(*source, "path"));
             if (name.empty()) name = fileName(givenMember(*source, "url"));
         }
         return "Imported " + orElse(std::move(name), "media");
     }},
    {"insert_clips", "insert clips", "Inserting clips",
     [](const Json& a, const Json& r, const SummaryContext& c) {
         return "Inserted " + things(count(r, {"count", "created"}, a, "entries"), "clip") +
                onTrack(a, r, c, "into");
     }},
    {"inspect_color", "measure colour", "Measuring colour",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Measured the colour");
     }},
    {"inspect_media", "look at media", "Looking at media",
     [](const Json& a, const Json&, const SummaryContext&) {
         std::string what = fileName(givenMember(a, "media_ref"));
         // Without a usable media reference the clip id is shown whole, and failing that the plain
         // word "media".
         if (what.empty())
             if (const std::string* clip = text(a, "clip_id")) what = *clip;
         return "Looked at " + orElse(std::move(what), "media");
     }},
    {"inspect_timeline", "inspect the timeline", "Inspecting the timeline",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Inspected the timeline");
     }},
    {"library_op", "update the library", "Updating the library",
     [](const Json& a, const Json& r, const SummaryContext&) {
         const std::string* raw = stringMember(a, "action");
         // The tool reads its action trimmed; so does the approval rule.
         const std::string_view action = raw ? jsTrim(*raw) : std::string_view();
         if (action == "delete") return std::string("Deleted media from the library");
         // A missing or blank action is worded as a listing, the same as an explicit "list"; any
         // other action is shown by its own name in brackets.
         if (action.empty() || action == "list")
             return "Listed " + things(count(r, {"clips"}), "library item");
         return "Updated the library (" + std::string(action) + ")";
     }},
    {"link_clips", "link clips", "Linking clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Linked " + things(count(r, {"linked", "count"}, a, "clip_ids"), "clip");
     }},
    {"list_models", "list models", "Listing models",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Listed the available models");
     }},
    {"list_projects", "list projects", "Listing projects",
     [](const Json&, const Json& r, const SummaryContext&) {
         return "Listed " + things(count(r, {"projects"}), "project");
     }},
    {"manage_exports", "check on exports", "Checking exports",
     [](const Json& a, const Json& r, const SummaryContext&) {
         const std::string* action = stringMember(a, "action");
         // For a cancel request the boolean in the result decides the wording, so a call that
         // succeeded without stopping anything is not reported as a cancellation.
         if (action && *action == "cancel")
             return std::string(isTrue(r, "cancelled") ? "Cancelled the export"
                                                       : "That export had already finished");
         const Json* exports = givenMember(r, "exports");
         // The list itself is measured here and a number under the same key is not accepted;
         // anything but a list reads as no exports.
         const double n = exports && exports->is_array() ? static_cast<double>(exports->size()) : 0;
         if (n > 0) return things(n, "export") + " still running";
         return std::string("No exports running");
     }},
    {"move_clips", "move clips", "Moving clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Moved " + things(count(r, {"moved", "count"}, a, "moves"), "clip");
     }},
    {"new_project", "create a project", "Creating a project",
     [](const Json& a, const Json& r, const SummaryContext&) {
         std::string name = quoted(givenMember(r, "name"));
         if (name.empty()) name = quoted(givenMember(a, "name"));
         return "Created " + orElse(std::move(name), "a project");
     }},
    {"open_project", "open a project", "Opening a project",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Opened the project");
     }},
    {"pack_project", "pack the project", "Packing the project",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Packed the project");
     }},
    {"probe_media", "probe media", "Probing media",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Probed " + orElse(fileName(givenMember(a, "media_ref")), "a file");
     }},
    {"read_file", "read a file", "Reading a file",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Read " + orElse(fileName(givenMember(a, "path_or_key")), "a file");
     }},
    {"redo", "redo", "Redoing",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Redid the last change");
     }},
    {"remove_clips", "remove clips", "Removing clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Removed " + things(count(r, {"removed", "count"}, a, "clip_ids"), "clip");
     }},
    {"remove_tracks", "remove tracks", "Removing tracks",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Removed " + things(count(r, {"removed", "count"}, a, "track_ids"), "track");
     }},
    {"rename_project", "rename the project", "Renaming the project",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Renamed the project to " +
                orElse(quoted(givenMember(r, "name")), quoted(givenMember(a, "name")));
     }},
    {"ripple_delete", "close the gap", "Closing the gap",
     [](const Json& a, const Json& r, const SummaryContext& c) {
         return "Closed a gap" + onTrack(a, r, c, "on");
     }},
    {"run_ffmpeg", "run ffmpeg", "Running ffmpeg",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Ran an ffmpeg command");
     }},
    {"set_clip_properties", "update clips", "Updating clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Updated " + things(count(r, {"updated", "count"}, a, "clip_ids"), "clip");
     }},
    {"set_keyframes", "animate a clip", "Animating",
     [](const Json& a, const Json& r, const SummaryContext&) {
         std::string property = "a property";
         if (const std::string* p = text(r, "property"))
             property = *p;
         else if (const std::string* p = text(a, "property"))
             property = *p;
         // Clearing is tested before the keys are counted, because a cleared animation has no key
         // count worth showing.
         if (isTrue(r, "cleared")) return "Cleared the " + property + " animation";
         // "n" is among the keys mergeCalls sums, so two folded calls with 3 and 2 keys read "(5
         // keys)". Without it the length of the requested keyframes list is used.
         const double n = count(r, {"n"}, a, "keyframes");
         return "Animated " + property + " (" + formatNumber(n) + " keys)";
     }},
    {"set_project_settings", "change the project settings", "Changing the project settings",
     [](const Json&, const Json& r, const SummaryContext&) {
         const Json* changed = givenMember(r, "changed");
         // A missing, wrongly typed or empty list gives the general sentence, so the text never
         // ends right after "Changed ".
         if (!changed || !changed->is_array() || changed->empty())
             return std::string("Changed the project settings");
         std::string out = "Changed ";
         bool first = true;
         for (const Json& item : *changed) {
             if (!first) out += ", ";
             first = false;
             // Strings are appended bare and other items as JSON text, so ["fps", "width"] reads
             // "Changed fps, width" and an item of an unexpected type does not throw.
             out += item.is_string() ? item.get_ref<const std::string&>() : toJsonText(item, 0);
         }
         return out;
     }},
    {"set_track", "update a track", "Updating a track",
     [](const Json& a, const Json& r, const SummaryContext& c) {
         const auto id = trackIdOf(a, r);
         return "Updated " + (id ? c.label(*id) : std::string("a track"));
     }},
    {"set_tracks", "update tracks", "Updating tracks",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Updated " + things(count(r, {"updated", "count"}, a, "tracks"), "track");
     }},
    {"set_transition", "set a transition", "Adding a transition",
     [](const Json&, const Json& r, const SummaryContext&) {
         // Only a boolean true under "removed" turns the sentence round. mergeCalls sums numbers
         // alone, so this flag is not mistaken for a count there.
         if (isTrue(r, "removed")) return std::string("Removed a transition");
         const std::string* kind = text(r, "kind");
         return "Added a " + (kind ? *kind : std::string("transition"));
     }},
    {"split_clips", "split clips", "Splitting clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Split " + things(count(r, {"count", "new_clip_ids"}, a, "splits"), "clip");
     }},
    {"undo", "undo", "Undoing",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Undid the last change");
     }},
    {"unlink_clips", "unlink clips", "Unlinking clips",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Unlinked " + things(count(r, {"unlinked", "count"}, a, "clip_ids"), "clip");
     }},
    {"update_text", "restyle text", "Updating text",
     [](const Json& a, const Json& r, const SummaryContext&) {
         return "Updated " + things(count(r, {"count", "updated"}, a, "clip_ids"), "text clip");
     }},
    {"video_ask", "watch a video", "Watching a video",
     [](const Json& a, const Json&, const SummaryContext&) {
         return withQuote("Watched a video", a, "prompt");
     }},
    {"video_find_moment", "search a video", "Searching a video",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Searched a video for " + orElse(quoted(givenMember(a, "query")), "a moment");
     }},
    {"video_get_metadata", "read video details", "Reading video details",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Read the video details");
     }},
    {"vision_describe", "look at the screen", "Looking",
     [](const Json&, const Json&, const SummaryContext&) {
         return std::string("Described what it saw");
     }},
    {"web_search", "search the web", "Searching the web",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Searched the web for " + quoted(givenMember(a, "query"));
     }},
    {"youtube_search", "search YouTube", "Searching YouTube",
     [](const Json& a, const Json&, const SummaryContext&) {
         return "Searched YouTube for " + quoted(givenMember(a, "query"));
     }},
}};

// Stops the build when a row is out of order, since a binary search over unsorted rows would miss
// tools without any error. Spare slots at the end are caught as well, because their empty names
// sort before the others. Two equal names would pass, and the lookup would then take the first.
static_assert(std::is_sorted(PHRASES.begin(), PHRASES.end(),
                             [](const Phrase& a, const Phrase& b) { return a.name < b.name; }));

// Built from PHRASES at compile time, so the list of names keeps the same length and order as the
// table. It has static storage, which PHRASED_TOOLS needs because it only points at it.
constexpr std::array<std::string_view, PHRASES.size()> PHRASE_NAMES = [] {
    std::array<std::string_view, PHRASES.size()> names{};
    for (std::size_t i = 0; i < PHRASES.size(); ++i) names[i] = PHRASES[i].name;
    return names;
}();

// ---- A tool without a phrase still gets a true sentence ----

struct Words {
    // The fallback counterparts of a table row: bare follows "Couldn't ", ing is shown while the
    // call runs, and sentence stands for the finished call.
    std::string bare, ing, sentence;
};

// Makes wording from the tool name alone: "trim_audio" gives "trim audio", "Trim audio…" and "Trim
// audio". An empty name becomes "a step", so there is always something to show.
Words wordsOf(std::string_view name) {
    std::string words(name);
    std::replace(words.begin(), words.end(), '_', ' ');
    if (words.empty()) words = "a step";
    QString upper = QString::fromStdString(words);
    if (!upper.isEmpty()) {
        // A surrogate pair's first unit cannot change case: take the whole character.
        const qsizetype first = upper.at(0).isHighSurrogate() ? 2 : 1;
        // Upper-casing can change the length, as when "ß" becomes "SS", so the first character is
        // replaced as a piece of text and not assigned in place. This is why the work is done on a
        // QString and not on single bytes.
        upper.replace(0, first, upper.left(first).toUpper());
    }
    std::string sentence = upper.toStdString();
    return {words, sentence + "…", sentence};
}

// The size taken off is that of the ellipsis in bytes, so the whole multi-byte character goes.
// Text without one at its end comes back unchanged, which lets summarizeCall pass in table
// wordings and made-up ones alike.
std::string stripEllipsis(std::string text) {
    constexpr std::string_view ELLIPSIS = "…";
    if (text.ends_with(ELLIPSIS)) text.resize(text.size() - ELLIPSIS.size());
    return text;
}

// JavaScript truthiness of a JSON value.
bool truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_number()) {
        const double n = value.get<double>();
        return n != 0 && !std::isnan(n);
    }
    // Arrays and objects count as true even when empty, so an error field holding {} still reports
    // a failure.
    return true;
}

// A string is given without its JSON quotes, so an error message reads as plain text; any other
// value is shown as JSON.
std::string asText(const Json& value) {
    return value.is_string() ? value.get_ref<const std::string&>() : toJsonText(value, 0);
}

// The failure a result reports, if any.
std::optional<std::string> resultError(const Json& result) {
    // {ok: false, error: "disk full"} gives "disk full", and {ok: false} alone gives "failed". An
    // error that is truthy counts as a failure even when ok is true, while an empty or null error
    // without ok: false does not. A result that is not an object reports no failure.
    if (!result.is_object()) return std::nullopt;
    const Json* error = givenMember(result, "error");
    const Json* ok = givenMember(result, "ok");
    // Only a boolean false counts as a refusal; a missing ok, or one of another type, leaves the
    // decision to the error field.
    if (ok && ok->is_boolean() && !ok->get<bool>()) {
        if (error && truthy(*error)) return asText(*error);
        return std::string("failed");
    }
    if (error && truthy(*error)) return asText(*error);
    return std::nullopt;
}

// Tries the tool's phrase on the real data, then on empty objects, and last uses wording made from
// the name, so an exception derived from std::exception inside a phrase does not reach the caller.
std::string doneText(const Phrase* phrase, std::string_view name, const Json& args,
                     const Json& result, const SummaryContext& ctx) {
    if (!phrase) return wordsOf(name).sentence;
    try {
        return phrase->done(args, result, ctx);
    } catch (const std::exception&) {
        // A malformed result must never blank the transcript.
    }
    try {
        // With empty objects every field reads as absent and the phrase gives its general form. No
        // track id is found either, so a trackLabel callback that threw the first time is not
        // called again.
        return phrase->done(Json::object(), Json::object(), ctx);
    } catch (const std::exception&) {
        return wordsOf(name).sentence;
    }
}

// ---- Folding runs ----

constexpr std::array<const char*, 7> SUMMED_KEYS = {"count",  "removed",  "moved", "updated",
                                                    "linked", "unlinked", "n"};

const Json& resultOf(const ToolCallView& call) {
    static const Json EMPTY = Json::object();
    return call.result ? *call.result : EMPTY;
}

// One sentence for `k` successful calls of one tool, their counts summed; nothing when the
// tool has no phrase or no count to sum (two undos must not read as one).
std::optional<std::string> mergeCalls(const std::vector<ToolCallView>& calls, std::size_t k,
                                      const SummaryContext& ctx) {
    // Expects k to be at least 1 and at most the number of calls, and the first k to share one
    // tool name, because only the first name is looked up.
    const Phrase* phrase = findPhrase(calls[0].name);
    if (!phrase) return std::nullopt;
    // Works on a copy of the first result, so its other fields stand for the whole group. A result
    // that is not an object is replaced by an empty one, since the sums are written into it by
    // key.
    Json result = resultOf(calls[0]).is_object() ? resultOf(calls[0]) : Json::object();
    bool anySum = false;
    for (const char* key : SUMMED_KEYS) {
        double sum = 0;
        bool any = false;
        for (std::size_t i = 0; i < k; ++i) {
            // Calls without this key add nothing. Three calls that removed 1, 2 and 3 clips give a
            // sum of 6, and the phrase then says "Removed 6 clips".
            if (const auto n = finiteNumber(givenMember(resultOf(calls[i]), key))) {
                sum += *n;
                any = true;
            }
        }
        // A key that no call carries is left unset. Writing 0 would make count stop at it and hide
        // a later key or the argument list.
        if (!any) continue;
        anySum = true;
        result[key] = jsonNumber(sum);
    }
    // Only numbers are summed. Calls that report just a list, such as "created", therefore end
    // here, and the caller keeps the first call's own sentence.
    if (!anySum) return std::nullopt;
    Json args = calls[0].args;
    // Counts from several tracks added up are not all "to v1": name no track then.
    const auto firstTrack = trackIdOf(calls[0].args, resultOf(calls[0]));
    for (std::size_t i = 1; i < k; ++i) {
        // The ids are compared as optionals, so a call that names a track differs from one that
        // names none.
        if (trackIdOf(calls[i].args, resultOf(calls[i])) != firstTrack) {
            // The id has to go from both sides, because trackIdOf would otherwise fall back to the
            // one in the arguments and name it again.
            result.erase("track_id");
            if (args.is_object()) args.erase("track_id");
            break;
        }
    }
    try {
        return phrase->done(args, result, ctx);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The text of a call id, or empty.
std::string callIdOf(const Json& part) {
    // A number is turned into its text, so a call with id 7 and a result with id "7" still find
    // each other.
    const Json* id = givenMember(part, "call_id");
    if (!id) return {};
    if (id->is_string()) return id->get_ref<const std::string&>();
    if (id->is_number()) return toJsonText(*id, 0);
    return {};
}

bool hasKind(const Json& part, std::string_view kind) {
    const std::string* value = stringMember(part, "kind");
    return value && *value == kind;
}

}  // namespace

const std::span<const std::string_view> PHRASED_TOOLS{PHRASE_NAMES};

// Binary search over the sorted table. The result points into static data and stays valid for the
// whole run; an unknown name gives null.
const Phrase* findPhrase(std::string_view name) {
    const auto it =
        std::lower_bound(PHRASES.begin(), PHRASES.end(), name,
                         [](const Phrase& phrase, std::string_view n) { return phrase.name < n; });
    // lower_bound stops at the first name that is not smaller, so the equality test is needed: a
    // search for "add_clip" would otherwise return the row of "add_clips".
    return it != PHRASES.end() && it->name == name ? &*it : nullptr;
}

// A null result means the call has no answer yet: it is running when live is set and stopped when
// it is not. With an answer, resultError decides between failed and done. Running and stopped
// calls keep ok true, so buildRows folds them with their neighbours and sets only real failures
// apart.
CallSummary summarizeCall(std::string_view name, const Json& args, const Json* result,
                          const SummaryContext& ctx, bool live) {
    const Phrase* phrase = findPhrase(name);
    if (!result) {
        std::string ing = phrase ? std::string(phrase->ing) : wordsOf(name).ing;
        // Without the live flag a call with no answer would spin for ever after a Stop.
        if (live) return {std::move(ing), true, true, false, std::nullopt};
        // Any trailing ellipsis is removed first, so the text reads "Adding clips — stopped" and
        // does not suggest work still going on.
        return {stripEllipsis(std::move(ing)) + " — stopped", false, true, true, std::nullopt};
    }
    if (auto error = resultError(*result)) {
        const std::string bare = phrase ? std::string(phrase->bare) : wordsOf(name).bare;
        // The text names only the action, as in "Couldn't add clips"; the reported message travels
        // in the separate error field.
        return {"Couldn't " + bare, false, false, false, std::move(error)};
    }
    return {doneText(phrase, name, args, *result, ctx), false, true, false, std::nullopt};
}

// Works in two passes: the first collects the results by call id, the second walks the parts in
// order and builds the rows. A result is therefore found wherever it stands in the list, before or
// after its call.
std::vector<TranscriptRow> buildRows(const std::vector<Json>& parts, const SummaryContext& ctx,
                                     bool live) {
    // Holds pointers into parts, which works because parts is not changed while this function
    // runs.
    std::unordered_map<std::string, const Json*> results;
    for (const Json& part : parts) {
        if (!hasKind(part, "tool_result")) continue;
        std::string id = callIdOf(part);
        if (id.empty()) continue;
        const Json* own = givenMember(part, "result");
        // Without a "result" member the part itself is taken as the result, so fields written
        // directly on it, such as an error, are still seen. When an id occurs twice, the later
        // part wins.
        results[std::move(id)] = own ? own : &part;
    }

    std::vector<TranscriptRow> rows;
    std::vector<ToolCallView> run;
    // Turns the collected calls into one row and leaves run empty for the next; with nothing
    // collected it does nothing, so it can be called at any boundary. The key uses the index the
    // row is about to take, so the third row becomes "tools-2".
    const auto closeRun = [&] {
        if (run.empty()) return;
        TranscriptRow row;
        row.kind = TranscriptRow::Kind::Tools;
        row.key = "tools-" + std::to_string(rows.size());
        row.calls = std::move(run);
        // A vector that was moved from is in an unspecified state, so it is cleared before it is
        // filled again.
        run.clear();
        rows.push_back(std::move(row));
    };

    static const Json NO_ARGS = Json::object();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Json& part = parts[i];
        // Results are skipped without closing the run, so the sequence call, result, call, result
        // still folds into one row.
        if (hasKind(part, "tool_result")) continue;
        if (!hasKind(part, "tool_call")) {
            // Any other kind of part ends the run first, which keeps the rows in the order of the
            // parts.
            closeRun();
            TranscriptRow row;
            row.partIndex = i;
            row.key = "part-" + std::to_string(i);
            rows.push_back(std::move(row));
            continue;
        }
        ToolCallView view;
        if (const std::string* name = stringMember(part, "name")) view.name = *name;
        const Json* args = givenMember(part, "args");
        // "arguments" is read only when "args" is missing or is not an object. If neither is an
        // object an empty one is used, so the phrases are given an object for their arguments.
        if (!args || !args->is_object()) args = givenMember(part, "arguments");
        view.args = args && args->is_object() ? *args : NO_ARGS;
        const Json* result = nullptr;
        // A call without an id cannot be matched to an answer, so it is treated as unanswered:
        // running while live, stopped otherwise.
        if (const std::string id = callIdOf(part); !id.empty())
            if (const auto found = results.find(id); found != results.end()) result = found->second;
        // The result is copied into the view, so rowSummary can later sum counts from the rows
        // without needing the parts.
        if (result) view.result = *result;
        CallSummary summary = summarizeCall(view.name, view.args, result, ctx, live);
        view.text = std::move(summary.text);
        view.running = summary.running;
        view.ok = summary.ok;
        view.interrupted = summary.interrupted;
        view.error = std::move(summary.error);

        if (!view.ok) {
            // A failure is the headline of its own row, never a parenthetical in another's.
            closeRun();
            run.push_back(std::move(view));
            closeRun();
            continue;
        }
        // Once a run has reached MAX_MIXED_RUN calls it accepts another only if all of them are of
        // the new call's tool. Repeats of one tool can therefore grow past the limit, while a row
        // that mixes tools stays within it.
        if (run.size() >= MAX_MIXED_RUN &&
            !std::all_of(run.begin(), run.end(),
                         [&](const ToolCallView& c) { return c.name == view.name; }))
            closeRun();
        run.push_back(std::move(view));
    }
    // Calls at the very end have no later part to close their run, so without this they would be
    // lost.
    closeRun();
    return rows;
}

// Gives one line for a row. A running call comes first, then an interrupted one, then the text of
// a lone call; only after those are the leading calls merged and the others counted.
std::string rowSummary(const std::vector<ToolCallView>& calls, const SummaryContext& ctx) {
    if (calls.empty()) return {};
    for (const ToolCallView& call : calls)
        if (call.running) return call.text;
    for (const ToolCallView& call : calls)
        if (call.interrupted) return call.text;
    if (calls.size() == 1) return calls[0].text;

    // k becomes the number of calls at the front that share the first call's tool and succeeded.
    // The loop does not test the first call itself, which is why its ok is checked before merging.
    std::size_t k = 1;
    while (k < calls.size() && calls[k].name == calls[0].name && calls[k].ok) ++k;
    std::string head = calls[0].text;
    std::size_t covered = 1;
    if (k > 1 && calls[0].ok) {
        if (auto merged = mergeCalls(calls, k, ctx)) {
            head = std::move(*merged);
            covered = k;
        }
    }
    // Three removals summing to 6 followed by an undo read "Removed 6 clips and 1 more". Two undos
    // have no count to sum, so only the first is covered and the line reads "Undid the last change
    // and 1 more".
    const std::size_t rest = calls.size() - covered;
    // Counted over all calls, the covered ones included. buildRows gives a failed call a row of
    // its own, which has returned earlier, so this matters for lists put together in another way.
    const auto failed = std::count_if(calls.begin(), calls.end(),
                                      [](const ToolCallView& call) { return !call.ok; });
    std::string out = std::move(head);
    if (rest > 0) out += " and " + std::to_string(rest) + " more";
    if (failed > 0) out += " (" + std::to_string(failed) + " failed)";
    return out;
}

// ---- Approvals ----

std::string_view approvalReasonName(ApprovalReason reason) {
    switch (reason) {
        case ApprovalReason::Paid:
            return "paid";
        case ApprovalReason::External:
            return "external";
        case ApprovalReason::Destructive:
            return "destructive";
    }
    // Reached only for a value that has no case above; the caller then gets empty text.
    return {};
}

// The order of the tests is the order of importance: a tool that falls into several classes is
// reported as destructive before paid, and as paid before external. The arguments matter only to
// the first test. No value means that describeApproval has nothing to ask.
std::optional<ApprovalReason> approvalReason(std::string_view name, const Json& args) {
    if (isDestructive(name, args)) return ApprovalReason::Destructive;
    if (isPaidTool(name)) return ApprovalReason::Paid;
    if (isExternalFetchTool(name)) return ApprovalReason::External;
    return std::nullopt;
}

namespace {

struct ApprovalAction {
    std::string_view tool;
    std::string_view action;
};

// Searched from start to end, so the order of the entries is free; a tool without an entry is
// shown by its raw name. The library_op entry speaks of deleting, so it fits only as long as no
// other action of that tool asks for approval.
constexpr std::array<ApprovalAction, 13> APPROVAL_ACTIONS{{
    {"generate_image", "Generate an image"},
    {"generate_video", "Generate a video"},
    {"generate_voiceover", "Generate a voiceover"},
    {"generate_music", "Generate music"},
    {"video_ask", "Watch a video and answer a question about it"},
    {"video_find_moment", "Search a video for a moment"},
    {"image_ask", "Look at an image and answer a question about it"},
    {"vision_describe", "Describe what is on screen"},
    {"find_content", "Search your footage for matching content"},
    {"extract_style", "Analyse your reference clips to learn their style"},
    {"download_video", "Download a video from the internet"},
    {"get_page_image", "Open a web page and capture it"},
    {"library_op", "Delete media from your library"},
}};

// The order is the priority: when a call has both a url and a prompt, the url becomes the subject.
constexpr std::array<const char*, 7> SUBJECT_KEYS = {"url",       "prompt", "query", "question",
                                                     "media_ref", "name",   "text"};

std::string_view becauseOf(ApprovalReason reason) {
    switch (reason) {
        case ApprovalReason::Paid:
            return "This spends your credits.";
        case ApprovalReason::External:
            return "This pulls a file from the internet onto your computer.";
        case ApprovalReason::Destructive:
            return "This removes the file and every clip using it. It can't be undone.";
    }
    return {};
}

}  // namespace

// Gives no value when approvalReason finds nothing to ask about; otherwise it fills in what will
// happen, to what, why it is asked, and the label of the approve button.
std::optional<ApprovalCopy> describeApproval(std::string_view name, const Json& args) {
    const auto reason = approvalReason(name, args);
    if (!reason) return std::nullopt;
    ApprovalCopy copy;
    copy.action = std::string(name);
    for (const ApprovalAction& entry : APPROVAL_ACTIONS)
        if (entry.tool == name) copy.action = std::string(entry.action);
    // The model's own arguments, not yet checked: only text counts.
    for (const char* key : SUBJECT_KEYS) {
        const std::string* value = stringMember(args, key);
        if (!value) continue;
        const std::string_view trimmed = jsTrim(*value);
        // A blank text does not end the search, so a url of spaces with the prompt "sunset" gives
        // "sunset". When no key holds usable text the subject is left as it was created.
        if (trimmed.empty()) continue;
        copy.subject = std::string(trimmed);
        break;
    }
    copy.reason = *reason;
    copy.because = std::string(becauseOf(*reason));
    // The button names the deletion itself, so agreeing to a destructive call does not look like
    // an ordinary permission.
    copy.approveLabel = *reason == ApprovalReason::Destructive ? "Delete" : "Allow";
    return copy;
}

// ---- Job notes ----

std::string jobNoteSummary(std::string_view prompt) {
    // Reads lines of the form "- label is ready" and "- label FAILED: reason" and ignores the
    // others. With A and B ready and C failed for "no space", the result is "A and B ready · C
    // failed — no space".
    constexpr std::string_view FAILED = " FAILED: ";
    constexpr std::string_view READY = " is ready";
    std::vector<std::string> ready;
    std::vector<std::string> failures;
    std::size_t start = 0;
    while (start <= prompt.size()) {
        std::size_t end = prompt.find('\n', start);
        if (end == std::string_view::npos) end = prompt.size();
        const std::string_view line = jsTrim(prompt.substr(start, end - start));
        // After the last line this puts start one past the size, which ends the loop. When the
        // text ends in a line break, one empty line is still visited and then skipped.
        start = end + 1;
        if (!line.starts_with("- ")) continue;
        // The failure marker is looked for before the ready marker, so a failure whose reason
        // contains " is ready" is still counted as a failure.
        const std::string_view rest = line.substr(2);
        // The label is the shortest text before the marker, at least one character.
        if (const std::size_t at = rest.find(FAILED, 1); at != std::string_view::npos) {
            failures.push_back(std::string(rest.substr(0, at)) + " failed — " +
                               std::string(rest.substr(at + FAILED.size())));
        } else if (const std::size_t at = rest.find(READY, 1); at != std::string_view::npos) {
            // Only the label is kept; whatever follows the marker on that line is dropped.
            ready.emplace_back(rest.substr(0, at));
        }
    }

    std::vector<std::string> pieces;
    if (!ready.empty()) {
        std::string labels = ready[0];
        // Commas between the labels and "and" before the last one: three labels read "A, B and C",
        // two read "A and B".
        for (std::size_t i = 1; i < ready.size(); ++i)
            labels += (i + 1 == ready.size() ? " and " : ", ") + ready[i];
        pieces.push_back(labels + " ready");
    }
    // Failures come after the ready list and keep their order, each as its own piece with its
    // reason.
    for (std::string& failure : failures) pieces.push_back(std::move(failure));
    // Covers a prompt in which no line matched either form, so the note is never empty.
    if (pieces.empty()) return "Background work finished";
    std::string out = pieces[0];
    for (std::size_t i = 1; i < pieces.size(); ++i) out += " · " + pieces[i];
    return out;
}

}  // namespace reelmint
