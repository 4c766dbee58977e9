// Records owned by the entry for the life of the process: the emergency stop needs them
// however the process ends.
#pragma once

#include "child_process.h"
#include "engine_launch.h"

#include <memory>

namespace plumo {

class MyApp;

struct ProcessRecords {
    std::shared_ptr<StartedEngine> aria2c_subprocess;  // absent in remote mode
    MyApp* app = nullptr;
    std::shared_ptr<ChildProcess> tray_process;
};

ProcessRecords& process_records();

}  // namespace plumo
