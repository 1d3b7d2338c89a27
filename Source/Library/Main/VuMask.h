// VuMask.h - masks: a plane of one byte per screen pixel that limits where drawing lands.
//
// While the mask is in use every primitive is drawn into an intermediate image; the bracket around
// the primitive (MaskBegin / MaskEnd) first copies the primitive's rectangle of the real draw
// target into that image and afterwards copies back only the pixels the mask allows: with
// `Reverse` 0 where the mask byte is 0, with `Reverse` 1 where it is not. Every rectangle is
// clipped to the clip area, the mask plane, the intermediate image and the draw target.
//
// "Mask" handles (type 7, at most 512) hold mask images the application makes and fills
// (MaskMake, MaskSetData), draws into the plane (MaskDraw, MaskFill) and deletes (MaskDelete).
//
// On the software renderer all of it works on MEMIMGs; a hardware back end would supply the
// same three operations on its own surfaces.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include "VuMemImg.h"

#include <cstdint>

struct MASK_STATE
{
    int Initialised;   // the "Mask" handle type is registered
    int ScreenCreated; // the plane exists
    int UseRequested;
    int Active; // UseRequested && ScreenCreated
    int Reverse;
    int Width, Height, Pitch; // pitch: width rounded up to 4
    uint8_t* Plane;           // Pitch x Height bytes
    int Nesting;
    int Pending; // a bracket left open when the state changed
    MEMIMG_RECT PendingRect;
    MEMIMG Intermediate; // software: screen size and kind
};
extern MASK_STATE g_Mask;

struct MASK_HANDLE
{
    int Width, Height, Pitch;
    uint8_t* Bytes;
};

int MaskInit();
int MaskTerm();
int MaskCreateScreen(int enable, int width, int height);
int MaskUse(int on);
int MaskBegin(const MEMIMG_RECT* rect);
int MaskEnd(const MEMIMG_RECT* rect);
int MaskRestore();
// The draw target changed: close the bracket and apply UseRequested for the new target.
int MaskOnTargetChange();
int MaskSetReverse(int reverse);
// Releases the plane and the intermediate image.
int MaskReleaseScreen();
// Releases what belongs to the device (the intermediate image) and keeps the plane; MaskRestore
// makes it again after the reset.
int MaskReleaseSurfaces();

// "Mask" handles.
int MaskMake(int width, int height);
// Copies width x height bytes (pitch bytes per row) into the mask image at its top-left corner,
// clipped to it.
int MaskSetData(int handle, int width, int height, const uint8_t* data, int pitch);
// transMode 1: bytes 0 of the mask image leave the plane as it is.
int MaskDraw(int x, int y, int handle, int transMode);
// Tiles the mask image over the rectangle of the plane.
int MaskFill(int x1, int y1, int x2, int y2, int handle);
int MaskDelete(int handle);
// Fills the whole plane with one byte.
int MaskFillScreen(int value);
// The plane byte at (x, y), -1 outside it or without a plane.
int MaskGetPlaneByte(int x, int y);
