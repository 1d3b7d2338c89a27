// Win32Imm.h - the input-method calls of "Imm32.dll", which the library fetches by name through
// its platform table, with the values and records they exchange. The window messages of the
// input method (WM_IME_*) are in Win32User.h; WINNLSEnableIME is user32's.
//
// Lengths are in bytes unless a name says otherwise: composition strings, clause tables (one
// DWORD offset in units per clause boundary) and attributes (one byte per unit) alike.
#pragma once

#include "Win32Types.h"

struct HIMC__;
typedef HIMC__* HIMC; // an input context, null for a window without one

// ---- ImmGetCompositionStringW / ImmSetCompositionStringW: what is read or set ----------------
#define GCS_COMPREADSTR 0x0001u
#define GCS_COMPREADATTR 0x0002u
#define GCS_COMPREADCLAUSE 0x0004u
#define GCS_COMPSTR 0x0008u
#define GCS_COMPATTR 0x0010u
#define GCS_COMPCLAUSE 0x0020u
#define GCS_CURSORPOS 0x0080u // answered as the return value, in units
#define GCS_DELTASTART 0x0100u
#define GCS_RESULTREADSTR 0x0200u
#define GCS_RESULTREADCLAUSE 0x0400u
#define GCS_RESULTSTR 0x0800u
#define GCS_RESULTCLAUSE 0x1000u

#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)
#define SCS_CHANGEATTR (GCS_COMPREADATTR | GCS_COMPATTR)
#define SCS_CHANGECLAUSE (GCS_COMPREADCLAUSE | GCS_COMPCLAUSE)
#define SCS_SETRECONVERTSTRING 0x00010000u
#define SCS_QUERYRECONVERTSTRING 0x00020000u

// Negative answers of ImmGetCompositionStringW.
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

// Attribute bytes.
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02
#define ATTR_TARGET_NOTCONVERTED 0x03
#define ATTR_INPUT_ERROR 0x04
#define ATTR_FIXEDCONVERTED 0x05

// ---- WM_IME_NOTIFY: wParam ---------------------------------------------------------------------
#define IMN_CLOSESTATUSWINDOW 0x0001u
#define IMN_OPENSTATUSWINDOW 0x0002u
#define IMN_CHANGECANDIDATE 0x0003u
#define IMN_CLOSECANDIDATE 0x0004u
#define IMN_OPENCANDIDATE 0x0005u
#define IMN_SETCONVERSIONMODE 0x0006u
#define IMN_SETSENTENCEMODE 0x0007u
#define IMN_SETOPENSTATUS 0x0008u
#define IMN_SETCANDIDATEPOS 0x0009u
#define IMN_SETCOMPOSITIONFONT 0x000Au
#define IMN_SETCOMPOSITIONWINDOW 0x000Bu
#define IMN_SETSTATUSWINDOWPOS 0x000Cu
#define IMN_GUIDELINE 0x000Du
#define IMN_PRIVATE 0x000Eu

// ---- WM_IME_REQUEST: wParam --------------------------------------------------------------------
#define IMR_COMPOSITIONWINDOW 0x0001u
#define IMR_CANDIDATEWINDOW 0x0002u
#define IMR_COMPOSITIONFONT 0x0003u
#define IMR_RECONVERTSTRING 0x0004u
#define IMR_CONFIRMRECONVERTSTRING 0x0005u
#define IMR_QUERYCHARPOSITION 0x0006u
#define IMR_DOCUMENTFEED 0x0007u

// ---- ImmNotifyIME: action and value ------------------------------------------------------------
#define NI_OPENCANDIDATE 0x0010u
#define NI_CLOSECANDIDATE 0x0011u
#define NI_SELECTCANDIDATESTR 0x0012u
#define NI_CHANGECANDIDATELIST 0x0013u
#define NI_FINALIZECONVERSIONRESULT 0x0014u
#define NI_COMPOSITIONSTR 0x0015u
#define NI_SETCANDIDATE_PAGESTART 0x0016u
#define NI_SETCANDIDATE_PAGESIZE 0x0017u
#define NI_IMEMENUSELECTED 0x0018u

#define CPS_COMPLETE 0x0001u
#define CPS_CONVERT 0x0002u
#define CPS_REVERT 0x0003u
#define CPS_CANCEL 0x0004u

// ---- ImmGetConversionStatus ----------------------------------------------------------------------
#define IME_CMODE_ALPHANUMERIC 0x0000u
#define IME_CMODE_NATIVE 0x0001u
#define IME_CMODE_KATAKANA 0x0002u
#define IME_CMODE_FULLSHAPE 0x0008u
#define IME_CMODE_ROMAN 0x0010u
#define IME_SMODE_NONE 0x0000u
#define IME_SMODE_PHRASEPREDICT 0x0008u

// ---- Records -------------------------------------------------------------------------------------
// A candidate list: this header, then Offset[Count] (from the start of the block), then the
// zero-terminated UTF-16 strings. Size is the whole block in bytes.
typedef struct tagCANDIDATELIST
{
    DWORD dwSize;
    DWORD dwStyle;
    DWORD dwCount;
    DWORD dwSelection;
    DWORD dwPageStart;
    DWORD dwPageSize;
    DWORD dwOffset[1];
} CANDIDATELIST, *LPCANDIDATELIST;
#define CANDIDATELIST_HEADER_BYTES 24u // up to dwOffset

#define IME_CAND_UNKNOWN 0x0000u
#define IME_CAND_READ 0x0001u
#define IME_CAND_CODE 0x0002u

// The text offered for reconversion: this header, then the string. The string offset is from the
// start of the record (bytes); the composition and target offsets are from the string (bytes);
// every length is in units.
typedef struct tagRECONVERTSTRING
{
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwStrLen;
    DWORD dwStrOffset;
    DWORD dwCompStrLen;
    DWORD dwCompStrOffset;
    DWORD dwTargetStrLen;
    DWORD dwTargetStrOffset;
} RECONVERTSTRING, *LPRECONVERTSTRING;

// ---- The entry points ----------------------------------------------------------------------------
HIMC WINAPI ImmGetContext(HWND window);
BOOL WINAPI ImmReleaseContext(HWND window, HIMC context);
// Copies at most `bufferBytes` and answers the bytes copied; with 0 bytes, the bytes needed.
// GCS_CURSORPOS answers the cursor (units). Negative: IMM_ERROR_*.
LONG WINAPI ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes);
BOOL WINAPI ImmSetCompositionStringW(HIMC context, DWORD index, LPVOID composition, DWORD compositionBytes,
                                     LPVOID reading, DWORD readingBytes);
// Copies at most `bufferBytes` of list `index` and answers the bytes copied; with 0 bytes, the
// bytes needed; 0 when there is no such list.
DWORD WINAPI ImmGetCandidateListW(HIMC context, DWORD index, LPCANDIDATELIST list, DWORD bufferBytes);
// The bytes all lists need together; `listCount` gets the number of lists.
DWORD WINAPI ImmGetCandidateListCountW(HIMC context, LPDWORD listCount);
BOOL WINAPI ImmGetOpenStatus(HIMC context);
BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open);
BOOL WINAPI ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence);

// The types the library casts the fetched entry points to.
typedef HIMC(WINAPI* IMM_GET_CONTEXT)(HWND window);
typedef BOOL(WINAPI* IMM_RELEASE_CONTEXT)(HWND window, HIMC context);
typedef LONG(WINAPI* IMM_GET_COMPOSITION_STRING)(HIMC context, DWORD index, LPVOID buffer, DWORD bufferBytes);
typedef BOOL(WINAPI* IMM_SET_COMPOSITION_STRING)(HIMC context, DWORD index, LPVOID composition,
                                                 DWORD compositionBytes, LPVOID reading, DWORD readingBytes);
typedef DWORD(WINAPI* IMM_GET_CANDIDATE_LIST)(HIMC context, DWORD index, LPCANDIDATELIST list,
                                              DWORD bufferBytes);
typedef DWORD(WINAPI* IMM_GET_CANDIDATE_LIST_COUNT)(HIMC context, LPDWORD listCount);
typedef BOOL(WINAPI* IMM_GET_OPEN_STATUS)(HIMC context);
typedef BOOL(WINAPI* IMM_SET_OPEN_STATUS)(HIMC context, BOOL open);
typedef BOOL(WINAPI* IMM_NOTIFY_IME)(HIMC context, DWORD action, DWORD index, DWORD value);
typedef BOOL(WINAPI* IMM_GET_CONVERSION_STATUS)(HIMC context, LPDWORD conversion, LPDWORD sentence);
typedef BOOL(WINAPI* WINNLS_ENABLE_IME)(HWND window, BOOL enable);
