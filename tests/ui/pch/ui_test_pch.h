// The headers nearly every window test includes, compiled once for all of them.
#include <adwaita.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_harness.h"
#include "window/main_window.h"
