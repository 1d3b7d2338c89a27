// VuInputString.h - typed characters and the input method: one ring of UTF-16 units that typed
// characters, editing keys (as control codes) and conversion results go into, and the state of
// the input method's composition for drawing it in the library's own way.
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
#define TEXT_BLINK_MS 500

// ==== Records ===================================================================================
struct INPUT_CHAR_RING
{
    char16_t Units[INPUT_CHAR_RING_UNITS];
    int Read;
    int Write;
};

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
    int OpenCandidateElements;
    int InOpenStatus;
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
void TextInputFrame();
void RequestImeReset();
void DeleteAllKeyInputs();
