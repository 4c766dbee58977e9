// The installer's command for the Windows command interpreter: the paths never enter the
// command text, whatever they hold, and paths that could end the quoting are refused.
#include "installer_command.h"

#include <gtest/gtest.h>

namespace plumo {
namespace {

constexpr const char* kExpectedArguments =
    "/d /v:off /s /c \"\"%PLUMO_UPDATE_INSTALLER%\" /SILENT /SUPPRESSMSGBOXES /SP- /NOICONS "
    "/MERGETASKS=\"!desktopicon\" && \"%PLUMO_UPDATE_RESTART%\"\"";

TEST(InstallerCommand, PathsGoIntoTheEnvironmentWhateverTheyHold) {
    const std::string program = "C:\\Program Files\\Plumo\\plumomain.exe";
    const std::string hostile[] = {
        "C:\\Users\\me\\Downloads\\plumoUpdate-v2025.11.01.exe",
        "C:\\Users\\me\\Down loads\\plumoUpdate-v1.exe",
        "C:\\a&calc&b\\plumoUpdate-x.exe",
        "C:\\a|b>c<d\\plumoUpdate-x.exe",
        "C:\\a^&b^\\plumoUpdate-x.exe",
        "C:\\(x) & (y)\\plumoUpdate-x.exe",
        "C:\\100%PATH%\\%USERNAME%\\plumoUpdate-x.exe",
        "C:\\bang!PATH!\\plumoUpdate-x.exe",
        "C:\\Grüße\\Загрузки\\plumoUpdate-x.exe",
        "\\\\server\\share\\plumoUpdate-x.exe",
    };
    for (const std::string& installer : hostile) {
        SCOPED_TRACE(installer);
        const auto command = pending_installer_command(installer, program);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->arguments, kExpectedArguments);
        ASSERT_EQ(command->environment.size(), 2u);
        EXPECT_EQ(command->environment[0], std::make_pair(std::string(kInstallerPathVariable), installer));
        EXPECT_EQ(command->environment[1], std::make_pair(std::string(kRestartPathVariable), program));
    }
    // The program's own path is handled the same way.
    const auto odd_program = pending_installer_command("C:\\d\\plumoUpdate-x.exe", "C:\\P&Q %X%\\plumomain.exe");
    ASSERT_TRUE(odd_program);
    EXPECT_EQ(odd_program->arguments, kExpectedArguments);
    EXPECT_EQ(odd_program->environment[1].second, "C:\\P&Q %X%\\plumomain.exe");
}

TEST(InstallerCommand, PathsThatCouldEndTheQuotingAreRefused) {
    const std::string program = "C:\\Plumo\\plumomain.exe";
    const std::string refused[] = {
        "",
        "C:\\a\" & calc & \"\\plumoUpdate-x.exe",
        "C:\\a\nb\\plumoUpdate-x.exe",
        "C:\\a\rcalc\\plumoUpdate-x.exe",
        std::string("C:\\a\0b\\plumoUpdate-x.exe", 25),
        "C:\\a\x1a\\plumoUpdate-x.exe",
    };
    for (const std::string& installer : refused) {
        SCOPED_TRACE(installer);
        EXPECT_FALSE(pending_installer_command(installer, program));
        EXPECT_FALSE(pending_installer_command(program, installer));
    }
}

}  // namespace
}  // namespace plumo
