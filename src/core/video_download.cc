/*
 * Builds the argument list for one run of the extractor and decodes the progress lines that run
 * prints. Both halves hang together by kProgressLinePrefix: the arguments have the extractor write
 * it before each JSON report, and the reader takes only lines that begin with it.
 */
#include "video_download.h"

#include "json_parse.h"
#include "json_text.h"

namespace plumo {

namespace {

// The output option is a template in which "%" starts a field; a title may hold one.
std::string as_literal_template(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        out += c;
        // "50% off.mp4" becomes "50%% off.mp4", which the extractor's template turns back into a
        // single "%".
        if (c == '%') out += '%';
    }
    return out;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    // A member of another type, null included, counts as missing, because get<std::string>() would
    // throw on it.
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

std::vector<std::string> video_download_arguments(const VideoDownloadRequest& request) {
    std::vector<std::string> arguments = {
        request.program, "--ignore-config", "--no-playlist", "--continue", "--newline",
        "--progress-template", "download:" + std::string(kProgressLinePrefix) + "%(progress)j",
        "--format", request.format,
        "--output", as_literal_template(request.output_file.string()),
    };
    if (!request.ffmpeg.empty()) {
        arguments.push_back("--ffmpeg-location");
        arguments.push_back(request.ffmpeg);
    }
    if (request.no_mtime) arguments.push_back("--no-mtime");
    if (request.cookie_file) {
        arguments.push_back("--cookies");
        arguments.push_back(request.cookie_file->string());
    }
    // The address itself is not among the arguments; the extractor reads it from this file.
    arguments.push_back("--batch-file");
    arguments.push_back(request.batch_file.string());
    return arguments;
}

std::optional<ExtractorProgress> read_progress_line(std::string_view line) {
    // substr stops at the end of a shorter line, which then simply compares unequal.
    if (line.substr(0, kProgressLinePrefix.size()) != kProgressLinePrefix) return std::nullopt;
    const Json report = parse_json(line.substr(kProgressLinePrefix.size()));
    if (!report.is_object()) return std::nullopt;
    ExtractorProgress progress;
    // A report without a status is still returned, with "" in its place.
    progress.status = text_member(report, "status").value_or("");
    progress.percent = text_member(report, "_percent_str");
    progress.speed = text_member(report, "_speed_str");
    progress.remaining = text_member(report, "_eta_str");
    progress.temp_file = text_member(report, "tmpfilename");
    progress.file = text_member(report, "filename");
    return progress;
}

}  // namespace plumo
