// PlatformImmTest.h - test controls of the input-method stand-in ("Imm32.dll" and user32's
// WINNLSEnableIME). The library never calls these.
//
// Every window has one input context, made on first use: no composition, no candidates, the
// input method closed. Tests script what the input method holds and read back what the library
// did with it (the call record). The stand-in acts as the platform does where its answers
// reach the window: ImmSetOpenStatus sends IMN_SETOPENSTATUS when the status changes; setting
// a composition string sends WM_IME_STARTCOMPOSITION (when none was in progress) and
// WM_IME_COMPOSITION; cancelling or completing one sends WM_IME_ENDCOMPOSITION (completing sends
// the result first). The script calls below change the context without sending anything.
//
// In real runs the context is fed by SDL's text-editing events: a composition starting,
// changing and ending reaches the focus window as WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION
// (GCS_COMPSTR | GCS_CURSORPOS) and WM_IME_ENDCOMPOSITION, posted in the order SDL reported
// them. The committed text stays SDL's text-input event (WM_CHAR), so it is never delivered twice.
#pragma once

#include "Win32Imm.h"
#include "Win32User.h"

#include <string>
#include <vector>

// ---- Script of a window's context --------------------------------------------------------------
void PlatformImmTestSetComposition(HWND window, const char16_t* text, LONG cursorUnits);
void PlatformImmTestSetClauses(HWND window, const DWORD* offsets, int count);
void PlatformImmTestSetAttributes(HWND window, const BYTE* attributes, int count);
void PlatformImmTestSetResult(HWND window, const char16_t* text);
// ImmGetCompositionStringW for `index` answers `answer` whenever a buffer is given, after
// copying what fits as usual: an input method that reports more (or other) than it wrote.
void PlatformImmTestOverrideAnswer(HWND window, DWORD index, LONG answer);
// Candidate list 0 exactly as these bytes (an input method's block, honest or not); null removes.
void PlatformImmTestSetCandidateBlock(HWND window, const void* block, DWORD bytes);
// Candidate list 0 in the platform's layout, made from the strings.
void PlatformImmTestSetCandidates(HWND window, const std::vector<std::u16string>& strings, DWORD selection);
// The answer to "how many bytes does the list need" instead of the block's size.
void PlatformImmTestOverrideCandidateSize(HWND window, DWORD bytes);
// The next `count` reads of a candidate list into a buffer answer 0.
void PlatformImmTestFailCandidateReads(HWND window, int count);
// A user switching the input method on or off: sends IMN_SETOPENSTATUS when it changes.
void PlatformImmTestToggleOpen(HWND window, BOOL open);
void PlatformImmTestSetOpenStatus(HWND window, BOOL open); // silently
void PlatformImmTestSetConversionStatus(HWND window, DWORD conversion, DWORD sentence);
// What ImmSetCompositionStringW answers to SCS_QUERYRECONVERTSTRING and SCS_SETRECONVERTSTRING
// (TRUE and TRUE until changed).
void PlatformImmTestSetReconvertAnswers(BOOL query, BOOL set);

// ---- What the context holds now ----------------------------------------------------------------
std::u16string PlatformImmTestComposition(HWND window);
BOOL PlatformImmTestOpenStatus(HWND window);
bool PlatformImmTestComposing(HWND window); // between the start and end messages the stand-in made
// As WINNLSEnableIME last left the window (windows start enabled); false for an unknown window.
bool PlatformImmTestImeEnabled(HWND window);

// ---- Call record ------------------------------------------------------------------------------------
// Every call of the Imm32 entry points and of WINNLSEnableIME, oldest first (at most 4,096 kept).
struct PLATFORM_IMM_CALL
{
    std::string Function; // "ImmNotifyIME", "WINNLSEnableIME", ...
    HWND Window;          // the context's window
    DWORD Index;          // GCS_* / SCS_* / NI_* / list index as the call takes it
    DWORD Value;          // ImmNotifyIME's index (CPS_*), the open status, WINNLSEnableIME's flag, the bytes
    DWORD Value2;         // ImmNotifyIME's value; reconversion: the target's offset (units) << 16 | length
    LONG Result;
    std::u16string Text; // a string set: the composition, or the reconversion record's string
};
std::vector<PLATFORM_IMM_CALL> PlatformImmTestCalls();
// The calls of one function only.
std::vector<PLATFORM_IMM_CALL> PlatformImmTestCallsOf(const char* function);
void PlatformImmTestClearCalls();

// Forgets every context, the record and the answers scripted above.
void PlatformImmTestReset();
