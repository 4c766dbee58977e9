#include "video_formats.h"

#include "progress_format.h"
#include "undisguised_name.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <tuple>

namespace plumo {

namespace {

// A missing key gives nullptr, while a key holding JSON null gives a pointer to that null;
// figure_member relies on the difference. The pointer looks into `object`, so it must not outlive
// it.
const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Absent (and anything that is not a number) counts as 0; null stays null.
Figure figure_member(const Json& object, const char* key) {
    Figure figure;
    const Json* value = member(object, key);
    if (!value) return figure;
    if (value->is_null()) {
        figure.null = true;
    } else if (value->is_number_integer()) {
        figure.value = value->get<double>();
    } else if (value->is_number_float()) {
        figure.value = value->get<double>();
        // Kept for plain_text(): a bitrate of 128 prints as "128", one of 128.0 as "128.0".
        figure.integral = false;
    }
    return figure;
}

std::optional<double> framerate_member(const Json& object) {
    const Json* value = member(object, "fps");
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Width times height of "<width>x<height>", or nothing when the text has another form.
std::optional<long long> pixel_count(const std::string& resolution) {
    const std::size_t cross = resolution.find('x');
    if (cross == std::string::npos || cross == 0 || cross + 1 == resolution.size()) {
        return std::nullopt;
    }
    auto whole_number = [](std::string_view digits) -> std::optional<long long> {
        // Nine digits at most keep the product of width and height below 10^18, which fits a long
        // long.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        long long number = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // The whole text must be digits to its end, so "1920x1080p" gives nothing.
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return number;
    };
    const std::string_view text(resolution);
    const auto width = whole_number(text.substr(0, cross));
    const auto height = whole_number(text.substr(cross + 1));
    if (!width || !height) return std::nullopt;
    return *width * *height;
}

// The bitrate of an entry: its own figure, or the total bitrate when that is 0.
Figure bitrate_or_total(const Figure& own, const Figure& total) {
    if (own.is_zero() && !total.is_zero()) return total;
    return own;
}

std::string bitrate_part_text(const Figure& bitrate) { return bitrate.null ? "?" : bitrate.plain_text(); }

std::string two_decimals(double value) {
    std::array<char, 64> buffer{};
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
    // Fixed notation spells out every digit, so a value such as 1e70 does not fit the buffer and
    // ends up here.
    if (error != std::errc()) return "0.00";
    return std::string(buffer.data(), end);
}

std::string size_text(double size, const Translate& translate) {
    return size == 0 ? translate("Unknown filesize") : format_filesize(size);
}

std::string resolution_with_framerate(const VideoEntry& entry, const Translate& translate) {
    std::string text = entry.resolution;
    if (entry.no_picture_size) text = entry.note.empty() ? std::string(translate("Best available")) : entry.note;
    if (entry.framerate) text += "@" + std::to_string(round_half_to_even(*entry.framerate));
    return text;
}

std::string bitrate_suffix(const Figure& bitrate, const Translate& translate) {
    if (bitrate.null) return "";
    return std::string(kFigureSeparator) + translate("Bitrate:") + " " + format_filesize(bitrate.value);
}

// What makes two figures equal: both null, or the same number.
std::pair<bool, double> figure_key(const Figure& figure) { return {figure.null, figure.null ? 0 : figure.value}; }

std::tuple<std::pair<bool, double>, double> audio_key(const AudioEntry& entry) {
    return {figure_key(entry.bitrate), entry.filesize.or_zero()};
}

// A pair's bitrate text never equals a single stream's number. Streams without a picture size
// mostly have no size or bitrate either: their extension and note tell them apart.
std::tuple<double, bool, std::string, std::pair<bool, double>, std::string> option_key(
    const VideoAndAudioOption& option) {
    const std::string unsized =
        option.video.no_picture_size ? option.video.ext + "\n" + option.video.note : std::string();
    return {option.total_size, option.is_pair(), option.pair_bitrate, figure_key(option.single_bitrate), unsized};
}

// A format that names no picture size, or nothing when it has one or carries no video.
// Its bitrate, often unknown, shows no text when it is 0.
std::optional<VideoEntry> unsized_video_entry(const Json& record, const std::string& id, const std::string& ext,
                                              const std::string& video_ext, const std::string& resolution,
                                              const Figure& filesize, const Figure& bitrate) {
    if (!resolution.empty() || video_ext == "none") return std::nullopt;
    VideoEntry entry{id, ext, "", 0, framerate_member(record), filesize, bitrate};
    if (entry.bitrate.is_zero()) entry.bitrate.null = true;
    entry.no_picture_size = true;
    entry.note = undisguised_name(text_member(record, "format_note").value_or(""));
    return entry;
}

// Whether the extractor knows the format to be video alone: a named video codec, no audio.
bool known_video_only(const Json& record, const std::string& audio_ext) {
    const auto vcodec = text_member(record, "vcodec");
    return audio_ext == "none" && vcodec && !vcodec->empty() && *vcodec != "none";
}

// Keeps the first of the entries whose keys are equal, at most `most` of them, in one pass: a
// page may offer thousands of formats.
template <typename Entry, typename KeyOf>
void keep_first_of_equal(std::vector<Entry>& list, KeyOf key_of, std::size_t most) {
    std::set<decltype(key_of(list.front()))> seen;
    std::vector<Entry> kept;
    kept.reserve(std::min(list.size(), most));
    for (Entry& entry : list) {
        if (kept.size() == most) break;
        if (seen.insert(key_of(entry)).second) kept.push_back(std::move(entry));
    }
    list = std::move(kept);
}

// The audio entries a video may be paired with, best first: by size, largest first (a null
// size counting as 0), the first of equal bitrate and size alone, as the audio-only list
// shows them.
std::vector<const AudioEntry*> audio_partners_best_first(const std::vector<AudioEntry>& audio) {
    std::vector<const AudioEntry*> ranked;
    ranked.reserve(audio.size());
    for (const AudioEntry& entry : audio) ranked.push_back(&entry);
    std::stable_sort(ranked.begin(), ranked.end(), [](const AudioEntry* a, const AudioEntry* b) {
        return a->filesize.or_zero() > b->filesize.or_zero();
    });
    std::set<decltype(audio_key(audio.front()))> seen;
    std::erase_if(ranked, [&](const AudioEntry* entry) { return !seen.insert(audio_key(*entry)).second; });
    return ranked;
}

VideoAndAudioOption pair_option(const VideoEntry& video, const AudioEntry& audio) {
    VideoAndAudioOption option;
    option.video = video;
    option.audio = audio;
    option.total_size = video.filesize.or_zero() + audio.filesize.or_zero();
    option.uncertain_size = video.filesize.null || audio.filesize.null;
    option.pair_bitrate = bitrate_part_text(video.bitrate) + " - " + bitrate_part_text(audio.bitrate);
    return option;
}

VideoAndAudioOption single_stream_option(const VideoEntry& single) {
    VideoAndAudioOption option;
    option.total_size = single.filesize.or_zero();
    option.single_bitrate = single.bitrate;
    option.video = single;
    return option;
}

// The video-and-audio list: each video entry paired with its best kAudioPartnersPerVideo
// audio entries of a fitting extension, then the single streams; sorted by the video's
// picture size and then by total size (a stable sort over that order), without duplicates,
// the first kMostOptionsPerList. Only the picture sizes that reach the list are paired: all
// options of one picture size sort together, and those of smaller ones after them.
std::vector<VideoAndAudioOption> best_video_and_audio_options(const std::vector<VideoEntry>& videos,
                                                              const std::vector<VideoEntry>& singles,
                                                              const std::vector<AudioEntry>& audio) {
    // Each source in the order its options would be made, pairs first.
    std::vector<std::pair<const VideoEntry*, bool>> sources;   // entry, is a single stream
    sources.reserve(videos.size() + singles.size());
    for (const VideoEntry& video : videos) sources.emplace_back(&video, false);
    for (const VideoEntry& single : singles) sources.emplace_back(&single, true);
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a.first->pixels > b.first->pixels; });

    const std::vector<const AudioEntry*> partners = audio_partners_best_first(audio);
    std::vector<VideoAndAudioOption> kept;
    std::set<decltype(option_key(kept.front()))> seen;
    for (std::size_t start = 0; start < sources.size() && kept.size() < kMostOptionsPerList;) {
        const long long pixels = sources[start].first->pixels;
        std::size_t end = start;
        while (end < sources.size() && sources[end].first->pixels == pixels) ++end;
        // The options of one picture size, in the order they were made: by source, and by
        // partner from the best.
        std::vector<VideoAndAudioOption> group;
        for (std::size_t i = start; i < end; ++i) {
            const auto& [entry, single] = sources[i];
            if (single) {
                group.push_back(single_stream_option(*entry));
                continue;
            }
            std::size_t paired = 0;
            for (const AudioEntry* partner : partners) {
                if (paired == kAudioPartnersPerVideo) break;
                if (entry->ext != partner->ext && !(entry->ext == "mp4" && partner->ext == "m4a")) continue;
                ++paired;
                group.push_back(pair_option(*entry, *partner));
            }
        }
        std::stable_sort(group.begin(), group.end(), [](const VideoAndAudioOption& a, const VideoAndAudioOption& b) {
            return a.total_size > b.total_size;
        });
        for (VideoAndAudioOption& option : group) {
            if (kept.size() == kMostOptionsPerList) break;
            if (seen.insert(option_key(option)).second) kept.push_back(std::move(option));
        }
        start = end;
    }
    return kept;
}

Json options_record(const std::string& format, double size) {
    Json record = Json::object();
    record["format"] = format;
    // The size is stored as display text. A size of 0 becomes "0.00 B" here, while size_text shows
    // the unknown-size wording for it.
    record["filesize_to_show"] = format_filesize(size);
    return record;
}

}  // namespace

std::string Figure::plain_text() const {
    std::array<char, 64> buffer{};
    // The bound keeps the cast inside the range of long long, which ends near 9.22e18; a larger
    // value takes the floating-point path below.
    if (integral && std::fabs(value) < 9.0e18) {
        const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                                static_cast<long long>(value));
        if (error == std::errc()) return std::string(buffer.data(), end);
    }
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    if (error != std::errc()) return "0";
    // This is the shortest text that reads back as the same double. An exponent, as in "1e+30", or
    // the "n" of "inf" and "nan" also keeps ".0" from being added.
    std::string text(buffer.data(), end);
    // A number written with a fraction keeps one, as "69.0".
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

bool Figure::operator==(const Figure& other) const {
    // Two nulls are equal whatever their values, and null never equals a number, not even 0. The
    // integer flag is not compared, so 128 and 128.0 match.
    if (null || other.null) return null == other.null;
    return value == other.value;
}

VideoFormatLists build_video_format_lists(const Json& page) {
    VideoFormatLists lists;
    if (!page.is_object()) return lists;
    // Both are shown, and the title names the file.
    if (auto title = text_member(page, "title")) lists.title = undisguised_name(*title);
    if (auto uploader = text_member(page, "uploader")) lists.uploader = undisguised_name(*uploader);

    std::vector<VideoEntry> single_streams;
    const Json* formats = member(page, "formats");
    if (formats && formats->is_array()) {
        for (const Json& record : *formats) {
            if (!record.is_object()) continue;
            const auto id = text_member(record, "format_id");
            auto ext = text_member(record, "ext");
            // The extension is shown and ends the file's name.
            if (ext) *ext = undisguised_name(*ext);
            const auto video_ext = text_member(record, "video_ext");
            const auto audio_ext = text_member(record, "audio_ext");
            if (!id || !ext || !video_ext || !audio_ext) continue;

            Figure filesize = figure_member(record, "filesize");
            const Figure approximate = figure_member(record, "filesize_approx");
            if (filesize.is_zero() && !approximate.is_zero()) filesize = approximate;

            if (*ext == "mhtml") continue;
            const std::string resolution = text_member(record, "resolution").value_or("");
            const Figure total_bitrate = figure_member(record, "tbr");

            if (auto unsized = unsized_video_entry(record, *id, *ext, *video_ext, resolution, filesize,
                                                   total_bitrate)) {
                if (known_video_only(record, *audio_ext)) {
                    unsized->bitrate = bitrate_or_total(figure_member(record, "vbr"), total_bitrate);
                    if (unsized->bitrate.is_zero()) unsized->bitrate.null = true;
                    lists.video_only.push_back(std::move(*unsized));
                } else {
                    single_streams.push_back(std::move(*unsized));
                }
                continue;
            }
            if (*audio_ext == "none" && !resolution.empty()) {
                const auto pixels = pixel_count(resolution);
                if (!pixels) continue;
                VideoEntry entry{*id, *ext, resolution, *pixels, framerate_member(record), filesize,
                                 bitrate_or_total(figure_member(record, "vbr"), total_bitrate)};
                if (!entry.bitrate.is_zero()) lists.video_only.push_back(std::move(entry));
            } else if (*video_ext == "none") {
                AudioEntry entry{*id, *ext,
                                 bitrate_or_total(figure_member(record, "abr"), total_bitrate), filesize};
                if (!entry.bitrate.is_zero()) lists.audio_only.push_back(std::move(entry));
            } else if (*audio_ext != "none" && !resolution.empty() && !total_bitrate.is_zero()) {
                const auto pixels = pixel_count(resolution);
                if (!pixels) continue;
                single_streams.push_back({*id, *ext, resolution, *pixels, framerate_member(record),
                                          filesize, total_bitrate});
            }
        }
    }

    lists.video_and_audio = best_video_and_audio_options(lists.video_only, single_streams, lists.audio_only);

    // A null size counts as 0 from here on.
    for (VideoEntry& entry : lists.video_only) entry.filesize = Figure{false, entry.filesize.or_zero()};
    for (AudioEntry& entry : lists.audio_only) entry.filesize = Figure{false, entry.filesize.or_zero()};

    std::stable_sort(lists.video_only.begin(), lists.video_only.end(),
                     [](const VideoEntry& a, const VideoEntry& b) {
                         if (a.pixels != b.pixels) return a.pixels > b.pixels;
                         return a.filesize.value > b.filesize.value;
                     });
    std::stable_sort(lists.audio_only.begin(), lists.audio_only.end(),
                     [](const AudioEntry& a, const AudioEntry& b) {
                         return a.filesize.value > b.filesize.value;
                     });
    // The best ones are first: what is cut is what nobody scrolls down to.
    remove_duplicates_from_lists(lists.video_only, kMostOptionsPerList);
    remove_duplicates_from_lists(lists.audio_only, kMostOptionsPerList);
    return lists;
}

void remove_duplicates_from_lists(std::vector<VideoEntry>& list, std::size_t most) {
    keep_first_of_equal(list, [](const VideoEntry& entry) {
        return std::make_tuple(entry.resolution, figure_key(entry.bitrate), entry.filesize.or_zero(),
                               entry.no_picture_size ? entry.ext + "\n" + entry.note : std::string());
    }, most);
}

void remove_duplicates_from_lists(std::vector<AudioEntry>& list, std::size_t most) {
    keep_first_of_equal(list, [](const AudioEntry& entry) { return audio_key(entry); }, most);
}

void remove_duplicates_from_lists(std::vector<VideoAndAudioOption>& list, std::size_t most) {
    keep_first_of_equal(list, option_key, most);
}

std::string format_filesize(double size) {
    // The binary units the engine's sizes and every speed are written in.
    static constexpr std::array<const char*, 5> units = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (size >= 1024 && unit + 1 < units.size()) {
        size /= 1024;
        ++unit;
    }
    return two_decimals(size) + " " + units[unit];
}

OptionRowText option_row_text(const VideoEntry& entry, const Translate& translate) {
    return {std::string(translate("Video only")) + kFigureSeparator + resolution_with_framerate(entry, translate),
            entry.ext + kFigureSeparator + size_text(entry.filesize.or_zero(), translate) +
                bitrate_suffix(entry.bitrate, translate)};
}

OptionRowText option_row_text(const AudioEntry& entry, const Translate& translate) {
    return {translate("Audio only"),
            entry.ext + kFigureSeparator + size_text(entry.filesize.or_zero(), translate) +
                bitrate_suffix(entry.bitrate, translate)};
}

OptionRowText option_row_text(const VideoAndAudioOption& option, const Translate& translate) {
    OptionRowText text;
    text.title = std::string(translate("Video and audio")) + kFigureSeparator +
                 resolution_with_framerate(option.video, translate);
    // A size the page only estimated reads as one, in words rather than a bare "?".
    const bool estimate = option.uncertain_size && option.total_size != 0;
    text.subtitle = option.video.ext + kFigureSeparator + (estimate ? std::string(translate("about")) + " " : "") +
                    size_text(option.total_size, translate);
    if (option.is_pair()) {
        text.subtitle += std::string(kFigureSeparator) + translate("Bitrate:") + " " + option.pair_bitrate;
    } else if (!option.single_bitrate.null) {
        text.subtitle += std::string(kFigureSeparator) + translate("Bitrate:") + " " +
                         option.single_bitrate.plain_text();
    }
    return text;
}

Json video_options_for(const VideoEntry& entry) {
    return options_record(entry.id, entry.filesize.or_zero());
}

Json video_options_for(const AudioEntry& entry) {
    return options_record(entry.id, entry.filesize.or_zero());
}

Json video_options_for(const VideoAndAudioOption& option) {
    if (!option.audio) return options_record(option.video.id, option.video.filesize.or_zero());
    // Video "137" with audio "140" gives the format "137+140", the joined form that
    // VideoDownloadRequest::format takes. Null sizes add 0 and, unlike in the row text, leave no
    // "?" behind.
    return options_record(option.video.id + "+" + option.audio->id,
                          option.video.filesize.or_zero() + option.audio->filesize.or_zero());
}

}  // namespace plumo
