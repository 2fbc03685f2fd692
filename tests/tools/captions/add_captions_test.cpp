// add_captions on an in-memory project whose transcripts are already stored, committing
// through the timeline engine.
#include "tools/captions/add_captions.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "project/engine_fixture.h"
#include "tools/transcribe/transcript_format.h"

namespace reelmint {
namespace {

using test::clip;
using test::doc;
using test::runUntilDone;
using test::track;

// Places a clip at timeline frames in to out and plays its source from the start, so a transcript
// time maps straight to the timeline at 30 frames a second: 0.1 s is frame 3.
Json audio(const std::string& id, const std::string& ref, double in, double out) {
    return clip(
        id, in, out,
        {{"kind", "audio"}, {"media_ref", ref}, {"source_in", 0}, {"source_out", out - in}});
}

// The content is a plain string here, while captions hold a list of text pieces. The texts helper
// below therefore works on caption tracks alone.
Json title(const std::string& id, double in, double out) {
    return clip(id, in, out, {{"kind", "text"}, {"content", "title"}});
}

// Dialogue on a1 (three phrases in the first 3 s), a music bed on a2 (one phrase).
Json talkAndMusic(Json more = Json::array()) {
    // Both tracks have speech, so a call without track_id has to choose between them; a1 wins with
    // more of it.
    Json tracks =
        Json::array({track("a1", "audio", Json::array({audio("d", "library/talk.wav", 0, 300)})),
                     track("a2", "audio", Json::array({audio("m", "library/music.wav", 0, 600)}))});
    for (Json& t : more) tracks.push_back(std::move(t));
    return tracks;
}

// Each test opens a timeline, runs the tool and reloads the result from the store. The constructor
// stores the transcripts beforehand, so what gets captioned is known to the word.
class AddCaptions : public test::EngineTest {
protected:
    AddCaptions() {
        // The audio files hold four letters and no sound. They need to exist, but the words can
        // come from nowhere except the stored transcripts.
        memory->addFile(std::string(DIR) + "/library/talk.wav", "RIFF");
        memory->addFile(std::string(DIR) + "/library/music.wav", "RIFF");
        memory->addFile(std::string(DIR) + "/library/quiet.wav", "RIFF");
        storeTranscript("library/talk.wav", "Hi. there friend. {\\fs200}big", 0.1);
        storeTranscript("library/music.wav", "la la la la", 1);
        // A transcript without words stands for a file in which nobody speaks. That differs from a
        // missing file, and the refusals test expects a different message for each.
        storeTranscript("library/quiet.wav", "", 0);
    }

    std::string transcriptPath(const std::string& ref) const {
        // Built with the same path functions and model size as the product code, so the tool finds
        // the transcript as if it had been made earlier. A transcript stored under any other name
        // would be missed.
        return store->artifactPath(canonicalTranscriptRel(canonicalTranscriptRef(ref, DIR),
                                                          WHISPER_MODEL_SIZE, std::nullopt));
    }
    // Words 0.5 s apart from `start`, as whisper-cli would have stored them.
    void storeTranscript(const std::string& ref, const std::string& text, double start) {
        ParsedTranscript parsed;
        std::istringstream in(text);
        std::string word;
        // A word lasts 0.4 s, leaving a gap of 0.1 s before the next. From 0.1 the starts are 0.1,
        // 0.6, 1.1 and so on. Empty text makes no words at all.
        for (double at = start; in >> word; at += 0.5)
            parsed.words.push_back(
                {int(parsed.words.size()), 0, int(parsed.words.size()), word, at, at + 0.4, 0.9});
        // One segment spans the full 10 s and covers all the words, so the breaks between captions
        // cannot come from segment borders.
        parsed.segments.push_back({0, 0, 10, text, 0, parsed.words.size()});
        parsed.durationSeconds = 10;
        memory->addFile(
            transcriptPath(ref),
            transcriptFileText(parsed, std::string(DIR) + "/" + ref, "2026-01-01T00:00:00"));
    }

    // The origin matters where a project may refuse a commit; by default there is none.
    ClientToolContextPtr context(std::optional<MutationOrigin> origin = std::nullopt) {
        return std::make_shared<const ClientToolContext>(
            ClientToolContext{store, nullptr, nullptr, std::move(origin), ID, nullptr});
    }
    Json run(Json args, ClientToolContextPtr ctx = nullptr) {
        return runUntilDone(addCaptionsTool(std::move(args), ctx ? std::move(ctx) : context()));
    }
    // Loads the timeline afresh, so the checks see what was committed and not what the tool
    // reported.
    TimelinePtr current() { return runUntilDone(loadTimeline(store)); }
    const Track* trackOf(const TimelinePtr& t, const std::string& id) {
        for (const TrackPtr& tr : t->tracks())
            if (tr->id() == id) return tr.get();
        return nullptr;
    }
    static std::vector<std::string> texts(const Track& t) {
        std::vector<std::string> out;
        for (const ClipPtr& c : t.clips()) out.push_back(c->json()["content"][0]["text"]);
        return out;
    }
};

TEST_F(AddCaptions, SpeechBecomesOneGroupInOneUndoStep) {
    // The title covers frames 0 to 90 and the captions need 3 to 75, so its track cannot take
    // them.
    const TimelinePtr before =
        doc(talkAndMusic(Json::array({track("titles", "text", Json::array({title("t", 0, 90)}))})));
    open(before);
    const std::string transcriptBefore =
        memory->fileText(transcriptPath("library/talk.wav")).value();
    // Mixes partial, complete and wrong options: a position with x alone, a style to be copied as
    // it is, and an animation that is a string.
    const Json result = run({{"case", "upper"},
                             {"language", "auto"},
                             {"transform", {{"position", {{"x", 0.2}}}}},
                             {"style", {{"font_size", 40}}},
                             {"animation", "pop"}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(result["op"], "add_captions");
    EXPECT_EQ(result["source_track"], "a1");
    EXPECT_EQ(result["count"], 3);
    EXPECT_FALSE(result.contains("failed"));
    const std::string group = result["caption_group"];
    EXPECT_TRUE(std::regex_match(group, std::regex("cap_[0-9a-f]{8}"))) << group;

    const TimelinePtr after = current();
    // The title overlaps the speech, so the captions open their own track.
    const Track* captions = trackOf(after, "captions");
    ASSERT_NE(captions, nullptr);
    EXPECT_EQ(captions->kind(), "text");
    EXPECT_EQ(texts(*captions), (std::vector<std::string>{"HI.", "THERE FRIEND.", "{\\FS200}BIG"}));
    // Fatal, because the loop below reads three entries by index.
    ASSERT_EQ(result["created"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& c = captions->clips()[i]->json();
        EXPECT_EQ(result["created"][i], Json({{"clip_id", c["id"]}, {"track_id", "captions"}}));
        EXPECT_TRUE(std::regex_match(c["id"].get<std::string>(), std::regex("txt_[0-9a-f]{8}")));
        EXPECT_EQ(c["caption_group"], group);
        // The given x is kept and the missing y is filled from the default position.
        EXPECT_EQ(c["transform"], Json({{"position", {{"x", 0.2}, {"y", 0.9}}}}));
        EXPECT_EQ(c["style"], Json({{"font_size", 40}}));
        EXPECT_FALSE(c.contains("animation"));  // not an object
        EXPECT_FALSE(c.contains("raw_ass"));
    }
    // Words at 0.1 s, 0.6 s, 1.1 s, 1.6 s: "Hi." 3-15, held to "there" at 18; the last held
    // 15 frames past its end at 60.
    EXPECT_EQ(*captions->clips()[0]->timelineOut(), 18);
    EXPECT_EQ(*captions->clips()[2]->timelineOut(), 75);
    // The captions were changed to upper case, but the stored transcript must remain as it was for
    // later calls.
    EXPECT_EQ(memory->fileText(transcriptPath("library/talk.wav")).value(), transcriptBefore);

    const Json undone = runUntilDone(doUndo(store));
    ASSERT_EQ(undone.value("undone", Json()), true) << undone.dump();
    // A single undo has to remove the new track and all three captions together; separate commits
    // would leave some of them behind.
    EXPECT_EQ(current()->toJson(), before->toJson());
}

TEST_F(AddCaptions, TheCaptionTrackIsChosenAroundExistingText) {
    struct Case {
        const char* name;
        Json textTracks;
        Json args;
        std::string expected;
    };
    // Overlap decides, not the name: a title at 500 to 600 leaves the early frames free, so subs
    // is reused. When captions is both taken and occupied, the new track gets a number. A track id
    // that does not exist yet is trimmed and created.
    const Case cases[] = {
        {"a free text track is reused",
         Json::array({track("subs", "text", Json::array({title("t", 500, 600)}))}), Json::object(),
         "subs"},
        {"a title on the only text track",
         Json::array({track("titles", "text", Json::array({title("t", 0, 90)}))}), Json::object(),
         "captions"},
        {"\"captions\" taken",
         Json::array({track("captions", "text", Json::array({title("t", 0, 90)}))}), Json::object(),
         "captions2"},
        {"text_track_id is created", Json::array(), Json{{"text_track_id", " lower "}}, "lower"},
    };
    for (const Case& c : cases) {
        // Opening a new document for every row keeps the captions of one from filling the text
        // tracks of the next.
        open(doc(talkAndMusic(c.textTracks)));
        const Json result = run(c.args);
        ASSERT_TRUE(result.value("ok", false)) << c.name << result.dump();
        EXPECT_EQ(result["created"][0]["track_id"], c.expected) << c.name;
        const Track* landed = trackOf(current(), c.expected);
        ASSERT_NE(landed, nullptr) << c.name;
        EXPECT_EQ(landed->kind(), "text") << c.name;
    }
}

TEST_F(AddCaptions, RefusalsNameTheProblemAndChangeNothing) {
    struct Case {
        const char* name;
        Json tracks;
        Json args;
        std::string error;
    };
    // The gap must be a real number up to 2, so the string "1" is refused and not converted. A
    // clip that could not be transcribed must not be reported as silence, hence the different
    // texts for quiet.wav and gone.wav. For a subtitle file, the options that would not apply are
    // named in the refusal.
    const Case cases[] = {
        {"no audio", Json::array({track("a1", "audio", Json::array())}), Json::object(),
         "no audio on the timeline to caption"},
        {"unknown track", talkAndMusic(), Json{{"track_id", "a9"}},
         "track 'a9' has no audio clips; omit track_id to caption the track with the most speech"},
        {"gap too long", talkAndMusic(), Json{{"max_gap_seconds", 2.5}},
         "max_gap_seconds must be a number from 0 through 2"},
        {"gap not a number", talkAndMusic(), Json{{"max_gap_seconds", "1"}},
         "max_gap_seconds must be a number from 0 through 2"},
        {"no speech",
         Json::array({track("a1", "audio", Json::array({audio("q", "library/quiet.wav", 0, 90)}))}),
         Json::object(), "no speech detected to caption"},
        {"all clips failing",
         Json::array({track("a1", "audio", Json::array({audio("g", "library/gone.wav", 0, 90)}))}),
         Json::object(),
         "transcription failed for all 1 audio clip(s) — a tool failure, NOT an absence of "
         "speech: file not found: library/gone.wav"},
        {"subtitle with other keys", talkAndMusic(),
         Json{{"subtitle_media_ref", "library/subs.srt"}, {"max_words", 2}, {"language", "en"}},
         "subtitle_media_ref uses the file's text and timing as-is; drop language, max_words"},
        {"subtitle missing", talkAndMusic(), Json{{"subtitle_media_ref", "library/none.srt"}},
         "subtitle asset not found: library/none.srt"},
        {"not a subtitle", talkAndMusic(), Json{{"subtitle_media_ref", "library/notes.txt"}},
         "'library/notes.txt' is not a subtitle file (.srt/.vtt). Omit subtitle_media_ref to "
         "caption spoken audio."},
    };
    // The content is a proper cue, so the refusal can rest on nothing but the file's ending.
    memory->addFile(std::string(DIR) + "/library/notes.txt",
                    "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    // This file must exist, or the row with extra keys could be refused because the file is
    // missing.
    memory->addFile(std::string(DIR) + "/library/subs.srt",
                    "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    for (const Case& c : cases) {
        const TimelinePtr before = doc(c.tracks);
        open(before);
        const Json result = run(c.args);
        EXPECT_EQ(result.value("error", ""), c.error) << c.name << result.dump();
        // Compares the whole timeline, so a refusal that had already added an empty track would be
        // caught.
        EXPECT_EQ(current()->toJson(), before->toJson()) << c.name;
    }
}

TEST_F(AddCaptions, ClipsThatFailAreListedBesideTheCaptions) {
    // The second clip's file was never added. It must cost the call that clip alone, and the
    // captions of the first are still written.
    open(doc(Json::array({track("a1", "audio",
                                Json::array({audio("d", "library/talk.wav", 0, 300),
                                             audio("g", "library/gone.wav", 300, 400)}))})));
    const Json result = run({{"max_gap_seconds", 0}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(result["failed"],
              Json::parse(R"([{"clip_id":"g","error":"file not found: library/gone.wav"}])"));
    // 0 holds nothing: each caption ends with its last word.
    const Track* captions = trackOf(current(), "captions");
    ASSERT_NE(captions, nullptr);
    // The first word ends at 0.5 s, frame 15, and the last at 2.0 s, frame 60. With the default
    // gap the same captions end at 18 and 75.
    EXPECT_EQ(*captions->clips()[0]->timelineOut(), 15);
    EXPECT_EQ(*captions->clips()[2]->timelineOut(), 60);
}

TEST_F(AddCaptions, SubtitleCuesArePlacedAsAuthoredAndNeverEscaped) {
    // The ending is in capitals and still has to count as a subtitle. The first cue ends at 2.034
    // s, which is frame 61, one past the start of the second at 60, so it has to be cut back by a
    // frame.
    memory->addFile(std::string(DIR) + "/library/Film.SRT",
                    "1\n00:00:01,000 --> 00:00:02,034\nx{y}\\N\n\n"
                    "2\n00:00:02,000 --> 00:00:03,000\nsecond\n");
    open(doc(talkAndMusic()));
    const Json result =
        run({{"subtitle_media_ref", "library/Film.SRT"}, {"text_track_id", "subs"}});
    ASSERT_TRUE(result.value("ok", false)) << result.dump();
    EXPECT_EQ(result["source"], "library/Film.SRT");
    // The cues come from a file, so no audio track is named as their source, although the timeline
    // has two.
    EXPECT_FALSE(result.contains("source_track"));
    const Track* subs = trackOf(current(), "subs");
    ASSERT_NE(subs, nullptr);
    // Braces and the backslash sequence come through unchanged, as the file has them.
    EXPECT_EQ(texts(*subs), (std::vector<std::string>{"x{y}\\N", "second"}));
    EXPECT_EQ(*subs->clips()[0]->timelineOut(), 60);  // back to back with the next cue
    EXPECT_EQ(*subs->clips()[1]->timelineIn(), 60);
    EXPECT_EQ(subs->clips()[0]->json()["transform"],
              Json({{"position", CAPTION_DEFAULT_POSITION}}));
}

TEST_F(AddCaptions, UnreadableSubtitlesAndClosedProjectsWriteNothing) {
    memory->addFile(std::string(DIR) + "/library/bad.srt", "1\nsoon\nhi\n");
    const TimelinePtr before = doc(talkAndMusic());
    // The project turns away commits from execution 1, which the second call below carries. The
    // first call has no origin, so its error can come from the subtitle file alone.
    open(before, [](const MutationOrigin& o) { return o.executionId != 1; });
    const std::string bad = run({{"subtitle_media_ref", "library/bad.srt"}}).value("error", "");
    EXPECT_EQ(bad, "could not read 'library/bad.srt': malformed cue timing at line 1");
    EXPECT_EQ(run(Json::object(), context(MutationOrigin{"chat", 0, 1})).value("error", ""),
              "add_captions: not written — the project was closed");
    // One comparison covers both calls, since neither was allowed to write.
    EXPECT_EQ(current()->toJson(), before->toJson());
}

}  // namespace
}  // namespace reelmint
