// A stand-in for a program the Windows pieces start (the update installer, plumomain.exe):
// appends one line with its arguments to the file PLUMO_CHECK_RECORD names. With
// PLUMO_CHECK_FAIL set it ends with status 1, as a failed installer does.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("PLUMO_CHECK_RECORD");
    if (!record) return 2;
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << "run";
    for (int i = 1; i < argc; ++i) out << " [" << argv[i] << "]";
    out << "\n";
    return std::getenv("PLUMO_CHECK_FAIL") ? 1 : 0;
}
