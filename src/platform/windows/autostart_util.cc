// The login entry on Windows: the value "PlumoAutostart" in the user's Run key, holding the
// running program's path in double quotes. Any failure is only the result 1.
#include "platform/autostart_util.h"

#include "platform/windows/entry_steps.h"

#include <windows.h>

#include <string>

namespace plumo {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"PlumoAutostart";

class RunKey {
public:
    RunKey() { opened_ = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key_) == ERROR_SUCCESS; }
    ~RunKey() {
        if (opened_) RegCloseKey(key_);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    bool opened() const { return opened_; }
    HKEY get() const { return key_; }

private:
    HKEY key_{};
    bool opened_ = false;
};

}  // namespace

int set_autostart() {
    const std::wstring program = program_path().wstring();
    if (program.empty()) return 1;
    const std::wstring data = L"\"" + program + L"\"";
    RunKey key;
    if (!key.opened()) return 1;
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes) ==
                   ERROR_SUCCESS
               ? 0
               : 1;
}

int unset_autostart() {
    RunKey key;
    if (!key.opened()) return 1;
    return RegDeleteValueW(key.get(), kValueName) == ERROR_SUCCESS ? 0 : 1;
}

}  // namespace plumo
