// The headers nearly every window module includes, compiled once for all of them.
#include <adwaita.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "window/main_window.h"
