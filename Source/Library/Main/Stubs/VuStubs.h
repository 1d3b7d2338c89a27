// VuStubs.h - the subsystems that are not built yet, in one place.
//
// The lifecycle calls each subsystem's start and end functions at fixed places. Until a
// subsystem exists, its file in this folder supplies those functions with the results its
// absence gives (no window: closed at once; no input: nothing pressed; no images: loads fail).
// Building a subsystem means deleting its stub file and moving its declarations to its header.
#pragma once

#include <cstdint>

// Built subsystems whose start and end the lifecycle calls.
#include "VuArchive.h"
#include "VuFile.h"
#include "VuBaseImage.h"
#include "VuMemImg.h"
#include "VuASyncLoad.h"
#include "VuGraphics.h" // screen and graphics: start, end, requested mode, draw target
#include "VuMask.h"

// Window and display modes (VuWindow.h, VuDisplayModes.h).
#include "VuWindow.h"
#include "VuDisplayModes.h"

// Input and text input (VuInput.h, VuInputString.h).
#include "VuInput.h"
#include "VuInputString.h"

// ---- Sound (VuSoundStub.cpp) ----
int SoundConverterStart();
int SoundConverterEnd();
int SoundStart();
int SoundEnd();
int MidiStop();

// ---- Movies (VuMovieStub.cpp) ----
int MovieStart();
int MovieEnd();

// ---- Network (VuNetworkStub.cpp) ----
int NetworkEnd();
