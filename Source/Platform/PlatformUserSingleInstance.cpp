// PlatformUserSingleInstance.cpp - the double-start check across processes. While a window of a
// class exists, the process holds a local socket in the abstract namespace named after the
// class (lower-cased, as class names compare without case); FindWindowW of another process
// sees the name taken. The socket goes with the process, so a crashed program leaves nothing
// behind.
//
// The platform's FindWindowW sees the windows of one desktop session, and the abstract namespace
// is the whole machine's: the name also carries the user and the display, so that two users, two
// X servers or two headless runs side by side do not refuse each other.

#include "PlatformSdl.h"
#include "PlatformUnicode.h"
#include "PlatformUserInternal.h"
#include "PlatformUserTest.h"

#include <SDL2/SDL_hints.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <strings.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr char PREFIX[] = "VuLib.WindowClass.";

std::atomic<long> g_TestUser{-1};

bool SameName(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// X11 "host:display.screen": the screens of one display are one session.
std::string WithoutScreen(const char* display)
{
    std::string name = display;
    const size_t colon = name.rfind(':');
    const size_t dot = name.find('.', colon == std::string::npos ? 0 : colon);
    if (colon != std::string::npos && dot != std::string::npos)
        name.resize(dot);
    return name;
}

// The video driver SDL runs on, or the one it will take (the hint, else its own order: X11 when a
// display is named, else Wayland).
std::string DriverInUse()
{
    std::string driver = PlatformSdlDriverName();
    if (driver.empty())
    {
        const char* hint = SDL_GetHint(SDL_HINT_VIDEODRIVER);
        driver = hint != nullptr ? hint : "";
        const size_t comma = driver.find(',');
        if (comma != std::string::npos)
            driver.resize(comma);
    }
    return driver;
}

// The address: a leading zero byte (the abstract namespace), the prefix, the session, a zero byte
// (no display name holds one) and the name's UTF-8; names too long for the address are replaced
// by a hash of session and name.
socklen_t MakeAddress(const std::u16string& className, sockaddr_un* address)
{
    std::u16string folded = className;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    const long testUser = g_TestUser.load();
    const unsigned user = testUser >= 0 ? static_cast<unsigned>(testUser) : static_cast<unsigned>(getuid());
    std::string name =
        PlatformUserInstanceScope(user, DriverInUse().c_str(), getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"));
    name.push_back('\0');
    std::string utf8;
    PlatformUtf16ToUtf8(folded.data(), folded.size(), utf8);
    name += utf8;
    const size_t room = sizeof(address->sun_path) - 1 - (sizeof(PREFIX) - 1);
    if (name.size() > room)
    {
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : name)
            hash = (hash ^ c) * 1099511628211ull;
        char text[32];
        std::snprintf(text, sizeof(text), "#%016llx", static_cast<unsigned long long>(hash));
        name = text;
    }
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, PREFIX, sizeof(PREFIX) - 1);
    std::memcpy(address->sun_path + sizeof(PREFIX), name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + (sizeof(PREFIX) - 1) + name.size());
}
} // namespace

std::string PlatformUserInstanceScope(unsigned user, const char* driver, const char* display,
                                      const char* waylandDisplay)
{
    const std::string kind = driver != nullptr ? driver : "";
    const bool hasDisplay = display != nullptr && display[0] != 0;
    const bool hasWayland = waylandDisplay != nullptr && waylandDisplay[0] != 0;
    std::string where;
    if (SameName(kind, "dummy") || SameName(kind, "evdev"))
        where = "dummy";
    else if (SameName(kind, "wayland") || (kind.empty() && !hasDisplay && hasWayland))
        where = hasWayland ? waylandDisplay : "wayland-0";
    else if (hasDisplay && (kind.empty() || SameName(kind, "x11")))
        where = WithoutScreen(display);
    else
        where = kind.empty() ? "none" : kind;
    return std::to_string(user) + "." + where;
}

void PlatformUserTestSetInstanceUser(long user)
{
    g_TestUser = user;
}

int UserInstanceSocketOpen(const std::u16string& className)
{
    sockaddr_un address;
    socklen_t length = MakeAddress(className, &address);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

void UserInstanceSocketClose(int socket)
{
    if (socket >= 0)
        close(socket);
}

bool UserInstanceExistsElsewhere(const std::u16string& className)
{
    sockaddr_un address;
    socklen_t length = MakeAddress(className, &address);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}
