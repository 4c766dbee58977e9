// The streams a video page offers, as the user chooses among them: the media extractor's
// description of the page turned into three lists (video and audio together, video only,
// audio only), the texts of their rows, and the option record of the chosen one.
//
// Numbers of a format record come in three kinds: absent (counts as 0), null (neither 0 nor
// absent) and a number. `Figure` keeps that difference until the lists are built.
#pragma once

#include "json_text.h"
#include "translate_hook.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace plumo {

struct Figure {
    bool null = false;
    double value = 0;
    bool integral = true;   // written without a fraction ("69" rather than "69.0")

    bool is_zero() const { return !null && value == 0; }
    // The size once null counts as 0.
    double or_zero() const { return null ? 0 : value; }
    // The number in its plain decimal form as the extractor wrote it ("131.98", "69.0", "128").
    std::string plain_text() const;
    bool operator==(const Figure& other) const;
};

struct VideoEntry {
    std::string id;
    std::string ext;
    std::string resolution;              // "1920x1080"
    long long pixels = 0;                // width times height
    std::optional<double> framerate;
    Figure filesize;
    Figure bitrate;
    // A format that names no picture size (a page's plain <video> element): the row shows
    // its format note, or "Best available", where the resolution stands.
    bool no_picture_size = false;
    std::string note;
};

struct AudioEntry {
    std::string id;
    std::string ext;
    Figure bitrate;
    Figure filesize;
};

// A video part with an audio part (a pair), or a format that carries both (no audio part).
struct VideoAndAudioOption {
    VideoEntry video;
    std::optional<AudioEntry> audio;
    double total_size = 0;
    bool uncertain_size = false;         // a part's size is null
    // A pair: the video bitrate, " - ", the audio bitrate. A single stream: its total bitrate.
    std::string pair_bitrate;
    Figure single_bitrate;

    bool is_pair() const { return audio.has_value(); }
};

struct VideoFormatLists {
    std::string title = "?";
    std::string uploader = "?";
    std::vector<VideoAndAudioOption> video_and_audio;
    std::vector<VideoEntry> video_only;
    std::vector<AudioEntry> audio_only;

    bool empty() const { return video_and_audio.empty() && video_only.empty() && audio_only.empty(); }
};

// How many audio formats one video format is paired with: its best ones. A page offering
// hundreds of each would otherwise make their product.
inline constexpr std::size_t kAudioPartnersPerVideo = 4;
// How many entries each list keeps, the best first; a page needs far fewer, and the choice
// shows at once whatever the extractor answers.
inline constexpr std::size_t kMostOptionsPerList = 200;

// Builds the lists from the extractor's record of a page: entries in the extractor's order,
// pairs of a video-only format with each of its kAudioPartnersPerVideo best audio-only formats
// of one extension (or m4a audio for mp4 video; best by size, as the audio-only list is
// sorted), sorted by picture size and then by file size, largest first, without duplicates,
// each list cut to kMostOptionsPerList. The title and uploader are undisguised.
// A format record without `format_id`, `ext`, `video_ext` or `audio_ext`, or whose
// resolution is not "<width>x<height>" where the sort needs it, is left out. A format with
// video (or streams the extractor could not tell) and no resolution at all is kept, whatever
// its bitrate, after the sized ones: video-only when its codecs say so, else video and audio.
VideoFormatLists build_video_format_lists(const Json& page);

// Drops later entries equal to an earlier one: video entries of equal resolution, bitrate and
// size; audio entries of equal bitrate and size; options of equal total size and bitrate. Keeps
// at most `most` entries.
inline constexpr std::size_t kAllEntries = static_cast<std::size_t>(-1);
void remove_duplicates_from_lists(std::vector<VideoEntry>& list, std::size_t most = kAllEntries);
void remove_duplicates_from_lists(std::vector<AudioEntry>& list, std::size_t most = kAllEntries);
void remove_duplicates_from_lists(std::vector<VideoAndAudioOption>& list, std::size_t most = kAllEntries);

// "1.50 KiB": the size divided by 1024 while it is 1024 or more, up to TiB, with two decimals.
std::string format_filesize(double size);

// The title and subtitle of one row of the format choice. Parts are joined by "  ·  ".
struct OptionRowText {
    std::string title;
    std::string subtitle;
};
OptionRowText option_row_text(const VideoEntry& entry, const Translate& translate);
OptionRowText option_row_text(const AudioEntry& entry, const Translate& translate);
OptionRowText option_row_text(const VideoAndAudioOption& option, const Translate& translate);

// The option record of a chosen entry: {"format": ..., "filesize_to_show": ...}.
Json video_options_for(const VideoEntry& entry);
Json video_options_for(const AudioEntry& entry);
Json video_options_for(const VideoAndAudioOption& option);

}  // namespace plumo
