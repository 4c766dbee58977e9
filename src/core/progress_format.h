// The texts of a download's progress step: speed, remaining time, percentage, the status line,
// and the figures read from the media extractor's progress reports. Pure functions; the task
// posts the results to its row.
//
// Translation: every text meant for the user is looked up through the `Translate` argument
// with its English text as the key (" B/s", " KiB/s", " MiB/s", "{number}%", "remaining",
// "Part {indicator}", "{done} of {total}", "Paused"), at the moment the text is built. Pass `untranslated` to get English.
#pragma once

#include "translate_hook.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plumo {

// Two spaces, a middle dot, two spaces: stands between the figures of a status line.
inline constexpr const char* kFigureSeparator = "  \u00b7  ";
inline constexpr const char* kUnknownRemaining = "\u221e";  // "∞"

// `value` rounded to two decimal places, in its shortest form with at least one digit after
// the point: 1.0, 12.5, 12.35.
std::string two_decimal_text(double value);

// A speed split into its number and the catalogue key of its unit (which starts with a space):
// below 1024 the whole bytes with " B/s", below 1048576 KiB with " KiB/s", else MiB with
// " MiB/s": the binary units the sizes are written in.
struct SpeedFigure {
    std::string number;
    const char* unit_key;
};
SpeedFigure speed_figure(std::uint64_t bytes_per_second);

// The row's speed text: number, one space, unit ("1.5 MiB/s").
std::string speed_text(std::uint64_t bytes_per_second, const Translate& translate);

// "HH:MM:SS" (hours may have more digits) from the engine's remaining seconds, fraction dropped,
// sign ignored; "∞" while the speed is 0 or the time is not a finite number.
std::string remaining_time_text(double remaining_seconds, std::uint64_t bytes_per_second);

// `value` rounded to the nearest whole number, exact halves to the even neighbour (2.5 -> 2).
long long round_half_to_even(double value);

// The translated "{number}%" with the progress (0 to 100) rounded half to even.
std::string percentage_text(double progress, const Translate& translate);

// The translated "{number}%" with `number` put in as it is (video mode: "45.3").
std::string percentage_text_of(std::string_view number, const Translate& translate);

// size · speed · remaining + " " + the translated "remaining".
std::string status_line(std::string_view size_text, std::string_view speed,
                        std::string_view remaining, const Translate& translate);

// What a download has of its whole: the translated "{done} of {total}" ("1.20 GiB of 4.00 GiB").
std::string done_of_total_text(std::string_view done, std::string_view total, const Translate& translate);

// The status line of a paused download: its size, the separator and the translated "Paused";
// "Paused" alone while the size is not known.
std::string paused_status_line(std::string_view size_text, const Translate& translate);

// The prefix of a combined (video and audio) download's percentage: the translated
// "Part {indicator}" with "1 / 2" in stage 0 and "2 / 2" in stage 1, then the separator.
std::string combined_part_prefix(int stage, const Translate& translate);

// A combined download has moved on to its second part when its progress drops by more than 50.
int video_stage_after(int stage, double previous_progress, double progress);

// The parts of a media-extractor progress report the figures come from; absent when the
// report lacks them.
struct VideoReportTexts {
    std::optional<std::string> percent;
    std::optional<std::string> speed;
    std::optional<std::string> remaining;
};

// What a "downloading" report yields. Reading stops at the first text that cannot be used;
// what was read before stays, the rest keeps these starting values.
struct VideoReportFigures {
    std::string speed_text;                   // "1.50 MiB/s"
    std::string percentage_text;              // translated "{number}%" with the percent text
    std::optional<double> progress;           // absent: keep the previous progress
    std::uint64_t bytes_per_second = 0;
    std::string remaining_text = kUnknownRemaining;
};
VideoReportFigures read_video_report(const VideoReportTexts& report, const Translate& translate);

}  // namespace plumo
