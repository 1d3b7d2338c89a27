// Linked into every test program: tests run headless on SDL's dummy video and audio drivers
// unless the environment already names a driver (the window scripts run under Xvfb).
#include <cstdlib>

namespace
{
struct HEADLESS_ENVIRONMENT
{
    HEADLESS_ENVIRONMENT()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
} g_HeadlessEnvironment;
} // namespace
