// VuStubs.h - the subsystems that are not built yet, in one place.
//
// The lifecycle calls each subsystem's start and end functions at fixed places. Until a
// subsystem exists, its file in this folder supplies those functions with the results its
// absence gives (no window: closed at once; no input: nothing pressed; no images: loads fail).
// Building a subsystem means deleting its stub file and moving its declarations to its header.
#pragma once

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
