// The window tests run on the test program's main thread, which owns the default main
// context for the whole run: one environment per program, registered by including this.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

namespace plumo::test {

class MainContextOwner : public ::testing::Environment {
public:
    void SetUp() override { g_main_context_acquire(nullptr); }
    void TearDown() override { g_main_context_release(nullptr); }
};

[[maybe_unused]] inline ::testing::Environment* const main_context_owner =
    ::testing::AddGlobalTestEnvironment(new MainContextOwner);

}  // namespace plumo::test
