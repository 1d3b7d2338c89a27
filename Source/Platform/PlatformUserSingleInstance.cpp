// PlatformUserSingleInstance.cpp - the double-start check across processes. While a window of a
// class exists, the process holds a local socket in the abstract namespace named after the
// class (lower-cased, as class names compare without case); FindWindowW of another process
// sees the name taken. The socket goes with the process, so a crashed program leaves nothing
// behind.

#include "PlatformUnicode.h"
#include "PlatformUserInternal.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
constexpr char PREFIX[] = "VuLib.WindowClass.";

// The address: a leading zero byte (the abstract namespace), the prefix and the name's UTF-8;
// names too long for the address are replaced by a hash of them.
socklen_t MakeAddress(const std::u16string& className, sockaddr_un* address)
{
    std::u16string folded = className;
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    std::string name;
    PlatformUtf16ToUtf8(folded.data(), folded.size(), name);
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
