/*
 * Runs the media extractor once on a page address and turns its output into a JSON record cut down
 * to the members the format choice needs. The run goes from scratch files to child process to
 * collected output, and ends in exactly one of three ways: cancelled, data or an error text. The
 * worker thread and a cancelling thread share the cancel flag and the pointer to the running
 * process, which is set and cleared under the mutex.
 */
#include "video_probe.h"

#include "json_parse.h"
#include "log.h"

#include <set>
#include <system_error>

namespace plumo {

namespace fs = std::filesystem;

std::vector<std::string> video_probe_arguments(const std::string& program, const fs::path& batch_file,
                                               const std::optional<fs::path>& cookie_file) {
    std::vector<std::string> arguments = {program, "--ignore-config", "--no-playlist",
                                          "--dump-single-json"};
    if (cookie_file) {
        arguments.push_back("--cookies");
        arguments.push_back(cookie_file->string());
    }
    // The address reaches the extractor through this file, so it is not among the arguments.
    arguments.push_back("--batch-file");
    arguments.push_back(batch_file.string());
    return arguments;
}

namespace {

// The members of the page's record that the format choice reads: a page offers hundreds of
// formats with many more members each (addresses, headers, fragments, codecs).
bool read_by_the_choice(int depth, const std::string& name) {
    static const std::set<std::string, std::less<>> page_members = {"title", "uploader", "formats"};
    static const std::set<std::string, std::less<>> format_members = {
        "format_id", "ext", "video_ext", "audio_ext", "resolution", "fps",
        "vbr", "abr", "tbr", "filesize", "filesize_approx"};
    // 1: the page's members; 3: the members of a format record, inside the list at 2.
    if (depth == 1) return page_members.contains(name);
    if (depth == 3) return format_members.contains(name);
    // Other depths are kept whole: the record itself, the list entries at 2, and whatever lies
    // inside a kept format member.
    return true;
}

}  // namespace

VideoProbeResult VideoProbe::run(const Translate& translate) {
    VideoProbeResult result;
    std::string error;
    const std::unique_ptr<PrivateScratch> scratch = PrivateScratch::create(&error);
    if (!scratch) {
        result.error = error;
        return result;
    }
    const std::optional<fs::path> batch_file = scratch->write_batch_file(request_.url, &error);
    if (!batch_file) {
        result.error = translate(error.c_str());
        return result;
    }
    std::optional<fs::path> cookie_copy;
    if (request_.cookie_file) {
        std::error_code ignored;
        // A cookie file that is not there simply gives no cookies.
        if (fs::exists(*request_.cookie_file, ignored)) {
            cookie_copy = scratch->copy_of(*request_.cookie_file, "cookies.txt", &error);
            // A failed copy is only logged; the argument is then left out and the probe goes on.
            if (!cookie_copy) log_line("Video probe without cookies: " + error);
        }
    }

    std::unique_ptr<ExtractorRun> run;
    {
        // Checking the flag, starting and publishing the pointer happen under one lock. A cancel
        // therefore comes either before, and nothing starts, or after, and finds a process to end.
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            result.cancelled = true;
            return result;
        }
        run = ExtractorRun::start(video_probe_arguments(request_.program, *batch_file, cookie_copy),
                                  &error);
        if (!run) {
            result.error = error;
            return result;
        }
        running_ = run.get();
    }

    std::string output;
    const int status = run->run_to_end([&output](std::string&& line) {
        if (!output.empty()) output += "\n";
        output += line;
    });
    {
        // Cleared before `run` is destroyed on return, so a late cancel cannot reach a dead
        // object.
        std::lock_guard lock(mutex_);
        running_ = nullptr;
    }
    // Cancellation wins even over a complete record with status 0.
    if (cancelled_) {
        result.cancelled = true;
        return result;
    }
    if (status == 0) {
        Json data = parse_json_keeping(output, read_by_the_choice);
        if (data.is_object()) {
            result.data = std::move(data);
            return result;
        }
    }
    // Also reached with status 0 when the output is not a JSON object.
    result.error = extractor_error_text(run->error_output(), status, translate);
    return result;
}

void VideoProbe::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (running_) running_->end(/*at_once=*/true);
}

}  // namespace plumo
