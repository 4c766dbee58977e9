// The format choice for pages that offer many formats: reading the extractor's answer and
// building the lists (on the probe's thread), and the whole way through the
// real window with a stand-in extractor that prints a prepared answer, from the click to the
// dialog on screen and to its last row, with the longest stall of the main loop meanwhile.
// Prints the figures; asserts nothing.
#include "app_harness.h"
#include "bench_support.h"
#include "main_loop_probe.h"
#include "sandbox.h"
#include "video_formats.h"
#include "video_probe.h"
#include "window/videos.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace plumo::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::AppHarness;

// An answer of `count` video-only and `count` audio-only formats, each with the fields the
// real extractor writes besides the ones the choice reads.
std::string flooded_answer(int count) {
    Json formats = Json::array();
    for (int i = 1; i <= count; ++i) {
        const std::string url = "https://media.example/stream/" + std::to_string(i) + "?signature=0123456789abcdef";
        formats.push_back({{"format_id", "v" + std::to_string(i)}, {"ext", "mp4"}, {"video_ext", "mp4"},
                           {"audio_ext", "none"}, {"resolution", std::to_string(2 * i) + "x" + std::to_string(i)},
                           {"vbr", 100 + i}, {"filesize", 1000000 + i}, {"url", url}, {"protocol", "https"},
                           {"vcodec", "avc1.640028"}, {"acodec", "none"}, {"fps", 30}});
        formats.push_back({{"format_id", "a" + std::to_string(i)}, {"ext", "m4a"}, {"video_ext", "none"},
                           {"audio_ext", "m4a"}, {"resolution", "audio only"}, {"abr", 48 + i},
                           {"filesize", 1000 + i}, {"url", url}, {"protocol", "https"}, {"vcodec", "none"},
                           {"acodec", "mp4a.40.2"}});
    }
    return Json{{"title", "Flood"}, {"uploader", "bench"}, {"formats", formats}}.dump();
}

// A stand-in extractor in `dir` that prints `answer`, whatever it is asked.
fs::path stand_in_extractor(const fs::path& dir, const std::string& answer) {
    test::write_file(dir / "answer.json", answer + "\n");
    const fs::path extractor = dir / "extractor";
    test::write_file(extractor, "#!/bin/sh\ncat '" + (dir / "answer.json").string() + "'\n");
    fs::permissions(extractor, fs::perms::owner_all);
    return extractor;
}

// The probe's thread: the extractor's run with the reading of its answer, then the lists.
std::string probe_line(int count) {
    test::TempDir dir;
    const std::string answer = flooded_answer(count);
    VideoProbeRequest request;
    request.url = "http://127.0.0.1:1/flood";
    request.program = stand_in_extractor(dir.path(), answer).string();
    VideoProbe probe(std::move(request));
    const double resident_before = resident_mib();
    const auto start = std::chrono::steady_clock::now();
    const VideoProbeResult result = probe.run([](const char* text) { return text; });
    const double probed = seconds_since(start);
    const double resident_after = resident_mib();
    if (!result.data) throw std::runtime_error("the probe failed: " + result.error);
    const VideoFormatLists lists = build_video_format_lists(*result.data);
    const double built = seconds_since(start) - probed;
    char text[256];
    std::snprintf(text, sizeof text,
                  "  %6d + %-6d formats  %7.1f MiB answer  probe %6.3f s (%+7.1f MiB kept)  lists %6.3f s  "
                  "entries %zu\n",
                  count, count, answer.size() / 1048576.0, probed, resident_after - resident_before, built,
                  lists.video_only.size() + lists.audio_only.size() + lists.video_and_audio.size());
    return text;
}

std::size_t option_rows(AdwDialog* dialog) {
    return test::descendants<AdwActionRow>(GTK_WIDGET(dialog), ADW_TYPE_ACTION_ROW).size();
}

std::string window_line(AppHarness& harness, int count) {
    test::TempDir dir;
    const fs::path extractor = stand_in_extractor(dir.path(), flooded_answer(count));
    setenv("PLUMO_YT_DLP", extractor.c_str(), 1);

    StallProbe stalls;
    const auto start = std::chrono::steady_clock::now();
    on_video_clicked(harness.win(), "http://127.0.0.1:1/flood");
    AdwDialog* dialog = nullptr;
    run_main_loop_until([&] {
        AdwDialog* shown = harness.visible_dialog();
        if (shown && ADW_IS_PREFERENCES_DIALOG(shown)) dialog = shown;
        return dialog != nullptr;
    }, 120s, 1ms);
    const double shown_after = seconds_since(start);
    const std::size_t expected = 3 * kMostOptionsPerList;
    run_main_loop_until([&] { return dialog && option_rows(dialog) >= expected; }, 120s, 5ms);
    const double all_rows_after = seconds_since(start);
    const std::size_t rows = dialog ? option_rows(dialog) : 0;
    const double longest_stall = stalls.longest_ms();
    if (dialog) adw_dialog_force_close(dialog);
    run_main_loop_for(500ms);
    unsetenv("PLUMO_YT_DLP");

    char text[256];
    std::snprintf(text, sizeof text,
                  "  %6d + %-6d formats  dialog shown %6.3f s  all %zu rows %6.3f s  longest stall %6.1f ms  "
                  "peak %6.1f MiB\n",
                  count, count, shown_after, rows, all_rows_after, longest_stall, peak_resident_mib());
    return text;
}

int measure(int argc, char** argv) {
    // The window first: its peak memory is then its own.
    std::string report = "\nThrough the window, from the click (stand-in extractor printing the answer)\n";
    {
        AppHarness harness;
        for (int count : {300, 3000, 30000}) report += window_line(harness, count);
    }
    report += "\nThe probe's thread: the extractor's answer read, then the lists built\n";
    for (int count : {300, 3000, 30000, 300000}) report += probe_line(count);
    write_result(argc, argv, report);
    return 0;
}

}  // namespace
}  // namespace plumo::bench

int main(int argc, char** argv) {
    return plumo::bench::run_measured(argc, argv, "format-choice-bench", plumo::bench::measure);
}
