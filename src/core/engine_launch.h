// The local engine: its command line and its start.
#pragma once

#include "child_process.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plumo {

inline constexpr int kLocalEnginePort = 6801;

bool system_has_posix_fallocate();

// The engine's command line: the program path, the fixed arguments, and
// "--file-allocation=falloc" when `with_fallocate`.
std::vector<std::string> engine_command_line(const std::string& aria2c_path, bool with_fallocate);

struct StartedEngine {
    std::unique_ptr<ChildProcess> process;
    // The private folder whose aria2.conf carries the RPC secret; removed by
    // forget_secret_file() once the engine has answered.
    std::filesystem::path secret_folder;
    void forget_secret_file();
};

// Starts the engine in a session of its own, ending with this process. The RPC secret reaches
// it through an aria2 configuration file that only the user can read, in `runtime_dir`, so the
// command line stays exactly engine_command_line(). Returns no process (and sets `error`) when
// the program cannot be started.
StartedEngine start_local_engine(const std::string& aria2c_path, const std::string& rpc_secret,
                                 const std::filesystem::path& runtime_dir, std::string* error);

}  // namespace plumo
