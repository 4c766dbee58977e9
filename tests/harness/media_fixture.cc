/*
 * Builds command lines for FFmpeg's tools and runs them through ExtractorRun, so that tests get
 * real media, pages that describe it and a list of a file's streams. The two media makers chain
 * the argument builders in the order ffmpeg reads them: general options, inputs, encoder settings,
 * then the output with its own options. Failures to start a program surface as std::runtime_error.
 * The page writers run no program and don't open the video, so the caller has to pass facts that
 * match it.
 */
#include "media_fixture.h"

#include "json_text.h"
#include "media_extractor.h"
#include "sandbox.h"

#include <cstdlib>
#include <stdexcept>

namespace plumo::test {

namespace fs = std::filesystem;

namespace {

// Input 0 is the picture and input 1 the tone, an order the -map options in make_dash_manifest
// rely on. The default shape gives testsrc=size=320x240:rate=25:duration=2, which is 50 frames.
std::vector<std::string> test_sources(const MediaShape& shape) {
    const std::string size = std::to_string(shape.width) + "x" + std::to_string(shape.height);
    const std::string seconds = std::to_string(shape.seconds);
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=" + seconds,
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + seconds};
}

// With target, minimum and maximum rate equal and nal-hrd=cbr, x264 pads the easily compressed
// test picture up to the rate, so the file size follows video_kbit: 200 kbit/s for 2 s is about 50
// kB of video.
std::vector<std::string> encoders(const MediaShape& shape) {
    const std::string rate = std::to_string(shape.video_kbit) + "k";
    return {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-b:v", rate,
            "-minrate", rate, "-maxrate", rate, "-bufsize", rate, "-x264-params", "nal-hrd=cbr",
            "-c:a", "aac", "-b:a", "64k"};
}

// Takes `a` by value and extends that copy, so calls can be nested around temporary lists.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// `argv` must not be empty, since its first item names the program in the error. Output lines
// passed to the callback are dropped; the error output goes into the exception.
void run_program(const std::vector<std::string>& argv) {
    std::string error;
    auto run = ExtractorRun::start(argv, &error);
    if (!run) throw std::runtime_error(error);
    const int status = run->run_to_end([](std::string&&) {});
    if (status != 0) {
        throw std::runtime_error(argv.front() + " failed (" + std::to_string(status) +
                                 "): " + run->error_output());
    }
}

// faststart moves the MP4's index ahead of the media data, so a reader can begin before the whole
// file has arrived.
void make_progressive_mp4(const fs::path& file, const MediaShape& shape) {
    fs::create_directories(file.parent_path());
    run_program(joined(joined(joined({"ffmpeg", "-nostdin", "-loglevel", "error", "-y"},
                                     test_sources(shape)),
                              encoders(shape)),
                       {"-movflags", "+faststart", file.string()}));
}

void make_dash_manifest(const fs::path& folder, const MediaShape& shape, const std::string& manifest) {
    fs::create_directories(folder);
    run_program(joined(joined(joined({"ffmpeg", "-nostdin", "-loglevel", "error", "-y"},
                                     test_sources(shape)),
                              joined({"-map", "0:v", "-map", "1:a"}, encoders(shape))),
                       {"-f", "dash", "-seg_duration", "1", (folder / manifest).string()}));
}

void write_plain_video_page(const fs::path& file, const std::string& title, const std::string& video_url) {
    const std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
                             "</title></head>\n<body><video controls><source src=\"" + video_url +
                             "\" type=\"video/mp4\"></video></body></html>\n";
    fs::create_directories(file.parent_path());
    write_file(file, html);
}

void write_video_page(const fs::path& file, const std::string& title, const std::string& author,
                      const std::string& video_url, const MediaShape& shape, long long size_bytes,
                      int bitrate) {
    // The numbers are written as JSON strings. Width, height and length come from `shape`, so it
    // should be the one the video was made with.
    Json object = Json::object();
    object["@context"] = "https://schema.org";
    object["@type"] = "VideoObject";
    object["name"] = title;
    object["author"] = Json{{"@type", "Person"}, {"name", author}};
    object["contentUrl"] = video_url;
    object["encodingFormat"] = "video/mp4";
    object["contentSize"] = std::to_string(size_bytes);
    object["bitrate"] = std::to_string(bitrate);
    object["width"] = std::to_string(shape.width);
    object["height"] = std::to_string(shape.height);
    // An ISO 8601 duration: 2 seconds become "PT2S", and 90 become "PT90S".
    object["duration"] = "PT" + std::to_string(shape.seconds) + "S";
    const std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
        "</title>\n<script type=\"application/ld+json\">" + to_json_text(object) +
        "</script></head>\n<body><video src=\"" + video_url + "\"></video></body></html>\n";
    fs::create_directories(file.parent_path());
    FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + file.string());
    std::fwrite(html.data(), 1, html.size(), out);
    std::fclose(out);
}

void screenshot(const std::string& name) {
    const char* folder = std::getenv("PLUMO_SCREENSHOT_DIR");
    if (!folder || !*folder) return;
    const fs::path file = fs::path(folder) / (name + ".png");
    // The path is passed as the shell's $0 instead of being pasted into the script, so spaces or
    // quotes in it do no harm. The pipeline's status is that of convert, and a nonzero one makes
    // run_program throw.
    run_program({"sh", "-c", "xwd -root -silent | convert xwd:- \"$0\"", file.string()});
}

std::vector<std::string> stream_types(const fs::path& file) {
    std::string error;
    // csv=p=0 leaves out the section name, so a line is just "video" or "audio".
    auto run = ExtractorRun::start({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                                    "-of", "csv=p=0", file.string()},
                                   &error);
    if (!run) throw std::runtime_error(error);
    std::vector<std::string> types;
    // The exit status isn't looked at: a file ffprobe can't read yields an empty list, not an
    // exception.
    run->run_to_end([&types](std::string&& line) {
        if (!line.empty()) types.push_back(std::move(line));
    });
    return types;
}

}  // namespace plumo::test
