// The main program's entry.
#pragma once

#include "app/startup_data.h"

#include <string>

namespace plumo {

// The program's own version text, shown and compared everywhere.
extern const char* const plumoVersion;

// Runs the whole program and returns when the application has ended.
int main(const std::string& version, const std::string& aria2c_path, const std::string& ffmpeg_path,
         bool is_snap, const std::string& startup_arguments_json);

// The steps before the application object exists: configuration directory, default download
// directory, plumo.conf, and the engine (unless remote mode is on).
StartupData prepare_startup(const std::string& aria2c_path, const std::string& ffmpeg_path,
                            bool is_snap, const std::string& startup_arguments_json);

// The handler of failures that nothing caught: prints the failure and the trace of where it
// was thrown to standard error, ends the child processes and aborts.
[[noreturn]] void global_exception_handler();

// The configuration directory: /var/data under Flatpak, else ~/.plumo (created).
std::filesystem::path configuration_directory();
// Where the engine's private folder goes: the user's runtime folder, else the temporary one.
std::filesystem::path runtime_directory();
// The user's Downloads folder, else the home folder.
std::string default_download_directory();

}  // namespace plumo
