// VuInputString.h - typed characters and the input method: one ring of UTF-16 units that typed
// characters, editing keys (as control codes) and conversion results go into, and the state of
// the input method's composition for drawing it in the library's own way.
//
// The files: VuInputString.cpp (the ring, start and end, the window layer's hooks),
// VuInputStringIme.cpp (the input method's messages, the candidates of its own lists, the reset
// after the focus comes back, the reconversion request), VuInputStringTsfWin.cpp (the text services
// sink and its candidates) and VuKeyInput.cpp (the key-input handles).
//
// Everything runs on the window thread, inside message processing; nothing here locks.
#pragma once

#include "VuLib.h"
#include "Win32.h"

#include <cstdint>

// ==== Limits and fixed values ===================================================================
#define INPUT_CHAR_RING_UNITS 1025 // holds 1,024: one slot tells full from empty
#define TEXT_COMPOSITION_UNITS 512
#define TEXT_CLAUSE_BYTES 4096
#define TEXT_ATTRIBUTE_BYTES 1024
#define TEXT_CANDIDATE_HEADER_BYTES 24
#define TEXT_CANDIDATE_BLOCK_MAX (16 * 1024 * 1024) // a candidate list larger than this is refused
#define TEXT_CANDIDATE_COUNT_MAX 4096               // text services: candidates beyond these are not read
#define TEXT_CANDIDATE_STRING_UNITS_MAX 4096        // and a longer candidate is cut
#define TEXT_RESULT_UNITS_MAX 32768                 // a longer conversion result is refused
#define TEXT_BLINK_MS 500
#define TEXT_OPEN_STATUS_PUMP_US 2000 // message processing after the input method opens or closes
#define KEY_INPUT_COUNT 256
#define KEY_INPUT_HANDLE_TYPE 9
#define KEY_INPUT_UNITS_MAX 32767

// ==== Records ===================================================================================
struct INPUT_CHAR_RING
{
    char16_t Units[INPUT_CHAR_RING_UNITS];
    int Read;
    int Write;
};

// A line editor's text. Free slots have Handle 0 (no key-input handle is 0: its type is 9).
struct KEY_INPUT
{
    int Handle;
    char16_t* Buffer; // MaxUnits + 1 units, tagged, always terminated
    int MaxUnits;
    int Length;
    int SelectStart; // -1 when nothing is selected
    int SelectEnd;
    int Cursor;
};

struct ITfThreadMgrEx;
class VU_UIElementSink;

struct TEXT_INPUT_STATE
{
    int UseIme;     // kept across the clearing at start-up
    int ImeEnabled; // kept across the clearing at start-up
    int Started;
    int Composing;
    char16_t CompositionText[TEXT_COMPOSITION_UNITS]; // always terminated
    int CompositionCursor;                            // in characters: a surrogate pair counts once
    uint8_t Clauses[TEXT_CLAUSE_BYTES];
    int ClauseCount;
    uint8_t Attributes[TEXT_ATTRIBUTE_BYTES];
    int AttributeCount;
    uint8_t* CandidateBlock; // CANDIDATELIST layout, null when there is none
    int CandidateBlockSize;
    int ImeOpen;
    int ImeChanged;
    int LastImeEventTime;
    int BlinkTime;
    int BlinkPhase;
    int ImeResetStep; // 0 none, 1 to 4
    char16_t SavedComposition[TEXT_COMPOSITION_UNITS];
    int ResetRunning;
    ITfThreadMgrEx* TsfThreadManager; // null: the input method's own messages only
    VU_UIElementSink* ElementSink;
    DWORD ElementSinkCookie;
    int OpenCandidateElements;
    int InOpenStatus;
    KEY_INPUT KeyInputs[KEY_INPUT_COUNT];
    int ActiveKeyInput;      // handle, -1 none
    unsigned KeyInputSerial; // key-input handles made so far (their check values follow it)
    INPUT_CHAR_RING Ring;
};
extern TEXT_INPUT_STATE g_TextInput;

// ==== Lifecycle =================================================================================
int TextInputStart(); // 0
int TextInputEnd();   // safe to run twice

// ==== The character ring ========================================================================
int PushInputChar(char16_t unit); // 0, -1 when full (the unit is dropped)
// The next character as one or two units; the number of units, 0 when empty or when only a high
// surrogate has arrived (it stays). `take` 0 only looks.
int PopInputChar(char16_t* out, int take);
void ClearInputCharRing();
int InputCharRingCount();
// The code an editing key pushes (Delete, arrows, Home, End, Page Up/Down), 0 for other keys.
int TextInputControlCode(int virtualKey);

// ==== Window layer hooks ========================================================================
void TextInputOnKeyDown(int virtualKey);
void TextInputOnChar(int code);
LRESULT HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void TextInputFrame();  // runs the reset sequence from its pending step
void RequestImeReset(); // step 1 pending
void DeleteAllKeyInputs();

// ==== Shared by the files of text input =========================================================
// The units of a terminated text before its end, at most `most` of them; 0 for a null text.
int TextInputUnits(const char16_t* text, int most);
void TextInputDiscardCandidates();
// Enables or disables the main window's input method and notes the state.
void TextInputEnableIme(int enable);
// When no key-input handle exists, brings the input method's state to the application's wish;
// turning it off also drops the composition and the candidates.
void TextInputApplyImeWish();
int KeyInputCount();
KEY_INPUT* KeyInputFind(int handle); // null for anything but a live key-input handle
void KeyInputFreeAll();              // without the input-method rule (shut-down)
// Text services (VuInputStringTsfWin.cpp): start returns 0 when they are in use.
int TextServicesStart();
void TextServicesEnd();
