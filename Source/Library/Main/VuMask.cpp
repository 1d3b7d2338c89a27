// VuMask.cpp - the mask plane, the intermediate image, the bracket around each primitive and the
// "Mask" handles.

#include "VuMask.h"
#include "VuGraphics.h"
#include "VuHandle.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

// Limits software drawing by a byte plane. Redirect points the software draw target at the
// intermediate image while masking is active; MaskBegin copies the primitive's rectangle into it
// and MaskEnd copies the permitted pixels back. All of this shares g_Mask, so functions that
// change the target, the surfaces or the use flag first close an open bracket and then call
// Redirect. MaskInit has to come first, and MaskCreateScreen before any bracket or plane drawing.
// The mask handles are separate byte images that only supply data for the plane.
MASK_STATE g_Mask;

namespace
{
// The header has to stay the first member, because DeleteMaskRecord casts the header pointer back
// to the whole record.
struct MASK_RECORD
{
    HANDLE_HEADER Header;
    MASK_HANDLE Mask;
};

// Frees the pixel bytes the handle owns. MaskMake hands them over only after the handle exists.
int DeleteMaskRecord(HANDLE_HEADER* header)
{
    MASK_RECORD* record = reinterpret_cast<MASK_RECORD*>(header);
    VU_FREE(record->Mask.Bytes);
    record->Mask.Bytes = nullptr;
    return 0;
}

MASK_HANDLE* GetMask(int handle)
{
    MASK_RECORD* record = HandleGetReady<MASK_RECORD>(HANDLE_TYPE_MASK, handle);
    return record != nullptr ? &record->Mask : nullptr;
}

// Shrinks the rectangle in place and returns whether anything is left. Right and bottom are
// exclusive: 10..20 cut by 0..15 gives 10..15, while 10..20 cut by 0..10 is empty. After a false
// result the rectangle may be inverted and must not be used.
bool Intersect(MEMIMG_RECT* r, int left, int top, int right, int bottom)
{
    r->Left = std::max(r->Left, left);
    r->Top = std::max(r->Top, top);
    r->Right = std::min(r->Right, right);
    r->Bottom = std::min(r->Bottom, bottom);
    return r->Left < r->Right && r->Top < r->Bottom;
}

// The part of a primitive's rectangle the bracket may touch: inside the clip area, the plane, the
// intermediate image and the real draw target alike.
bool ClipBracket(const MEMIMG_RECT* rect, MEMIMG_RECT* out)
{
    if (rect == nullptr)
        return false;
    *out = *rect;
    if (!Intersect(out, g_RenderState.ClipLeft, g_RenderState.ClipTop, g_RenderState.ClipRight,
                   g_RenderState.ClipBottom))
        return false;
    if (!Intersect(out, 0, 0, g_Mask.Width, g_Mask.Height))
        return false;
    // The intermediate image and the target take part only when valid; with a hardware back end
    // MaskCreateScreen makes no intermediate image.
    if (MemImgIsValid(&g_Mask.Intermediate) &&
        !Intersect(out, 0, 0, g_Mask.Intermediate.width, g_Mask.Intermediate.height))
        return false;
    const MEMIMG* target = g_Screen.RealTarget;
    if (target != nullptr && MemImgIsValid(target) && !Intersect(out, 0, 0, target->width, target->height))
        return false;
    return true;
}

// Whether software drawing can go through the intermediate image for the current target.
bool SoftwareRedirectPossible()
{
    // Equal pixel sizes are required because the bracket copies raw pixels without conversion. If
    // the target differs, Redirect leaves drawing on the real target and ApplyBracket copies
    // nothing.
    const MEMIMG* target = g_Screen.RealTarget;
    return g_Screen.Backend != nullptr && !g_Screen.Backend->Hardware && target != nullptr &&
           MemImgIsValid(target) && MemImgIsValid(&g_Mask.Intermediate) &&
           MemImgBytesPerPixel(target) == MemImgBytesPerPixel(&g_Mask.Intermediate);
}

// T only has to match the pixel size, since pixels are moved as whole values. The rectangle must
// already be clipped by ClipBracket, as nothing is checked here.
template <typename T> void CopyMasked(const MEMIMG_RECT& r)
{
    MEMIMG* target = g_Screen.RealTarget;
    const MEMIMG& src = g_Mask.Intermediate;
    const bool reverse = g_Mask.Reverse != 0;
    for (int y = r.Top; y < r.Bottom; ++y)
    {
        const uint8_t* mask = g_Mask.Plane + static_cast<intptr_t>(y) * g_Mask.Pitch;
        const T* from = reinterpret_cast<const T*>(src.pixels + static_cast<intptr_t>(y) * src.base->pitch);
        T* to = reinterpret_cast<T*>(target->pixels + static_cast<intptr_t>(y) * target->base->pitch);
        for (int x = r.Left; x < r.Right; ++x)
            if ((mask[x] != 0) == reverse)
                to[x] = from[x];
    }
}

void ApplyBracket(const MEMIMG_RECT& r)
{
    if (!g_Mask.Active || !SoftwareRedirectPossible())
        return;
    if (MemImgBytesPerPixel(&g_Mask.Intermediate) == 2)
        CopyMasked<uint16_t>(r);
    else
        CopyMasked<uint32_t>(r);
    MemImgTouch(g_Screen.RealTarget);
}

// Ends an open bracket early, at any nesting depth, using the rectangle saved by MaskBegin. Pixels
// already drawn still reach the target, and the MaskEnd calls that follow find Nesting at 0 and do
// nothing. It has to run while the intermediate image still exists and Active still has its old
// value.
void ClosePending()
{
    if (g_Mask.Nesting <= 0 && !g_Mask.Pending)
        return;
    MEMIMG_RECT r;
    if (ClipBracket(&g_Mask.PendingRect, &r))
        ApplyBracket(r);
    g_Mask.Nesting = 0;
    g_Mask.Pending = 0;
}

// Derives Active, the render state's flag and the software target from the current state. It must
// follow each change to UseRequested, ScreenCreated, the intermediate image or the real target, or
// drawing would go on into a stale image.
void Redirect()
{
    g_Mask.Active = g_Mask.UseRequested && g_Mask.ScreenCreated ? 1 : 0;
    g_RenderState.MaskEnabled = g_Mask.Active;
    g_Screen.SoftTarget =
        g_Mask.Active && SoftwareRedirectPossible() ? &g_Mask.Intermediate : g_Screen.RealTarget;
}

// Matches the intermediate image to the main image's pixel kind, or to the colour depth while no
// main image exists. SoftwareRedirectPossible depends on this match.
int ScreenKind()
{
    if (MemImgIsValid(&g_Screen.MainImage))
        return g_Screen.MainImage.base->pixel_kind;
    return g_Screen.ColorBits == 32 ? MEMIMG_KIND_32 : MEMIMG_KIND_565;
}
} // namespace

// A second call fails before the state is reset, so a live plane is not lost.
int MaskInit()
{
    if (g_Mask.Initialised)
        return -1;
    if (RegisterStandardHandleType(HANDLE_TYPE_MASK, sizeof(MASK_RECORD), nullptr, DeleteMaskRecord) != 0)
        return -1;
    g_Mask = MASK_STATE{};
    g_Mask.Initialised = 1;
    return 0;
}

// Closing the bracket comes first because it reads the intermediate image. ScreenCreated stays
// set, which is what lets MaskRestore rebuild the image later.
int MaskReleaseSurfaces()
{
    ClosePending();
    if (MemImgIsValid(&g_Mask.Intermediate))
        MemImgRelease(&g_Mask.Intermediate);
    g_Mask.Intermediate = MEMIMG{};
    Redirect();
    return 0;
}

int MaskReleaseScreen()
{
    ClosePending();
    VU_FREE(g_Mask.Plane);
    g_Mask.Plane = nullptr;
    g_Mask.Width = g_Mask.Height = g_Mask.Pitch = 0;
    if (MemImgIsValid(&g_Mask.Intermediate))
        MemImgRelease(&g_Mask.Intermediate);
    g_Mask.Intermediate = MEMIMG{};
    g_Mask.ScreenCreated = 0;
    Redirect();
    return 0;
}

// Clearing UseRequested first makes the Redirect inside MaskReleaseScreen send drawing back to the
// real target. The handle type is unregistered before the state is wiped.
int MaskTerm()
{
    if (!g_Mask.Initialised)
        return -1;
    g_Mask.UseRequested = 0;
    MaskReleaseScreen();
    UnregisterHandleType(HANDLE_TYPE_MASK);
    g_Mask = MASK_STATE{};
    g_RenderState.MaskEnabled = 0;
    return 0;
}

// Creates or enlarges the plane and the intermediate image and keeps their contents; enable 0
// releases both. The new plane is allocated before the old one is freed, so a failed allocation
// leaves the old plane in place.
int MaskCreateScreen(int enable, int width, int height)
{
    if (!g_Mask.Initialised)
        return -1;
    if (!enable)
        return MaskReleaseScreen();
    if (width <= 0 || height <= 0)
        return -1;
    ClosePending();
    // The size only grows: asking for 640 x 480 when the plane is 800 x 600 keeps 800 x 600. If
    // the plane and the image the back end needs are both there, nothing is done.
    const int newWidth = std::max(width, g_Mask.Width);
    const int newHeight = std::max(height, g_Mask.Height);
    if (g_Mask.Plane != nullptr && newWidth == g_Mask.Width && newHeight == g_Mask.Height &&
        (MemImgIsValid(&g_Mask.Intermediate) || (g_Screen.Backend != nullptr && g_Screen.Backend->Hardware)))
        return 0;
    // Rounds up to a multiple of 4, so a width of 5 gives a pitch of 8.
    const int pitch = (newWidth + 3) / 4 * 4;
    uint8_t* plane = static_cast<uint8_t*>(VU_CALLOC(static_cast<size_t>(pitch) * newHeight));
    if (plane == nullptr)
        return LogWrite(u"マスクスクリーンの作成に失敗しました\n");
    // Copies row by row because the old and new pitch can differ. On first creation the old height
    // is 0, so the null plane is not read. The added area stays 0 from the cleared allocation.
    for (int y = 0; y < g_Mask.Height; ++y)
        std::memcpy(plane + static_cast<size_t>(y) * pitch,
                    g_Mask.Plane + static_cast<size_t>(y) * g_Mask.Pitch, static_cast<size_t>(g_Mask.Width));

    MEMIMG image{};
    if (g_Screen.Backend == nullptr || !g_Screen.Backend->Hardware)
    {
        if (MemImgCreateScreen(&image, newWidth, newHeight, ScreenKind()) != 0)
        {
            VU_FREE(plane);
            g_Mask.Active = 0;
            Redirect();
            return LogWrite(u"マスク用 MEMIMG の作成に失敗しました\n");
        }
        if (MemImgIsValid(&g_Mask.Intermediate))
        {
            MemImgCopyRect(&image, &g_Mask.Intermediate, nullptr, 0, 0);
            MemImgRelease(&g_Mask.Intermediate);
        }
        g_Mask.Intermediate = image;
    }
    VU_FREE(g_Mask.Plane);
    g_Mask.Plane = plane;
    g_Mask.Width = newWidth;
    g_Mask.Height = newHeight;
    g_Mask.Pitch = pitch;
    g_Mask.ScreenCreated = 1;
    Redirect();
    return 0;
}

int MaskUse(int on)
{
    if (!g_Mask.Initialised)
        return -1;
    g_Mask.UseRequested = on ? 1 : 0;
    // Active still holds the old value here, so the open bracket is finished under the setting it
    // began with; Redirect then applies the new one.
    ClosePending();
    Redirect();
    return 0;
}

int MaskOnTargetChange()
{
    if (!g_Mask.Initialised)
        return 0;
    ClosePending();
    Redirect();
    return 0;
}

int MaskSetReverse(int reverse)
{
    if (!g_Mask.Initialised)
        return -1;
    // The flag is read when pixels are copied back, so a change inside an open bracket applies to
    // that whole bracket.
    g_Mask.Reverse = reverse ? 1 : 0;
    return 0;
}

// Only the outermost call of a nest copies the target into the intermediate image, so inner
// primitives have to stay within the outer rectangle. Copying the existing pixels first lets
// blending see the real background.
int MaskBegin(const MEMIMG_RECT* rect)
{
    if (!g_Mask.Initialised || !g_Mask.ScreenCreated)
        return -1;
    if (++g_Mask.Nesting != 1)
        return 0;
    // Saved before clipping, because ClosePending clips again with the state of its own time. A
    // null rectangle becomes an empty one, which copies nothing.
    g_Mask.PendingRect = rect != nullptr ? *rect : MEMIMG_RECT{0, 0, 0, 0};
    MEMIMG_RECT r;
    if (!ClipBracket(rect, &r))
        return 0;
    if (g_Mask.Active && SoftwareRedirectPossible())
        MemImgCopyRect(&g_Mask.Intermediate, g_Screen.RealTarget, &r, r.Left, r.Top);
    return 0;
}

// Only the call that brings Nesting back to 0 copies pixels. It should get the same rectangle as
// the matching MaskBegin, since outside that area the intermediate image holds older content.
int MaskEnd(const MEMIMG_RECT* rect)
{
    if (!g_Mask.Initialised || !g_Mask.ScreenCreated)
        return -1;
    if (g_Mask.Nesting <= 0)
        return 0; // an end without a begin changes nothing
    if (--g_Mask.Nesting != 0)
        return 0;
    g_Mask.Pending = 0;
    MEMIMG_RECT r;
    if (!ClipBracket(rect, &r))
        return 0;
    ApplyBracket(r);
    return 0;
}

int MaskRestore()
{
    if (!g_Mask.Initialised)
        return -1;
    // The plane survives a reset; its intermediate image is made again at the (new) screen size.
    if (g_Screen.Width > 0 && g_Screen.Height > 0 && g_Mask.ScreenCreated)
        MaskCreateScreen(1, g_Screen.Width, g_Screen.Height);
    // Runs even if no surface was rebuilt, so that Active and the software target are worked out
    // afresh.
    return MaskUse(g_Mask.UseRequested);
}

// ---- "Mask" handles ------------------------------------------------------------------------------
int MaskMake(int width, int height)
{
    // Limiting each side to 65,536 keeps the pitch arithmetic within int.
    if (!g_Mask.Initialised || width <= 0 || height <= 0 || width > 0x10000 || height > 0x10000)
        return -1;
    const int pitch = (width + 3) / 4 * 4;
    uint8_t* bytes = static_cast<uint8_t*>(VU_CALLOC(static_cast<size_t>(pitch) * height));
    if (bytes == nullptr)
        return LogWrite(u"マスクデータ用のメモリの確保に失敗しました\n");
    const int handle = AddHandle(HANDLE_TYPE_MASK, 0, -1);
    MASK_HANDLE* mask = handle >= 0 ? GetMask(handle) : nullptr;
    if (mask == nullptr)
    {
        // The bytes do not belong to a handle yet, so they are freed here.
        VU_FREE(bytes);
        return -1;
    }
    mask->Width = width;
    mask->Height = height;
    mask->Pitch = pitch;
    mask->Bytes = bytes;
    return handle;
}

int MaskSetData(int handle, int width, int height, const uint8_t* data, int pitch)
{
    MASK_HANDLE* mask = GetMask(handle);
    // The source pitch must be at least the width given, so that the rows do not overlap.
    if (mask == nullptr || data == nullptr || width <= 0 || height <= 0 || pitch < width)
        return -1;
    const int w = std::min(width, mask->Width);
    const int h = std::min(height, mask->Height);
    for (int y = 0; y < h; ++y)
        std::memcpy(mask->Bytes + static_cast<size_t>(y) * mask->Pitch, data + static_cast<size_t>(y) * pitch,
                    static_cast<size_t>(w));
    return 0;
}

int MaskDraw(int x, int y, int handle, int transMode)
{
    MASK_HANDLE* mask = GetMask(handle);
    if (mask == nullptr || !g_Mask.ScreenCreated)
        return -1;
    // The far edges are added in 64 bits and capped, so a position near INT32_MAX does not
    // overflow.
    MEMIMG_RECT r = {x, y, static_cast<int>(std::min<int64_t>(int64_t{x} + mask->Width, INT32_MAX)),
                     static_cast<int>(std::min<int64_t>(int64_t{y} + mask->Height, INT32_MAX))};
    if (!Intersect(&r, 0, 0, g_Mask.Width, g_Mask.Height))
        return 0;
    for (int py = r.Top; py < r.Bottom; ++py)
    {
        // Skips the part of the mask image cut off on the left and top. With x = -3 the clipped
        // left edge is 0, so reading starts at column 3.
        const uint8_t* from = mask->Bytes + static_cast<size_t>(py - y) * mask->Pitch + (r.Left - x);
        uint8_t* to = g_Mask.Plane + static_cast<size_t>(py) * g_Mask.Pitch + r.Left;
        const int count = r.Right - r.Left;
        if (!transMode)
        {
            std::memcpy(to, from, static_cast<size_t>(count));
            continue;
        }
        for (int i = 0; i < count; ++i)
            if (from[i] != 0)
                to[i] = from[i];
    }
    return 0;
}

// The corners may come in any order; the larger coordinates are exclusive.
int MaskFill(int x1, int y1, int x2, int y2, int handle)
{
    MASK_HANDLE* mask = GetMask(handle);
    if (mask == nullptr || !g_Mask.ScreenCreated)
        return -1;
    MEMIMG_RECT r = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const int originX = r.Left, originY = r.Top;
    if (!Intersect(&r, 0, 0, g_Mask.Width, g_Mask.Height))
        return 0;
    for (int py = r.Top; py < r.Bottom; ++py)
    {
        // Tiles start at the unclipped corner, so the pattern does not shift when part of the
        // rectangle lies outside the plane. With a mask 4 high and originY = -2, plane row 0 reads
        // mask row 2.
        const uint8_t* from = mask->Bytes + static_cast<size_t>((py - originY) % mask->Height) * mask->Pitch;
        uint8_t* to = g_Mask.Plane + static_cast<size_t>(py) * g_Mask.Pitch;
        for (int px = r.Left; px < r.Right; ++px)
            to[px] = from[(px - originX) % mask->Width];
    }
    return 0;
}

int MaskDelete(int handle)
{
    if (GetMask(handle) == nullptr)
        return -1;
    return DeleteHandle(handle);
}

int MaskFillScreen(int value)
{
    if (!g_Mask.ScreenCreated)
        return -1;
    // Fills the padding at the end of each row too, which lets one memset cover the plane.
    std::memset(g_Mask.Plane, value & 0xFF, static_cast<size_t>(g_Mask.Pitch) * g_Mask.Height);
    return 0;
}

int MaskGetPlaneByte(int x, int y)
{
    if (!g_Mask.ScreenCreated || x < 0 || y < 0 || x >= g_Mask.Width || y >= g_Mask.Height)
        return -1;
    return g_Mask.Plane[static_cast<size_t>(y) * g_Mask.Pitch + x];
}
