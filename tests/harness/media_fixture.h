// Media that FFmpeg makes at test time, for the real media extractor to read from the test
// server: a progressive MP4, a DASH manifest with separate video and audio streams, and a
// web page that describes a progressive video the way video sites do (JSON-LD).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plumo::test {

struct MediaShape {
    int seconds = 2;
    int width = 320;
    int height = 240;
    int video_kbit = 200;   // raises the file size for downloads that must take a while
};

// H.264 video with AAC audio in one MP4 file.
void make_progressive_mp4(const std::filesystem::path& file, const MediaShape& shape = {});

// `folder`/`manifest` with one video and one audio representation, segments beside it.
void make_dash_manifest(const std::filesystem::path& folder, const MediaShape& shape = {},
                        const std::string& manifest = "manifest.mpd");

// An HTML page whose JSON-LD VideoObject names `video_url` with its size, bitrate, picture
// size, title and author.
void write_video_page(const std::filesystem::path& file, const std::string& title,
                      const std::string& author, const std::string& video_url,
                      const MediaShape& shape, long long size_bytes, int bitrate);

// A plain HTML page with `title` and a <video> element whose <source> names `video_url`,
// with nothing about the picture size, bitrate or length.
void write_plain_video_page(const std::filesystem::path& file, const std::string& title,
                            const std::string& video_url);

// The kinds of stream in a media file, as ffprobe names them ("video", "audio"), in order.
std::vector<std::string> stream_types(const std::filesystem::path& file);

// Saves a picture of the whole X screen as `name`.png in $PLUMO_SCREENSHOT_DIR, when that is
// set; does nothing otherwise.
void screenshot(const std::string& name);

// Runs a program to its end; its output goes to the test log. Throws unless it exits 0.
void run_program(const std::vector<std::string>& argv);

}  // namespace plumo::test
