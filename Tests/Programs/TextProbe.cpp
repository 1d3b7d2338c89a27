// vutextprobe UNITS SECONDS: starts the library in window mode, keeps processing messages until
// UNITS UTF-16 units have come out of the typed-character ring (or SECONDS have passed, or the
// window was closed), and prints them on one line as four hex digits each ("0061 d83d de00").
// Units that follow within half a second are printed too, so that a doubled character shows.
// Tests/Scripts/test_input_xvfb.sh types into its window with xdotool. Returns 0 when all the
// units arrived, 1 when they did not, 2 for bad arguments, 3 when start-up failed.
#include "VuApiText.h"
#include "VuLib.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
constexpr long RING_UNITS = 1024;      // what waits in the library at most
constexpr size_t COLLECTED_MAX = 4096; // a runaway stream of input stops being kept here

bool ParseCount(const char* text, long low, long high, long* value)
{
    char* end = nullptr;
    *value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= low && *value <= high;
}
} // namespace

int main(int argc, char** argv)
{
    long wanted = 0, seconds = 0;
    if (argc != 3 || !ParseCount(argv[1], 1, RING_UNITS, &wanted) || !ParseCount(argv[2], 1, 600, &seconds))
    {
        std::fprintf(stderr, "usage: vutextprobe UNITS SECONDS\n");
        return 2;
    }
    if (ChangeWindowMode(1) != 0 || StartLibrary() != 0)
    {
        std::fprintf(stderr, "vutextprobe: the library did not start\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    std::u16string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool complete = false;
    while (std::chrono::steady_clock::now() < deadline && PumpMessages() == 0)
    {
        char16_t units[2];
        for (int n; text.size() < COLLECTED_MAX && (n = GetInputChar(VuToApi(units), 1)) > 0;)
            text.append(units, static_cast<size_t>(n));
        if (!complete && static_cast<long>(text.size()) >= wanted)
        {
            complete = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        }
        VuSleep(1);
    }

    for (size_t i = 0; i < text.size(); i++)
        std::printf("%s%04x", i == 0 ? "" : " ", static_cast<unsigned>(text[i]));
    std::printf("\n");
    std::fflush(stdout);
    EndLibrary();
    return complete ? 0 : 1;
}
