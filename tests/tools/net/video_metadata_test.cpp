/*
 * Builds info objects in memory, passes them to curateInfoJson and compares what comes back;
 * slimMetadata is then given the curated object, not the raw one. The first test compares both
 * results whole, so a key that is added, lost or renamed fails it. The second gives one small
 * input per rule and looks at a single key. The tests share no state and can run in any order.
 */
#include "tools/net/video_metadata.h"

#include <gtest/gtest.h>

namespace reelmint {
namespace {

// One rich input goes through both functions. Fields that the input lacks, such as like_count and
// was_live, are expected as null rather than left out, and channel falls back to the uploader.
TEST(VideoMetadata, CuratesEveryField) {
    Json heat = Json::array();
    // Twelve buckets; the two lowest values (at 0 and 110) are cut.
    const double values[] = {0.01, 0.5, 0.9, 0.3, 0.7, 0.2, 0.8, 0.4, 0.6, 0.35, 0.45, 0.02};
    // Buckets are ten seconds long and start at 0, 10 and so on up to 110, so an index maps
    // straight to a start time.
    for (int i = 0; i < 12; ++i)
        heat.push_back({{"start_time", i * 10}, {"end_time", i * 10 + 10}, {"value", values[i]}});
    // Were this entry counted, heatmap_total_buckets would be 13 instead of 12.
    heat.push_back({{"start_time", 500}});  // no value: not a bucket
    // The description is 1999 letters, then one character that takes two UTF-16 units (2000 and
    // 2001), then a tail. Of the thumbnails, 20 x 20 and 40 x 10 both cover 400 pixels and the
    // earlier wins; the 99 x 99 one is larger but has no url. The chapter without a start is
    // dropped, while the one without an end or title stays. An empty captions object still counts
    // as captions.
    const Json info{
        {"extractor", "youtube"},
        {"title", "A title"},
        {"duration", 120.5},
        {"uploader", "Uploader"},
        {"upload_date", "20240102"},
        {"view_count", 10},
        {"is_live", false},
        {"description", std::string(1999, 'd') + "\xF0\x9F\x98\x80" + "tail"},
        {"thumbnails", Json::array({{{"url", "small"}, {"width", 10}, {"height", 10}},
                                    {{"url", "big"}, {"width", 20}, {"height", 20}},
                                    {{"url", "same"}, {"width", 40}, {"height", 10}},
                                    {{"width", 99}, {"height", 99}}})},
        {"chapters", Json::array({{{"start_time", 0}, {"end_time", 60}, {"title", "Intro"}},
                                  {{"title", "no start"}},
                                  {{"start_time", 60}}})},
        {"heatmap", heat},
        {"formats", Json::array({{{"format_id", "18"}}, {{"format_id", "sb0"}}})},
        {"automatic_captions", Json::object()},
    };
    // The input holds no link of its own: url in the result comes from the second argument.
    const Json curated = curateInfoJson(info, "https://v.example/x");
    Json expectedHeat = Json::array();
    // The cut values sit at both ends, so indexes 1 to 10 are the survivors. They stay in time
    // order and are not sorted by value.
    for (int i = 1; i < 11; ++i)
        expectedHeat.push_back({{"start_s", i * 10}, {"end_s", i * 10 + 10}, {"value", values[i]}});
    const Json expected{
        {"url", "https://v.example/x"},
        {"extractor", "youtube"},
        {"title", "A title"},
        {"duration_s", 120.5},
        {"uploader", "Uploader"},
        {"upload_date", "20240102"},
        {"view_count", 10},
        {"like_count", nullptr},
        {"is_live", false},
        {"was_live", nullptr},
        {"channel", "Uploader"},
        // A surrogate pair straddling the 2000th unit is left out whole.
        {"description", std::string(1999, 'd')},
        {"description_truncated", true},
        {"thumbnail_url", "big"},
        {"chapters", Json::array({{{"start_s", 0}, {"end_s", 60}, {"title", "Intro"}},
                                  {{"start_s", 60}, {"end_s", nullptr}, {"title", nullptr}}})},
        {"heatmap", expectedHeat},
        {"heatmap_total_buckets", 12},
        {"has_storyboards", true},
        {"captions_available", true},
    };
    // heatmap_total_buckets is 12 although ten buckets are listed, because it counts them before
    // the cut.
    EXPECT_EQ(curated, expected);
    // The slim form replaces lists by counts: two chapters, and 12 buckets as counted before the
    // cut. Its description is cut again, from 1999 letters to 300.
    EXPECT_EQ(slimMetadata(curated), (Json{{"duration_s", 120.5},
                                           {"channel", "Uploader"},
                                           {"upload_date", "20240102"},
                                           {"view_count", 10},
                                           {"like_count", nullptr},
                                           {"thumbnail_url", "big"},
                                           {"n_chapters", 2},
                                           {"n_heatmap_buckets", 12},
                                           {"has_storyboards", true},
                                           {"captions_available", true},
                                           {"is_live", false},
                                           {"was_live", nullptr},
                                           {"description_first_300", std::string(300, 'd')}}));
}

// Covers the order of preference between fields, and inputs that are absent, empty or of the wrong
// type.
TEST(VideoMetadata, FallbacksAndFlags) {
    struct Case {
        const char* name;
        Json info;
        const char* key;
        Json expected;
    };
    // On the tie, 2 x 2 and 4 x 1 both give 4 pixels, so position decides. A format id must begin
    // with "sb" or contain "storyboard" to count, hence "asb" does not. Null, false and empty text
    // mean no captions. The last case must give an empty chapter list without throwing on the
    // number and the text.
    const Case cases[] = {
        {"extractor key first",
         {{"extractor_key", "Youtube"}, {"extractor", "youtube"}},
         "extractor",
         "Youtube"},
        {"no extractor", Json::object(), "extractor", nullptr},
        {"channel first", {{"channel", "C"}, {"uploader", "U"}}, "channel", "C"},
        {"thumbnail first",
         {{"thumbnail", "t"}, {"thumbnails", {{{"url", "x"}}}}},
         "thumbnail_url",
         "t"},
        {"earlier on a tie",
         {{"thumbnails",
           {{{"url", "a"}, {"width", 2}, {"height", 2}},
            {{"url", "b"}, {"width", 4}, {"height", 1}}}}},
         "thumbnail_url",
         "a"},
        {"no thumbnails", Json::object(), "thumbnail_url", nullptr},
        {"storyboard id",
         {{"formats", {{{"format_id", "x-storyboard-1"}}}}},
         "has_storyboards",
         true},
        {"mhtml",
         {{"formats", {{{"format_id", "x"}, {"protocol", "mhtml"}}}}},
         "has_storyboards",
         true},
        {"sb inside only", {{"formats", {{{"format_id", "asb"}}}}}, "has_storyboards", false},
        {"subtitles object", {{"subtitles", {{"en", Json::array()}}}}, "captions_available", true},
        {"subtitles null", {{"subtitles", nullptr}}, "captions_available", false},
        {"subtitles false", {{"subtitles", false}}, "captions_available", false},
        {"subtitles empty text", {{"automatic_captions", ""}}, "captions_available", false},
        {"short description", {{"description", "hi"}}, "description_truncated", false},
        {"no heatmap", Json::object(), "heatmap_total_buckets", 0},
        {"wrong types",
         {{"chapters", "x"}, {"heatmap", 3}, {"formats", {1, 2}}},
         "chapters",
         Json::array()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(curateInfoJson(c.info, "u")[c.key], c.expected) << c.name;
    }
}

}  // namespace
}  // namespace reelmint
