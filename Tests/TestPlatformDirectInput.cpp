// The DirectInput 8 stand-in: its constants and key codes against the platform's own headers, the
// class in the COM registry, the device list (game controllers under the Xbox 360 names), data
// formats, cooperative levels and acquisition, the keyboard (state and buffered data from key
// messages leaving the queue), the mouse, joysticks on SDL virtual pads (ranges, dead zone,
// saturation, hats, buttons, unplugging) and force feedback on their rumble.

#include "PlatformSdlPads.h"
#include "PlatformTest.h"
#include "PlatformUserTest.h"
#include "TestVirtualPads.h"
#include "Win32.h"
#include "Win32DirectInput.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Namespace-scope initialisation runs setenv before any test body, so the dummy video driver is
// chosen by the time SDL reads the variable. The last argument overwrites a value set from
// outside; SetUp checks that the call returned 0.
const int g_Driver = setenv("SDL_VIDEODRIVER", "dummy", 1);
const char16_t CONTROLLER_NAME[] = u"Controller (XBOX 360 For Windows)";

// ---- The platform's headers as an oracle ----------------------------------------------------------
// Debian's MinGW headers carry the platform's values. Their #define lines are read and evaluated
// (numbers, casts, |, <<, +, MAKE_HRESULT and the HRESULT wrappers); anything else stays unknown.
class HEADER_ORACLE
{
public:
    // Returns false as soon as one header cannot be opened, which makes Oracle() return null and
    // the tests that need it skip. Line() keeps the first definition of a name, so dinput.h wins
    // over winerror.h because it is read first.
    bool Load()
    {
        const char* const files[] = {"/usr/share/mingw-w64/include/dinput.h",
                                     "/usr/share/mingw-w64/include/winerror.h"};
        for (const char* file : files)
        {
            std::ifstream in(file);
            if (!in)
                return false;
            std::stringstream text;
            text << in.rdbuf();
            Parse(text.str());
        }
        return true;
    }

    // Evaluates the stored text of a macro by recursive descent: Expression calls Shift, Shift
    // calls Unary, and Unary comes back here with depth + 1 for a macro named inside the text. The
    // depth limit ends a chain of macros that refer to each other. On failure *value is left as it
    // was.
    bool Value(const std::string& name, uint32_t* value, int depth = 0) const
    {
        auto found = m_Defines.find(name);
        if (found == m_Defines.end() || depth > 16)
            return false;
        std::vector<std::string> tokens = Tokens(found->second);
        size_t at = 0;
        int64_t result = 0;
        // The whole text must be consumed. For "5 - 1" the parser stops at "-" after reading 5,
        // and the leftover tokens turn that into a failure instead of a wrong 5.
        if (!Expression(tokens, at, &result, depth) || at != tokens.size())
            return false;
        *value = static_cast<uint32_t>(result);
        return true;
    }

    // Looks up a GUID that Line() took from a DEFINE_GUID record; *guid is left alone when the
    // name is unknown.
    bool Guid(const std::string& name, GUID* guid) const
    {
        auto found = m_Guids.find(name);
        if (found == m_Guids.end())
            return false;
        *guid = found->second;
        return true;
    }

private:
    // Joins lines that end in a backslash into one logical line before handing it to Line(), so a
    // macro spread over several lines is stored whole. The space put in place of the backslash
    // keeps the words on either side apart.
    void Parse(const std::string& text)
    {
        std::string joined;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line))
        {
            if (!line.empty() && line.back() == '\\')
            {
                line.pop_back();
                joined += line + " ";
                continue;
            }
            joined += line;
            Line(joined);
            joined.clear();
        }
    }

    static std::string StripComments(std::string line)
    {
        for (size_t at; (at = line.find("/*")) != std::string::npos;)
        {
            const size_t end = line.find("*/", at + 2);
            line.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
        }
        const size_t slashes = line.find("//");
        if (slashes != std::string::npos)
            line.erase(slashes);
        return line;
    }

    // Stores one logical line if it is an object-like #define or a DEFINE_GUID record and passes
    // over everything else. Conditional directives are not evaluated, so the text of every branch
    // is read.
    void Line(const std::string& raw)
    {
        const std::string line = StripComments(raw);
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "#define")
        {
            std::string name;
            in >> name;
            // The stream reads the name up to white space, so a function-like macro arrives with
            // its "(" attached and is skipped. A name already stored keeps its first text.
            if (name.empty() || name.find('(') != std::string::npos || m_Defines.count(name))
                return;
            std::string rest;
            std::getline(in, rest);
            m_Defines[name] = rest;
            return;
        }
        const size_t guid = line.find("DEFINE_GUID(");
        if (guid == std::string::npos)
            return;
        // 12 is the length of "DEFINE_GUID(", so what is left starts at the first argument.
        std::string inside = line.substr(guid + 12);
        const size_t close = inside.find(')');
        if (close == std::string::npos)
            return;
        inside = inside.substr(0, close);
        std::vector<std::string> parts;
        std::stringstream fields(inside);
        for (std::string part; std::getline(fields, part, ',');)
        {
            // Trims blanks on both sides. An all-blank field becomes empty: the first erase
            // removes everything, and npos + 1 wraps to 0 in the second.
            part.erase(0, part.find_first_not_of(" \t"));
            part.erase(part.find_last_not_of(" \t") + 1);
            parts.push_back(part);
        }
        // A full record has a name, three integers and eight bytes, which makes twelve fields;
        // anything else is ignored.
        if (parts.size() != 12)
            return;
        GUID value{};
        // Base 0 lets the prefix choose the radix, so 0x values and plain decimals both work.
        // std::stoul throws on text that is not a number, so a twelve-field record must hold
        // literals after its name.
        value.Data1 = static_cast<uint32_t>(std::stoul(parts[1], nullptr, 0));
        value.Data2 = static_cast<uint16_t>(std::stoul(parts[2], nullptr, 0));
        value.Data3 = static_cast<uint16_t>(std::stoul(parts[3], nullptr, 0));
        for (int i = 0; i < 8; i++)
            value.Data4[i] = static_cast<uint8_t>(std::stoul(parts[4 + i], nullptr, 0));
        m_Guids[parts[0]] = value;
    }

    // Splits macro text into words, "<<" and single characters. Letters, digits and underscores
    // stay together, so "0x10L" is one token, and "(1<<4)" becomes "(", "1", "<<", "4", ")".
    static std::vector<std::string> Tokens(const std::string& text)
    {
        std::vector<std::string> tokens;
        for (size_t i = 0; i < text.size();)
        {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (std::isspace(c))
                i++;
            else if (std::isalnum(c) || c == '_')
            {
                size_t end = i;
                while (end < text.size() &&
                       (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                    end++;
                tokens.push_back(text.substr(i, end - i));
                i = end;
            }
            else if (text.compare(i, 2, "<<") == 0)
            {
                tokens.push_back("<<");
                i += 2;
            }
            else
                tokens.push_back(std::string(1, text[i++]));
        }
        return tokens;
    }

    // Words that make a parenthesised group a cast in Unary(). A type that is not listed here is
    // taken for a macro name, and the evaluation fails unless such a macro exists.
    static bool IsTypeWord(const std::string& word)
    {
        return word == "HRESULT" || word == "DWORD" || word == "LONG" || word == "ULONG" ||
               word == "unsigned" || word == "__LONG32" || word == "int" || word == "UINT";
    }

    // The outermost level of the grammar. "|" and "+" share one level and apply from left to
    // right, while "<<" binds tighter than both; parentheses give any other grouping. It stops at
    // the first token it does not know and leaves the caller to decide whether that is an error.
    bool Expression(const std::vector<std::string>& tokens, size_t& at, int64_t* value, int depth) const
    {
        if (!Shift(tokens, at, value, depth))
            return false;
        while (at < tokens.size() && (tokens[at] == "|" || tokens[at] == "+"))
        {
            const bool orOp = tokens[at++] == "|";
            int64_t right = 0;
            if (!Shift(tokens, at, &right, depth))
                return false;
            *value = orOp ? (*value | right) : (*value + right);
        }
        return true;
    }

    // Handles chains of "<<" from left to right. The left side is shifted as an unsigned 64-bit
    // number, and bits above 32 survive until Value() cuts the result.
    bool Shift(const std::vector<std::string>& tokens, size_t& at, int64_t* value, int depth) const
    {
        if (!Unary(tokens, at, value, depth))
            return false;
        while (at < tokens.size() && tokens[at] == "<<")
        {
            at++;
            int64_t right = 0;
            if (!Unary(tokens, at, &right, depth))
                return false;
            *value = static_cast<int64_t>(static_cast<uint64_t>(*value) << right);
        }
        return true;
    }

    // Reads one operand: a cast, a parenthesised expression, a number, one of the known wrapper
    // calls or the name of another macro. On success "at" stands on the token after the operand.
    bool Unary(const std::vector<std::string>& tokens, size_t& at, int64_t* value, int depth) const
    {
        if (at >= tokens.size())
            return false;
        if (tokens[at] == "(")
        {
            // Looks ahead over type words without moving "at". At least one type word directly
            // followed by ")" makes a cast, so "(unsigned int)" matches; in all other cases the
            // parenthesis is read as a grouped expression.
            size_t end = at + 1;
            while (end < tokens.size() && IsTypeWord(tokens[end]))
                end++;
            if (end > at + 1 && end < tokens.size() && tokens[end] == ")")
            {
                // The cast itself changes nothing here: the operand behind it is evaluated as it
                // stands, and the narrowing to 32 bits is left to the end of Value().
                at = end + 1; // a cast
                return Unary(tokens, at, value, depth);
            }
            at++;
            if (!Expression(tokens, at, value, depth) || at >= tokens.size() || tokens[at] != ")")
                return false;
            at++;
            return true;
        }
        const std::string& word = tokens[at++];
        // A number token carries its suffix, which is taken off before the conversion: "0x10UL"
        // becomes "0x10", then 16. Neither L nor U is a hexadecimal digit, so no digit is lost.
        if (std::isdigit(static_cast<unsigned char>(word[0])))
        {
            std::string digits = word;
            while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'u' ||
                                       digits.back() == 'U'))
                digits.pop_back();
            *value = static_cast<int64_t>(std::stoull(digits, nullptr, 0));
            return true;
        }
        // A word followed by "(" is a call. Its arguments are full expressions separated by
        // commas, and an empty argument list fails because Expression() needs an operand.
        if (at < tokens.size() && tokens[at] == "(")
        {
            at++;
            std::vector<int64_t> arguments;
            while (true)
            {
                int64_t argument = 0;
                if (!Expression(tokens, at, &argument, depth))
                    return false;
                arguments.push_back(argument);
                if (at < tokens.size() && tokens[at] == ",")
                {
                    at++;
                    continue;
                }
                break;
            }
            if (at >= tokens.size() || tokens[at] != ")")
                return false;
            at++;
            if ((word == "_HRESULT_TYPEDEF_" || word == "__MSABI_LONG") && arguments.size() == 1)
            {
                *value = arguments[0];
                return true;
            }
            // Builds the code from severity, facility and number: MAKE_HRESULT(1, 7, 0x30) gives
            // 0x80000000 | 0x70000 | 0x30, which is 0x80070030. The 64-bit arguments keep the
            // shift by 31 away from the sign bit.
            if (word == "MAKE_HRESULT" && arguments.size() == 3)
            {
                *value = (arguments[0] << 31) | (arguments[1] << 16) | arguments[2];
                return true;
            }
            // An unfamiliar wrapper makes the whole macro unknown, so a test reports the name
            // instead of comparing a guessed value.
            return false;
        }
        // The name of another macro is evaluated through Value(), one level deeper, and an unknown
        // name fails the whole expression.
        uint32_t named = 0;
        if (!Value(word, &named, depth + 1))
            return false;
        *value = named;
        return true;
    }

    // Macro name to its unevaluated text. Evaluation waits for Value(), so a macro may refer to
    // one defined further down or in the other header.
    std::map<std::string, std::string> m_Defines;
    // GUID name to value, filled by Line(). Unlike a #define, a later record of the same name
    // replaces the earlier one.
    std::map<std::string, GUID> m_Guids;
};

// Loads the headers once, at the first call, and shares the result between tests. Null means that
// a header is not installed, and callers skip their test.
const HEADER_ORACLE* Oracle()
{
    static HEADER_ORACLE oracle;
    static const bool loaded = oracle.Load();
    return loaded ? &oracle : nullptr;
}

// The context handed to CollectDevice. The default of -1 for StopAfter matches no list size, so
// the enumeration then runs to its end.
struct ENUMERATED
{
    std::vector<DIDEVICEINSTANCEW> Devices;
    int StopAfter = -1;
};

// Copies the record first and then decides whether to stop, so StopAfter = 1 leaves exactly one
// device in the list. The context must be an ENUMERATED; tests that pass null expect the
// enumeration to be refused before the callback runs.
BOOL CALLBACK CollectDevice(LPCDIDEVICEINSTANCEW instance, LPVOID context)
{
    ENUMERATED* list = static_cast<ENUMERATED*>(context);
    list->Devices.push_back(*instance);
    return static_cast<int>(list->Devices.size()) == list->StopAfter ? DIENUM_STOP : DIENUM_CONTINUE;
}

// Appends to the vector given as context, so a test that enumerates twice into one vector has to
// clear it in between.
BOOL CALLBACK CollectObject(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID context)
{
    static_cast<std::vector<DIDEVICEOBJECTINSTANCEW>*>(context)->push_back(*object);
    return DIENUM_CONTINUE;
}

std::u16string Utf16(const char* text)
{
    std::u16string out;
    // Enough for the names used here: ASCII and the BMP.
    for (size_t i = 0; text[i] != 0;)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80)
        {
            out.push_back(c);
            i++;
        }
        else if ((c & 0xE0) == 0xC0)
        {
            out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (text[i + 1] & 0x3F)));
            i += 2;
        }
        else
        {
            // Joins the payload bits of a three-byte sequence: E3 82 B8 gives 0x3000 | 0x80 |
            // 0x38, which is 0x30B8. The input must be valid UTF-8, because the following bytes
            // are read without a check.
            out.push_back(static_cast<char16_t>(((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) |
                                                (text[i + 2] & 0x3F)));
            i += 3;
        }
    }
    return out;
}

// Leaves every message to the default handling. The tests look at what the devices report, not at
// what the window receives.
LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(window, message, wParam, lParam);
}

// A property record addressed by `how` and `obj`, its header filled in and its value zero.
template <typename RECORD> RECORD Property(DWORD how, DWORD obj)
{
    // dwSize covers the whole record and dwHeaderSize just the header. SetProperty checks the size
    // against the property, so the record type has to suit it: DIPROPRANGE for a range,
    // DIPROPDWORD for a single value.
    RECORD property{};
    property.diph.dwSize = sizeof(property);
    property.diph.dwHeaderSize = sizeof(DIPROPHEADER);
    property.diph.dwHow = how;
    property.diph.dwObj = obj;
    return property;
}

// A record for one number, such as a buffer size, dead zone or gain. The value stays 0 when the
// record is meant for GetProperty to fill.
DIPROPDWORD DwordProperty(DWORD how, DWORD obj, DWORD value = 0)
{
    DIPROPDWORD property = Property<DIPROPDWORD>(how, obj);
    property.dwData = value;
    return property;
}

DIPROPRANGE RangeProperty(DWORD how, DWORD obj, LONG low, LONG high)
{
    DIPROPRANGE property = Property<DIPROPRANGE>(how, obj);
    property.lMin = low;
    property.lMax = high;
    return property;
}

// Gives each test a visible window in the foreground, a running COM apartment and an initialised
// IDirectInput8W. Objects handed to Keep() and pads made by AddPad() live until TearDown, so tests
// do not release them.
class DirectInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // g_Driver holds the result of setenv; without the dummy driver the window calls below
        // would need a real display.
        ASSERT_EQ(g_Driver, 0);
        // Both resets come before the window, the focus and the COM object, so nothing an earlier
        // test left behind reaches them.
        PlatformTestResetAll();
        PlatformUserTestReset();
        ASSERT_TRUE(PlatformSdlPadsStarted());
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"TestPlatformDirectInput";
        ASSERT_NE(RegisterClassExW(&windowClass), 0);
        m_Window = CreateWindowExW(0, u"TestPlatformDirectInput", u"Input", 0x80CA0000u, 10, 20, 646, 505,
                                   nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(m_Window, nullptr);
        ShowWindow(m_Window, SW_SHOW);
        // The window must be in the foreground before a test starts, because a device with
        // DISCL_FOREGROUND cannot be acquired otherwise.
        Focus(true);
        ASSERT_EQ(GetForegroundWindow(), m_Window);
        // Accepts any success code, since S_FALSE just says that COM was already initialised on
        // this thread.
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
        ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W,
                                   reinterpret_cast<void**>(&m_Input)),
                  S_OK);
        // An object from CoCreateInstance refuses its other calls with DIERR_NOTINITIALIZED until
        // Initialize has accepted the instance and version 0x0800.
        ASSERT_EQ(m_Input->Initialize(GetModuleHandleW(nullptr), 0x0800), DI_OK);
    }

    void TearDown() override
    {
        // Walks the list in the order of Keep(), so a device goes before the effects made from it.
        // Devices and effects are released first, then the DirectInput object, then the pads, and
        // COM is closed last.
        for (IUnknown* object : m_Release)
            object->Release();
        // m_Input is still null when SetUp stopped at an earlier assertion, and TearDown runs in
        // that case too.
        if (m_Input != nullptr)
            m_Input->Release();
        m_Pads.clear();
        CoUninitialize();
        // Fail points are global to the process, so one left armed would break a call in a later
        // test.
        PlatformTestClearFailPoints();
        PlatformUserTestReset();
    }

    // Takes every waiting message off the queue. Key and mouse devices get their input from
    // messages as they leave it, so an injected event stays invisible to them until this runs.
    void Pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // Injects a focus change and pumps at once, so GetForegroundWindow and the devices reflect it
    // on return.
    void Focus(bool gained)
    {
        PlatformUserTestFocus(m_Window, gained);
        Pump();
    }

    // Presses or releases one key, given as an SDL scancode, and pumps it through. Buffered data
    // therefore keeps the order of the calls to Key().
    void Key(int scancode, bool down)
    {
        PlatformUserTestKey(m_Window, scancode, down, 0);
        Pump();
    }

    // Pads of one product, that update the slots on every change: a read right after it sees it.
    VIRTUAL_PAD* AddPad(bool controller, const char* name, bool rumble, int axes = 8, int buttons = 32,
                        int hats = 4)
    {
        VIRTUAL_PAD_OPTIONS options;
        // All pads share one vendor and product, so tests have to tell them apart by name or
        // instance GUID.
        options.Vendor = 0x1234;
        options.Product = 0x5678;
        options.PlainType = SDL_JOYSTICK_TYPE_ARCADE_STICK;
        options.Rumble = rumble;
        options.PumpOnChange = true;
        // The counts of axes, buttons and hats apply to a plain joystick; a controller comes with
        // its own layout and ignores them.
        VIRTUAL_PAD* pad = controller ? VIRTUAL_PAD::Controller(name, options)
                                      : VIRTUAL_PAD::Joystick(name, axes, buttons, hats, options);
        return KeepPad(m_Pads, pad);
    }

    // Takes over the reference that the creating call returned, so the test must not release the
    // object itself. Null passes through unrecorded, which leaves the caller free to assert on it.
    template <typename T> T* Keep(T* object)
    {
        if (object != nullptr)
            m_Release.push_back(object);
        return object;
    }

    // Collects every device that matches. A failing EnumDevices marks the test as failed but still
    // returns what was collected.
    std::vector<DIDEVICEINSTANCEW> Enumerate(DWORD deviceClass, DWORD flags)
    {
        ENUMERATED list;
        EXPECT_EQ(m_Input->EnumDevices(deviceClass, CollectDevice, &list, flags), DI_OK);
        return list.Devices;
    }

    // The instance GUID of the pad listed with this instance name (the first, or the n-th).
    GUID PadGuid(const std::u16string& name, int nth = 0)
    {
        // nth counts down on matching names only, because && skips the decrement for the others.
        // With nth = 1 the first match lowers it to 0 and the second match is returned.
        for (const DIDEVICEINSTANCEW& device : Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY))
            if (name == device.tszInstanceName && nth-- == 0)
                return device.guidInstance;
        // Reports the failure and hands back a zero GUID, since a function with a return value
        // cannot use the ASSERT macros.
        ADD_FAILURE() << "no pad of that name";
        return GUID{};
    }

    // Makes a device and leaves its release to TearDown. The result is null when creation failed,
    // so callers assert before they use it.
    IDirectInputDevice8W* Device(REFGUID guid)
    {
        IDirectInputDevice8W* device = nullptr;
        EXPECT_EQ(m_Input->CreateDevice(guid, &device, nullptr), DI_OK);
        return Keep(device);
    }

    // A device with its standard format and level, acquired.
    IDirectInputDevice8W* Ready(REFGUID guid, const DIDATAFORMAT& format, DWORD level)
    {
        IDirectInputDevice8W* device = Device(guid);
        if (device == nullptr)
            return nullptr;
        // Format and level come before Acquire: Acquire refuses a device without a format, and
        // both setters refuse one that is already acquired.
        EXPECT_EQ(device->SetDataFormat(&format), DI_OK);
        EXPECT_EQ(device->SetCooperativeLevel(m_Window, level), DI_OK);
        EXPECT_EQ(device->Acquire(), DI_OK);
        return device;
    }

    // The eight-button mouse state read now.
    static void ExpectMouse(IDirectInputDevice8W* mouse, const DIMOUSESTATE2& expected, const char* when)
    {
        // Reading takes the movement gathered since the last read, so one injected movement shows
        // up in a single call of this helper.
        DIMOUSESTATE2 state{};
        // ASSERT leaves just this helper, not the calling test; it keeps an unread state from
        // being compared.
        ASSERT_EQ(mouse->GetDeviceState(sizeof(state), &state), DI_OK) << when;
        EXPECT_EQ(state.lX, expected.lX) << when;
        EXPECT_EQ(state.lY, expected.lY) << when;
        EXPECT_EQ(state.lZ, expected.lZ) << when;
        EXPECT_EQ(std::memcmp(state.rgbButtons, expected.rgbButtons, sizeof(state.rgbButtons)), 0) << when;
    }

    // Polls first, because a pad's new values are taken over by Poll. The helper expects both
    // calls to succeed, so tests of a lost or unplugged device call GetDeviceState directly.
    DIJOYSTATE JoyState(IDirectInputDevice8W* device)
    {
        DIJOYSTATE state{};
        EXPECT_EQ(device->Poll(), DI_OK);
        EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DI_OK);
        return state;
    }

    HWND m_Window = nullptr;
    // Holds one reference, released in TearDown after everything made from it.
    IDirectInput8W* m_Input = nullptr;
    // One owned reference for each entry, added by Keep() and released in the same order.
    std::vector<IUnknown*> m_Release;
    // Holds the virtual pads, cleared after the devices that read them are released. A test can
    // still detach one earlier.
    VIRTUAL_PADS m_Pads;
};

// ---- Constants -------------------------------------------------------------------------------------

TEST(DirectInputConstants, MatchThePlatformHeaders)
{
    const HEADER_ORACLE* oracle = Oracle();
    if (oracle == nullptr)
        GTEST_SKIP() << "the MinGW headers are not installed";
    struct NAMED
    {
        const char* Name;
        uint32_t Value;
    };
// Makes the name and the value from one token, so they cannot drift apart. #name is not
// macro-expanded and keeps the constant's own name for the lookup. The cast to 32 unsigned bits
// lets negative HRESULTs and DWORD flags be compared the same way.
#define C(name)                                                                                              \
    {                                                                                                        \
#name, static_cast < uint32_t>(name)                                                                 \
    }
    const NAMED constants[] = {
        C(DI_OK),
        C(DI_NOTATTACHED),
        C(DI_BUFFEROVERFLOW),
        C(DI_PROPNOEFFECT),
        C(DI_NOEFFECT),
        C(DI_POLLEDDEVICE),
        C(DI_DOWNLOADSKIPPED),
        C(DI_EFFECTRESTARTED),
        C(DI_TRUNCATED),
        C(DI_TRUNCATEDANDRESTARTED),
        C(DIERR_OLDDIRECTINPUTVERSION),
        C(DIERR_BETADIRECTINPUTVERSION),
        C(DIERR_BADDRIVERVER),
        C(DIERR_DEVICENOTREG),
        C(DIERR_NOTFOUND),
        C(DIERR_OBJECTNOTFOUND),
        C(DIERR_INVALIDPARAM),
        C(DIERR_NOINTERFACE),
        C(DIERR_GENERIC),
        C(DIERR_OUTOFMEMORY),
        C(DIERR_UNSUPPORTED),
        C(DIERR_NOTINITIALIZED),
        C(DIERR_ALREADYINITIALIZED),
        C(DIERR_NOAGGREGATION),
        C(DIERR_OTHERAPPHASPRIO),
        C(DIERR_INPUTLOST),
        C(DIERR_ACQUIRED),
        C(DIERR_NOTACQUIRED),
        C(DIERR_READONLY),
        C(DIERR_HANDLEEXISTS),

        C(DIERR_INSUFFICIENTPRIVS),
        C(DIERR_DEVICEFULL),
        C(DIERR_MOREDATA),
        C(DIERR_NOTDOWNLOADED),
        C(DIERR_HASEFFECTS),
        C(DIERR_NOTEXCLUSIVEACQUIRED),
        C(DIERR_INCOMPLETEEFFECT),
        C(DIERR_NOTBUFFERED),
        C(DIERR_EFFECTPLAYING),
        C(DIERR_UNPLUGGED),
        C(DIERR_REPORTFULL),
        C(DI8DEVCLASS_ALL),
        C(DI8DEVCLASS_DEVICE),
        C(DI8DEVCLASS_POINTER),
        C(DI8DEVCLASS_KEYBOARD),
        C(DI8DEVCLASS_GAMECTRL),
        C(DIEDFL_ALLDEVICES),
        C(DIEDFL_ATTACHEDONLY),
        C(DIEDFL_FORCEFEEDBACK),
        C(DIEDFL_INCLUDEALIASES),
        C(DIEDFL_INCLUDEPHANTOMS),
        C(DIEDFL_INCLUDEHIDDEN),
        C(DIENUM_STOP),
        C(DIENUM_CONTINUE),
        C(DI8DEVTYPE_DEVICE),
        C(DI8DEVTYPE_MOUSE),
        C(DI8DEVTYPE_KEYBOARD),
        C(DI8DEVTYPE_JOYSTICK),
        C(DI8DEVTYPE_GAMEPAD),
        C(DI8DEVTYPE_SUPPLEMENTAL),
        C(DI8DEVTYPEMOUSE_UNKNOWN),
        C(DI8DEVTYPEKEYBOARD_PCENH),
        C(DI8DEVTYPEJOYSTICK_STANDARD),
        C(DI8DEVTYPEGAMEPAD_STANDARD),
        C(DIDEVTYPE_HID),
        C(DISCL_EXCLUSIVE),
        C(DISCL_NONEXCLUSIVE),
        C(DISCL_FOREGROUND),
        C(DISCL_BACKGROUND),
        C(DISCL_NOWINKEY),
        C(DIPH_DEVICE),
        C(DIPH_BYOFFSET),
        C(DIPH_BYID),
        C(DIPH_BYUSAGE),
        C(DIPROPRANGE_NOMIN),
        C(DIPROPRANGE_NOMAX),
        C(DIPROPAXISMODE_ABS),
        C(DIPROPAXISMODE_REL),
        C(DIPROPAUTOCENTER_ON),
        C(DIDFT_ALL),
        C(DIDFT_RELAXIS),
        C(DIDFT_ABSAXIS),
        C(DIDFT_AXIS),
        C(DIDFT_PSHBUTTON),
        C(DIDFT_TGLBUTTON),
        C(DIDFT_BUTTON),
        C(DIDFT_POV),
        C(DIDFT_COLLECTION),
        C(DIDFT_NODATA),
        C(DIDFT_ANYINSTANCE),
        C(DIDFT_FFACTUATOR),
        C(DIDFT_FFEFFECTTRIGGER),
        C(DIDFT_OUTPUT),
        C(DIDFT_VENDORDEFINED),
        C(DIDFT_ALIAS),
        C(DIDFT_OPTIONAL),
        C(DIDF_ABSAXIS),
        C(DIDF_RELAXIS),
        C(DIDOI_FFACTUATOR),
        C(DIDOI_FFEFFECTTRIGGER),
        C(DIDOI_POLLED),
        C(DIDOI_ASPECTPOSITION),
        C(DIDC_ATTACHED),
        C(DIDC_POLLEDDEVICE),
        C(DIDC_EMULATED),
        C(DIDC_POLLEDDATAFORMAT),
        C(DIDC_FORCEFEEDBACK),
        C(DIGDD_PEEK),
        C(DI_FFNOMINALMAX),
        C(DI_SECONDS),
        C(DI_DEGREES),
        C(DIEFT_ALL),
        C(DIEFT_CONSTANTFORCE),
        C(DIEFT_RAMPFORCE),
        C(DIEFT_PERIODIC),
        C(DIEFT_CONDITION),
        C(DIEFT_CUSTOMFORCE),
        C(DIEFT_HARDWARE),
        C(DIEFF_OBJECTIDS),
        C(DIEFF_OBJECTOFFSETS),
        C(DIEFF_CARTESIAN),
        C(DIEFF_POLAR),
        C(DIEFF_SPHERICAL),
        C(DIEP_DURATION),
        C(DIEP_SAMPLEPERIOD),
        C(DIEP_GAIN),
        C(DIEP_TRIGGERBUTTON),
        C(DIEP_TRIGGERREPEATINTERVAL),
        C(DIEP_AXES),
        C(DIEP_DIRECTION),
        C(DIEP_ENVELOPE),
        C(DIEP_TYPESPECIFICPARAMS),
        C(DIEP_STARTDELAY),
        C(DIEP_ALLPARAMS_DX5),
        C(DIEP_ALLPARAMS),
        C(DIEP_START),
        C(DIEP_NORESTART),
        C(DIEP_NODOWNLOAD),
        C(DIEB_NOTRIGGER),
        C(DIES_SOLO),
        C(DIES_NODOWNLOAD),
        C(DIEGES_PLAYING),
        C(DIEGES_EMULATED),
        C(DIGFFS_EMPTY),
        C(DIGFFS_STOPPED),
        C(DIGFFS_PAUSED),
        C(DIGFFS_ACTUATORSON),
        C(DIGFFS_ACTUATORSOFF),
        C(DIGFFS_POWERON),
        C(DIGFFS_POWEROFF),
        C(DIGFFS_DEVICELOST),
        C(DISFFC_RESET),
        C(DISFFC_STOPALL),
        C(DISFFC_PAUSE),
        C(DISFFC_CONTINUE),
        C(DISFFC_SETACTUATORSON),
        C(DISFFC_SETACTUATORSOFF),

    };
#undef C
    int compared = 0;
    for (const NAMED& constant : constants)
    {
        uint32_t expected = 0;
        // A name that the oracle cannot evaluate counts as a failure, but the loop goes on, so one
        // run lists every such name.
        if (!oracle->Value(constant.Name, &expected))
        {
            ADD_FAILURE() << "not understood: " << constant.Name;
            continue;
        }
        compared++;
        EXPECT_EQ(constant.Value, expected) << constant.Name;
    }
    EXPECT_EQ(compared, static_cast<int>(std::size(constants)));

    struct NAMED_GUID
    {
        const char* Name;
        GUID Value;
    };
// The same pairing of name and value as for the constants, without a cast.
#define G(name)                                                                                              \
    {                                                                                                        \
#name, name                                                                                          \
    }
    const NAMED_GUID guids[] = {
        G(CLSID_DirectInput8),
        G(CLSID_DirectInputDevice8),
        G(IID_IDirectInput8W),
        G(IID_IDirectInputDevice8W),
        G(IID_IDirectInputEffect),
        G(GUID_SysMouse),
        G(GUID_SysKeyboard),
        G(GUID_XAxis),
        G(GUID_YAxis),
        G(GUID_ZAxis),
        G(GUID_RxAxis),
        G(GUID_RyAxis),
        G(GUID_RzAxis),
        G(GUID_Slider),
        G(GUID_Button),
        G(GUID_Key),
        G(GUID_POV),
        G(GUID_Unknown),
        G(GUID_ConstantForce),
        G(GUID_RampForce),
        G(GUID_Square),
        G(GUID_Sine),
        G(GUID_Triangle),
        G(GUID_SawtoothUp),
        G(GUID_SawtoothDown),
        G(GUID_Spring),
        G(GUID_Damper),
        G(GUID_Inertia),
        G(GUID_Friction),
        G(GUID_CustomForce),
    };
#undef G
    for (const NAMED_GUID& guid : guids)
    {
        GUID expected{};
        // Stops at the first GUID the headers do not define, unlike the loop above, which goes on
        // to the next name.
        ASSERT_TRUE(oracle->Guid(guid.Name, &expected)) << guid.Name;
        EXPECT_TRUE(guid.Value == expected) << guid.Name;
    }
    // The offsets name the fields of the states.
    static_assert(offsetof(DIJOYSTATE, lRz) == DIJOFS_RZ &&
                  offsetof(DIJOYSTATE, rglSlider) == DIJOFS_SLIDER(0) &&
                  offsetof(DIJOYSTATE, rgdwPOV) == DIJOFS_POV(0) &&
                  offsetof(DIJOYSTATE, rgbButtons) == DIJOFS_BUTTON(0));
    // The mouse offsets are checked at compile time as well, so a changed layout stops the build
    // instead of the test.
    static_assert(offsetof(DIMOUSESTATE2, lZ) == DIMOFS_Z &&
                  offsetof(DIMOUSESTATE2, rgbButtons) == DIMOFS_BUTTON0);
    // Eight axis and slider values of 4 bytes, four hats of 4 bytes and 32 button bytes make 80;
    // the mouse has three values of 4 bytes and eight button bytes, which makes 20. Each format
    // must announce the same size, because GetDeviceState is checked against it.
    EXPECT_EQ(sizeof(DIJOYSTATE), 80u);
    EXPECT_EQ(sizeof(DIMOUSESTATE2), 20u);
    EXPECT_EQ(c_dfDIJoystick.dwDataSize, sizeof(DIJOYSTATE));
    EXPECT_EQ(c_dfDIMouse2.dwDataSize, sizeof(DIMOUSESTATE2));
    // One byte for each possible key code, so the code itself is the index into the state.
    EXPECT_EQ(c_dfDIKeyboard.dwDataSize, 256u);
}

// ---- The object ------------------------------------------------------------------------------------

TEST_F(DirectInput, ClassCanBeMadeAbsentUntilTheRegistryIsReset)
{
    IUnknown* other = nullptr;
    EXPECT_EQ(m_Input->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other)), S_OK);
    // Release returns the references that are left: the one of the fixture.
    EXPECT_EQ(other->Release(), 1u);
    EXPECT_EQ(m_Input->QueryInterface(IID_IDirectInputDevice8W, reinterpret_cast<void**>(&other)),
              E_NOINTERFACE);

    // Registering a null factory takes the class out of the registry. m_Input was made before that
    // and stays usable.
    PlatformRegisterComClass(CLSID_DirectInput8, nullptr);
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, &object),
        REGDB_E_CLASSNOTREG);
    // Brings the registered classes back. COM is initialised again before the next object is made.
    PlatformComReset();
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    ASSERT_EQ(
        CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8W, &object),
        S_OK);
    IDirectInput8W* fresh = static_cast<IDirectInput8W*>(object);
    // Nothing works before Initialize, and only version 8 initialises.
    IDirectInputDevice8W* device = nullptr;
    // Initialize has not been called on this object, unlike the fixture's, so both calls are
    // refused. The null context of the second is harmless because the callback is not reached.
    EXPECT_EQ(fresh->CreateDevice(GUID_SysKeyboard, &device, nullptr), DIERR_NOTINITIALIZED);
    EXPECT_EQ(fresh->EnumDevices(DI8DEVCLASS_ALL, CollectDevice, nullptr, 0), DIERR_NOTINITIALIZED);
    // The lower version gives the BETA code and the higher one the OLD code, so the two names must
    // not be swapped by their sound.
    EXPECT_EQ(fresh->Initialize(GetModuleHandleW(nullptr), 0x0700), DIERR_BETADIRECTINPUTVERSION);
    EXPECT_EQ(fresh->Initialize(GetModuleHandleW(nullptr), 0x0900), DIERR_OLDDIRECTINPUTVERSION);
    // A null instance is refused even with the right version. The next call succeeds, so failed
    // attempts do not use up the object.
    EXPECT_EQ(fresh->Initialize(nullptr, 0x0800), DIERR_INVALIDPARAM);
    EXPECT_EQ(fresh->Initialize(GetModuleHandleW(nullptr), 0x0800), DI_OK);
    EXPECT_EQ(fresh->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
    device->Release();
    // GUID_Sine names an effect, not a device. The variable still holds the pointer released
    // above, so the null check after this shows that a failed CreateDevice clears its output.
    EXPECT_EQ(fresh->CreateDevice(GUID_Sine, &device, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(device, nullptr);
    // The device made from this object is already released, so this drops the last reference.
    EXPECT_EQ(fresh->Release(), 0u);
    // Any outer object asks for aggregation, which the class refuses; m_Input merely serves as a
    // non-null pointer.
    EXPECT_EQ(CoCreateInstance(CLSID_DirectInput8, reinterpret_cast<IUnknown*>(m_Input), CLSCTX_INPROC_SERVER,
                               IID_IDirectInput8W, &object),
              DIERR_NOAGGREGATION);
}

TEST_F(DirectInput, DeviceListNamesControllersAsXInputDoesAndHonoursClassesAndStops)
{
    // Rumble is given to the controller and not to the stick, so the filter for force feedback
    // below has one device to find and one to leave out.
    AddPad(true, "Virtual Pad", true);
    AddPad(false, "Stick ジョイ", false);

    const std::vector<DIDEVICEINSTANCEW> all = Enumerate(DI8DEVCLASS_ALL, DIEDFL_ATTACHEDONLY);
    // The mouse and the keyboard come first, followed by the pads in the order in which they were
    // added. The indexes below depend on this.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[0].guidInstance == GUID_SysMouse);
    EXPECT_TRUE(all[1].guidInstance == GUID_SysKeyboard);
    // The controller under the names the library compares with XInput's pads; the plain
    // joystick under its own (UTF-8 made UTF-16).
    EXPECT_EQ(std::u16string(all[2].tszInstanceName), CONTROLLER_NAME);
    EXPECT_EQ(std::u16string(all[2].tszProductName), CONTROLLER_NAME);
    EXPECT_EQ(GET_DIDEVICE_TYPE(all[2].dwDevType), DI8DEVTYPE_GAMEPAD);
    EXPECT_EQ(std::u16string(all[3].tszInstanceName), Utf16("Stick ジョイ"));
    EXPECT_EQ(GET_DIDEVICE_TYPE(all[3].dwDevType), DI8DEVTYPE_JOYSTICK);
    // Both pads share vendor and product, so the instance GUID must come from something beyond the
    // product.
    EXPECT_FALSE(all[2].guidInstance == all[3].guidInstance);

    struct CLASS_CASE
    {
        DWORD Class;
        DWORD Flags;
        size_t Count;
    };
    // A class filter takes either a device class or a device type: DI8DEVTYPE_GAMEPAD selects the
    // controller and leaves the joystick out. DI8DEVCLASS_DEVICE matches none of the four devices.
    const CLASS_CASE cases[] = {
        {DI8DEVCLASS_POINTER, 0, 1},  {DI8DEVCLASS_KEYBOARD, 0, 1},
        {DI8DEVCLASS_GAMECTRL, 0, 2}, {DI8DEVCLASS_DEVICE, 0, 0},
        {DI8DEVTYPE_GAMEPAD, 0, 1},   {DI8DEVCLASS_GAMECTRL, DIEDFL_FORCEFEEDBACK, 1},
    };
    for (const CLASS_CASE& c : cases)
        EXPECT_EQ(Enumerate(c.Class, c.Flags | DIEDFL_ATTACHEDONLY).size(), c.Count) << c.Class;
    // 7 is not a class, 0x8 is not a flag and a callback is required. All three calls must be
    // refused before the callback would touch the null context.
    EXPECT_EQ(m_Input->EnumDevices(7, CollectDevice, nullptr, 0), DIERR_INVALIDPARAM);
    EXPECT_EQ(m_Input->EnumDevices(DI8DEVCLASS_ALL, CollectDevice, nullptr, 0x8), DIERR_INVALIDPARAM);
    EXPECT_EQ(m_Input->EnumDevices(DI8DEVCLASS_ALL, nullptr, nullptr, 0), DIERR_INVALIDPARAM);

    ENUMERATED first;
    // Two pads match, so a list of one entry shows that DIENUM_STOP ends the enumeration. The call
    // still returns DI_OK.
    first.StopAfter = 1;
    EXPECT_EQ(m_Input->EnumDevices(DI8DEVCLASS_GAMECTRL, CollectDevice, &first, DIEDFL_ATTACHEDONLY), DI_OK);
    EXPECT_EQ(first.Devices.size(), 1u);

    // The same device keeps its instance GUID, and a device made from it reports the same.
    const std::vector<DIDEVICEINSTANCEW> again = Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY);
    // The list of game controllers leaves out the mouse and the keyboard, so its first entry is
    // the one at index 2 of the full list.
    EXPECT_TRUE(again[0].guidInstance == all[2].guidInstance);
    IDirectInputDevice8W* stick = Device(all[3].guidInstance);
    ASSERT_NE(stick, nullptr);
    DIDEVICEINSTANCEW info{};
    info.dwSize = sizeof(info);
    ASSERT_EQ(stick->GetDeviceInfo(&info), DI_OK);
    EXPECT_TRUE(info.guidInstance == all[3].guidInstance);
    EXPECT_EQ(std::u16string(info.tszProductName), Utf16("Stick ジョイ"));
    // The caller states the record's version by its size, and a size that matches none is refused.
    info.dwSize = 12;
    EXPECT_EQ(stick->GetDeviceInfo(&info), DIERR_INVALIDPARAM);
}

// ---- Formats, levels, acquisition ------------------------------------------------------------------

TEST_F(DirectInput, OnlyTheStandardFormatOfEachDeviceIsTaken)
{
    IDirectInputDevice8W* keyboard = Device(GUID_SysKeyboard);
    IDirectInputDevice8W* mouse = Device(GUID_SysMouse);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIKeyboard), DIERR_INVALIDPARAM);
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIMouse), DI_OK);
    // The mouse has two standard formats, and the later call replaces the earlier one as long as
    // the device is not acquired.
    EXPECT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);

    // A copy of a standard format is that format; a copy with one object moved is not.
    std::vector<DIOBJECTDATAFORMAT> objects(c_dfDIKeyboard.rgodf,
                                            c_dfDIKeyboard.rgodf + c_dfDIKeyboard.dwNumObjs);
    // The copy has its own object array at another address but with equal contents, so it is
    // accepted only if formats are compared by value.
    DIDATAFORMAT copy = c_dfDIKeyboard;
    copy.rgodf = objects.data();
    EXPECT_EQ(keyboard->SetDataFormat(&copy), DI_OK);
    // One changed offset in an otherwise equal array is enough to make the format unknown.
    objects[5].dwOfs = 7;
    EXPECT_EQ(keyboard->SetDataFormat(&copy), DIERR_INVALIDPARAM);
    copy.rgodf = nullptr;
    EXPECT_EQ(keyboard->SetDataFormat(&copy), DIERR_INVALIDPARAM);
    copy = c_dfDIKeyboard;
    // The copy points to the real array again, so the object count is the single difference.
    copy.dwNumObjs = 255;
    EXPECT_EQ(keyboard->SetDataFormat(&copy), DIERR_INVALIDPARAM);

    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    // No cooperative level was set on this device, and Acquire succeeds all the same; the format
    // is the one thing it cannot do without.
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DIERR_ACQUIRED);
    BYTE keys[256];
    // The size must be exactly that of the format in use; one byte less than 256 is refused.
    EXPECT_EQ(keyboard->GetDeviceState(255, keys), DIERR_INVALIDPARAM);
    EXPECT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
}

TEST_F(DirectInput, CooperativeLevelsNeedOneOfEachPairAndALiveWindow)
{
    IDirectInputDevice8W* keyboard = Device(GUID_SysKeyboard);
    AddPad(false, "Stick", false);
    IDirectInputDevice8W* stick = Device(PadGuid(u"Stick"));
    ASSERT_NE(stick, nullptr);
    // Made just to be destroyed, which leaves a handle that once named a window and no longer
    // does.
    HWND gone = CreateWindowExW(0, u"TestPlatformDirectInput", u"Gone", 0, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    DestroyWindow(gone);
    // One call with the results expected from the keyboard and from the stick. Window = false
    // passes a null window.
    struct LEVEL_CASE
    {
        DWORD Flags;
        bool Window;
        HRESULT Keyboard;
        HRESULT Stick;
    };
    // A valid level has exactly one of exclusive and nonexclusive and exactly one of foreground
    // and background. Foreground also needs a window, while nonexclusive background does without.
    // The devices differ twice: the keyboard refuses exclusive background, and the stick refuses
    // DISCL_NOWINKEY.
    const LEVEL_CASE cases[] = {
        {DISCL_EXCLUSIVE | DISCL_FOREGROUND, true, DI_OK, DI_OK},
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, true, DI_OK, DI_OK},
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, false, DI_OK, DI_OK},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY, true, DI_OK, DIERR_INVALIDPARAM},
        {DISCL_EXCLUSIVE | DISCL_BACKGROUND, true, DIERR_UNSUPPORTED, DI_OK},
        {DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, true, DIERR_INVALIDPARAM,
         DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, true, DIERR_INVALIDPARAM,
         DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE, true, DIERR_INVALIDPARAM, DIERR_INVALIDPARAM},
        {0, true, DIERR_INVALIDPARAM, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_BACKGROUND | 0x100, true, DIERR_INVALIDPARAM, DIERR_INVALIDPARAM},
        {DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, false, static_cast<HRESULT>(0x80070006u),
         static_cast<HRESULT>(0x80070006u)},
    };
    for (const LEVEL_CASE& c : cases)
    {
        EXPECT_EQ(keyboard->SetCooperativeLevel(c.Window ? m_Window : nullptr, c.Flags), c.Keyboard)
            << c.Flags;
        EXPECT_EQ(stick->SetCooperativeLevel(c.Window ? m_Window : nullptr, c.Flags), c.Stick) << c.Flags;
    }
    // This level is accepted with a null window, but a window that is given must exist, so the
    // destroyed one is refused.
    EXPECT_EQ(keyboard->SetCooperativeLevel(gone, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND),
              static_cast<HRESULT>(0x80070006u));
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // The level is fixed while the device is acquired, even when the call would be valid
    // otherwise.
    EXPECT_EQ(keyboard->SetCooperativeLevel(m_Window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DIERR_ACQUIRED);
}

TEST_F(DirectInput, AcquisitionFollowsTheForegroundAndOneExclusiveHolder)
{
    IDirectInputDevice8W* keyboard = Device(GUID_SysKeyboard);
    ASSERT_NE(keyboard, nullptr);
    BYTE keys[256];
    EXPECT_EQ(keyboard->Acquire(), DIERR_INVALIDPARAM); // no format yet
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(m_Window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    // Letting go of a device that is not held is no error: DI_NOEFFECT is a success code, as it is
    // for the repeated Acquire below.
    EXPECT_EQ(keyboard->Unacquire(), DI_NOEFFECT);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->Acquire(), DI_NOEFFECT);

    // Another keyboard object cannot hold the keyboard exclusively as well; a shared one can read.
    IDirectInputDevice8W* second = Device(GUID_SysKeyboard);
    ASSERT_EQ(second->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(second->SetCooperativeLevel(m_Window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(second->Acquire(), DIERR_OTHERAPPHASPRIO);
    // Allowed because the refused Acquire left this object unacquired. A nonexclusive holder does
    // not compete with the exclusive one.
    ASSERT_EQ(second->SetCooperativeLevel(m_Window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    EXPECT_EQ(second->Acquire(), DI_OK);

    // Leaving the foreground loses the foreground device once, then it is simply unacquired;
    // the background one keeps reading; coming back needs a new Acquire.
    Focus(false);
    ASSERT_NE(GetForegroundWindow(), m_Window);
    // The first read after the loss reports DIERR_INPUTLOST and drops the acquisition, so the
    // second finds a device that is simply not acquired. Code that recovers input has to handle
    // both results.
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_NOTACQUIRED);
    // A foreground device cannot be acquired while another window has the focus, even though
    // nobody else holds the keyboard exclusively.
    EXPECT_EQ(keyboard->Acquire(), DIERR_OTHERAPPHASPRIO);
    EXPECT_EQ(second->GetDeviceState(sizeof(keys), keys), DI_OK);
    Focus(true);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);

    // Test failure points for the library's error paths.
    PlatformTestFailPoint("IDirectInputDevice8W::GetDeviceState", 1);
    // The armed failure looks like a real loss: the read reports lost input and the acquisition is
    // gone. The Acquire after it returns DI_OK and not DI_NOEFFECT, which proves the second part.
    EXPECT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DIERR_INPUTLOST);
    EXPECT_EQ(keyboard->Acquire(), DI_OK);
}

// ---- Keyboard --------------------------------------------------------------------------------------

TEST_F(DirectInput, KeyboardStateIsIndexedByThePlatformKeyCodes)
{
    const HEADER_ORACLE* oracle = Oracle();
    if (oracle == nullptr)
        GTEST_SKIP() << "the MinGW headers are not installed";
    IDirectInputDevice8W* keyboard =
        Ready(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    ASSERT_NE(keyboard, nullptr);
    // Pairs an SDL key with the name of its DirectInput code. The number is looked up in the
    // platform's header, so this test does not repeat values that could be wrong in the same way
    // as the code.
    struct KEY_CASE
    {
        int Scancode;
        const char* Code;
    };
    const KEY_CASE cases[] = {
        {SDL_SCANCODE_ESCAPE, "DIK_ESCAPE"},
        {SDL_SCANCODE_A, "DIK_A"},
        {SDL_SCANCODE_1, "DIK_1"},
        {SDL_SCANCODE_SPACE, "DIK_SPACE"},
        {SDL_SCANCODE_RETURN, "DIK_RETURN"},
        {SDL_SCANCODE_KP_ENTER, "DIK_NUMPADENTER"},
        {SDL_SCANCODE_LCTRL, "DIK_LCONTROL"},
        {SDL_SCANCODE_RCTRL, "DIK_RCONTROL"},
        {SDL_SCANCODE_LSHIFT, "DIK_LSHIFT"},
        {SDL_SCANCODE_RSHIFT, "DIK_RSHIFT"},
        {SDL_SCANCODE_LALT, "DIK_LMENU"},
        {SDL_SCANCODE_RALT, "DIK_RMENU"},
        {SDL_SCANCODE_UP, "DIK_UP"},
        {SDL_SCANCODE_DOWN, "DIK_DOWN"},
        {SDL_SCANCODE_LEFT, "DIK_LEFT"},
        {SDL_SCANCODE_RIGHT, "DIK_RIGHT"},
        {SDL_SCANCODE_HOME, "DIK_HOME"},
        {SDL_SCANCODE_END, "DIK_END"},
        {SDL_SCANCODE_PAGEUP, "DIK_PRIOR"},
        {SDL_SCANCODE_PAGEDOWN, "DIK_NEXT"},
        {SDL_SCANCODE_INSERT, "DIK_INSERT"},
        {SDL_SCANCODE_DELETE, "DIK_DELETE"},
        {SDL_SCANCODE_NUMLOCKCLEAR, "DIK_NUMLOCK"},
        {SDL_SCANCODE_PAUSE, "DIK_PAUSE"},
        {SDL_SCANCODE_KP_DIVIDE, "DIK_DIVIDE"},
        {SDL_SCANCODE_KP_MULTIPLY, "DIK_MULTIPLY"},
        {SDL_SCANCODE_KP_7, "DIK_NUMPAD7"},
        {SDL_SCANCODE_KP_PERIOD, "DIK_DECIMAL"},
        {SDL_SCANCODE_PRINTSCREEN, "DIK_SYSRQ"},
        {SDL_SCANCODE_LGUI, "DIK_LWIN"},
        {SDL_SCANCODE_APPLICATION, "DIK_APPS"},
        {SDL_SCANCODE_F1, "DIK_F1"},
        {SDL_SCANCODE_F10, "DIK_F10"},
        {SDL_SCANCODE_F11, "DIK_F11"},
        {SDL_SCANCODE_CAPSLOCK, "DIK_CAPITAL"},
        {SDL_SCANCODE_INTERNATIONAL2, "DIK_KANA"},
        {SDL_SCANCODE_INTERNATIONAL3, "DIK_YEN"},
        {SDL_SCANCODE_INTERNATIONAL4, "DIK_CONVERT"},
        {SDL_SCANCODE_INTERNATIONAL5, "DIK_NOCONVERT"},
    };
    for (const KEY_CASE& c : cases)
    {
        uint32_t code = 0;
        ASSERT_TRUE(oracle->Value(c.Code, &code)) << c.Code;
        Key(c.Scancode, true);
        BYTE keys[256];
        ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
        // Checks all 256 bytes, so a key that also sets a second code is caught. For A the code is
        // 0x1E: byte 0x1E must be 0x80 and the other 255 must be 0.
        for (int i = 0; i < 256; i++)
            EXPECT_EQ(keys[i], i == static_cast<int>(code) ? 0x80 : 0) << c.Code << " byte " << i;
        // Released before the next case, because a key left down would show up as an extra byte
        // there.
        Key(c.Scancode, false);
        ASSERT_EQ(keyboard->GetDeviceState(sizeof(keys), keys), DI_OK);
        EXPECT_EQ(keys[code], 0) << c.Code;
    }
}

TEST_F(DirectInput, BufferedKeysComeInOrderSignalTheEventAndOverflowKeepingTheOldest)
{
    IDirectInputDevice8W* keyboard = Device(GUID_SysKeyboard);
    ASSERT_NE(keyboard, nullptr);
    ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(keyboard->SetCooperativeLevel(m_Window, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    DIDEVICEOBJECTDATA items[8];
    DWORD count = 8;
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    // The buffer size is 0 until it is set, and a device without a buffer has no buffered data to
    // give, acquired or not.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(items[0]), items, &count, 0), DIERR_NOTBUFFERED);
    DIPROPDWORD size = DwordProperty(DIPH_DEVICE, 0, 100);
    // The buffer size can be changed only while the device is not acquired, so the test lets go of
    // the keyboard first.
    EXPECT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_ACQUIRED);
    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    ASSERT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    DIPROPDWORD read = DwordProperty(DIPH_DEVICE, 0);
    ASSERT_EQ(keyboard->GetProperty(DIPROP_BUFFERSIZE, &read.diph), DI_OK);
    EXPECT_EQ(read.dwData, 100u);

    // A manual-reset event, so it stays set after a successful wait, and it starts unset.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(keyboard->SetEventNotification(event), DI_OK);
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A second event does not replace the first; the old one has to be cleared with null before
    // another is set.
    EXPECT_EQ(keyboard->SetEventNotification(other), DIERR_HANDLEEXISTS);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    EXPECT_EQ(keyboard->SetEventNotification(nullptr), DIERR_ACQUIRED);
    // Acquiring the device does not set the event by itself, so the later signal must come from
    // the keys.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

    Key(SDL_SCANCODE_A, true);
    Key(SDL_SCANCODE_RCTRL, true);
    Key(SDL_SCANCODE_A, false);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    count = 8;
    // DIGDD_PEEK copies the records and leaves them in the buffer, which is why the reads below
    // still find all three.
    ASSERT_EQ(keyboard->GetDeviceData(sizeof(items[0]), items, &count, DIGDD_PEEK), DI_OK);
    ASSERT_EQ(count, 3u);
    // Key code and data of each record in the order of the calls: A down, right control down, A
    // up. 0x80 stands for a press and 0 for a release.
    const DWORD expected[3][2] = {{0x1E, 0x80}, {0x9D, 0x80}, {0x1E, 0}};
    for (int i = 0; i < 3; i++)
    {
        EXPECT_EQ(items[i].dwOfs, expected[i][0]);
        EXPECT_EQ(items[i].dwData, expected[i][1]);
        if (i > 0)
        {
            // Sequence numbers rise from record to record, so a reader can order records that
            // share a time stamp.
            EXPECT_GT(items[i].dwSequence, items[i - 1].dwSequence);
        }
    }
    // The older, shorter record is filled as far as it goes.
    struct OLD_ITEM
    {
        // Four DWORDs without the application data at the end of the current record. The size
        // passed to GetDeviceData tells which of the two layouts is meant.
        DWORD Ofs, Data, TimeStamp, Sequence;
    } old[2];
    // Takes two of the three records, now without peeking, so one stays for the flush.
    count = 2;
    ASSERT_EQ(
        keyboard->GetDeviceData(sizeof(OLD_ITEM), reinterpret_cast<LPDIDEVICEOBJECTDATA>(old), &count, 0),
        DI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(old[1].Ofs, 0x9Du);
    // A null array with the count INFINITE throws away what is buffered, and the count comes back
    // as the number removed: three records less the two just read leaves 1.
    count = INFINITE;
    ASSERT_EQ(keyboard->GetDeviceData(sizeof(items[0]), nullptr, &count, 0), DI_OK); // flush
    EXPECT_EQ(count, 1u);
    count = 8;
    ASSERT_EQ(keyboard->GetDeviceData(sizeof(items[0]), items, &count, 0), DI_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(keyboard->GetDeviceData(7, items, &count, 0), DIERR_INVALIDPARAM);

    // A full buffer keeps what it holds and says it lost some.
    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    // Room for two records and three changes to follow: B down, B up, C down. The third does not
    // fit.
    size.dwData = 2;
    ASSERT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    ASSERT_EQ(keyboard->Acquire(), DI_OK);
    Key(SDL_SCANCODE_B, true);
    Key(SDL_SCANCODE_B, false);
    Key(SDL_SCANCODE_C, true);
    count = 8;
    // The result still carries data: B down and B up come back, and the lost record is C down.
    // DI_BUFFEROVERFLOW is a success code, so a plain check for failure would miss it.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(items[0]), items, &count, 0), DI_BUFFEROVERFLOW);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(items[0].dwOfs, 0x30u);
    EXPECT_EQ(items[1].dwData, 0u);
    count = 8;
    // The overflow is reported once; after that read the buffer works normally again.
    EXPECT_EQ(keyboard->GetDeviceData(sizeof(items[0]), items, &count, 0), DI_OK);
    Key(SDL_SCANCODE_C, false);

    ASSERT_EQ(keyboard->Unacquire(), DI_OK);
    // The device is unacquired first, since the event cannot be changed before that, and it gives
    // up the handle before the handle is closed.
    EXPECT_EQ(keyboard->SetEventNotification(nullptr), DI_OK);
    CloseHandle(event);
    CloseHandle(other);
}

// ---- Mouse -----------------------------------------------------------------------------------------

TEST_F(DirectInput, MouseReportsMovementSinceTheLastReadTheWheelAndEightButtons)
{
    // Puts the pointer at a known place before the device is acquired, so the later movement has a
    // fixed starting point.
    PlatformUserTestMouseMove(m_Window, 10, 10);
    Pump();
    IDirectInputDevice8W* mouse = Ready(GUID_SysMouse, c_dfDIMouse2, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    ASSERT_NE(mouse, nullptr);
    PlatformUserTestMouseMove(m_Window, 40, 25);
    PlatformUserTestMouseWheel(m_Window, 0, 1);
    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_LEFT, true, 40, 25);
    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_X2, true, 40, 25);
    Pump();
    // The movement is the difference from the starting point: 40 - 10 = 30 and 25 - 10 = 15. One
    // wheel step counts 120. Left is button 0 and X2 is button 4.
    ExpectMouse(mouse, {30, 15, 120, {0x80, 0, 0, 0, 0x80, 0, 0, 0}}, "moved, wheel, left and X2 down");

    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_LEFT, false, 40, 25);
    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_X2, false, 40, 25);
    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_RIGHT, true, 40, 25);
    Pump();
    // The pointer has not moved since the last read, so the axes are back at 0, while the buttons
    // show their present state. Right is button 1.
    ExpectMouse(mouse, {0, 0, 0, {0, 0x80, 0, 0, 0, 0, 0, 0}}, "still, only right down");
    PlatformUserTestMouseButton(m_Window, SDL_BUTTON_RIGHT, false, 40, 25);
    Pump();

    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(mouse->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, 3u);
    // The state has room for eight buttons, but the device reports five; the rest of the bytes
    // stay 0.
    EXPECT_EQ(caps.dwButtons, 5u);
    // Relative axes have no range.
    DIPROPRANGE range = RangeProperty(DIPH_BYOFFSET, DIMOFS_X, 0, 0);
    EXPECT_EQ(mouse->GetProperty(DIPROP_RANGE, &range.diph), DIERR_UNSUPPORTED);
}

// ---- Joysticks -------------------------------------------------------------------------------------

TEST_F(DirectInput, ControllerAxesScaleIntoTheRangeWithDeadZoneAndSaturation)
{
    VIRTUAL_PAD* pad = AddPad(true, "Virtual Pad", false);
    IDirectInputDevice8W* device =
        Ready(PadGuid(CONTROLLER_NAME), c_dfDIJoystick, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    ASSERT_NE(device, nullptr);

    // The default range 0..65535, centred at rest.
    DIJOYSTATE state = JoyState(device);
    // A stick at rest gives the middle of the range, and half of 65535 rounds down to 32767. Z
    // rests there too, because both triggers share it.
    EXPECT_EQ(state.lX, 32767);
    EXPECT_EQ(state.lY, 32767);
    EXPECT_EQ(state.lZ, 32767);
    EXPECT_EQ(state.lRz, 0); // not on a controller
    EXPECT_EQ(state.rgdwPOV[0], 0xFFFFFFFFu);
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 16384);
    EXPECT_EQ(JoyState(device).lX, 49152);

    // The library's settings: +-1,000 with a dead zone of 3,499 on X.
    DIPROPRANGE range = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, -1000, 1000);
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    DIPROPDWORD dead = DwordProperty(DIPH_BYOFFSET, DIJOFS_X, 3499);
    ASSERT_EQ(device->SetProperty(DIPROP_DEADZONE, &dead.diph), DI_OK);
    struct AXIS_CASE
    {
        int Sdl;
        LONG Expected;
    };
    // The dead zone is in ten-thousandths of the way from the centre to the end. 11000 is about
    // 33.6 percent, inside 34.99, and gives 0. 16384 is 50 percent, and the rest is stretched over
    // the range: (0.50 - 0.3499) / (1 - 0.3499) is 0.231, so 231 of 1000. The ends still reach
    // 1000.
    const AXIS_CASE cases[] = {
        {-32768, -1000}, {32767, 1000}, {0, 0}, {11000, 0}, {-11000, 0}, {16384, 231}, {-16384, -231},
    };
    for (const AXIS_CASE& c : cases)
    {
        pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, c.Sdl);
        EXPECT_EQ(JoyState(device).lX, c.Expected) << c.Sdl;
    }
    // Saturation makes the end come sooner; the other axes kept their own settings.
    DIPROPDWORD saturation = DwordProperty(DIPH_BYOFFSET, DIJOFS_X, 9000);
    // The axis now counts as fully deflected at 90 percent of its way. The dead zone goes back to
    // 0 so that saturation alone shapes the next values.
    ASSERT_EQ(device->SetProperty(DIPROP_SATURATION, &saturation.diph), DI_OK);
    dead.dwData = 0;
    ASSERT_EQ(device->SetProperty(DIPROP_DEADZONE, &dead.diph), DI_OK);
    // 31129 is 95 percent of the way, beyond the saturation point, so the result is the full 1000.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 31129);
    EXPECT_EQ(JoyState(device).lX, 1000);
    // 14745 is 45 percent of the way, and 0.45 / 0.90 is one half, hence 500.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTX, 14745);
    EXPECT_EQ(JoyState(device).lX, 500);
    // Y still has the default range 0 to 65535, so the upper end reads 0 and not -1000.
    pad->Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); // up
    EXPECT_EQ(JoyState(device).lY, 0);

    DIPROPRANGE readRange = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, 0, 0);
    ASSERT_EQ(device->GetProperty(DIPROP_RANGE, &readRange.diph), DI_OK);
    EXPECT_EQ(readRange.lMin, -1000);
    EXPECT_EQ(readRange.lMax, 1000);
    DIPROPDWORD readDead = DwordProperty(DIPH_BYOFFSET, DIJOFS_Y);
    ASSERT_EQ(device->GetProperty(DIPROP_DEADZONE, &readDead.diph), DI_OK);
    EXPECT_EQ(readDead.dwData, 0u);

    // Bad property records and objects.
    DIPROPRANGE backwards = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, 5, 5);
    // The lower end must lie below the upper one, so an empty range is refused.
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &backwards.diph), DIERR_INVALIDPARAM);
    // 10000 is the whole way from the centre to the end, and one more is out of range.
    DIPROPDWORD tooMuch = DwordProperty(DIPH_BYOFFSET, DIJOFS_X, 10001);
    EXPECT_EQ(device->SetProperty(DIPROP_DEADZONE, &tooMuch.diph), DIERR_INVALIDPARAM);
    // An object the device does not have and an object without a range give different errors: a
    // controller has no Rz axis, while button 0 exists but is not an axis.
    DIPROPRANGE missing = RangeProperty(DIPH_BYOFFSET, DIJOFS_RZ, -1, 1);
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &missing.diph), DIERR_OBJECTNOTFOUND);
    DIPROPRANGE onButton = RangeProperty(DIPH_BYOFFSET, DIJOFS_BUTTON(0), -1, 1);
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &onButton.diph), DIERR_UNSUPPORTED);
    DIPROPRANGE shortRecord = RangeProperty(DIPH_BYOFFSET, DIJOFS_X, -1, 1);
    // The header now claims the size of a single-value record, too small for the two ends of a
    // range.
    shortRecord.diph.dwSize = sizeof(DIPROPDWORD);
    EXPECT_EQ(device->SetProperty(DIPROP_RANGE, &shortRecord.diph), DIERR_INVALIDPARAM);
    // The whole device at once, and by object id.
    DIPROPRANGE all = RangeProperty(DIPH_DEVICE, 0, -10, 10);
    // DIPH_DEVICE with object 0 sets the range of all axes in one call and replaces the one set on
    // X before.
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &all.diph), DI_OK);
    pad->Axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    EXPECT_EQ(JoyState(device).lRx, 10);
    DIPROPRANGE byId = RangeProperty(DIPH_BYID, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(3), 0, 100);
    // Axes are numbered X, Y, Z, Rx, Ry from 0, so instance 3 is Rx.
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &byId.diph), DI_OK);
    // The stick has not moved since the last read; the new range alone turns the same full
    // deflection from 10 into 100.
    EXPECT_EQ(JoyState(device).lRx, 100);
}

TEST_F(DirectInput, ControllerButtonsTriggersAndDpadFollowTheXbox360Layout)
{
    VIRTUAL_PAD* pad = AddPad(true, "Virtual Pad", false);
    IDirectInputDevice8W* device =
        Ready(PadGuid(CONTROLLER_NAME), c_dfDIJoystick, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    ASSERT_NE(device, nullptr);
    DIPROPRANGE range = RangeProperty(DIPH_DEVICE, 0, -1000, 1000);
    ASSERT_EQ(device->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);

    // Both triggers share the Z axis and pull it in opposite directions: left alone gives the
    // upper end, both together cancel to 0, and right alone gives the lower end. The single value
    // cannot tell two pulled triggers from none.
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    EXPECT_EQ(JoyState(device).lZ, 1000);
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    EXPECT_EQ(JoyState(device).lZ, 0);
    // -32768 is the released end of a trigger on the virtual pad, not its middle.
    pad->Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    EXPECT_EQ(JoyState(device).lZ, -1000);

    // XBOX_BUTTON_ORDER gives the SDL button expected at each DirectInput index. All 32 bytes are
    // compared, so a button that shows up twice or in the wrong place fails. Each button is
    // released before the next is tried.
    for (int i = 0; i < XBOX_BUTTONS; i++)
    {
        pad->Button(XBOX_BUTTON_ORDER[i], true);
        const DIJOYSTATE state = JoyState(device);
        for (int b = 0; b < 32; b++)
            EXPECT_EQ(state.rgbButtons[b], b == i ? 0x80 : 0) << "SDL button " << XBOX_BUTTON_ORDER[i];
        pad->Button(XBOX_BUTTON_ORDER[i], false);
    }
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pad->Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    const DIJOYSTATE state = JoyState(device);
    // Hats are given in hundredths of a degree, clockwise from up: down and left together point to
    // 225 degrees. The controller has one hat, and the others read as centred.
    EXPECT_EQ(state.rgdwPOV[0], 22500u);
    EXPECT_EQ(state.rgdwPOV[1], 0xFFFFFFFFu);

    std::vector<DIDEVICEOBJECTINSTANCEW> objects;
    ASSERT_EQ(device->EnumObjects(CollectObject, &objects, DIDFT_ALL), DI_OK);
    EXPECT_EQ(objects.size(), 16u); // 5 axes, a hat, 10 buttons
    // CollectObject appends, so the vector is emptied before each new enumeration.
    objects.clear();
    ASSERT_EQ(device->EnumObjects(CollectObject, &objects, DIDFT_AXIS), DI_OK);
    ASSERT_EQ(objects.size(), 5u);
    // The axes come in the order X, Y, Z, Rx, Ry, which is what the fixed indexes below rely on.
    EXPECT_TRUE(objects[2].guidType == GUID_ZAxis);
    EXPECT_EQ(objects[4].dwOfs, DIJOFS_RY);
    EXPECT_EQ(std::u16string(objects[3].tszName), u"X Rotation");
    objects.clear();
    ASSERT_EQ(device->EnumObjects(CollectObject, &objects, DIDFT_FFACTUATOR), DI_OK);
    EXPECT_EQ(objects.size(), 0u); // no motors on this one
}

TEST_F(DirectInput, PlainJoystickHasSlidersFourHatsAndThirtyTwoButtons)
{
    VIRTUAL_PAD* pad = AddPad(false, "Stick", false);
    IDirectInputDevice8W* device =
        Ready(PadGuid(u"Stick"), c_dfDIJoystick, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    ASSERT_NE(device, nullptr);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwAxes, 8u);
    EXPECT_EQ(caps.dwButtons, 32u);
    EXPECT_EQ(caps.dwPOVs, 4u);
    // The mask includes DIDC_FORCEFEEDBACK although it is not in the expected value, which checks
    // that the flag is absent.
    EXPECT_EQ(caps.dwFlags & (DIDC_ATTACHED | DIDC_POLLEDDEVICE | DIDC_FORCEFEEDBACK),
              DIDC_ATTACHED | DIDC_POLLEDDEVICE);

    // Everything goes to the low end first, so the single axis raised afterwards stands out: axis
    // 5 is Rz, and axes 6 and 7 are the two sliders.
    for (int axis = 0; axis < 8; axis++)
        pad->Axis(axis, -32768);
    pad->Axis(7, 32767);
    pad->Button(31, true);
    DIJOYSTATE state = JoyState(device);
    EXPECT_EQ(state.lRz, 0);
    EXPECT_EQ(state.rglSlider[0], 0);
    EXPECT_EQ(state.rglSlider[1], 65535);
    EXPECT_EQ(state.rgbButtons[31], 0x80);
    EXPECT_EQ(state.rgbButtons[30], 0);

    struct HAT_CASE
    {
        Uint8 Hat;
        DWORD Pov;
    };
    // Each step clockwise adds 45 degrees, written as 4500. A centred hat is 0xFFFFFFFF, because 0
    // already means up.
    const HAT_CASE hats[] = {
        {SDL_HAT_CENTERED, 0xFFFFFFFFu}, {SDL_HAT_UP, 0},
        {SDL_HAT_RIGHTUP, 4500},         {SDL_HAT_RIGHT, 9000},
        {SDL_HAT_RIGHTDOWN, 13500},      {SDL_HAT_DOWN, 18000},
        {SDL_HAT_LEFTDOWN, 22500},       {SDL_HAT_LEFT, 27000},
        {SDL_HAT_LEFTUP, 31500},
    };
    for (const HAT_CASE& c : hats)
    {
        // Moves the last of the four hats, so a device that handled just the first would fail. Hat
        // 0 is checked afterwards to have stayed centred.
        pad->Hat(3, c.Hat);
        EXPECT_EQ(JoyState(device).rgdwPOV[3], c.Pov) << int(c.Hat);
    }
    EXPECT_EQ(JoyState(device).rgdwPOV[0], 0xFFFFFFFFu);

    // Buffered changes come from polls; the event is set when a poll finds one.
    ASSERT_EQ(device->Unacquire(), DI_OK);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event is accepted, and the success code DI_POLLEDDEVICE tells the caller that it depends
    // on Poll.
    EXPECT_EQ(device->SetEventNotification(event), DI_POLLEDDEVICE);
    DIPROPDWORD size = DwordProperty(DIPH_DEVICE, 0, 16);
    ASSERT_EQ(device->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    ASSERT_EQ(device->Acquire(), DI_OK);
    pad->Button(2, true);
    pad->Hat(0, SDL_HAT_UP);
    // The pad has already changed, but nobody has polled it, so neither the event nor the buffer
    // knows.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(device->Poll(), DI_OK);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    DIDEVICEOBJECTDATA items[8];
    DWORD count = 8;
    ASSERT_EQ(device->GetDeviceData(sizeof(items[0]), items, &count, 0), DI_OK);
    ASSERT_EQ(count, 2u);
    // The hat comes first although the button was pressed before it. One poll found both changes,
    // so their order in the buffer does not tell which happened first.
    EXPECT_EQ(items[0].dwOfs, DIJOFS_POV(0));
    EXPECT_EQ(items[0].dwData, 0u);
    EXPECT_EQ(items[1].dwOfs, DIJOFS_BUTTON(2));
    EXPECT_EQ(items[1].dwData, 0x80u);
    ASSERT_EQ(device->Unacquire(), DI_OK);
    EXPECT_EQ(device->SetEventNotification(nullptr), DI_OK);
    CloseHandle(event);
}

TEST_F(DirectInput, UnpluggedPadIsLostThenUnacquiredAndLeavesTheAttachedList)
{
    VIRTUAL_PAD* pad = AddPad(true, "Virtual Pad", true);
    const GUID guid = PadGuid(CONTROLLER_NAME);
    IDirectInputDevice8W* device = Ready(guid, c_dfDIJoystick, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
    ASSERT_NE(device, nullptr);
    // A second object on the same pad cannot hold it exclusively too.
    IDirectInputDevice8W* twin = Device(guid);
    ASSERT_EQ(twin->SetDataFormat(&c_dfDIJoystick), DI_OK);
    ASSERT_EQ(twin->SetCooperativeLevel(m_Window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    EXPECT_EQ(twin->Acquire(), DIERR_OTHERAPPHASPRIO);
    // Shows that the device works before the pad is pulled out; without it the errors below could
    // have another cause.
    JoyState(device);

    pad->Detach();
    DIJOYSTATE state;
    // An unplugged pad behaves like a lost foreground: one DIERR_INPUTLOST, then not acquired.
    // Acquire is what tells the two apart, because here it answers DIERR_UNPLUGGED.
    EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DIERR_INPUTLOST);
    EXPECT_EQ(device->GetDeviceState(sizeof(state), &state), DIERR_NOTACQUIRED);
    EXPECT_EQ(device->Poll(), DIERR_NOTACQUIRED);
    EXPECT_EQ(device->Acquire(), DIERR_UNPLUGGED);
    // The status is asked by GUID and needs no device object. DI_NOTATTACHED is a success code, so
    // it must be compared and not just tested for failure.
    EXPECT_EQ(m_Input->GetDeviceStatus(guid), DI_NOTATTACHED);
    EXPECT_EQ(Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY).size(), 0u);
    // Without "attached only" the pad is still listed, as an installed device.
    bool listed = false;
    for (const DIDEVICEINSTANCEW& installed : Enumerate(DI8DEVCLASS_GAMECTRL, 0))
        listed = listed || installed.guidInstance == guid;
    EXPECT_TRUE(listed);
    DIDEVCAPS caps{};
    caps.dwSize = sizeof(caps);
    // The capabilities can still be read from the device object, with the attached flag gone.
    ASSERT_EQ(device->GetCapabilities(&caps), DI_OK);
    EXPECT_EQ(caps.dwFlags & DIDC_ATTACHED, 0u);

    // A pad plugged in again is a new device.
    AddPad(true, "Virtual Pad", true);
    // PadGuid looks at attached devices, so it finds the new pad and not the old one of the same
    // name. A device object made from the old GUID does not come back to life with it.
    EXPECT_FALSE(PadGuid(CONTROLLER_NAME) == guid);
}

// ---- Force feedback --------------------------------------------------------------------------------

class DirectInputEffects : public DirectInput
{
protected:
    // Prepares an exclusive foreground device but does not acquire it, so a test can first look at
    // what effects do on a device that is not held.
    void SetUp() override
    {
        DirectInput::SetUp();
        m_Pad = AddPad(true, "Rumble Pad", true);
        m_Device = Device(PadGuid(CONTROLLER_NAME));
        ASSERT_NE(m_Device, nullptr);
        ASSERT_EQ(m_Device->SetDataFormat(&c_dfDIJoystick), DI_OK);
        ASSERT_EQ(m_Device->SetCooperativeLevel(m_Window, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    }

    // An effect on X and Y with the type-specific record given, as the library makes them.
    IDirectInputEffect* Create(REFGUID type, void* specific, DWORD specificSize, DWORD duration = INFINITE)
    {
        // These arrays live on the stack of this function, so the description points to them for
        // the duration of CreateEffect and no longer.
        DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
        LONG direction[2] = {1, 0};
        DIEFFECT effect{};
        effect.dwSize = sizeof(effect);
        // Axes are named by their offset in the joystick state. The flags decide how the axis
        // values are read, so they must agree with what the array holds.
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
        effect.dwDuration = duration;
        effect.dwGain = DI_FFNOMINALMAX;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
        effect.cAxes = 2;
        effect.rgdwAxes = axes;
        effect.rglDirection = direction;
        effect.cbTypeSpecificParams = specificSize;
        effect.lpvTypeSpecificParams = specific;
        IDirectInputEffect* created = nullptr;
        EXPECT_EQ(m_Device->CreateEffect(type, &effect, &created, nullptr), DI_OK);
        return Keep(created);
    }

    // DIEP_TYPESPECIFICPARAMS limits the change to the periodic record, so the zeros left in
    // duration, gain and axes do not reach the effect. The period is the same as at creation.
    HRESULT SetMagnitude(IDirectInputEffect* effect, DWORD magnitude)
    {
        DIPERIODIC periodic{magnitude, 0, 0, 100000};
        DIEFFECT parameters{};
        parameters.dwSize = sizeof(parameters);
        parameters.cbTypeSpecificParams = sizeof(periodic);
        parameters.lpvTypeSpecificParams = &periodic;
        return effect->SetParameters(&parameters, DIEP_TYPESPECIFICPARAMS);
    }

    VIRTUAL_PAD* m_Pad = nullptr;
    IDirectInputDevice8W* m_Device = nullptr;
};

TEST_F(DirectInputEffects, SineAndConstantForceDriveTheTwoMotorsWhileHeldExclusively)
{
    DIPERIODIC sine{5000, 0, 0, 100000};
    IDirectInputEffect* periodic = Create(GUID_Sine, &sine, sizeof(sine));
    DICONSTANTFORCE force{-10000};
    IDirectInputEffect* constant = Create(GUID_ConstantForce, &force, sizeof(force));
    ASSERT_NE(periodic, nullptr);
    ASSERT_NE(constant, nullptr);
    // Creating effects leaves the motors alone; the first rumble call has to come from Start.
    EXPECT_TRUE(m_Pad->Rumbles().empty());

    // Effects play only on a device held exclusively.
    EXPECT_EQ(periodic->Start(1, 0), DIERR_NOTEXCLUSIVEACQUIRED);
    // Without exclusive access the new values are kept in the effect but not sent, which the
    // success code DI_DOWNLOADSKIPPED reports.
    EXPECT_EQ(SetMagnitude(periodic, 5000), DI_DOWNLOADSKIPPED);
    ASSERT_EQ(m_Device->Acquire(), DI_OK);
    EXPECT_EQ(periodic->Start(1, 0), DI_OK);
    // The sine drives the first motor: 5000 of 10000 gives 5000 * 65535 / 10000, cut to 32767. The
    // second motor stays off.
    EXPECT_EQ(m_Pad->LastRumble().first, 32767);
    EXPECT_EQ(m_Pad->LastRumble().second, 0);
    EXPECT_EQ(constant->Start(1, 0), DI_OK);
    // The constant force drives the second motor by its size without the sign, because a motor has
    // no direction: -10000 gives the full 65535.
    EXPECT_EQ(m_Pad->LastRumble().second, 65535);
    DWORD status = 0;
    ASSERT_EQ(periodic->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, DIEGES_PLAYING);

    // New magnitudes apply while playing; too much is cut to the maximum.
    EXPECT_EQ(SetMagnitude(periodic, 2500), DI_OK);
    EXPECT_EQ(m_Pad->LastRumble().first, 16383);
    // The call succeeds with a limited value: 20000 is cut to 10000, so the motor runs at 65535.
    EXPECT_EQ(SetMagnitude(periodic, 20000), DI_TRUNCATED);
    EXPECT_EQ(m_Pad->LastRumble().first, 65535);
    // The device's gain scales every effect.
    DIPROPDWORD gain = DwordProperty(DIPH_DEVICE, 0, 5000);
    ASSERT_EQ(m_Device->SetProperty(DIPROP_FFGAIN, &gain.diph), DI_OK);
    // Half of 65535 is 32767 on both motors. The new gain reaches effects that already play,
    // without another Start.
    EXPECT_EQ(m_Pad->LastRumble().first, 32767);
    EXPECT_EQ(m_Pad->LastRumble().second, 32767);

    EXPECT_EQ(periodic->Stop(), DI_OK);
    // Each motor follows its own effect, so stopping the sine leaves the constant force running.
    EXPECT_EQ(m_Pad->LastRumble().first, 0);
    EXPECT_EQ(m_Pad->LastRumble().second, 32767);
    DWORD state = 0;
    ASSERT_EQ(m_Device->GetForceFeedbackState(&state), DI_OK);
    // The constant force still exists and plays, so the device is neither empty nor stopped.
    EXPECT_EQ(state & (DIGFFS_STOPPED | DIGFFS_EMPTY), 0u);
    // Letting the device go stops what plays.
    ASSERT_EQ(m_Device->Unacquire(), DI_OK);
    // The motor must be silenced as the device is let go, since the effect can no longer be
    // stopped afterwards: the call to Stop below is refused.
    EXPECT_EQ(m_Pad->LastRumble().second, 0);
    ASSERT_EQ(constant->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(constant->Stop(), DIERR_NOTEXCLUSIVEACQUIRED);

    std::vector<DIEFFECTINFOW> infos;
    ASSERT_EQ(m_Device->EnumEffects(
                  [](LPCDIEFFECTINFOW info, LPVOID context) -> BOOL
                  {
                      static_cast<std::vector<DIEFFECTINFOW>*>(context)->push_back(*info);
                      return DIENUM_CONTINUE;
                  },
                  &infos, DIEFT_ALL),
              DI_OK);
    // These two are all the pad offers, in this order. The device is not acquired here, so the
    // list can be read without holding it.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_TRUE(infos[0].guid == GUID_Sine);
    EXPECT_TRUE(infos[1].guid == GUID_ConstantForce);
}

TEST_F(DirectInputEffects, FiniteEffectsEndAndParametersRoundTrip)
{
    DIPERIODIC sine{8000, 0, 0, 100000};
    IDirectInputEffect* periodic = Create(GUID_Sine, &sine, sizeof(sine), 30000); // 30 ms
    ASSERT_NE(periodic, nullptr);
    ASSERT_EQ(m_Device->Acquire(), DI_OK);
    ASSERT_EQ(periodic->Start(1, 0), DI_OK);
    EXPECT_EQ(m_Pad->LastRumble().first, 8000 * 65535 / 10000);
    // Twice the duration of the effect, which leaves room for a slow machine before its end is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // Starts as playing so that the 0 below must have been written by the call.
    DWORD status = DIEGES_PLAYING;
    ASSERT_EQ(periodic->GetEffectStatus(&status), DI_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(m_Pad->LastRumble().first, 0);

    DIPERIODIC back{};
    DWORD axes[4] = {};
    DIEFFECT parameters{};
    parameters.dwSize = sizeof(parameters);
    parameters.dwFlags = DIEFF_OBJECTIDS;
    parameters.cbTypeSpecificParams = 4; // too small: the size needed comes back
    parameters.lpvTypeSpecificParams = &back;
    parameters.cAxes = 4;
    parameters.rgdwAxes = axes;
    // The record is too small for the periodic data, but the rest is filled in all the same: the
    // duration, the axis count cut from the room for 4 to the 2 in use, and the size that is
    // needed.
    EXPECT_EQ(periodic->GetParameters(&parameters, DIEP_TYPESPECIFICPARAMS | DIEP_DURATION | DIEP_AXES),
              DIERR_MOREDATA);
    EXPECT_EQ(parameters.cbTypeSpecificParams, sizeof(DIPERIODIC));
    EXPECT_EQ(parameters.dwDuration, 30000u);
    EXPECT_EQ(parameters.cAxes, 2u);
    // The axes were given as offsets and are asked for as object ids here, so the effect has to
    // translate between the two. The id also marks the axis as an actuator.
    EXPECT_EQ(axes[0], DIDFT_ABSAXIS | DIDFT_FFACTUATOR | DIDFT_MAKEINSTANCE(0));
    // The failed call left the needed size in the record, so the same record now succeeds.
    ASSERT_EQ(periodic->GetParameters(&parameters, DIEP_TYPESPECIFICPARAMS), DI_OK);
    EXPECT_EQ(back.dwMagnitude, 8000u);
    EXPECT_EQ(back.dwPeriod, 100000u);

    // Bad records change nothing.
    DIEFFECT bad{};
    bad.dwSize = sizeof(bad);
    // The size is that of a constant force while the effect is a sine, and such a mismatch is
    // refused.
    bad.cbTypeSpecificParams = sizeof(DICONSTANTFORCE);
    bad.lpvTypeSpecificParams = &back;
    EXPECT_EQ(periodic->SetParameters(&bad, DIEP_TYPESPECIFICPARAMS), DIERR_INVALIDPARAM);
    // The offset names an existing object, but it is a button and not an axis.
    DWORD noAxis[1] = {DIJOFS_BUTTON(0)};
    bad.dwFlags = DIEFF_OBJECTOFFSETS;
    bad.cAxes = 1;
    bad.rgdwAxes = noAxis;
    EXPECT_EQ(periodic->SetParameters(&bad, DIEP_AXES), DIERR_INVALIDPARAM);
    EXPECT_EQ(periodic->SetParameters(nullptr, DIEP_AXES), DIERR_INVALIDPARAM);
    ASSERT_EQ(periodic->GetParameters(&parameters, DIEP_TYPESPECIFICPARAMS), DI_OK);
    EXPECT_EQ(back.dwMagnitude, 8000u);
    IDirectInputEffect* other = nullptr;
    // Springs are not among the effects this pad lists, so the type is reported as not registered.
    EXPECT_EQ(m_Device->CreateEffect(GUID_Spring, nullptr, &other, nullptr), DIERR_DEVICENOTREG);
}

TEST_F(DirectInput, PadsWithoutRumbleRefuseEffects)
{
    AddPad(true, "Quiet Pad", false);
    AddPad(false, "Stick", false);
    const GUID pads[] = {PadGuid(CONTROLLER_NAME), PadGuid(u"Stick")};
    for (const GUID& guid : pads)
    {
        // Each pad is held exclusively, so the refusals below come from the missing motors and not
        // from the cooperative level.
        IDirectInputDevice8W* device = Ready(guid, c_dfDIJoystick, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
        ASSERT_NE(device, nullptr);
        DICONSTANTFORCE force{5000};
        DIEFFECT effect{};
        effect.dwSize = sizeof(effect);
        effect.cbTypeSpecificParams = sizeof(force);
        effect.lpvTypeSpecificParams = &force;
        // A non-null start value that points to nothing; the check for null afterwards shows that
        // the failed call cleared it.
        IDirectInputEffect* created = reinterpret_cast<IDirectInputEffect*>(1);
        EXPECT_EQ(device->CreateEffect(GUID_ConstantForce, &effect, &created, nullptr), DIERR_UNSUPPORTED);
        EXPECT_EQ(created, nullptr);
        DWORD state = 0;
        EXPECT_EQ(device->GetForceFeedbackState(&state), DIERR_UNSUPPORTED);
        DIPROPDWORD gain = DwordProperty(DIPH_DEVICE, 0, 5000);
        EXPECT_EQ(device->SetProperty(DIPROP_FFGAIN, &gain.diph), DIERR_UNSUPPORTED);
    }
    EXPECT_EQ(Enumerate(DI8DEVCLASS_GAMECTRL, DIEDFL_ATTACHEDONLY | DIEDFL_FORCEFEEDBACK).size(), 0u);
}
} // namespace
