// PlatformUserTestInput.cpp - the test controls that make input the way SDL delivers it, and
// the reset of every user stand-in.

#include "PlatformSdl.h"
#include "PlatformUserInternal.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>

namespace
{
uint32_t IdOf(HWND handle)
{
    auto window = UserFindWindow(handle);
    return window != nullptr ? window->SdlId : 0;
}
} // namespace

void PlatformUserTestKey(HWND window, int scancode, bool down, int sdlModifiers)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = IdOf(window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    // The macro sets bit 30 on the scancode and ignores the keyboard layout: SDL_SCANCODE_A, which
    // is 4, gives 0x40000004 and not 'a'. The scancode is therefore the field that identifies the
    // key.
    event.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(scancode);
    event.key.keysym.mod = static_cast<Uint16>(sdlModifiers);
    UserDeliverTestEvent(event);
}

// Null text delivers nothing, and neither does an empty string, as the loop never starts. Forty
// ASCII bytes arrive as two events of 31 and 9 bytes.
void PlatformUserTestText(HWND window, const char* text)
{
    if (text == nullptr)
        return;
    // SDL's text events hold up to 31 bytes; longer text comes as several, split between
    // characters.
    size_t length = std::strlen(text), start = 0;
    while (start < length)
    {
        // One byte of SDL's 32 stays free for the terminator. If a two-byte character occupies
        // bytes 30 and 31, the cut at 31 lands on its continuation byte and moves back to 30, so
        // the whole character goes into the next event.
        size_t end = std::min(length, start + SDL_TEXTINPUTEVENT_TEXT_SIZE - 1);
        while (end < length && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            end--;
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = IdOf(window);
        // No terminator is copied; the zero-filled event supplies it.
        std::memcpy(event.text.text, text + start, end - start);
        UserDeliverTestEvent(event);
        start = end;
    }
}

void PlatformUserTestMouseButton(HWND window, int sdlButton, bool down, int x, int y)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = IdOf(window);
    event.button.button = static_cast<Uint8>(sdlButton);
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // Each event counts as a single click, so two quick presses arrive as two events with clicks
    // 1.
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    UserDeliverTestEvent(event);
}

void PlatformUserTestMouseMove(HWND window, int x, int y)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = IdOf(window);
    event.motion.x = x;
    event.motion.y = y;
    UserDeliverTestEvent(event);
}

void PlatformUserTestMouseWheel(HWND window, int dx, int dy)
{
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.windowID = IdOf(window);
    event.wheel.x = dx;
    event.wheel.y = dy;
    // The float fields repeat the whole steps, so a receiver gets the same amount from either
    // pair.
    event.wheel.preciseX = static_cast<float>(dx);
    event.wheel.preciseY = static_cast<float>(dy);
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    UserDeliverTestEvent(event);
}

void PlatformUserTestDropFile(HWND window, const char* pathUtf8)
{
    SDL_Event event{};
    event.type = SDL_DROPFILE;
    event.drop.windowID = IdOf(window);
    // The event carries the caller's pointer, not a copy; the cast only satisfies SDL's non-const
    // field.
    event.drop.file = const_cast<char*>(pathUtf8);
    UserDeliverTestEvent(event);
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    complete.drop.windowID = IdOf(window);
    UserDeliverTestEvent(complete);
}

void PlatformUserTestFocus(HWND window, bool gained)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = IdOf(window);
    event.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    UserDeliverTestEvent(event);
}

void PlatformUserTestClose(HWND window)
{
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = IdOf(window);
    event.window.event = SDL_WINDOWEVENT_CLOSE;
    UserDeliverTestEvent(event);
}

void PlatformUserTestQuit()
{
    SDL_Event event{};
    event.type = SDL_QUIT;
    UserDeliverTestEvent(event);
}

void PlatformUserTestNativeWindowGone(HWND window)
{
    UserNativeWindowGone(window);
}

void PlatformUserTestDisplayLost()
{
    UserNativeDisplayLost();
}

void PlatformUserTestReset()
{
    PLATFORM_USER_STATE& state = UserState();
    // The copied list keeps the records alive after the tables are cleared below.
    std::vector<std::shared_ptr<PLATFORM_WINDOW>> windows = UserAllWindows();
    for (auto& window : windows)
        UserSdlDestroyWindow(*window);
    {
        // Tables, class markers and queues change under one lock, so no other thread that takes it
        // sees them half cleared.
        std::lock_guard<std::recursive_mutex> lock(state.Lock);
        for (auto& window : windows)
            window->Destroying = true;
        for (auto& windowClass : state.Classes)
            if (windowClass->InstanceSocket >= 0)
            {
                // The descriptors are closed before the class list is dropped. Storing -1 keeps a
                // record that still refers to the class from closing the same number again.
                UserInstanceSocketClose(windowClass->InstanceSocket);
                windowClass->InstanceSocket = -1;
            }
        state.Windows.clear();
        state.Order.clear();
        state.Classes.clear();
        for (auto& entry : state.Queues)
        {
            // The queue entries themselves stay in the table; only their posted messages and
            // pending quit are dropped.
            entry.second->Posted.clear();
            entry.second->QuitPending = false;
        }
        state.Active = state.Focus = state.Capture = nullptr;
        state.AppActive = false;
    }
    PlatformSdlPumpEvents(); // what SDL still holds about the windows that went
    PlatformUserTestSetInstanceUser(-1);
    UserTimersReset();
    UserKeysReset();
    UserCursorReset();
    UserClipboardReset();
    UserDropsReset();
    UserMenusReset();
    UserEventsReset();
    UserRecorderReset();
    UserDisplayReset();
}
