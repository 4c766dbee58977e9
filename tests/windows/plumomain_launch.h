// plumomain.exe started as a user starts it, for the Windows tests of the whole program: from
// a folder laid out as _build-windows/dist/Plumo, with a HOME (and APPDATA) of its own and
// only the system's folders on its PATH, its standard output and error into a log file.
#pragma once

#include "child_process.h"
#include "test_programs.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace plumo::test {

struct PlumoLaunch {
    std::filesystem::path folder = dist_folder();  // holds plumomain.exe
    std::filesystem::path home;
    std::filesystem::path log;
    std::filesystem::path working_directory;         // the folder's own when empty
    std::map<std::string, std::string> environment;  // beside the bare one
    std::vector<std::string> items;                  // on its command line after its path
};

// The started program; nothing, with `error` set, when it could not be started.
std::unique_ptr<ChildProcess> start_plumomain(const PlumoLaunch& launch, std::string* error);

}  // namespace plumo::test
