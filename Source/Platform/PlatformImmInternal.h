// PlatformImmInternal.h - what the input-method stand-in's entry points (PlatformImm.cpp) and its
// test controls (PlatformImmTestControls.cpp) share: the contexts, one per window, and the call
// record, under one lock.
#pragma once

#include "PlatformImmTest.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct IMM_CONTEXT
{
    HWND Window = nullptr;
    HIMC Handle = nullptr;
    std::u16string Composition;
    LONG Cursor = 0;
    std::vector<DWORD> Clauses;
    std::vector<BYTE> Attributes;
    std::u16string Result;
    std::map<DWORD, LONG> Answers; // overridden answers of ImmGetCompositionStringW
    bool HasCandidates = false;
    std::vector<uint8_t> Candidates;
    bool CandidateSizeOverridden = false;
    DWORD CandidateSize = 0;
    int FailCandidateReads = 0;
    BOOL Open = FALSE;
    DWORD Conversion = IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE;
    DWORD Sentence = IME_SMODE_PHRASEPREDICT;
    bool Composing = false;
};

struct IMM_STATE
{
    std::mutex Lock;
    std::map<HWND, IMM_CONTEXT> Contexts;
    uintptr_t NextContext = 0x5C000; // context handles: any value that is no pointer
    std::vector<PLATFORM_IMM_CALL> Calls;
    BOOL ReconvertQuery = TRUE;
    BOOL ReconvertSet = TRUE;
};

IMM_STATE& ImmState();
// The window's context, made on first use; the lock must be held.
IMM_CONTEXT& ImmContextOf(IMM_STATE& state, HWND window);
// A candidate list in the platform's layout.
std::vector<uint8_t> ImmBuildCandidateList(const std::vector<std::u16string>& strings, DWORD selection);
