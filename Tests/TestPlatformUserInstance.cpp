// The double-start check across processes: FindWindowW sees a window of the class that another
// process holds, and stops seeing it when that process ends (however it ends); windows of other
// users and of other displays are not seen.

#include "PlatformUserTest.h"
#include "Win32.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
const int g_Driver = setenv("SDL_VIDEODRIVER", "dummy", 1);
const char16_t CLASS_NAME[] = u"TestPlatformUserInstance.Class";

bool RegisterTestClass()
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&windowClass) != 0;
}

void HoldAWindowUntilInputCloses()
{
    ASSERT_TRUE(RegisterTestClass());
    HWND window =
        CreateWindowExW(0, CLASS_NAME, u"held", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(write(STDOUT_FILENO, "ready\n", 6), 6);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0)
    {
    }
    DestroyWindow(window);
}

// Run in a child process: holds a window of the class until its input closes.
TEST(UserInstance, DISABLED_HoldAWindow)
{
    HoldAWindowUntilInputCloses();
}

// A child's X display, before SDL starts: the one VU_TEST_DISPLAY names.
bool UseTestDisplay()
{
    const char* display = getenv("VU_TEST_DISPLAY");
    if (display == nullptr)
        return false;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", display, 1);
    return true;
}

// Run in a child process: holds a window of the class as another user (the next user id) until
// its input closes.
TEST(UserInstance, DISABLED_HoldAWindowAsAnotherUser)
{
    PlatformUserTestSetInstanceUser(static_cast<long>(getuid()) + 1);
    HoldAWindowUntilInputCloses();
}

// Run in a child process: holds a window on the X display VU_TEST_DISPLAY names (one without a
// server: SDL does not start and the window is the stand-in's record alone).
TEST(UserInstance, DISABLED_HoldAWindowOnDisplay)
{
    ASSERT_TRUE(UseTestDisplay());
    HoldAWindowUntilInputCloses();
}

// Run in a child process: prints whether a window of the class is seen from the X display
// VU_TEST_DISPLAY names.
TEST(UserInstance, DISABLED_LookFromDisplay)
{
    ASSERT_TRUE(UseTestDisplay());
    const char* answer = FindWindowW(CLASS_NAME, nullptr) != nullptr ? "seen\n" : "unseen\n";
    ASSERT_EQ(write(STDOUT_FILENO, answer, strlen(answer)), static_cast<ssize_t>(strlen(answer)));
}

// Run in a child process: a window whose thread runs its message loop until the window is gone.
TEST(UserInstance, DISABLED_LoopUntilClosed)
{
    ASSERT_TRUE(RegisterTestClass());
    HWND window =
        CreateWindowExW(0, CLASS_NAME, u"loop", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PlatformSdlVideoIsUp()); // SDL's signal handling comes with its video
    ASSERT_EQ(write(STDOUT_FILENO, "ready\n", 6), 6);
    MSG message;
    while (IsWindow(window) && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    ASSERT_EQ(write(STDOUT_FILENO, "closed\n", 7), 7);
}

struct CHILD
{
    pid_t Pid = -1;
    int ToChild = -1;
    int FromChild = -1;
};

// `display`, when given, is handed to the child as VU_TEST_DISPLAY.
CHILD StartChild(const char* test, const char* display = nullptr)
{
    int in[2], out[2];
    CHILD child;
    if (pipe(in) != 0 || pipe(out) != 0)
        return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    std::string filterText = std::string("--gtest_filter=UserInstance.") + test;
    char* filter = filterText.data();
    char disabled[] = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter, disabled, nullptr};
    std::vector<std::string> variables;
    std::string leakOptions = "LSAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; entry++)
        if (std::strncmp(*entry, "LSAN_OPTIONS=", 13) == 0)
            leakOptions = *entry;
        else if (std::strncmp(*entry, "VU_TEST_DISPLAY=", 16) != 0)
            variables.emplace_back(*entry);
    if (display != nullptr)
    {
        variables.push_back(std::string("VU_TEST_DISPLAY=") + display);
        // SDL's X11 driver, failing to reach the display, leaves libdbus's connection buffer to
        // the end of the process, which is not the program's to free.
        leakOptions += leakOptions.back() == '=' ? "detect_leaks=0" : ":detect_leaks=0";
    }
    variables.push_back(leakOptions);
    std::vector<char*> env;
    for (std::string& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    if (posix_spawn(&child.Pid, self, &actions, nullptr, argv, env.data()) != 0)
        child.Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    child.ToChild = in[1];
    child.FromChild = out[0];
    return child;
}

// Reads the child's output up to a line (gtest prints its own lines too).
bool WaitFor(const CHILD& child, const char* line)
{
    std::string seen;
    char buffer[256];
    ssize_t got;
    while ((got = read(child.FromChild, buffer, sizeof(buffer))) > 0)
    {
        seen.append(buffer, static_cast<size_t>(got));
        if (seen.find(line) != std::string::npos)
            return true;
    }
    return false;
}

class UserInstanceAcrossProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(g_Driver, 0);
        PlatformUserTestReset();
    }
    void TearDown() override { PlatformUserTestReset(); }
};

TEST_F(UserInstanceAcrossProcesses, AnotherProcessesWindowIsFoundUntilItEnds)
{
    EXPECT_EQ(FindWindowW(CLASS_NAME, nullptr), nullptr);
    CHILD child = StartChild("DISABLED_HoldAWindow");
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitFor(child, "ready\n"));
    // Class names compare without case across processes too.
    EXPECT_NE(FindWindowW(u"testplatformuserinstance.class", nullptr), nullptr);
    EXPECT_EQ(FindWindowW(u"TestPlatformUserInstance.Other", nullptr), nullptr);

    // This process may register the class and hold its own window as well (the library's
    // double-start setting decides what to do with the answer).
    ASSERT_TRUE(RegisterTestClass());
    HWND own =
        CreateWindowExW(0, CLASS_NAME, u"own", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(FindWindowW(CLASS_NAME, nullptr), own);
    DestroyWindow(own);
    EXPECT_NE(FindWindowW(CLASS_NAME, nullptr), nullptr);

    // A killed holder leaves nothing behind.
    kill(child.Pid, SIGKILL);
    int status = 0;
    waitpid(child.Pid, &status, 0);
    close(child.ToChild);
    close(child.FromChild);
    EXPECT_EQ(FindWindowW(CLASS_NAME, nullptr), nullptr);
}

TEST_F(UserInstanceAcrossProcesses, TerminationSignalClosesTheWindowThroughItsQueue)
{
    CHILD child = StartChild("DISABLED_LoopUntilClosed");
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitFor(child, "ready\n"));
    kill(child.Pid, SIGTERM);
    // WM_CLOSE reaches the window, whose default handling destroys it; the program ends normally.
    EXPECT_TRUE(WaitFor(child, "closed\n"));
    int status = 0;
    ASSERT_EQ(waitpid(child.Pid, &status, 0), child.Pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(child.ToChild);
    close(child.FromChild);
}

void EndChild(CHILD& child)
{
    close(child.ToChild);
    int status = 0;
    waitpid(child.Pid, &status, 0);
    close(child.FromChild);
}

// What the child printed up to its end.
std::string OutputOf(CHILD& child)
{
    close(child.ToChild);
    std::string seen;
    char buffer[256];
    ssize_t got;
    while ((got = read(child.FromChild, buffer, sizeof(buffer))) > 0)
        seen.append(buffer, static_cast<size_t>(got));
    int status = 0;
    waitpid(child.Pid, &status, 0);
    close(child.FromChild);
    return seen;
}

TEST_F(UserInstanceAcrossProcesses, AnotherUsersWindowIsNotFound)
{
    CHILD child = StartChild("DISABLED_HoldAWindowAsAnotherUser");
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitFor(child, "ready\n"));
    EXPECT_EQ(FindWindowW(CLASS_NAME, nullptr), nullptr);
    PlatformUserTestSetInstanceUser(static_cast<long>(getuid()) + 1);
    EXPECT_NE(FindWindowW(CLASS_NAME, nullptr), nullptr);
    PlatformUserTestSetInstanceUser(-1);
    EndChild(child);
}

TEST_F(UserInstanceAcrossProcesses, WindowOfAnotherDisplayIsNotFound)
{
    // Display numbers no server answers: the check must not need one.
    CHILD holder = StartChild("DISABLED_HoldAWindowOnDisplay", ":9071");
    ASSERT_GT(holder.Pid, 0);
    ASSERT_TRUE(WaitFor(holder, "ready\n"));
    struct CASE
    {
        const char* Display;
        bool Seen;
    };
    // Another screen of the same display is the same session.
    for (const CASE& c : {CASE{":9071", true}, CASE{":9071.1", true}, CASE{":9072", false}})
    {
        CHILD looker = StartChild("DISABLED_LookFromDisplay", c.Display);
        ASSERT_GT(looker.Pid, 0);
        const std::string output = OutputOf(looker);
        EXPECT_NE(output.find(c.Seen ? "seen\n" : "unseen\n"), std::string::npos)
            << c.Display << ": " << output;
        if (c.Seen)
        {
            EXPECT_EQ(output.find("unseen\n"), std::string::npos) << c.Display;
        }
    }
    // This process runs on the dummy driver: a session of its own.
    EXPECT_EQ(FindWindowW(CLASS_NAME, nullptr), nullptr);
    EndChild(holder);
}

TEST(UserInstanceScope, UserAndDisplayOfEachDriver)
{
    struct CASE
    {
        const char* Driver;
        const char* Display;
        const char* Wayland;
        const char* Scope;
    };
    const CASE cases[] = {
        {"x11", ":1", nullptr, "7.:1"},
        {"x11", ":1.0", "wayland-1", "7.:1"},
        {"X11", "host:10.2", nullptr, "7.host:10"},
        {"", ":3", "wayland-1", "7.:3"}, // SDL's own order: X11 first
        {"wayland", ":3", "wayland-1", "7.wayland-1"},
        {"wayland", nullptr, nullptr, "7.wayland-0"},
        {"", nullptr, "wayland-2", "7.wayland-2"},
        {"dummy", ":1", "wayland-1", "7.dummy"},
        {"evdev", nullptr, nullptr, "7.dummy"},
        {"offscreen", ":1", nullptr, "7.offscreen"},
        {"", nullptr, nullptr, "7.none"},
        {"x11", "", "", "7.x11"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(PlatformUserInstanceScope(7, c.Driver, c.Display, c.Wayland), c.Scope)
            << c.Driver << " " << (c.Display ? c.Display : "-") << " " << (c.Wayland ? c.Wayland : "-");
    EXPECT_EQ(PlatformUserInstanceScope(1000, "dummy", nullptr, nullptr), "1000.dummy");
}
} // namespace
