// The Windows entry's own steps under Wine: the user's language (LC_ALL steers Wine's
// GetUserDefaultUILanguage; meson gives this test a German one) and its catalogue, and the
// single-instance channel between two instances.
#include "json_text.h"
#include "platform/windows/entry_steps.h"
#include "sandbox.h"
#include "running_instance.h"
#include "single_instance_channel.h"
#include "stringstorage.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The catalogue is copied to a folder named only "de", while the locale name expected is "de_DE",
// so the German text is found only if the lookup goes from the full name to the plain language.
TEST(WindowsEntry, TheUsersLanguageGetsItsNameAndItsCatalogue) {
    ASSERT_EQ(GetUserDefaultUILanguage(), 0x0407) << "this test runs with a German Windows";
    const char* built = std::getenv("PLUMO_GERMAN_CATALOGUE");
    ASSERT_TRUE(built);
    TempDir dir;
    fs::create_directories(dir.path() / "locale" / "de" / "LC_MESSAGES");
    fs::copy_file(built, dir.path() / "locale" / "de" / "LC_MESSAGES" / "plumo.mo");

    EXPECT_EQ(install_user_language(dir.path() / "locale", "plumo"), std::optional<std::string>("de_DE"));
    EXPECT_STREQ(stringstorage::gettext("Show"), "Anzeigen");
    // A text the catalogue lacks comes back unchanged.
    EXPECT_STREQ(stringstorage::gettext("No such text"), "No such text");
}

TEST(WindowsEntry, TheStartUpListIsTheWholeCommandLine) {
    const Json list = Json::parse(startup_argument_list(fs::current_path()));
    ASSERT_TRUE(list.is_array());
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Only the count is compared, so the array can go before the checks. CommandLineToArgvW
    // returns one block, which a single LocalFree releases.
    LocalFree(arguments);
    EXPECT_EQ(list.size(), static_cast<std::size_t>(count));
    EXPECT_NE(list[0].get<std::string>().find("windows-entry-test"), std::string::npos) << list[0];
}


TEST(WindowsSingleInstance, ASecondLaunchFindsTheAddressTakenAndHandsItsListOver) {
    RunningInstance first(kSingleInstancePort);
    std::string error;
    bool taken = false;
    // The first instance still holds the port here, so open has to give no server and report the
    // reason through taken, apart from other errors.
    EXPECT_FALSE(SingleInstanceServer::open(&error, kSingleInstancePort, &taken));
    EXPECT_TRUE(taken) << error;

    // The literal is split before the last "e" because a hex escape takes in every hex digit that
    // follows it.
    const std::vector<std::string> launch = {"C:\\Plumo\\plumomain.exe", "magnet:?xt=urn:btih:1&dn=Gr\xc3\xbc\xc3\x9f" "e"};
    ASSERT_TRUE(send_to_running_instance(to_json_text(Json(launch)), &error)) << error;
    EXPECT_EQ(first.next_list(), launch);
}

TEST(WindowsSingleInstance, BadAndOversizeDataAreDroppedAndTheServerGoesOn) {
    RunningInstance instance(0);
    std::string error;
    // In turn: no JSON, a list with a number in it, a byte that is not valid UTF-8, and a text
    // four characters over the limit, from its brackets and quotes.
    for (const std::string& bad : {std::string("not a list"), std::string("[\"a\", 1]"), std::string("[\"\xff\"]"),
                                   "[\"" + std::string(kSingleInstanceListLimit, 'a') + "\"]"}) {
        // Sending succeeds even for these, since the server drops them only after they were handed
        // over.
        ASSERT_TRUE(send_to_running_instance(bad, &error, instance.port())) << error;
    }
    ASSERT_TRUE(send_to_running_instance("[\"plumomain.exe\"]", &error, instance.port())) << error;
    EXPECT_EQ(instance.next_list(), std::vector<std::string>{"plumomain.exe"});
    EXPECT_EQ(instance.dropped(), 4);
}

TEST(WindowsSingleInstance, WithoutARunningInstanceTheHandOverFails) {
    std::string error;
    int port = 0;
    {
        // The inner scope ends this instance before the send, which leaves a port number that was
        // just in use but has no server behind it.
        RunningInstance gone(0);
        port = gone.port();
    }
    EXPECT_FALSE(send_to_running_instance("[\"x\"]", &error, port));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace plumo::test
