// The engine's start on Windows with the real aria2c.exe of the stack: it takes the RPC secret
// from the configuration file Plumo writes for it (never from its command line), answers only
// requests that carry it, and goes, with that file's folder, when its owner lets it go.
#include "engine_launch.h"
#include "engine_request.h"
#include "sandbox.h"
#include "test_programs.h"
#include "windows/wide_text.h"

#include <gtest/gtest.h>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine's answer to aria2.getVersion with `token`, "" when nothing answers.
std::string version_answer(const std::string& token) {
    return engine_answer(R"({"jsonrpc":"2.0","id":"1","method":"aria2.getVersion","params":["token:)" + token +
                         R"("]})");
}

TEST(WindowsEngineLaunch, theEngineTakesItsSecretFromItsOwnFileAndGoesWithItsOwner) {
    TempDir dir;
    fs::create_directories(dir / "home");
    // aria2c.exe's home, as it reads it, with no configuration of the user's own.
    _putenv_s("HOME", utf8_from_path(dir / "home").c_str());
    std::string error;
    const std::string secret = "secret with = and spaces";
    fs::path folder;
    {
        StartedEngine engine = start_local_engine(engine_program(), secret, dir / "runtime", &error);
        ASSERT_TRUE(engine.process) << error;
        folder = engine.secret_folder;
        EXPECT_TRUE(fs::is_regular_file(folder / "aria2" / "aria2.conf"));
        ASSERT_TRUE(wait_until([&] { return !version_answer(secret).empty(); }, 20s)) << "the engine never answered";
        EXPECT_NE(version_answer(secret).find("\"version\""), std::string::npos);
        EXPECT_NE(version_answer("wrong").find("Unauthorized"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(wait_until([] { return version_answer("").empty(); }, 10s)) << "the engine outlived its owner";
    _putenv_s("HOME", "");
}

}  // namespace
}  // namespace plumo::test
