// The media extractor as a child process: the real yt-dlp inspecting and downloading media
// that FFmpeg made, served over loopback; stand-in extractors (small shell scripts) where a
// test needs an extractor that hangs, fails or reports what it was handed.
#include "media_extractor.h"
#include "video_download.h"
#include "video_formats.h"
#include "video_probe.h"

#include "held_descriptors.h"
#include "http_test_server.h"
#include "media_fixture.h"
#include "process_table.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace plumo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HttpTestServer;
using test::MediaShape;
using test::process_runs;
using test::read_file;
using test::TempDir;
using test::wait_until;
using test::write_file;

// `body` with every "@DIR@" replaced by `dir`.
std::string in_folder(std::string body, const fs::path& dir) {
    for (std::size_t at; (at = body.find("@DIR@")) != std::string::npos;) body.replace(at, 5, dir.string());
    return body;
}

fs::path write_script(const fs::path& file, const std::string& body) {
    write_file(file, "#!/bin/sh\n" + in_folder(body, file.parent_path()));
    fs::permissions(file, fs::perms::owner_all);
    return file;
}


pid_t read_pid(const fs::path& file) { return static_cast<pid_t>(std::stol(read_file(file))); }

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    return files;
}

class MediaSite : public ::testing::Test {
protected:
    void SetUp() override {
        test::make_dash_manifest(site_.path() / "dash");
        test::make_progressive_mp4(site_.path() / "media" / "clip.mp4");
    }
    TempDir site_;
    HttpTestServer server_{site_.path()};
};

TEST_F(MediaSite, TheInspectionOfAManifestOffersItsVideoItsAudioAndThePair) {
    VideoProbe probe({server_.url("dash/manifest.mpd"), std::nullopt, media_extractor_program()});
    const VideoProbeResult result = probe.run(untranslated);
    ASSERT_TRUE(result.data) << result.error;
    EXPECT_FALSE(result.cancelled);
    const VideoFormatLists lists = build_video_format_lists(*result.data);
    EXPECT_EQ(lists.title, "manifest");
    EXPECT_EQ(lists.uploader, "?");
    ASSERT_EQ(lists.video_only.size(), 1u);
    EXPECT_EQ(lists.video_only[0].resolution, "320x240");
    ASSERT_EQ(lists.audio_only.size(), 1u);
    EXPECT_EQ(lists.audio_only[0].ext, "m4a");
    ASSERT_EQ(lists.video_and_audio.size(), 1u);
    EXPECT_EQ(video_options_for(lists.video_and_audio[0])["format"],
              lists.video_only[0].id + "+" + lists.audio_only[0].id);
}

// The real extractor, while it waits for a slow page, holds its standard input (/dev/null),
// its two pipes and what it opened itself: no socket, pipe or file of ours.
TEST_F(MediaSite, TheExtractorHoldsNoDescriptorOfOurs) {
    TempDir folder;
    test::HeldDescriptors held(folder / "held");
    ASSERT_TRUE(held.complete());
    write_file(site_.path() / "page.html", "<html><body>" + std::string(64 * 1024, 'x') + "</body></html>");
    const std::set<std::string> ours = held.ours_beyond_standard();
    std::string error;
    auto run = ExtractorRun::start({media_extractor_program(), "--ignore-config", "-J", server_.url("page.html?rate=100")},
                                   &error);
    ASSERT_TRUE(run) << error;
    std::map<int, std::string> fds;
    // Its connection to the site is up: it is fetching the page.
    ASSERT_TRUE(wait_until([&] {
        fds = test::open_descriptors(run->pid());
        for (const auto& [fd, target] : fds) {
            if (fd > 2 && target.rfind("socket:", 0) == 0) return true;
        }
        return false;
    }, 30s));
    ASSERT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
    EXPECT_EQ(fds.at(0), "/dev/null");
    EXPECT_EQ(fds.at(1).rfind("pipe:", 0), 0u) << fds.at(1);
    EXPECT_EQ(fds.at(2).rfind("pipe:", 0), 0u) << fds.at(2);
    for (const auto& [fd, target] : fds) EXPECT_FALSE(ours.count(target)) << "the extractor holds our " << fd << " " << target;
    run->end(true);
}

TEST_F(MediaSite, AFailedInspectionHandsBackTheExtractorsError) {
    VideoProbe probe({server_.url("status/404"), std::nullopt, media_extractor_program()});
    const VideoProbeResult result = probe.run(untranslated);
    EXPECT_FALSE(result.data);
    EXPECT_NE(result.error.find("404"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("ERROR:"), std::string::npos) << result.error;
}

TEST_F(MediaSite, APairDownloadsMergesIntoOneFileWithBothStreams) {
    TempDir out;
    TempDir private_files;
    const fs::path batch = private_files / "address";
    write_file(batch, server_.url("dash/manifest.mpd") + "\n");
    VideoDownloadRequest request{media_extractor_program(), batch, out / "Pair 100% done.mp4", "0+1",
                                 find_program("ffmpeg").value_or("ffmpeg"), true, std::nullopt};
    std::string error;
    auto run = ExtractorRun::start(video_download_arguments(request), &error);
    ASSERT_TRUE(run) << error;
    std::vector<ExtractorProgress> reports;
    const int status = run->run_to_end([&](std::string&& line) {
        if (auto report = read_progress_line(line)) reports.push_back(*report);
    });
    ASSERT_EQ(status, 0) << run->error_output();

    int finished = 0;
    for (const auto& report : reports) {
        if (report.status == "finished") ++finished;
        if (report.status != "downloading") continue;
        ASSERT_TRUE(report.percent && report.speed && report.remaining && report.temp_file);
        EXPECT_EQ(fs::path(*report.temp_file).parent_path(), out.path());
    }
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(files_in(out.path()), std::vector<fs::path>{"Pair 100% done.mp4"});
    EXPECT_EQ(test::stream_types(out / "Pair 100% done.mp4"),
              (std::vector<std::string>{"video", "audio"}));
}

TEST(VideoProbe, TheAddressReachesTheExtractorInAPrivateFileNotOnItsCommandLine) {
    TempDir dir;
    const fs::path report = dir / "report";
    const fs::path extractor = write_script(dir / "extractor", R"sh(
for a in "$@"; do echo "arg:$a"; done > "@DIR@/report"
while [ $# -gt 0 ]; do
  if [ "$1" = --batch-file ]; then
    echo "batch:$(cat "$2")" >> "@DIR@/report"
    echo "mode:$(stat -c %a "$2")" >> "@DIR@/report"
    echo "folder:$(stat -c %a "$(dirname "$2")")" >> "@DIR@/report"
    echo "path:$2" >> "@DIR@/report"
  fi
  if [ "$1" = --cookies ]; then echo "cookies:$(cat "$2")" >> "@DIR@/report"; fi
  shift
done
echo '{"title": "t", "formats": []}'
)sh");
    write_file(dir / "cookies.txt", "# Netscape HTTP Cookie File\n");
    const std::string url = "http://user:secret@127.0.0.1:1/watch?token=abc";
    VideoProbe probe({url, dir / "cookies.txt", extractor.string()});
    const VideoProbeResult result = probe.run(untranslated);
    ASSERT_TRUE(result.data) << result.error;
    EXPECT_EQ((*result.data)["title"], "t");

    std::vector<std::string> arguments;
    std::map<std::string, std::string> seen;
    std::istringstream lines(read_file(report));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (line.substr(0, colon) == "arg") {
            arguments.push_back(line.substr(colon + 1));
        } else {
            seen[line.substr(0, colon)] = line.substr(colon + 1);
        }
    }
    for (const std::string& argument : arguments) {
        EXPECT_EQ(argument.find("secret"), std::string::npos) << argument;
        EXPECT_EQ(argument.find("token"), std::string::npos) << argument;
    }
    for (const char* expected : {"--ignore-config", "--no-playlist", "--dump-single-json"}) {
        EXPECT_NE(std::find(arguments.begin(), arguments.end(), expected), arguments.end()) << expected;
    }
    EXPECT_EQ(seen["batch"], url);
    EXPECT_EQ(seen["mode"], "600");
    EXPECT_EQ(seen["folder"], "700");
    EXPECT_EQ(seen["cookies"], "# Netscape HTTP Cookie File");
    // The address and the private copy of the cookies are gone with the run; the user's own
    // cookie file stays.
    EXPECT_FALSE(fs::exists(seen["path"]));
    EXPECT_FALSE(fs::exists(fs::path(seen["path"]).parent_path()));
    EXPECT_TRUE(fs::exists(dir / "cookies.txt"));
}

TEST(VideoProbe, AnExtractorThatEndsWithoutAResultGivesWhatItPrinted) {
    TempDir dir;
    const struct {
        const char* name;
        const char* script;
        const char* expected_error;
    } cases[] = {
        {"its error lines, without the word",
         "echo 'WARNING: a warning' >&2; echo 'ERROR: [generic] Unsupported URL: x' >&2; exit 1\n",
         "[generic] Unsupported URL: x"},
        {"the end of what it wrote when it names no error",
         "echo 'Traceback (most recent call last):' >&2; echo 'ImportError: no module' >&2; exit 1\n",
         "Traceback (most recent call last):\nImportError: no module"},
        {"an answer that is not a page record", "echo '[1, 2]'; echo 'odd' >&2; exit 0\n", "odd"},
        {"nothing at all", "exit 3\n", "The media extractor ended without an answer (exit status 3)."},
        {"killed", "kill -9 $$\n", "The media extractor ended without an answer (exit status 137)."},
    };
    for (const auto& [name, script, expected_error] : cases) {
        SCOPED_TRACE(name);
        const fs::path extractor = write_script(dir / "extractor", script);
        VideoProbe probe({"http://127.0.0.1:1/", std::nullopt, extractor.string()});
        const VideoProbeResult result = probe.run(untranslated);
        EXPECT_FALSE(result.data);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(result.error, expected_error);
    }
    VideoProbe missing({"http://127.0.0.1:1/", std::nullopt, (dir / "no-such-program").string()});
    EXPECT_NE(missing.run(untranslated).error.find("cannot start"), std::string::npos);
}

TEST(VideoProbe, CancelKillsTheExtractorAndWhatItStartedAtOnce) {
    TempDir dir;
    const fs::path extractor = write_script(dir / "extractor", R"sh(
sleep 600 &
echo $! > "@DIR@/helper"
echo $$ > "@DIR@/pid"
trap '' TERM
wait
)sh");
    VideoProbe probe({"http://127.0.0.1:1/", std::nullopt, extractor.string()});
    std::optional<VideoProbeResult> result;
    std::thread worker([&] { result = probe.run(untranslated); });
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pid") && fs::exists(dir / "helper"); }));
    const pid_t pid = read_pid(dir / "pid");
    const pid_t helper = read_pid(dir / "helper");
    probe.cancel();
    worker.join();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->data);
    EXPECT_FALSE(process_runs(pid));
    EXPECT_TRUE(wait_until([&] { return !process_runs(helper); }));
}

TEST(VideoProbe, ACancelBeforeTheStartStartsNothing) {
    TempDir dir;
    const fs::path extractor = write_script(dir / "extractor", "touch \"@DIR@/ran\"\n");
    VideoProbe probe({"http://127.0.0.1:1/", std::nullopt, extractor.string()});
    probe.cancel();
    EXPECT_TRUE(probe.run(untranslated).cancelled);
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST(PrivateScratch, TheBatchFileCarriesExactlyOneAddress) {
    const struct {
        const char* url;
        bool carried;
    } cases[] = {
        {"https://example.org/watch?v=1#t=10", true},
        {"  https://example.org/a b", true},
        {"https://example.org/\nhttps://example.org/other", false},
        {"https://example.org/\rx", false},
        {"# a comment", false},
        {";x", false},
        {"https://example.org/a #b", false},
        {"", false},
    };
    auto scratch = PrivateScratch::create(nullptr);
    ASSERT_TRUE(scratch);
    for (const auto& [url, carried] : cases) {
        std::string error;
        auto dir = PrivateScratch::create(nullptr);
        const auto file = dir->write_batch_file(url, &error);
        EXPECT_EQ(file.has_value(), carried) << url;
        if (file) {
            EXPECT_EQ(read_file(*file), std::string(url) + "\n");
        } else {
            EXPECT_EQ(error, "This address cannot be handed to the media extractor.");
        }
    }
    const fs::path folder = scratch->path();
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    scratch.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST(ExtractorRun, HoldStopsTheWholeGroupAndCarryOnLetsItGoOn) {
    TempDir dir;
    const fs::path counter = dir / "count";
    // The work happens in a child of the script, as FFmpeg runs under the extractor.
    const fs::path script = write_script(dir / "counting", R"sh(
sh -c 'i=0; while true; do i=$((i+1)); echo $i > "@DIR@/count"; sleep 0.02; done' &
i=0
while true; do i=$((i+1)); echo "line $i"; sleep 0.02; done
)sh");
    std::string error;
    auto run = ExtractorRun::start({script.string()}, &error);
    ASSERT_TRUE(run) << error;
    std::atomic<int> lines{0};
    std::atomic<int> status{-1};
    std::thread reader([&] { status = run->run_to_end([&](std::string&&) { ++lines; }); });

    ASSERT_TRUE(wait_until([&] { return lines > 3 && fs::exists(counter); }));
    run->hold();
    std::this_thread::sleep_for(100ms);  // what was under way lands
    const int held_lines = lines;
    const std::string held_count = read_file(counter);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(lines, held_lines);
    EXPECT_EQ(read_file(counter), held_count);

    run->carry_on();
    EXPECT_TRUE(wait_until([&] { return lines > held_lines + 3 && read_file(counter) != held_count; }));

    run->hold();
    run->end();  // a held run ends as well
    reader.join();
    EXPECT_EQ(status, 128 + SIGTERM);
}

TEST(ExtractorRun, ARunThatIgnoresTheRequestToEndIsKilled) {
    TempDir dir;
    const fs::path script = write_script(dir / "stubborn", "trap '' TERM\necho started\nwhile true; do sleep 0.05; done\n");
    std::string error;
    auto run = ExtractorRun::start({script.string()}, &error);
    ASSERT_TRUE(run) << error;
    std::atomic<bool> started{false};
    std::atomic<int> status{-1};
    std::thread reader([&] { status = run->run_to_end([&](std::string&&) { started = true; }); });
    ASSERT_TRUE(wait_until([&] { return started.load(); }));
    run->end();
    reader.join();
    EXPECT_EQ(status, 128 + SIGKILL);
}

TEST(VideoDownload, TheCommandLineGivesEachRoleItsOption) {
    const VideoDownloadRequest plain{"yt-dlp", "/run/x/address", "/home/u/Downloads/A 50% cut.mp4",
                                     "137+140", "/usr/bin/ffmpeg", false, std::nullopt};
    const std::vector<std::string> expected = {
        "yt-dlp", "--ignore-config", "--no-playlist", "--continue", "--newline",
        "--progress-template", "download:plumo-progress %(progress)j",
        "--format", "137+140", "--output", "/home/u/Downloads/A 50%% cut.mp4",
        "--ffmpeg-location", "/usr/bin/ffmpeg", "--batch-file", "/run/x/address"};
    EXPECT_EQ(video_download_arguments(plain), expected);

    VideoDownloadRequest every = plain;
    every.no_mtime = true;
    every.cookie_file = "/run/x/cookies.txt";
    every.ffmpeg = "";
    const auto arguments = video_download_arguments(every);
    auto has = [&](const std::vector<std::string>& sequence) {
        return std::search(arguments.begin(), arguments.end(), sequence.begin(), sequence.end()) !=
               arguments.end();
    };
    EXPECT_TRUE(has({"--no-mtime"}));
    EXPECT_TRUE(has({"--cookies", "/run/x/cookies.txt"}));
    EXPECT_FALSE(has({"--ffmpeg-location"}));
    const auto without = video_download_arguments(plain);
    EXPECT_EQ(std::count(without.begin(), without.end(), "--no-mtime"), 0);
    EXPECT_EQ(std::count(without.begin(), without.end(), "--cookies"), 0);
}

TEST(VideoDownload, ProgressLinesAreReadByRoleAndOtherLinesIgnored) {
    const auto downloading = read_progress_line(
        R"(plumo-progress {"status": "downloading", "filename": "/d/A.f0.mp4", "tmpfilename": "/d/A.f0.mp4.part", "_percent_str": " 45.3%", "_speed_str": "  1.50MiB/s", "_eta_str": "00:12", "eta": 12})");
    ASSERT_TRUE(downloading);
    EXPECT_EQ(downloading->status, "downloading");
    EXPECT_EQ(downloading->percent, " 45.3%");
    EXPECT_EQ(downloading->speed, "  1.50MiB/s");
    EXPECT_EQ(downloading->remaining, "00:12");
    EXPECT_EQ(downloading->temp_file, "/d/A.f0.mp4.part");
    EXPECT_EQ(downloading->file, "/d/A.f0.mp4");

    const auto finished = read_progress_line(
        R"(plumo-progress {"status": "finished", "filename": "/d/A.mp4", "_percent_str": "100.0%", "_speed_str": "1.15MiB/s"})");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, "finished");
    EXPECT_FALSE(finished->temp_file);
    EXPECT_FALSE(finished->remaining);

    for (const char* other : {"[download] Destination: /d/A.mp4", "plumo-progress not json",
                              "plumo-progress [1]", ""}) {
        EXPECT_FALSE(read_progress_line(other)) << other;
    }
}

}  // namespace
}  // namespace plumo
