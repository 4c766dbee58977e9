// The extractor's run on Windows: its output read line by line from pipes without poll, the
// plain words when there is no yt-dlp.exe, and a held run that ends when asked.
#include "media_extractor.h"
#include "sandbox.h"
#include "test_programs.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

TEST(WindowsExtractor, aMissingExtractorIsSaidPlainly) {
    std::string error;
    EXPECT_FALSE(ExtractorRun::start({"C:\\nowhere\\yt-dlp.exe", "--version"}, &error));
    EXPECT_EQ(error, kExtractorMissing);
    EXPECT_FALSE(ExtractorRun::start({"no-yt-dlp-here.exe"}, &error));
    EXPECT_EQ(error, kExtractorMissing);
}

TEST(WindowsExtractor, theProgramBesidePlumoOrOnThePathIsTheOne) {
    // No yt-dlp.exe beside the test program: the PATH's is asked for.
    _putenv_s("PLUMO_YT_DLP", "");
    EXPECT_EQ(media_extractor_program(), "yt-dlp.exe");
    _putenv_s("PLUMO_YT_DLP", "C:\\tools\\yt-dlp.exe");
    EXPECT_EQ(media_extractor_program(), "C:\\tools\\yt-dlp.exe");
    _putenv_s("PLUMO_YT_DLP", "");
}

TEST(WindowsExtractor, everyLineOfItsOutputArrivesAndItsStatusWithIt) {
    std::string error;
    auto run = ExtractorRun::start({child_helper(), "echo", "first", "second line"}, &error);
    ASSERT_TRUE(run) << error;
    std::vector<std::string> lines;
    const int status = run->run_to_end([&](std::string&& line) { lines.push_back(std::move(line)); });
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[\"first\", \"second line\"]");
    EXPECT_EQ(lines[2], "<unset>");
}

TEST(WindowsExtractor, aHeldRunEndsWhenAskedTo) {
    std::string error;
    auto run = ExtractorRun::start({child_helper(), "sleep"}, &error);
    ASSERT_TRUE(run) << error;
    run->hold();
    std::thread ender([&] {
        std::this_thread::sleep_for(300ms);
        run->end();
    });
    const auto started = std::chrono::steady_clock::now();
    const int status = run->run_to_end([](std::string&&) {});
    ender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(status, 128 + SIGTERM);
}

}  // namespace
}  // namespace plumo::test
