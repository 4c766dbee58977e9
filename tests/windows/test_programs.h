// The programs the Windows tests start, as tests/windows/meson.build names them.
#pragma once

#include "sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plumo::test {

inline std::string program_from(const char* variable, const char* otherwise) {
    const char* path = std::getenv(variable);
    return path && *path ? path : otherwise;
}

// tests/windows/child_helper.cc.
inline std::string child_helper() { return program_from("PLUMO_CHILD_HELPER", "child-helper.exe"); }

// The stack's aria2c.exe.
inline std::string engine_program() { return program_from("PLUMO_TEST_ARIA2C", "aria2c.exe"); }

// The program's folder as it is packaged: plumomain.exe with everything beside it.
inline std::filesystem::path dist_folder() { return build_root() / "dist" / "Plumo"; }

}  // namespace plumo::test
