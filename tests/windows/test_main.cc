// Entry of every Windows test program: the tests' own locale, and no error dialog of the
// system's for a crash (the run under Wine would wait at it until its time-out).
#include <windows.h>

#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
