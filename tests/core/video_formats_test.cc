// The format lists built from hand-written page records, the texts of their rows, the option
// records of a choice, and the file name of a video download.
#include "video_file_name.h"
#include "video_formats.h"

#include "sandbox.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// "id | title | subtitle" of every row, in list order: what the user reads, plus the format
// that the row's Download button would fetch.
template <typename Entry>
std::vector<std::string> rendered(const std::vector<Entry>& list) {
    std::vector<std::string> rows;
    for (const Entry& entry : list) {
        const OptionRowText text = option_row_text(entry, untranslated);
        // The format is taken from video_options_for and not from the entry, so a row whose button
        // would fetch something else than its text describes shows up here. Entry is a template
        // parameter, so get needs the word template; without it the < would be read as less-than.
        rows.push_back(video_options_for(entry)["format"].template get<std::string>() + " | " +
                       text.title + " | " + text.subtitle);
    }
    return rows;
}

VideoFormatLists lists_of(const char* formats_json) {
    Json page = Json::object();
    page["title"] = "A video";
    page["formats"] = Json::parse(formats_json);
    return build_video_format_lists(page);
}

using Rows = std::vector<std::string>;

TEST(VideoFormatLists, BuildsPairsSortsAndDropsWhatTheRulesSay) {
    const struct {
        const char* name;
        const char* formats;
        Rows video_and_audio;
        Rows video_only;
        Rows audio_only;
    } cases[] = {
        {"storyboards only",
         R"([{"format_id": "sb0", "ext": "mhtml", "video_ext": "none", "audio_ext": "none",
              "resolution": "160x90", "vbr": 0, "tbr": 10},
             {"format_id": "sb1", "ext": "mhtml", "video_ext": "mhtml", "audio_ext": "none",
              "resolution": "320x180", "tbr": 20}])",
         {}, {}, {}},
        {"an mp4 video pairs with m4a audio and with nothing else",
         R"([{"format_id": "137", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1920x1080", "fps": 30, "vbr": 4000.5, "filesize": 104857600},
             {"format_id": "140", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
              "resolution": "audio only", "abr": 129.482, "filesize": 5242880},
             {"format_id": "251", "ext": "webm", "video_ext": "none", "audio_ext": "webm",
              "resolution": "audio only", "abr": 160, "filesize": 6291456}])",
         {"137+140 | Video and audio  \u00b7  1920x1080@30 | mp4  \u00b7  105.00 MiB  \u00b7  Bitrate: 4000.5 - 129.482"},
         {"137 | Video only  \u00b7  1920x1080@30 | mp4  \u00b7  100.00 MiB  \u00b7  Bitrate: 3.91 KiB"},
         {"251 | Audio only | webm  \u00b7  6.00 MiB  \u00b7  Bitrate: 160.00 B",
          "140 | Audio only | m4a  \u00b7  5.00 MiB  \u00b7  Bitrate: 129.48 B"}},
        {"an m4a video never pairs with mp4 audio",
         R"([{"format_id": "v1", "ext": "m4a", "video_ext": "m4a", "audio_ext": "none",
              "resolution": "640x360", "vbr": 800, "filesize": 1000},
             {"format_id": "a1", "ext": "mp4", "video_ext": "none", "audio_ext": "mp4",
              "abr": 96, "filesize": 500}])",
         {},
         {"v1 | Video only  \u00b7  640x360 | m4a  \u00b7  1000.00 B  \u00b7  Bitrate: 800.00 B"},
         {"a1 | Audio only | mp4  \u00b7  500.00 B  \u00b7  Bitrate: 96.00 B"}},
        {"a null video size marks every pair it is part of",
         R"([{"format_id": "v", "ext": "webm", "video_ext": "webm", "audio_ext": "none",
              "resolution": "1280x720", "vbr": 1500, "filesize": null, "filesize_approx": 99},
             {"format_id": "a2", "ext": "webm", "video_ext": "none", "audio_ext": "webm",
              "abr": 64, "filesize": 1024},
             {"format_id": "a1", "ext": "webm", "video_ext": "none", "audio_ext": "webm",
              "abr": 128, "filesize": 2048}])",
         {"v+a1 | Video and audio  \u00b7  1280x720 | webm  \u00b7  about 2.00 KiB  \u00b7  Bitrate: 1500 - 128",
          "v+a2 | Video and audio  \u00b7  1280x720 | webm  \u00b7  about 1.00 KiB  \u00b7  Bitrate: 1500 - 64"},
         {"v | Video only  \u00b7  1280x720 | webm  \u00b7  Unknown filesize  \u00b7  Bitrate: 1.46 KiB"},
         {"a1 | Audio only | webm  \u00b7  2.00 KiB  \u00b7  Bitrate: 128.00 B",
          "a2 | Audio only | webm  \u00b7  1.00 KiB  \u00b7  Bitrate: 64.00 B"}},
        {"sizes fall back to the approximate size, a null approximation gives a null size",
         R"([{"format_id": "v", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "640x360", "vbr": 100, "filesize": 0, "filesize_approx": 10240},
             {"format_id": "a", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
              "abr": 50, "filesize_approx": null}])",
         {"v+a | Video and audio  \u00b7  640x360 | mp4  \u00b7  about 10.00 KiB  \u00b7  Bitrate: 100 - 50"},
         {"v | Video only  \u00b7  640x360 | mp4  \u00b7  10.00 KiB  \u00b7  Bitrate: 100.00 B"},
         {"a | Audio only | m4a  \u00b7  Unknown filesize  \u00b7  Bitrate: 50.00 B"}},
        {"frame rates are rounded half to even",
         R"([{"format_id": "c", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "640x360", "vbr": 100, "filesize": 100},
             {"format_id": "b", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1280x720", "fps": 12.5, "vbr": 100, "filesize": 200},
             {"format_id": "d", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "320x240", "fps": null, "vbr": 100, "filesize": 50},
             {"format_id": "a", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1920x1080", "fps": 29.97, "vbr": 100, "filesize": 300}])",
         {},
         {"a | Video only  \u00b7  1920x1080@30 | mp4  \u00b7  300.00 B  \u00b7  Bitrate: 100.00 B",
          "b | Video only  \u00b7  1280x720@12 | mp4  \u00b7  200.00 B  \u00b7  Bitrate: 100.00 B",
          "c | Video only  \u00b7  640x360 | mp4  \u00b7  100.00 B  \u00b7  Bitrate: 100.00 B",
          "d | Video only  \u00b7  320x240 | mp4  \u00b7  50.00 B  \u00b7  Bitrate: 100.00 B"},
         {}},
        {"a zero bitrate drops the format, a missing one falls back to the total, null stays",
         R"([{"format_id": "zero", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "640x360", "vbr": 0, "tbr": 0},
             {"format_id": "absent", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "640x360"},
             {"format_id": "unknown", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "426x240", "vbr": null, "filesize": 5},
             {"format_id": "total", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "854x480", "tbr": 500, "filesize": 10},
             {"format_id": "silent", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
              "abr": 0}])",
         {},
         {"total | Video only  \u00b7  854x480 | mp4  \u00b7  10.00 B  \u00b7  Bitrate: 500.00 B",
          "unknown | Video only  \u00b7  426x240 | mp4  \u00b7  5.00 B"},
         {}},
        {"equal entries show once, the first after sorting",
         R"([{"format_id": "d1", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1280x720", "vbr": 1000, "filesize": 500},
             {"format_id": "d2", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1280x720", "vbr": 1000, "filesize": 500},
             {"format_id": "d3", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1280x720", "vbr": 1000, "filesize": 900},
             {"format_id": "a1", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
              "abr": 128, "filesize": 100},
             {"format_id": "a2", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
              "abr": 128, "filesize": 100}])",
         {"d3+a1 | Video and audio  \u00b7  1280x720 | mp4  \u00b7  1000.00 B  \u00b7  Bitrate: 1000 - 128",
          "d1+a1 | Video and audio  \u00b7  1280x720 | mp4  \u00b7  600.00 B  \u00b7  Bitrate: 1000 - 128"},
         {"d3 | Video only  \u00b7  1280x720 | mp4  \u00b7  900.00 B  \u00b7  Bitrate: 1000.00 B",
          "d1 | Video only  \u00b7  1280x720 | mp4  \u00b7  500.00 B  \u00b7  Bitrate: 1000.00 B"},
         {"a1 | Audio only | m4a  \u00b7  100.00 B  \u00b7  Bitrate: 128.00 B"}},
        {"only audio formats",
         R"([{"format_id": "low", "ext": "opus", "video_ext": "none", "audio_ext": "opus",
              "resolution": "audio only", "abr": 48.0, "filesize": 1000},
             {"format_id": "high", "ext": "opus", "video_ext": "none", "audio_ext": "opus",
              "resolution": "audio only", "tbr": 160, "filesize": 4000}])",
         {}, {},
         {"high | Audio only | opus  \u00b7  3.91 KiB  \u00b7  Bitrate: 160.00 B",
          "low | Audio only | opus  \u00b7  1000.00 B  \u00b7  Bitrate: 48.00 B"}},
        {"a format with both streams is one option with its total bitrate and no \"?\"",
         R"([{"format_id": "18", "ext": "mp4", "video_ext": "mp4", "audio_ext": "mp4",
              "resolution": "640x360", "fps": 25, "tbr": 600.25, "filesize": null,
              "filesize_approx": 2048},
             {"format_id": "22", "ext": "mp4", "video_ext": "mp4", "audio_ext": "mp4",
              "resolution": "1280x720", "tbr": 1200, "filesize": 0, "filesize_approx": 3072}])",
         {"22 | Video and audio  \u00b7  1280x720 | mp4  \u00b7  3.00 KiB  \u00b7  Bitrate: 1200",
          "18 | Video and audio  \u00b7  640x360@25 | mp4  \u00b7  Unknown filesize  \u00b7  Bitrate: 600.25"},
         {}, {}},
        {"a disguised extension shows undisguised",
         R"([{"format_id": "x", "ext": "m\u202E4pm", "video_ext": "none", "audio_ext": "mp4",
              "abr": 64, "filesize": 1024}])",
         {}, {}, {"x | Audio only | m4pm  \u00b7  1.00 KiB  \u00b7  Bitrate: 64.00 B"}},
        {"formats that name no picture size are offered after the sized ones",
         R"([{"format_id": "0", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none", "vcodec": null,
              "resolution": null, "tbr": null, "vbr": null, "filesize_approx": null},
             {"format_id": "hls-1", "ext": "mp4", "video_ext": "mp4", "audio_ext": "mp4",
              "format_note": "Original", "filesize": 2048},
             {"format_id": "1", "ext": "webm", "video_ext": "webm", "audio_ext": "none"},
             {"format_id": "v1", "ext": "webm", "video_ext": "webm", "audio_ext": "none", "vcodec": "vp9",
              "resolution": "", "vbr": 300},
             {"format_id": "22", "ext": "mp4", "video_ext": "mp4", "audio_ext": "mp4",
              "resolution": "640x360", "tbr": 600, "filesize": 100}])",
         {"22 | Video and audio  \u00b7  640x360 | mp4  \u00b7  100.00 B  \u00b7  Bitrate: 600",
          "hls-1 | Video and audio  \u00b7  Original | mp4  \u00b7  2.00 KiB",
          "0 | Video and audio  \u00b7  Best available | mp4  \u00b7  Unknown filesize",
          "1 | Video and audio  \u00b7  Best available | webm  \u00b7  Unknown filesize"},
         {"v1 | Video only  \u00b7  Best available | webm  \u00b7  Unknown filesize  \u00b7  Bitrate: 300.00 B"},
         {}},
        {"records the sort cannot read are left out",
         R"([{"ext": "mp4", "video_ext": "mp4", "audio_ext": "none", "resolution": "1920x1080", "vbr": 9},
             {"format_id": "no-ext", "video_ext": "mp4", "audio_ext": "none", "resolution": "1920x1080", "vbr": 9},
             {"format_id": "no-audio-ext", "ext": "mp4", "video_ext": "mp4", "resolution": "1920x1080", "vbr": 9},
             {"format_id": "height-only", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "720p", "vbr": 9},
             {"format_id": "width-only", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "1280x?", "vbr": 9},
             {"format_id": "both-unreadable", "ext": "mp4", "video_ext": "mp4", "audio_ext": "mp4",
              "resolution": "hd", "tbr": 9},
             "not a record",
             {"format_id": "good", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
              "resolution": "640x360", "vbr": 9, "filesize": 1}])",
         {},
         {"good | Video only  \u00b7  640x360 | mp4  \u00b7  1.00 B  \u00b7  Bitrate: 9.00 B"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoFormatLists lists = lists_of(c.formats);
        EXPECT_EQ(rendered(lists.video_and_audio), c.video_and_audio);
        EXPECT_EQ(rendered(lists.video_only), c.video_only);
        EXPECT_EQ(rendered(lists.audio_only), c.audio_only);
        EXPECT_EQ(lists.empty(), c.video_and_audio.empty() && c.video_only.empty() && c.audio_only.empty());
    }
}

// A page offering `count` video-only mp4 formats and `count` audio-only m4a formats, each of
// its own size.
Json flooded_page(int count) {
    Json formats = Json::array();
    for (int i = 1; i <= count; ++i) {
        formats.push_back({{"format_id", "v" + std::to_string(i)}, {"ext", "mp4"}, {"video_ext", "mp4"},
                           {"audio_ext", "none"}, {"resolution", std::to_string(16 * i) + "x" + std::to_string(9 * i)},
                           {"vbr", 100 + i}, {"filesize", 1000000 + i}});
        formats.push_back({{"format_id", "a" + std::to_string(i)}, {"ext", "m4a"}, {"video_ext", "none"},
                           {"audio_ext", "m4a"}, {"resolution", "audio only"}, {"abr", 48 + i},
                           {"filesize", 1000 + i}});
    }
    return {{"title", "Flood"}, {"formats", formats}};
}

TEST(VideoFormatLists, AFloodOfFormatsBuildsABoundedChoiceOfTheBestOnes) {
    const int count = 300;
    const VideoFormatLists lists = build_video_format_lists(flooded_page(count));
    ASSERT_EQ(lists.video_only.size(), kMostOptionsPerList);
    ASSERT_EQ(lists.audio_only.size(), kMostOptionsPerList);
    ASSERT_EQ(lists.video_and_audio.size(), kMostOptionsPerList);
    EXPECT_EQ(lists.video_only.front().id, "v300");
    EXPECT_EQ(lists.video_only.back().id, "v" + std::to_string(count - kMostOptionsPerList + 1));
    EXPECT_EQ(lists.audio_only.front().id, "a300");
    // Each video goes with its best audio formats only, the largest first.
    std::map<std::string, std::vector<std::string>> partners;
    for (const VideoAndAudioOption& option : lists.video_and_audio) {
        ASSERT_TRUE(option.is_pair());
        partners[option.video.id].push_back(option.audio->id);
    }
    const std::vector<std::string> best = {"a300", "a299", "a298", "a297"};
    ASSERT_EQ(best.size(), kAudioPartnersPerVideo);
    EXPECT_EQ(partners.size(), kMostOptionsPerList / kAudioPartnersPerVideo);
    for (const auto& [video, audio] : partners) EXPECT_EQ(audio, best) << video;
    EXPECT_EQ(video_options_for(lists.video_and_audio.front())["format"], "v300+a300");
}

TEST(VideoFormatLists, AVideoPairsWithItsBestAudioOfEachDistinctKind) {
    // Duplicates of an audio format take no partner's place; unknown sizes count as 0.
    const VideoFormatLists lists = lists_of(
        R"([{"format_id": "v", "ext": "webm", "video_ext": "webm", "audio_ext": "none",
             "resolution": "640x360", "vbr": 500, "filesize": 10000},
            {"format_id": "a1", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 50, "filesize": 100},
            {"format_id": "unknown", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 40, "filesize": null},
            {"format_id": "a5", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 90, "filesize": 500},
            {"format_id": "a5-again", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 90, "filesize": 500},
            {"format_id": "m4a", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a", "abr": 300, "filesize": 9000},
            {"format_id": "a3", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 70, "filesize": 300},
            {"format_id": "a2", "ext": "webm", "video_ext": "none", "audio_ext": "webm", "abr": 60, "filesize": 200}])");
    std::vector<std::string> formats;
    for (const VideoAndAudioOption& option : lists.video_and_audio) {
        formats.push_back(video_options_for(option)["format"].get<std::string>());
    }
    EXPECT_EQ(formats, (std::vector<std::string>{"v+a5", "v+a3", "v+a2", "v+a1"}));
}

TEST(VideoFormatLists, TitleAndUploaderDefaultToAQuestionMark) {
    const struct {
        const char* page;
        const char* title;
        const char* uploader;
    } cases[] = {
        {R"({"title": "Live & loud", "uploader": "Band"})", "Live & loud", "Band"},
        {R"({"title": null, "uploader": null, "formats": null})", "?", "?"},
        {R"({})", "?", "?"},
        {R"({"title": "invoice\u202Efdp.exe", "uploader": "\u200Bme\u2066"})", "invoicefdp.exe", "me"},
    };
    for (const auto& [page, title, uploader] : cases) {
        const VideoFormatLists lists = build_video_format_lists(Json::parse(page));
        EXPECT_EQ(lists.title, title) << page;
        EXPECT_EQ(lists.uploader, uploader) << page;
        EXPECT_TRUE(lists.empty()) << page;
    }
}

TEST(VideoFormatLists, ChoosingAnOptionGivesItsFormatAndSizeText) {
    const VideoFormatLists lists = lists_of(
        R"([{"format_id": "137", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
             "resolution": "1920x1080", "vbr": 4000, "filesize": 1048576},
            {"format_id": "140", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
             "abr": 128, "filesize": 524288},
            {"format_id": "nosize", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a",
             "abr": 64, "filesize": null}])");
    ASSERT_EQ(lists.video_and_audio.size(), 2u);
    EXPECT_EQ(video_options_for(lists.video_and_audio[0]),
              Json::parse(R"({"format": "137+140", "filesize_to_show": "1.50 MiB"})"));
    EXPECT_EQ(video_options_for(lists.video_and_audio[1]),
              Json::parse(R"({"format": "137+nosize", "filesize_to_show": "1.00 MiB"})"));
    ASSERT_EQ(lists.video_only.size(), 1u);
    EXPECT_EQ(video_options_for(lists.video_only[0]),
              Json::parse(R"({"format": "137", "filesize_to_show": "1.00 MiB"})"));
    ASSERT_EQ(lists.audio_only.size(), 2u);
    EXPECT_EQ(video_options_for(lists.audio_only[1]),
              Json::parse(R"({"format": "nosize", "filesize_to_show": "0.00 B"})"));
}

TEST(VideoFormatLists, RowTextsGoThroughTheCatalogue) {
    const std::map<std::string, std::string> catalogue = {
        {"Video only", "Nur Video"}, {"Audio only", "Nur Audio"},
        {"Video and audio", "Video und Audio"}, {"Bitrate:", "Bitrate:"},
        {"Unknown filesize", "Unbekannte Dateigr\u00f6\u00dfe"}};
    // A key without an entry comes back unchanged. The returned pointers lead into the strings of
    // the map, so the map has to outlive the calls and stay unmodified; it is const and declared
    // before the lambda.
    const Translate german = [&](const char* key) {
        const auto found = catalogue.find(key);
        return found == catalogue.end() ? key : found->second.c_str();
    };
    // Neither record has a size, so "Unknown filesize" is looked up too. One mp4 video beside one
    // m4a audio is enough for a row in each of the three lists.
    const VideoFormatLists lists = lists_of(
        R"([{"format_id": "v", "ext": "mp4", "video_ext": "mp4", "audio_ext": "none",
             "resolution": "640x360", "vbr": 100},
            {"format_id": "a", "ext": "m4a", "video_ext": "none", "audio_ext": "m4a", "abr": 50}])");
    EXPECT_EQ(option_row_text(lists.video_only[0], german).title, "Nur Video  \u00b7  640x360");
    EXPECT_EQ(option_row_text(lists.audio_only[0], german).subtitle,
              "m4a  \u00b7  Unbekannte Dateigr\u00f6\u00dfe  \u00b7  Bitrate: 50.00 B");
    EXPECT_EQ(option_row_text(lists.video_and_audio[0], german).title, "Video und Audio  \u00b7  640x360");
}

TEST(VideoFormatLists, FormatFilesizeStepsThroughTheUnits) {
    const double terabyte = 1024.0 * 1024 * 1024 * 1024;
    const struct {
        double size;
        const char* expected;
    } cases[] = {
        {0, "0.00 B"},         {129.482, "129.48 B"},       {1023, "1023.00 B"},
        {1024, "1.00 KiB"},     {1536, "1.50 KiB"},           {10.0 * 1024 * 1024, "10.00 MiB"},
        {terabyte, "1.00 TiB"}, {terabyte * 1024, "1024.00 TiB"}, {1048575, "1024.00 KiB"},
    };
    for (const auto& [size, expected] : cases) EXPECT_EQ(format_filesize(size), expected) << size;
}

TEST(VideoFileName, TheTitleBecomesOneNameDirectlyInTheFolder) {
    TempDir dir;
    const struct {
        const char* title;
        const char* expected;
    } cases[] = {
        {"AC/DC live", "AC_DC live.mp4"},
        {"../../etc/passwd", ".._.._etc_passwd.mp4"},
        {"..", "...mp4"},
        {"Tom & Jerry", "Tom & Jerry.mp4"},
        {"\x1b[31mRed\x1b[0m alert", "Red alert.mp4"},
        {"tab\there\nnew line", "tab_here_new line.mp4"},
#ifdef _WIN32
        // What Windows forbids in a name, and its device names.
        {"100% <real>", "100% _real_.mp4"},
        {"a:b|c?", "a_b_c_.mp4"},
        {"CON", "_CON.mp4"},
        {"nul.x", "_nul.x.mp4"},
        {"Com7", "_Com7.mp4"},
        {"COM10", "COM10.mp4"},
#else
        {"100% <real>", "100% <real>.mp4"},
#endif
        {"clip\u202Ekcod.exe", "clipkcod.exe.mp4"},
        {"\u2067..\u2069/x", ".._x.mp4"},
    };
    for (const auto& [title, expected] : cases) {
        const std::string name = free_video_file_name(title, "mp4", dir.path());
        EXPECT_EQ(name, expected) << title;
        EXPECT_EQ((dir.path() / name).parent_path(), dir.path()) << title;
    }
}

// The lowest unused number wins, not the one after the highest: with 1, 2 and 4 present the answer
// is 3. A number is added only when the plain name is taken, so a lone "Song-1.webm" still leaves
// "Song.webm" free.
TEST(VideoFileName, ATakenNameGetsTheFirstFreeNumber) {
    const struct {
        std::vector<const char*> present;
        const char* expected;
    } cases[] = {
        {{}, "Song.webm"},
        {{"Song.webm"}, "Song-1.webm"},
        {{"Song.webm", "Song-1.webm"}, "Song-2.webm"},
        {{"Song.webm", "Song-1.webm", "Song-2.webm", "Song-4.webm"}, "Song-3.webm"},
        {{"Song-1.webm"}, "Song.webm"},
        {{"Song.webm.part"}, "Song-1.webm"},   // another download is writing that name
        {{"Song.mp4"}, "Song.webm"},
    };
    for (const auto& [present, expected] : cases) {
        // A new folder for each case, since files from the case before would take names as well.
        TempDir dir;
        for (const char* name : present) write_file(dir / name, "x");
        EXPECT_EQ(free_video_file_name("Song", "webm", dir.path()), expected) << present.size();
    }
    TempDir dir;
    // The link leads nowhere, so an existence check that follows links would report the name as
    // free. The folder does have an entry of that name, and it has to count as taken.
    fs::create_symlink(dir / "nowhere", dir / "Song.webm");
    EXPECT_EQ(free_video_file_name("Song", "webm", dir.path()), "Song-1.webm");
}

TEST(VideoFileName, AVeryLongTitleIsCutAtACharacterSoTheNameFits) {
    TempDir dir;
    std::string title;
    for (int i = 0; i < 300; ++i) title += "\u00e9";  // two bytes each
    const std::string name = free_video_file_name(title, "mp4", dir.path());
    // The name has to leave room for a longer ending such as this one. It is 27 bytes long, so the
    // name may have at most 227, of which ".mp4" uses four. Of the 600 bytes in the title at most
    // 222 can stay, as 223 would split a two-byte character.
    EXPECT_LT(name.size() + std::string(".f137.mp4.part-Frag100.part").size(), 255u);
    // A cut inside a character would leave its first byte alone before the extension, which is not
    // valid UTF-8. Because the length is passed in, a zero byte within the name would fail as
    // well.
    EXPECT_TRUE(g_utf8_validate(name.c_str(), static_cast<gssize>(name.size()), nullptr));
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    write_file(dir / name, "x");  // the file system takes it
}

}  // namespace
}  // namespace plumo
