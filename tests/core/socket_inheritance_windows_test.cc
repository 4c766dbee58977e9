// Windows only: the core's sockets stay out of child processes, even one started to inherit
// every handle that may be inherited; a listener handed on that way would keep the port for
// the child after the program closed it.
#include "loopback_socket.h"
#include "test_programs.h"
#include "windows/wide_text.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace plumo::test {
namespace {

using namespace std::chrono_literals;

// `child-helper sleep`, started with every inheritable handle; ended with the object.
class InheritingChild {
public:
    InheritingChild() {
        std::wstring line = L"\"" + wide_from_utf8(child_helper()) + L"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                  &startup, &info_);
        if (started_) CloseHandle(info_.hThread);
    }
    ~InheritingChild() {
        if (!started_) return;
        TerminateProcess(info_.hProcess, 1);
        WaitForSingleObject(info_.hProcess, 5000);
        CloseHandle(info_.hProcess);
    }
    bool started() const { return started_; }

private:
    PROCESS_INFORMATION info_{};
    bool started_ = false;
};

// Whether the port can be listened on again within a moment.
bool port_free(int port) {
    for (int i = 0; i < 20; ++i) {
        if (listen_on_loopback(port).valid()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(SocketInheritance, aListenerOfTheCoreStaysWithThisProcess) {
    OwnedSocket listener = listen_on_loopback(0);
    ASSERT_TRUE(listener.valid());
    const int port = local_port_of(listener.get());
    InheritingChild child;
    ASSERT_TRUE(child.started()) << GetLastError();
    listener.reset();
    EXPECT_TRUE(port_free(port));
}

TEST(SocketInheritance, anInheritableListenerWouldGoWithTheChild) {
    // The case the core's sockets are made to avoid, shown here so that the test above
    // means something where it runs.
    const SOCKET plain = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(plain, INVALID_SOCKET);
    SetHandleInformation(reinterpret_cast<HANDLE>(plain), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    const sockaddr_in address = loopback_address(0);
    ASSERT_EQ(::bind(plain, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(plain, 4), 0);
    const int port = local_port_of(plain);
    InheritingChild child;
    ASSERT_TRUE(child.started()) << GetLastError();
    closesocket(plain);
    EXPECT_FALSE(port_free(port));
}

}  // namespace
}  // namespace plumo::test
