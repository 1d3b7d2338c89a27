// VuGraphics.h - graph handles, the 2D drawing interface with its render state, and the screen:
// start and end of graphics, the choice of back end, draw targets, presentation, screen-mode
// changes and the restore of every graph after the device was reset.
//
// Back ends. The drawing calls go through GRAPHICS_BACKEND, a table of functions chosen once at
// graphics start-up by back-end number: Direct3D 11 (2), Direct3D 9 (1) and the software renderer
// (0), tried in that order. A hardware entry first needs its platform module (d3d11.dll /
// d3d9.dll) and its device; where those are missing the next entry is tried, and the software
// renderer, which cannot fail to exist, ends the list. Table slots are of three kinds, settled at
// registration: required (every back end has them), optional (null means "cannot": the caller
// takes its fall-back), and the ones the software renderer fills with its MEMIMG routines.
//
// Graphs. A "Graph" handle shows a rectangle of a shared, reference-counted texture set; graphs
// cut from one load (divided graphs) and derived graphs share the set. On the software renderer
// the set holds one MEMIMG of the whole image and every graph a MEMIMG view of its rectangle.
// Every graph can keep its restore source (file path, memory image or raw image, shared by the
// graphs of one load), which GraphRestoreAll reloads after a device reset.
//
// Screens. Negative ids name the screens: -4 the front screen (the default draw target; what is
// drawn on it is shown by the 32 ms window timer 0x7FFF), -2 the back screen (shown by
// ScreenPresent), -3 and -16 accepted as well. The software screen is a MEMIMG of the screen size,
// shown through GDI (SetDIBitsToDevice / StretchDIBits) with its own layout as bit fields.
//
// Window. The screen reaches the window layer through SCREEN_WINDOW_LINK (the window it shows in,
// the active state, the scale of window mode). The window layer calls back into the screen:
// ScreenOnFrontTimer (WM_TIMER 0x7FFF), ScreenRefresh (painting, moves), ScreenReleaseDisplay and
// ScreenRestoreDisplay (deactivation and reactivation in full screen).
//
// Results follow the library: 0, a handle or a value on success, -1 on failure.
#pragma once

// First, so that the public functions declared again below keep its C linkage.
#include "VuLib.h"

#include "VuBaseImage.h"
#include "VuImageRead.h"
#include "VuHandle.h"
#include "VuMemImg.h"
#include "Win32User.h"

#include <cstddef>
#include <cstdint>

// ==== Limits and ids =============================================================================
#define SCREEN_FRONT (-4)
#define SCREEN_BACK (-2)
#define SCREEN_ALT (-3)
#define SCREEN_WORK (-16)
#define SCREEN_FRONT_TIMER_ID 0x7FFF
#define SCREEN_FRONT_TIMER_MS 32
#define SCREEN_CLEAR_FRAMES 10
#define SCREEN_RENDER_TARGET_SLOTS 8

#define GRAPH_INLINE_PIECES 4

#define GRAPHICS_BACKEND_SOFTWARE 0
#define GRAPHICS_BACKEND_D3D9 1
#define GRAPHICS_BACKEND_D3D11 2

// Full-screen presentation modes.
#define SCREEN_PRESENT_STRETCH 0 // fill the presentation rectangle
#define SCREEN_PRESENT_DOT_BY_DOT 1
#define SCREEN_PRESENT_ASPECT 2 // centred, keeping the aspect ratio

// Screen-mode change paths.
#define SCREEN_MODE_CHANGE_RESTART 0
#define SCREEN_MODE_CHANGE_FAST 1
#define SCREEN_MODE_CHANGE_IN_PLACE 2

// ==== Graph records ==============================================================================
// How a texture set is made (5.1): chosen once from the creation settings and the image.
struct GRAPH_TEXTURE_CONFIG
{
    int Hardware;
    int HasAlpha;
    int RenderTarget;
    int AlphaTest;
    int IsFloat;
    int BitDepth;
    int ChannelCount;
    int ChannelBits;
    int CompressKind; // 0 none, 1-9 (1-5 DXT1-DXT5)
    int MipLevels;
    int CubeMap;
};

struct GRAPH_TEXTURE_PIECE
{
    int X, Y;                        // of the piece in the image
    int Width, Height;               // of the image part it holds
    int TextureWidth, TextureHeight; // of its texture
    void* Texture;                   // the back end's object
};

struct GRAPH_TEXTURE_SET
{
    int RefCount;
    int FormatClass;
    GRAPH_TEXTURE_CONFIG Config;
    int Width, Height; // of the whole image
    // The rectangle of the source image this set holds: restoring a shared source takes exactly
    // this part, whichever graph of the set comes first in handle order.
    int SourceX, SourceY, SourceWidth, SourceHeight;
    uint32_t TransColor; // 0x00RRGGBB
    int TransFlag;       // keyed by the transparent colour
    int PieceCount;
    GRAPH_TEXTURE_PIECE* Pieces; // PieceCount entries
    MEMIMG Image;                // software renderer: the whole image
    int Restored;
};

#define GRAPH_SOURCE_FILE 1
#define GRAPH_SOURCE_MEMORY 2
#define GRAPH_SOURCE_RAW 3

struct GRAPH_SOURCE
{
    int RefCount;
    int Kind;           // GRAPH_SOURCE_*
    char16_t* FileName; // full path
    void* Memory;
    size_t MemorySize;
    void* AlphaMemory;
    size_t AlphaMemorySize;
    RAW_IMAGE Raw;
    RAW_IMAGE AlphaRaw;
    int HasAlphaRaw;
    int Mirror;
    int Premultiply;
    int NoAlphaFile;
};

struct GRAPH_DRAW_PIECE
{
    int DestX, DestY; // graph-relative
    float DestXF, DestYF;
    int TexX, TexY; // inside the texture
    int Width, Height;
    float WidthF, HeightF;
    GRAPH_TEXTURE_PIECE* Piece;
};

struct GRAPH
{
    HANDLE_HEADER Header;
    int MovieHandle; // -1: not a movie surface
    GRAPH_SOURCE* Source;
    int PosX, PosY; // inside the texture set
    float PosXF, PosYF;
    int OriginX, OriginY;
    float OriginXF, OriginYF;
    int Width, Height;
    float WidthF, HeightF;
    GRAPH_TEXTURE_SET* TextureSet;
    void* Scratch[2];
    MEMIMG Image;         // software renderer: a view of the set's image at the graph's rectangle
    int KeepOnModeChange; // survives the graphics end of a full-restart mode change
    int* DeletedFlag;     // set to 1 on delete (watched by a pending background request)
    int DrawPieceCount;
    GRAPH_DRAW_PIECE DrawPieces[GRAPH_INLINE_PIECES]; // more follow when the record was grown
};

// The graph creation settings, copied from the global settings at the start of each load.
struct GRAPH_CREATE_SETTINGS
{
    uint32_t TransColor; // 0x00RRGGBB
    int BitDepth;        // 0: the screen's
    int IsFloat;
    int ChannelCount;
    int ChannelBits;
    int AlphaTest; // on by default
    int RenderTarget;
    int RenderTargetAlpha;
    int RenderTargetDepth;
    int MipLevels; // -1: the full chain
    int BleedTransColor;
    int TransColorFromPixel;
    int CompressKind;
    int UseAlpha; // empty graphs: with an alpha channel
};

// One load request (copied whole into a background request).
struct LOAD_GRAPH_PARAMS
{
    LOAD_IMAGE_PARAMS Image;
    GRAPH_CREATE_SETTINGS Create;
    int KeepNoSource;
    int Reuse;
    int Handle; // -1: a new handle
    const char16_t* FileName;
    const void* Memory;
    size_t MemorySize;
    const void* AlphaMemory;
    size_t AlphaMemorySize;
    const BITMAPINFO* Dib;
    size_t DibSize;
    const void* DibBits;
    size_t DibBitsSize;
    const BITMAPINFO* AlphaDib;
    size_t AlphaDibSize;
    const void* AlphaDibBits;
    size_t AlphaDibBitsSize;
    const RAW_IMAGE* Raw;
    const RAW_IMAGE* AlphaRaw;
    // Divided loads.
    int Count;
    int Across, Down;
    int PieceWidth, PieceHeight;
    float PieceWidthF, PieceHeightF;
    int* Handles; // Count entries
    int Mirror;
    int NoAlphaFile;
    int Transparent; // the load's transparent flag (key the transparent colour)
};

// ==== Render state ===============================================================================
struct RENDER_STATE
{
    int BlendMode;
    int BlendParam;
    uint32_t BrightColor; // 0x00RRGGBB
    int AlphaTestMode;
    int AlphaTestParam;
    int FilterMode;
    int TextureAddressMode;
    int ClipLeft, ClipTop, ClipRight, ClipBottom;
    float ClipLeftF, ClipTopF, ClipRightF, ClipBottomF;
    int ClipRequested; // an application's clip area to keep across StateReset
    int DrawingDisabled;
    int BlendGraph;
    uint32_t TransColor;
    int StateDirty;
    int In2D;
    int MaskEnabled;
    float View2D[16]; // origin at the clip area's centre
};
extern RENDER_STATE g_RenderState;

// ==== Back ends ==================================================================================
struct GRAPHICS_BACKEND
{
    const char16_t* Name;
    int Number; // GRAPHICS_BACKEND_*
    int Hardware;
    // Capabilities the texture cutting reads (hardware).
    int MaxTextureSize;
    int PowerOfTwo; // 0 no, 1 always, 2 conditional (allowed when ConditionalNonPow2)
    int ConditionalNonPow2;
    int SquareOnly;
    int Palette4;
    int ReverseSubtract;

    // -- required --
    int (*CreateDevice)();   // -1 when the device cannot be made (the next back end is tried)
    void (*ReleaseDevice)(); // everything CreateDevice made
    int (*SetupScreen)();    // screen images / swap chain after start-up
    void (*EndScreen)();
    int (*CreateTextureSet)(GRAPH_TEXTURE_SET* set);
    void (*ReleaseTextureSet)(GRAPH_TEXTURE_SET* set);
    // Converts the rectangle (x, y, w, h) of raw (with alpha) into the set at (dst_x, dst_y).
    int (*TransferImage)(GRAPH_TEXTURE_SET* set, const RAW_IMAGE* raw, const RAW_IMAGE* alpha, int x, int y,
                         int w, int h, int dst_x, int dst_y);
    int (*SetupGraph)(GRAPH* graph); // views / draw pieces
    void (*ReleaseGraph)(GRAPH* graph);
    int (*DrawGraph)(GRAPH* graph, int x, int y, float xf, float yf, int transparent, GRAPH* blend);
    int (*DrawExtend)(GRAPH* graph, float x1, float y1, float x2, float y2, int transparent, GRAPH* blend);
    int (*DrawModi)(GRAPH* graph, const float* corners, int transparent, GRAPH* blend); // 4 x (x, y)
    int (*DrawBox)(int x1, int y1, int x2, int y2, uint32_t color, int fill);
    int (*DrawLine)(int x1, int y1, int x2, int y2, uint32_t color);
    int (*DrawCircle)(int x, int y, int r, uint32_t color, int fill);
    int64_t (*GetPixel)(int x, int y);
    int (*FillGraph)(GRAPH* graph, int r, int g, int b, int a);
    int (*SetDrawTarget)(int id, GRAPH* graph);
    int (*Present)();
    void (*ApplyState)(); // the state setters' changes
    // -- optional (null: cannot) --
    int (*CopyToGraph)(int x1, int y1, int x2, int y2, GRAPH* graph);
};

// The ordered list start-up walks: Direct3D 11, Direct3D 9, software.
extern const GRAPHICS_BACKEND* const g_GraphicsBackendList[];
extern const int g_GraphicsBackendCount;
extern const GRAPHICS_BACKEND g_SoftwareBackend;

// ==== Screen state ===============================================================================
typedef int (*GRAPHICS_RESTORE_FUNCTION)();
typedef void (*GRAPHICS_DEVICE_CALLBACK)(void* data);

struct SCREEN_STATE
{
    int Started;
    int Width, Height, ColorBits, RefreshRate; // the screen (0: not set before start-up)
    int DisplayWidth, DisplayHeight;           // full screen: the display mode (0: the screen's)
    int PresentMode;                           // SCREEN_PRESENT_*
    RECT PresentRectFull;                      // where the picture goes in full screen
    int ClearCountdown;
    int Emulation320;
    int BackgroundR, BackgroundG, BackgroundB, BackgroundUse;
    int PresentRectSet;
    RECT PresentRect; // a part of the screen shown over the whole window
    int SoftwareRequested;
    int Direct3D11Disabled;
    int Direct3D9Disabled;
    int ModeChangeKind; // SCREEN_MODE_CHANGE_*
    int KeepClipOnTargetChange;
    int DisplayModeChanged; // the software renderer changed the display mode
    int DisplayReleased;    // deactivated in full screen: the desktop mode is back
    const GRAPHICS_BACKEND* Backend;
    int BackendNumber;
    int HardwareActive;
    MEMIMG MainImage;
    MEMIMG AuxImage;
    MEMIMG WorkImage;
    MEMIMG WorkAlphaImage;
    int DrawTarget;
    int DrawTargetSurface, DrawTargetMip;
    int RenderTargets[SCREEN_RENDER_TARGET_SLOTS]; // slots 1..: hardware only (-1 empty)
    int TargetWidth, TargetHeight;
    MEMIMG* SoftTarget; // where software primitives land (the mask's image while a mask is on)
    MEMIMG* RealTarget; // the draw target's image
    int CapturePending;
    int FrontTimerRunning;
    int Presenting;
    int ModeChanging;
    int InDeviceReset;
    float CameraDistance, CameraNear, CameraFar;
    GRAPHICS_RESTORE_FUNCTION RestoreFunction;
    GRAPHICS_DEVICE_CALLBACK BeforeRelease;
    void* BeforeReleaseData;
    GRAPHICS_DEVICE_CALLBACK AfterRestore;
    void* AfterRestoreData;
};
extern SCREEN_STATE g_Screen;

// The graphics settings behind every load.
struct GRAPHICS_SETTINGS
{
    GRAPH_CREATE_SETTINGS Create;
    int KeepNoSource;
    int NotDeleteOnModeChange; // new graphs survive a full-restart mode change
};
extern GRAPHICS_SETTINGS g_GraphicsSettings;

// ==== The window link ============================================================================
struct SCREEN_WINDOW_LINK
{
    HWND (*Window)();            // the window shown in (the application's own when it gave one); null: none
    int (*IsActive)();           // 1 while the application is active and not minimised
    void (*WaitWhileInactive)(); // returns at once while active
    int (*IsWindowMode)();
    void (*ExtendRate)(double* x, double* y); // window mode scale of the client area
    int (*IsDestroying)();
    void (*EnableFileDrop)();
};
// Null entries (or null) take the defaults: no window, always active, WindowIsWindowMode, 1:1.
void ScreenSetWindowLink(const SCREEN_WINDOW_LINK* link);
const SCREEN_WINDOW_LINK* ScreenWindowLink();

// A trace of the back-end choice and the device reset, for tests ("Direct3D11", "Direct3D9",
// "Software", "BeforeRelease", "ReleaseDevice", "CreateDevice", "MaskRestore", "Restore",
// "AfterRestore"). Null: off.
typedef void (*GRAPHICS_TRACE_CALLBACK)(const char* step);
void GraphicsSetTrace(GRAPHICS_TRACE_CALLBACK callback);
void GraphicsTrace(const char* step);

// ==== Lifecycle (called by the library's start-up and shut-down) ================================
int GraphicsStart();
int GraphicsEnd();
int GraphicsIsStarted();

// ==== Screen (VuScreen.cpp) ======================================================================
void ScreenGetRequestedMode(int* width, int* height, int* depth); // defaults 640 x 480 x 16
void ScreenSetRequestedMode(int width, int height, int depth, int refreshRate);
int ScreenGetRequestedRefreshRate();
int ScreenGetTargetMonitor(); // configured monitor index, else 0
int ScreenInstallDefaultRestoreCallback();
int ScreenIsDeviceReady();
int SetDrawScreen(int screen); // the lifecycle's name for ScreenSetDrawTarget

int ScreenSetMode(int width, int height, int colorBits, int force, int refreshRate);
int ScreenSetDrawTarget(int id);
int ScreenSetRenderTarget(int slot, int id, int surface, int mip);
int ScreenPresent();
int ScreenCopyToGraph(int x1, int y1, int x2, int y2, int handle);
int SetRestoreFunction(GRAPHICS_RESTORE_FUNCTION function);
int SetDeviceCallbacks(GRAPHICS_DEVICE_CALLBACK beforeRelease, void* beforeData,
                       GRAPHICS_DEVICE_CALLBACK afterRestore, void* afterData);
int DeviceReset(int modeChange, int width, int height, int colorBits, int refreshRate);
int ScreenGetSize(int* width, int* height);
int ScreenGetTarget(); // the draw target (screen id or graph handle)

// Window-layer entry points.
int ScreenOnFrontTimer();   // WM_TIMER with id 0x7FFF
int ScreenRefresh();        // paint / move: show the current screen image again
int ScreenReleaseDisplay(); // full screen, deactivated: the desktop mode comes back
int ScreenRestoreDisplay(); // full screen, reactivated: the screen's mode again, then a present
int ScreenIsPresenting();
int ScreenCanRestore(); // 1 when a restore function is installed
// Full screen: the rectangle of the display the picture covers (for mouse mapping), and the
// display rectangle (the client area). 0, or -1 before graphics start.
int ScreenGetPresentRect(RECT* rect);
int ScreenGetDisplayRect(RECT* rect);
// The presentation rectangle of a full-screen mode (pure: display, screen, mode).
RECT ScreenComputePresentRect(int displayWidth, int displayHeight, int screenWidth, int screenHeight,
                              int mode);
// Describes a software screen image for GDI (BITMAPINFOHEADER + 3 masks).
struct SCREEN_BITMAPINFO
{
    BITMAPINFOHEADER Header;
    DWORD Masks[3];
};
int ScreenDescribeImage(const MEMIMG* image, SCREEN_BITMAPINFO* info);

// ==== Screen: the Windows half (Windows/VuScreenWin.cpp) =========================================
// One software present into the window: the optional black clear of the display, the picture
// copied dot by dot or stretched to Dest, then the optional background beside and below it.
struct SCREEN_WIN_PRESENT
{
    const void* Bits;
    const SCREEN_BITMAPINFO* Info;
    int Width, Height; // of the picture
    RECT Dest;         // Stretch 0: only left and top are used
    int Stretch;
    int ClearWidth, ClearHeight; // > 0: black rectangle from (0, 0) first
    int FillOutside;             // fill the client area right of and below Dest with FillR/G/B
    int FillR, FillG, FillB;
};
// -1 when the platform cannot make the device (always, as no Direct3D drawing is built in); the
// reason is logged. Windows/VuGraphicsProbeWin.cpp.
int GraphicsWinTryDirect3D11();
int GraphicsWinTryDirect3D9();
int ScreenWinPresent(HWND window, const SCREEN_WIN_PRESENT* present); // -1 without a device context
void ScreenWinStartTimer(HWND window, UINT_PTR id, UINT milliseconds);
void ScreenWinStopTimer(HWND window, UINT_PTR id);
// Full screen: the mode with the refresh rate (0: any), retried without it; 0 or -1.
int ScreenWinChangeDisplayMode(int width, int height, int bits, int refreshRate);
void ScreenWinRestoreDesktopMode();
void ScreenWinPrimaryMonitorSize(int* width, int* height); // 0 when unknown

// Settings (before start-up or between mode changes).
int ScreenSetSoftwareRenderer(int flag);
int ScreenSetDisplaySize(int width, int height); // 0, 0: the screen's size
int ScreenSetFullScreenPresentMode(int mode);
int ScreenSetBackgroundColor(int r, int g, int b, int use);
int ScreenSetPresentRect(const RECT* rect); // null: the whole screen
int ScreenSetModeChangeKind(int kind);
int ScreenSetKeepClipOnTargetChange(int flag);

// ==== Graphs (VuGraph.cpp, VuGraphLoad.cpp, VuGraphRestore.cpp) ==================================
int GraphTypesRegister();
int GraphTypesUnregister();
GRAPH* GraphGetReady(int handle); // valid and not loading, else null
int GraphInitLoadParams(LOAD_GRAPH_PARAMS* params);
int GraphLoad(LOAD_GRAPH_PARAMS* params, int async);
int GraphLoadDivided(LOAD_GRAPH_PARAMS* params, int async);
int GraphCreateFromRawImage(const GRAPH_CREATE_SETTINGS* settings, int reuse, int handle,
                            const RAW_IMAGE* image, const RAW_IMAGE* alpha, int transparent);
int CreateDivGraphFromGraphImage(LOAD_GRAPH_PARAMS* params, const RAW_IMAGE* image, const RAW_IMAGE* alpha);
int GraphDerive(int newHandle, int x, int y, float xf, float yf, int width, int height, float widthF,
                float heightF, int parent);
int GraphCreateEmpty(const GRAPH_CREATE_SETTINGS* settings, int width, int height, int async);
int GraphFill(int handle, int r, int g, int b, int a);
int GraphGetSize(int handle, int* width, int* height);
int GraphDelete(int handle);
int GraphDeleteAll(int keepMarked); // keepMarked: graphs marked to survive stay
int GraphStoreSource(int handle, const LOAD_GRAPH_PARAMS* params, int shareWith);
int GraphRestoreAll();
int GraphGetFormatClass(const GRAPH_TEXTURE_CONFIG* config);
// Piece sizes along one axis; returns the count (at most `capacity` written), -1 on bad input.
int SplitTextureAxis(int size, int maxSize, int powerOfTwo, int conditionalAllowed, int blockCompressed,
                     int* pieces, int capacity);
// Cuts a set into the grid of texture pieces a hardware back end allows (square pieces split
// further when squareOnly); fills set->Pieces.
int GraphTextureSetCut(GRAPH_TEXTURE_SET* set, int maxSize, int powerOfTwo, int conditionalAllowed,
                       int squareOnly);
// Builds the draw pieces of a hardware graph; the record may move (look it up again).
int GraphBuildDrawPieces(int handle);
int GraphMovieFrameUpload(void* movie, int graphHandle);
// The public forms: a file through the current load settings (in the background when the
// library's asynchronous loading is on), a divided file, an empty graph.
int GraphLoadFile(const char* fileName);
int GraphLoadDividedFile(const char* fileName, int count, int across, int down, int pieceWidth,
                         int pieceHeight, int* handles);
int GraphMake(int width, int height, int withAlpha, int renderTarget);

// Global settings.
int GraphSetKeepNoSource(int flag);
int GraphSetCreateSettings(const GRAPH_CREATE_SETTINGS* settings);
int GraphGetCreateSettings(GRAPH_CREATE_SETTINGS* settings);

// ==== Drawing (VuDraw.cpp) =======================================================================
int StateReset();
int StateSetBlend(int mode, int param);
int StateSetBright(int r, int g, int b);
int StateSetAlphaTest(int mode, int param);
int StateSetFilter(int mode);
int StateSetClipArea(int x1, int y1, int x2, int y2);
int StateSetTransColor(int r, int g, int b);
int StateGetTransColor(int* r, int* g, int* b);
int StateSetBlendGraph(int handle);
int StateResetClipToTarget();

int GraphDraw(int x, int y, int handle, int transparent);
int GraphDrawF(float x, float y, int handle, int transparent);
int GraphDrawExtend(int x1, int y1, int x2, int y2, int handle, int transparent);
int GraphDrawExtendF(float x1, float y1, float x2, float y2, int handle, int transparent);
int GraphDrawModiF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int handle,
                   int transparent);
int ShapeDrawBox(int x1, int y1, int x2, int y2, uint32_t color, int fill);
int ShapeDrawLine(int x1, int y1, int x2, int y2, uint32_t color);
int ShapeDrawCircle(int x, int y, int r, uint32_t color, int fill);
int64_t ScreenGetPixel(int x, int y);

int LoadAndDrawImage(int x, int y, const char* fileName, int transparent);
