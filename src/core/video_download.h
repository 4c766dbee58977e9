// The media extractor's download of one chosen format: its command line and the progress
// lines it writes while it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

inline constexpr std::string_view kProgressLinePrefix = "plumo-progress ";

struct VideoDownloadRequest {
    std::string program;
    std::filesystem::path batch_file;   // names the one address
    std::filesystem::path output_file;  // the download folder joined with the file name
    std::string format;                 // one format id, or a video and an audio id joined by "+"
    std::string ffmpeg;                 // "" : the extractor looks for FFmpeg itself
    bool no_mtime = false;              // leave the server's modification time off the file
    std::optional<std::filesystem::path> cookie_file;
};

// No configuration files; partial files continued; one progress line of JSON per report.
std::vector<std::string> video_download_arguments(const VideoDownloadRequest& request);

// One progress report, by role. The texts are the extractor's own ("  1.50MiB/s").
struct ExtractorProgress {
    std::string status;                    // "downloading", "finished", "error", ...
    std::optional<std::string> percent;
    std::optional<std::string> speed;
    std::optional<std::string> remaining;
    std::optional<std::string> temp_file;  // the file being written
    std::optional<std::string> file;       // the file it becomes
};

// The report on one line of the extractor's output; nothing for any other line.
std::optional<ExtractorProgress> read_progress_line(std::string_view line);

}  // namespace plumo
