/*
 * Builds the display strings of a running download and reads figures back out of the extractor's
 * own texts. On the way out a number is rounded first, then joined with a translated unit or
 * phrase. On the way in read_video_report cleans each text, parses it and fills its result field
 * by field, so an early return hands back a partly filled one. Nothing is remembered between
 * calls: the caller keeps the stage and the previous progress that video_stage_after compares.
 */
#include "progress_format.h"

#include "placeholder_text.h"
#include "text_escape.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace plumo {

namespace {

constexpr std::uint64_t kKibibyte = 1024;
constexpr std::uint64_t kMebibyte = 1024 * 1024;

// Beyond this a remaining time is no figure anyone could use (and would not fit the integers).
constexpr double kLongestRemainingSeconds = 1e15;

// Pads but never cuts: 7 gives "07", 123 gives "123". The buffer has room for a 64-bit value with
// its sign and terminator.
std::string two_digits_at_least(long long value) {
    std::array<char, 24> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%02lld", value);
    return buffer.data();
}

// Plain ranges instead of std::isdigit, which is undefined for a negative char such as a UTF-8
// byte may be.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string without_characters(std::string_view text, std::string_view unwanted) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (unwanted.find(c) == std::string_view::npos) out += c;
    }
    return out;
}

// "1.50MB/s" -> "1.50 MB/s": a space between a digit and a letter that follows it.
std::string spaced_after_digits(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // The length test must come before text[i + 1] is read. A digit before a point gets no
        // space, so "1.50" stays whole.
        if (is_ascii_digit(text[i]) && i + 1 < text.size() && is_ascii_letter(text[i + 1])) {
            out += ' ';
        }
    }
    return out;
}

// The whole text as a finite decimal number, or nothing.
std::optional<double> decimal_number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "45.3x" is caught by stop != end.
    // It also accepts "inf" and "nan", which only the isfinite test turns away. Empty text is an
    // error.
    if (error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// The match is exact and case-sensitive; any other spelling gives nothing, and the caller's byte
// count then stays 0.
std::optional<std::uint64_t> unit_multiplier(std::string_view unit) {
    if (unit == "B/s") return 1;
    // The extractor writes binary units; the plain names stand for the same.
    if (unit == "KiB/s" || unit == "KB/s") return kKibibyte;
    if (unit == "MiB/s" || unit == "MB/s") return kMebibyte;
    if (unit == "GiB/s" || unit == "GB/s") return kMebibyte * kKibibyte;
    return std::nullopt;
}

}  // namespace

std::string two_decimal_text(double value) {
    std::array<char, 64> buffer{};
    // to_chars is locale-independent and correctly rounded; the UI's locale may use ",".
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                      std::chars_format::fixed, 2);
    if (error != std::errc()) return "0.0";
    std::string text(buffer.data(), end);
    // Drops one zero at most, and not the one right after the point: "1.50" becomes "1.5", "1.00"
    // becomes "1.0".
    if (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
    return text;
}

SpeedFigure speed_figure(std::uint64_t bytes_per_second) {
    if (bytes_per_second < kKibibyte) return {std::to_string(bytes_per_second), " B/s"};
    // The unit is chosen from the bytes before rounding, so 1048575 reads "1024.0 KiB/s".
    if (bytes_per_second < kMebibyte) {
        return {two_decimal_text(static_cast<double>(bytes_per_second) / kKibibyte), " KiB/s"};
    }
    return {two_decimal_text(static_cast<double>(bytes_per_second) / kMebibyte), " MiB/s"};
}

std::string speed_text(std::uint64_t bytes_per_second, const Translate& translate) {
    const SpeedFigure figure = speed_figure(bytes_per_second);
    return figure.number + translate(figure.unit_key);
}

std::string remaining_time_text(double remaining_seconds, std::uint64_t bytes_per_second) {
    if (bytes_per_second == 0 || !std::isfinite(remaining_seconds)) return kUnknownRemaining;
    const double whole = std::trunc(std::fabs(remaining_seconds));
    if (whole >= kLongestRemainingSeconds) return kUnknownRemaining;
    // The bound above keeps this cast within long long; a larger double would make it undefined.
    const auto total = static_cast<long long>(whole);
    const long long hours = total / 3600;
    // Evaluated left to right: 3725 leaves 125 after the hours, hence 2 minutes, and the whole
    // reads "01:02:05".
    const long long minutes = total % 3600 / 60;
    const long long seconds = total % 60;
    return two_digits_at_least(hours) + ":" + two_digits_at_least(minutes) + ":" +
           two_digits_at_least(seconds);
}

long long round_half_to_even(double value) {
    if (!std::isfinite(value)) return 0;
    // Keeps the conversion below defined; no figure here comes near it.
    constexpr double kLimit = 9.0e18;
    if (value >= kLimit) return static_cast<long long>(kLimit);
    if (value <= -kLimit) return -static_cast<long long>(kLimit);
    // floor, unlike truncation, keeps the fraction from 0 up to 1 for negatives too: -2.5 gives -3
    // and 0.5, and the odd -3 then goes up to -2.
    const double below = std::floor(value);
    const double fraction = value - below;
    double rounded = below;
    if (fraction > 0.5) {
        rounded = below + 1;
    } else if (fraction == 0.5) {
        // An even lower neighbour stays, an odd one goes up: 2.5 gives 2, 3.5 gives 4.
        rounded = std::fmod(below, 2.0) == 0 ? below : below + 1;
    }
    return static_cast<long long>(rounded);
}

std::string percentage_text(double progress, const Translate& translate) {
    return percentage_text_of(std::to_string(round_half_to_even(progress)), translate);
}

std::string percentage_text_of(std::string_view number, const Translate& translate) {
    return with_placeholder(translate("{number}%"), "{number}", number);
}

std::string status_line(std::string_view size_text, std::string_view speed,
                        std::string_view remaining, const Translate& translate) {
    std::string line(size_text);
    line += kFigureSeparator;
    line += speed;
    line += kFigureSeparator;
    line += remaining;
    line += " ";
    line += translate("remaining");
    return line;
}

std::string done_of_total_text(std::string_view done, std::string_view total, const Translate& translate) {
    return with_placeholder(with_placeholder(translate("{done} of {total}"), "{done}", done),
                            "{total}", total);
}

std::string paused_status_line(std::string_view size_text, const Translate& translate) {
    if (size_text.empty()) return translate("Paused");
    return std::string(size_text) + kFigureSeparator + translate("Paused");
}

std::string combined_part_prefix(int stage, const Translate& translate) {
    // Any stage other than 0 reads as the second part.
    return with_placeholder(translate("Part {indicator}"), "{indicator}",
                            stage == 0 ? "1 / 2" : "2 / 2") +
           kFigureSeparator;
}

int video_stage_after(int stage, double previous_progress, double progress) {
    // Strictly more than 50: from 100 to 3 gives stage 1, from 60 to 10 keeps the stage. Stage 1
    // never falls back to 0 here.
    return previous_progress > progress + 50 ? 1 : stage;
}

VideoReportFigures read_video_report(const VideoReportTexts& report, const Translate& translate) {
    VideoReportFigures figures;
    if (!report.percent) return figures;
    // The percent sign goes because the translated pattern brings its own, and the spaces because
    // decimal_number refuses them.
    const std::string percent = without_characters(escape_special_characters(*report.percent), " %");

    // Leaves percentage_text empty as well, although the percent was there.
    if (!report.speed) return figures;
    // One space between the figure and its unit; the binary unit stays as the sizes have it.
    figures.speed_text = spaced_after_digits(
        without_characters(escape_special_characters(*report.speed), " "));

    figures.percentage_text = percentage_text_of(percent, translate);

    figures.progress = decimal_number(percent);
    // The percentage text is already set, so a percent that is no number is still shown while
    // progress stays absent.
    if (!figures.progress) return figures;

    // Exactly one space must part number and unit. With none or several the speed text is kept for
    // display and the byte count stays 0.
    const std::size_t space = figures.speed_text.find(' ');
    if (space == std::string::npos ||
        figures.speed_text.find(' ', space + 1) != std::string::npos) {
        return figures;
    }
    const std::optional<double> number = decimal_number(figures.speed_text.substr(0, space));
    if (!number) return figures;
    // An unknown unit does not end the reading, unlike a number that fails to parse: the remaining
    // time is still taken.
    if (const auto multiplier = unit_multiplier(figures.speed_text.substr(space + 1))) {
        const long long bytes = round_half_to_even(*number * static_cast<double>(*multiplier));
        // A negative figure becomes 0, since the conversion to unsigned would wrap it to a huge
        // speed. "1.50 MiB/s" gives 1572864.
        figures.bytes_per_second = bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
    }

    if (!report.remaining) return figures;
    figures.remaining_text = escape_special_characters(*report.remaining);
    return figures;
}

}  // namespace plumo
