// TextServicesDouble.h - a text services framework for tests. TextServicesDoubleInstall registers
// a class for CLSID_TF_ThreadMgr (PlatformTestResetAll removes it again); the thread manager it
// makes is one object with ITfThreadMgrEx, ITfSource and ITfUIElementMgr, and the UI elements
// are candidate lists (ITfCandidateListUIElement) or plain elements the test adds. The double
// records what the library did with them and counts the live objects and references.
#pragma once

#include "Win32TextServices.h"

#include <string>
#include <vector>

struct TEXT_SERVICES_DOUBLE_LIST
{
    std::vector<std::u16string> Strings;
    UINT Selection = 0;
    bool CountSet = false; // GetCount answers Count instead of the number of strings
    UINT Count = 0;
    bool FailCount = false;
    bool FailSelection = false;
    std::vector<UINT> FailStrings; // indexes whose GetString fails
    std::vector<int> StringReads;  // GetString calls per index (grows as needed)
};

struct TEXT_SERVICES_DOUBLE_STATE
{
    // Failures to script.
    bool FailActivate = false;
    bool FailAdvise = false;
    // What happened.
    int Managers = 0;    // thread managers made
    int LiveObjects = 0; // managers and elements not yet freed
    int Activations = 0;
    DWORD ActivateFlags = 0;
    int Deactivations = 0;
    int Advised = 0;
    int Unadvised = 0;
    bool AdvisedForElementSink = false;
    DWORD Cookie = 0;
    DWORD UnadvisedCookie = 0;
    int ComStartsAtManagerFree = -1; // COM start-ups still counted when the manager was freed
    int SinkReferencesAtUnadvise = -1;
};

void TextServicesDoubleInstall();
void TextServicesDoubleReset(); // forgets the elements and the record (objects still alive stay valid)
TEXT_SERVICES_DOUBLE_STATE& TextServicesDouble();
// The sink advised now, without a reference of its own (null when none is advised).
ITfUIElementSink* TextServicesDoubleSink();
// Adds an element and returns its id; the list can be changed through the pointer until reset.
DWORD TextServicesDoubleAddList(const std::vector<std::u16string>& strings, UINT selection,
                                TEXT_SERVICES_DOUBLE_LIST** list = nullptr);
DWORD TextServicesDoubleAddPlainElement();
