// VuGraphInternal.h - what the graphics files share between themselves.
#pragma once

#include "VuGraphics.h"

GRAPH* GraphGetAny(int handle); // also while loading (the loader fills it)
GRAPH_TEXTURE_SET* GraphTextureSetCreate(const GRAPH_TEXTURE_CONFIG* config, int width, int height,
                                         uint32_t transColor, int transFlag);
void GraphTextureSetRelease(GRAPH_TEXTURE_SET* set);
int GraphAttach(GRAPH* graph, GRAPH_TEXTURE_SET* set, int x, int y, float xf, float yf, int width, int height,
                float widthF, float heightF);
void GraphSourceRelease(GRAPH_SOURCE* source);
int GraphDeleteOtherTypes();

// The screen's side of a graph going away (a render target returns to the back screen).
void ScreenOnGraphDeleted(int handle);
// Waits while the application window is inactive (not on a loading thread).
void GraphicsWaitWhileInactive();
// Software full screen: the display mode of the screen (logged), and the desktop's back.
int ScreenChangeDisplayMode();
void ScreenRestoreDesktopMode();
void ScreenUpdatePresentRect();
void ScreenStopFrontTimer();
// The software renderer's draw target image.
MEMIMG* SoftwareTarget();
