/*
 * Converts between whisper-cli's JSON, the stored transcript file and the in-memory
 * ParsedTranscript, and also derives cache file names and maps words onto a clip. Both JSON inputs
 * run through ShapeReader, which tracks the open containers while a subclass picks out fields and
 * finishes a segment or word when its object closes. Words lie in one flat list and a segment
 * points at its own by firstWord and wordCount, so the order of that list matters. The file names
 * are hashes of their key parts, so changing how a key is built leaves earlier files unused.
 */
#include "tools/transcribe/transcript_format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "lib/numbers.h"
#include "lib/paths.h"
#include "lib/short_hash.h"
#include "lib/text.h"

namespace reelmint {
namespace {

// Pads but does not cut: 7 gives "07", and 100 hours stay "100".
std::string twoDigits(std::int64_t n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

// Expects zero or more. Minutes are divided out first and then reduced: 3725 / 60 is 62 and 62 %
// 60 is 2, so 3725 seconds read 01:02:05.
std::string hms(std::int64_t wholeSeconds) {
    return twoDigits(wholeSeconds / 3600) + ":" + twoDigits(wholeSeconds / 60 % 60) + ":" +
           twoDigits(wholeSeconds % 60);
}

// NaN, infinity and negative times become 0, which keeps the first two out of the integer
// conversions below and minus signs out of the text.
double safeSeconds(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

// Tokens such as "[_BEG_]" are whisper.cpp's own markers, not speech.
bool isSpecialToken(std::string_view text) {
    return jsTrimStart(text).starts_with("[_");
}

struct WordBuilder {
    std::string text;
    double start = 0;
    double end = 0;
    double probabilitySum = 0;
    int tokens = 0;
};

// The parts of one segment, gathered while it is read.
struct RawToken {
    std::string text;
    bool hasText = false;
    // Times here are whisper-cli's offsets in milliseconds; empty means the field was absent or
    // not a number.
    std::optional<double> from;
    std::optional<double> to;
    double p = 0;
};

struct RawSegment {
    std::optional<std::string> text;
    std::optional<double> from;
    std::optional<double> to;
    std::vector<RawToken> tokens;
};

// Turns one gathered segment into a TranscriptSegment and its words. A blank segment is dropped
// together with its tokens, so ids run 1, 2, 3 over the segments that are kept.
void addSegment(ParsedTranscript& parsed, const RawSegment& raw) {
    const std::string_view trimmed = raw.text ? jsTrim(*raw.text) : std::string_view();
    if (trimmed.empty()) return;
    TranscriptSegment seg;
    seg.segmentId = int(parsed.segments.size()) + 1;
    seg.startSeconds = raw.from ? *raw.from / 1000 : 0;
    seg.endSeconds = raw.to ? *raw.to / 1000 : seg.startSeconds;
    seg.text = std::string(trimmed);
    // Taken before any word is appended; wordCount and indexInSegment are measured from it.
    seg.firstWord = parsed.words.size();

    std::vector<WordBuilder> built;
    for (const RawToken& token : raw.tokens) {
        if (!token.hasText || isSpecialToken(token.text) || jsTrim(token.text).empty()) continue;
        // A token without a start takes the segment's, and one without an end takes its own start.
        const double start = token.from ? *token.from / 1000 : seg.startSeconds;
        const double end = token.to ? *token.to / 1000 : start;
        // A token that begins with white space opens a new word, and others join the word before.
        // " hel", "lo", ",", " world" give "hello," and "world"; a word keeps its first token's
        // start and its last token's end.
        const bool startsWord =
            built.empty() || jsTrimStart(token.text).size() != token.text.size();
        if (startsWord) built.push_back({std::string(), start, end, 0, 0});
        WordBuilder& word = built.back();
        word.text += token.text;
        word.end = end;
        word.probabilitySum += token.p;
        ++word.tokens;
    }
    // With no usable token the whole segment text becomes one word spanning the segment, with
    // probability 0 because it counts no tokens.
    if (built.empty()) built.push_back({seg.text, seg.startSeconds, seg.endSeconds, 0, 0});
    for (const WordBuilder& b : built) {
        TranscriptWord word;
        word.wordId = int(parsed.words.size()) + 1;
        word.segmentId = seg.segmentId;
        word.indexInSegment = int(parsed.words.size() - seg.firstWord);
        word.word = std::string(jsTrim(b.text));
        word.startSeconds = b.start;
        word.endSeconds = b.end;
        // The mean over the word's tokens: 0.9 and 0.7 give 0.8.
        word.probability = b.tokens > 0 ? b.probabilitySum / b.tokens : 0;
        parsed.words.push_back(std::move(word));
    }
    seg.wordCount = parsed.words.size() - seg.firstWord;
    // Duration is the latest end of a kept segment, not the media length, so silence after the
    // last speech is not counted.
    parsed.durationSeconds = std::max(parsed.durationSeconds, seg.endSeconds);
    parsed.segments.push_back(std::move(seg));
}

// A streaming reader over the shape of a JSON document: each open container knows what it is
// (from its parent and the key it sits under) and which key its next value belongs to, so the
// readers below keep what they need without building the document. A value of an unexpected
// type reads as absent.
template <class Place, class Key, Key (*keyOf)(std::string_view)>
class ShapeReader {
public:
    // Skipped values return true because false would end the parse; the field they belong to keeps
    // its default.
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t v) { return number(double(v)); }
    bool number_unsigned(std::uint64_t v) { return number(double(v)); }
    bool number_float(double v, const std::string&) { return number(v); }
    bool key(std::string& name) {
        setKey(keyOf(name));
        return true;
    }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool binary(Json::binary_t&) { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

protected:
    struct Frame {
        Place place;
        Key key;
    };
    // An empty stack yields Place{} and Key{}, which are the enumerators with value 0, so Other
    // has to stay first in the enums below.
    Place top() const { return frames_.empty() ? Place{} : frames_.back().place; }
    Key currentKey() const { return frames_.empty() ? Key{} : frames_.back().key; }
    void setKey(Key key) {
        if (!frames_.empty()) frames_.back().key = key;
    }
    std::size_t depth() const { return frames_.size(); }

private:
    virtual bool number(double v) = 0;
    virtual Place placeOf(bool object) = 0;
    virtual void closing(Place place) = 0;

    bool open(bool object) {
        // Returning false stops the parse, so a document nested deeper than MAX_JSON_DEPTH fails
        // like malformed input.
        if (frames_.size() >= std::size_t(MAX_JSON_DEPTH)) return false;
        // Asked before the push, so top() and currentKey() still describe the parent. The new
        // frame starts with Key{}, which is why the items of an array are seen under key Other.
        const Place place = placeOf(object);
        frames_.push_back({place, Key{}});
        return true;
    }
    bool close() {
        const Place place = frames_.back().place;
        frames_.pop_back();
        closing(place);
        return true;
    }

    std::vector<Frame> frames_;
};

// Where a value sits in whisper-cli's output. An unknown container is Other and everything below
// it stays Other, so a "text" in an unrelated object is not picked up.
enum class WhisperPlace {
    Other,
    Root,
    Result,
    Segments,
    Segment,
    SegmentOffsets,
    Tokens,
    Token,
    TokenOffsets
};
enum class WhisperKey {
    Other,
    Result,
    Language,
    Transcription,
    Offsets,
    Text,
    Tokens,
    From,
    To,
    P
};

WhisperKey whisperKey(std::string_view name) {
    static const std::unordered_map<std::string_view, WhisperKey> keys{
        {"result", WhisperKey::Result},
        {"language", WhisperKey::Language},
        {"transcription", WhisperKey::Transcription},
        {"offsets", WhisperKey::Offsets},
        {"text", WhisperKey::Text},
        {"tokens", WhisperKey::Tokens},
        {"from", WhisperKey::From},
        {"to", WhisperKey::To},
        {"p", WhisperKey::P}};
    const auto it = keys.find(name);
    return it == keys.end() ? WhisperKey::Other : it->second;
}

// Rebuilds segments from whisper-cli's JSON. Fields may arrive in any order, since a segment is
// handed to addSegment only when its object closes.
class WhisperReader final : public ShapeReader<WhisperPlace, WhisperKey, whisperKey> {
public:
    using Place = WhisperPlace;
    using Key = WhisperKey;
    ParsedTranscript parsed;
    // Stays false for a bare scalar or an array at the top level, which are valid JSON but not the
    // expected output.
    bool rootWasObject = false;

    bool string(std::string& value) {
        const Place place = top();
        const Key key = currentKey();
        if (place == Place::Result && key == Key::Language) {
            parsed.language = value.empty() ? std::nullopt : std::optional<std::string>(value);
        } else if (place == Place::Segment && key == Key::Text) {
            segment_.text = std::move(value);
        } else if (place == Place::Token && key == Key::Text) {
            token_.text = std::move(value);
            token_.hasText = true;
        }
        return true;
    }

private:
    bool number(double v) override {
        const Place place = top();
        const Key key = currentKey();
        if (place == Place::SegmentOffsets) {
            if (key == Key::From) segment_.from = v;
            if (key == Key::To) segment_.to = v;
        } else if (place == Place::TokenOffsets) {
            if (key == Key::From) token_.from = v;
            if (key == Key::To) token_.to = v;
        } else if (place == Place::Token && key == Key::P) {
            token_.p = v;
        }
        return true;
    }
    Place placeOf(bool object) override {
        const Place parent = top();
        const Key key = currentKey();
        if (depth() == 0) {
            rootWasObject = object;
            return object ? Place::Root : Place::Other;
        }
        if (object) {
            if (parent == Place::Root && key == Key::Result) return Place::Result;
            if (parent == Place::Segments) {
                // Starts fresh for each segment, so a missing field cannot inherit the previous
                // one's value; token_ is reset the same way.
                segment_ = RawSegment();
                return Place::Segment;
            }
            if (parent == Place::Segment && key == Key::Offsets) return Place::SegmentOffsets;
            if (parent == Place::Tokens) {
                token_ = RawToken();
                return Place::Token;
            }
            if (parent == Place::Token && key == Key::Offsets) return Place::TokenOffsets;
            return Place::Other;
        }
        if (parent == Place::Root && key == Key::Transcription) return Place::Segments;
        if (parent == Place::Segment && key == Key::Tokens) return Place::Tokens;
        return Place::Other;
    }
    void closing(Place place) override {
        if (place == Place::Token) segment_.tokens.push_back(std::move(token_));
        if (place == Place::Segment) addSegment(parsed, segment_);
    }

    RawSegment segment_;
    RawToken token_;
};

// Words is a place only directly under transcription. The copy nested in each segment falls under
// Other and is skipped, so a word is not read twice.
enum class FilePlace { Other, Root, Transcription, Segments, Segment, Words, Word };
enum class FileKey {
    Other,
    Transcription,
    Language,
    Duration,
    Segments,
    Words,
    SegmentId,
    Start,
    End,
    Text,
    WordId,
    Index,
    Word,
    Probability
};

FileKey fileKey(std::string_view name) {
    static const std::unordered_map<std::string_view, FileKey> keys{
        {"transcription", FileKey::Transcription},
        {"language", FileKey::Language},
        {"duration_seconds", FileKey::Duration},
        {"segments", FileKey::Segments},
        {"words", FileKey::Words},
        {"segment_id", FileKey::SegmentId},
        {"start_seconds", FileKey::Start},
        {"end_seconds", FileKey::End},
        {"text", FileKey::Text},
        {"word_id", FileKey::WordId},
        {"index_in_segment", FileKey::Index},
        {"word", FileKey::Word},
        {"probability", FileKey::Probability}};
    const auto it = keys.find(name);
    return it == keys.end() ? FileKey::Other : it->second;
}

// Reads what transcriptFileText writes, taking times from the numeric fields and ignoring the
// readable timestamps. firstWord and wordCount are not stored; readTranscriptFile fills them in
// afterwards.
class TranscriptReader final : public ShapeReader<FilePlace, FileKey, fileKey> {
public:
    using Place = FilePlace;
    using Key = FileKey;
    ParsedTranscript parsed;
    // Tells an empty transcript, which is accepted, from JSON that holds no transcript at all.
    bool sawTranscription = false;

    bool string(std::string& value) {
        const Place place = top();
        const Key key = currentKey();
        if (place == Place::Transcription && key == Key::Language) parsed.language = value;
        if (place == Place::Segment && key == Key::Text) segment_.text = std::move(value);
        if (place == Place::Word && key == Key::Word) word_.word = std::move(value);
        return true;
    }

private:
    bool number(double v) override {
        const Place place = top();
        const Key key = currentKey();
        if (place == Place::Transcription && key == Key::Duration) parsed.durationSeconds = v;
        if (place == Place::Segment) {
            if (key == Key::SegmentId) segment_.segmentId = int(v);
            if (key == Key::Start) segment_.startSeconds = v;
            // Kept apart until the object closes, because a missing end falls back to the start,
            // which may come later in the object.
            if (key == Key::End) segmentEnd_ = v;
        }
        if (place == Place::Word) {
            if (key == Key::WordId) word_.wordId = int(v);
            if (key == Key::SegmentId) word_.segmentId = int(v);
            if (key == Key::Index) word_.indexInSegment = int(v);
            if (key == Key::Start) word_.startSeconds = v;
            if (key == Key::End) wordEnd_ = v;
            if (key == Key::Probability) word_.probability = v;
        }
        return true;
    }
    Place placeOf(bool object) override {
        const Place parent = top();
        const Key key = currentKey();
        if (depth() == 0) return object ? Place::Root : Place::Other;
        if (object) {
            if (parent == Place::Root && key == Key::Transcription) {
                sawTranscription = true;
                return Place::Transcription;
            }
            if (parent == Place::Segments) {
                segment_ = TranscriptSegment();
                segmentEnd_.reset();
                return Place::Segment;
            }
            if (parent == Place::Words) {
                word_ = TranscriptWord();
                wordEnd_.reset();
                return Place::Word;
            }
            return Place::Other;
        }
        if (parent == Place::Transcription && key == Key::Segments) return Place::Segments;
        if (parent == Place::Transcription && key == Key::Words) return Place::Words;
        return Place::Other;
    }
    void closing(Place place) override {
        if (place == Place::Segment) {
            segment_.endSeconds = segmentEnd_.value_or(segment_.startSeconds);
            parsed.segments.push_back(std::move(segment_));
        }
        if (place == Place::Word) {
            word_.endSeconds = wordEnd_.value_or(word_.startSeconds);
            parsed.words.push_back(std::move(word_));
        }
    }

    TranscriptSegment segment_;
    std::optional<double> segmentEnd_;
    TranscriptWord word_;
    std::optional<double> wordEnd_;
};

Json wordJson(const TranscriptWord& word) {
    return Json{{"word_id", word.wordId},
                {"segment_id", word.segmentId},
                {"index_in_segment", word.indexInSegment},
                {"word", word.word},
                {"start_seconds", jsonNumber(word.startSeconds)},
                {"end_seconds", jsonNumber(word.endSeconds)},
                {"start_timestamp", wordTimestamp(word.startSeconds)},
                {"end_timestamp", wordTimestamp(word.endSeconds)},
                {"probability", jsonNumber(word.probability)}};
}

}  // namespace

// Floors to the whole second: 59.9 reads 00:00:59.
std::string segmentTimestamp(double seconds) {
    return hms(std::int64_t(std::floor(safeSeconds(seconds))));
}

std::string wordTimestamp(double seconds) {
    // Rounded to whole milliseconds before splitting, so the carry reaches the seconds: 59.9996
    // becomes 60000 ms and reads 00:01:00.000.
    const std::int64_t totalMs = roundToInt(safeSeconds(seconds) * 1000);
    std::string ms = std::to_string(totalMs % 1000);
    // The remainder is 0 to 999, so ms has one to three digits and the pad count cannot go below
    // zero; 5 becomes "005".
    ms.insert(0, 3 - ms.size(), '0');
    return hms(totalMs / 1000) + "." + ms;
}

ParsedTranscript parseWhisperCppJson(std::string_view raw) {
    // The JSON parser rejects invalid UTF-8, and whisper.cpp can split one character across two
    // tokens.
    const std::string text = toValidUtf8(raw);
    WhisperReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.rootWasObject)
        throw std::runtime_error("whisper-cli output is not JSON");
    // A member of a local is not moved on return by itself, so without std::move the whole
    // transcript would be copied.
    return std::move(reader.parsed);
}

// Writes the words twice, nested in their segments and as one flat list; only the flat list is
// read back.
std::string transcriptFileText(const ParsedTranscript& parsed, std::string_view originalPath,
                               std::string_view createdAt) {
    Json segments = Json::array();
    for (const TranscriptSegment& seg : parsed.segments) {
        Json words = Json::array();
        for (std::size_t i = 0; i < seg.wordCount; ++i)
            words.push_back(wordJson(parsed.words.at(seg.firstWord + i)));
        segments.push_back(Json{{"segment_id", seg.segmentId},
                                {"start_seconds", jsonNumber(seg.startSeconds)},
                                {"end_seconds", jsonNumber(seg.endSeconds)},
                                {"start_timestamp", segmentTimestamp(seg.startSeconds)},
                                {"end_timestamp", segmentTimestamp(seg.endSeconds)},
                                {"text", seg.text},
                                {"words", std::move(words)}});
    }
    Json words = Json::array();
    for (const TranscriptWord& word : parsed.words) words.push_back(wordJson(word));
    const Json file{
        {"tool", "v4.get_transcript"},
        {"created_at", createdAt},
        {"input", Json{{"original_path", originalPath}}},
        {"transcription", Json{{"model_size", WHISPER_MODEL_SIZE},
                               {"compute_type", "int8"},
                               {"language", parsed.language ? Json(*parsed.language) : Json()},
                               {"language_probability", nullptr},
                               {"duration_seconds", jsonNumber(parsed.durationSeconds)},
                               {"segments", std::move(segments)},
                               {"words", std::move(words)}}}};
    return toJsonText(file, 2);
}

std::optional<ParsedTranscript> readTranscriptFile(std::string_view text) {
    TranscriptReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.sawTranscription)
        return std::nullopt;
    ParsedTranscript& parsed = reader.parsed;
    std::unordered_map<int, std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t i = 0; i < parsed.words.size(); ++i) {
        auto [span, fresh] = spans.try_emplace(parsed.words[i].segmentId, i, 0);
        // The count grows only while words are adjacent: ids 1, 1, 2 give segment 1 the span (0,
        // 2) and segment 2 the span (2, 1). A later word with id 1 at index 3 is not counted,
        // since 0 + 2 is not 3; a span has to be one unbroken run.
        if (span->second.first + span->second.second == i) ++span->second.second;
    }
    for (TranscriptSegment& seg : parsed.segments) {
        if (const auto span = spans.find(seg.segmentId); span != spans.end()) {
            seg.firstWord = span->second.first;
            seg.wordCount = span->second.second;
        } else {
            seg.firstWord = parsed.words.size();
        }
    }
    return std::move(parsed);
}

// Folds " EN " to "en" and blank or "auto" to nullopt, so equal requests hash to the same file
// name. Its own output passes through unchanged, which lets both ensureTranscript and runWhisper
// apply it.
std::optional<std::string> normalizeLanguage(std::optional<std::string> language) {
    if (!language) return std::nullopt;
    std::string code = toLower(jsTrim(*language));
    if (code.empty() || code == "auto") return std::nullopt;
    return code;
}

// Reduces references to one library file to a single form. With project "/p", "/p/library/a.mp4"
// becomes "library/a.mp4"; an absolute path elsewhere is kept whole.
std::string canonicalTranscriptRef(std::string_view ref, std::string_view projectDir) {
    const std::string path = normalizeSeparators(jsTrim(ref));
    if (isAbsolutePath(path)) {
        const std::string library = joinPath(normalizeSeparators(projectDir), "library") + "/";
        if (path.starts_with(library) && path.size() > library.size())
            return "library/" + path.substr(library.size());
        return path;
    }
    // 8 is the length of "library/". The match must start a path segment, so "media/library/a.mp4"
    // becomes "library/a.mp4" while "mylibrary/a.mp4" stays. Letter case is ignored in matching
    // but kept in the result.
    for (std::size_t at = 0; at + 8 <= path.size(); ++at) {
        if ((at == 0 || path[at - 1] == '/') && asciiLower(path.substr(at, 8)) == "library/")
            return path.substr(at);
    }
    return path;
}

// Model size and language are left out of the key because the audio does not depend on them: one
// WAV serves every transcription of a source.
std::string extractedAudioRel(std::string_view sourcePath) {
    return "transcribe/" + shortHash(std::string(sourcePath) + "|16k|r1") + ".wav";
}

std::string whisperOutputRel(std::string_view sourcePath, std::string_view size,
                             const std::optional<std::string>& language) {
    std::string key = std::string(sourcePath) + "|" + std::string(size);
    if (language) key += "|" + *language;
    return "transcribe/" + shortHash(key) + ".json";
}

// Uses the same key layout as whisperOutputRel but its own folder, so the parsed transcript and
// the raw output cannot overwrite each other.
std::string canonicalTranscriptRel(std::string_view canonicalRef, std::string_view size,
                                   const std::optional<std::string>& language) {
    std::string key = std::string(canonicalRef) + "|" + std::string(size);
    if (language) key += "|" + *language;
    return "transcripts/" + shortHash(key) + ".json";
}

// Places each word's start on the timeline, in word order. At 30 fps a word at 4 s is source frame
// 120; with source_in 60, speed 2 and the clip at frame 100 it lands on 100 + (120 - 60) / 2 =
// 130.
std::vector<std::pair<std::string, std::int64_t>> clipWordFrames(
    const std::vector<TranscriptWord>& words, const Clip& clip, double fps) {
    const auto number = [&clip](const char* key) -> std::optional<double> {
        const Json* value = clip.find(key);
        if (!value || !value->is_number()) return std::nullopt;
        return value->get<double>();
    };
    const double sourceIn = number("source_in").value_or(0);
    std::optional<double> out = number("source_out");
    const double sourceOut =
        out && std::isfinite(*out) ? *out : std::numeric_limits<double>::infinity();
    const double rawSpeed = number("speed").value_or(1);
    // Zero, negative and non-finite speeds count as 1, which keeps the division below defined.
    const double speed = rawSpeed > 0 && std::isfinite(rawSpeed) ? rawSpeed : 1;
    const double timelineIn = clip.timelineIn().value_or(0);
    std::vector<std::pair<std::string, std::int64_t>> rows;
    for (const TranscriptWord& word : words) {
        const double sourceFrame = word.startSeconds * fps;
        // Only the word's start counts, and source_out is exclusive: a word that begins before
        // source_in is left out even if it ends inside, and one starting exactly on a cut goes to
        // the later clip alone.
        if (!std::isfinite(sourceFrame) || sourceFrame < sourceIn || sourceFrame >= sourceOut)
            continue;
        rows.emplace_back(word.word, roundToInt(timelineIn + (sourceFrame - sourceIn) / speed));
    }
    return rows;
}

}  // namespace reelmint
