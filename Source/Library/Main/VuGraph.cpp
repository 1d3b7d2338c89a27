// VuGraph.cpp - graph records: the graphics handle types, texture sets, creation from raw images,
// derived graphs, fills, sizes and deletion.

#include "VuGraphics.h"
#include "VuGraphInternal.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

// Keeps graphs as rectangles within reference-counted texture sets, so several graphs can show
// parts of the same textures. Creation chooses a format class, cuts the area into texture-sized
// pieces for a hardware back end, uploads the pixels and then attaches the graph; deriving
// attaches another graph to the parent's set without copying pixels. Attaching takes a reference,
// deleting gives it back, and the last release frees the set. The back end in g_Screen does the
// uploads and must be there before anything is created.
GRAPHICS_SETTINGS g_GraphicsSettings = {
    {0, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0}, // alpha test on, full mip chain
    0,
    0,
};

namespace
{
struct PLAIN_HANDLE_RECORD
{
    HANDLE_HEADER Header;
};

void InitGraphRecord(HANDLE_HEADER* header)
{
    GRAPH* graph = reinterpret_cast<GRAPH*>(header);
    graph->MovieHandle = -1;
}

// Takes a graph apart in order: the screen and the back end first, while the texture set is still
// attached, then its own image, set reference, scratch memory and source reference. The set and
// the source live on when other graphs share them.
int DeleteGraphRecord(HANDLE_HEADER* header)
{
    GRAPH* graph = reinterpret_cast<GRAPH*>(header);
    ScreenOnGraphDeleted(graph->Header.Handle);
    if (graph->TextureSet != nullptr && g_Screen.Backend != nullptr)
        g_Screen.Backend->ReleaseGraph(graph);
    if (MemImgIsValid(&graph->Image))
        MemImgRelease(&graph->Image);
    GraphTextureSetRelease(graph->TextureSet);
    graph->TextureSet = nullptr;
    for (void*& scratch : graph->Scratch)
    {
        VU_FREE(scratch);
        scratch = nullptr;
    }
    GraphSourceRelease(graph->Source);
    graph->Source = nullptr;
    if (graph->DeletedFlag != nullptr)
        *graph->DeletedFlag = 1;
    return 0;
}

// The filter that GraphDeleteAll passes on. The flag was copied from NotDeleteOnModeChange at
// creation, or from the parent of a derived graph.
int KeepMarked(HANDLE_HEADER* header)
{
    return reinterpret_cast<GRAPH*>(header)->KeepOnModeChange;
}

const int kPlainTypes[] = {HANDLE_TYPE_SHADER, HANDLE_TYPE_SHADER_CONSTANT_BUFFER, HANDLE_TYPE_VERTEX_BUFFER,
                           HANDLE_TYPE_INDEX_BUFFER, HANDLE_TYPE_SHADOW_MAP};

// A transparent pixel takes the colour of a non-transparent neighbour, so filtering at the edge
// of a keyed shape does not pull in the key colour.
int BleedTransColor(const RAW_IMAGE* image, uint32_t trans, RAW_IMAGE* out)
{
    if (CreateRawImageArgb(image->width, image->height, out) != 0)
        return -1;
    const bool ownAlpha = FormatHasAlpha(&image->format);
    for (int y = 0; y < image->height; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                                    static_cast<intptr_t>(y) * out->pitch);
        for (int x = 0; x < image->width; ++x)
        {
            const uint32_t argb = GetPixelRgb(image, x, y);
            const uint32_t rgb = argb & 0xFFFFFFu;
            // The key colour loses its alpha whatever the source says; other pixels keep their own
            // alpha or become opaque. With key 0x00FF00, 0xFF00FF00 turns into 0x0000FF00 and
            // 0xFF102030 stays as it is.
            const uint32_t alpha = rgb == trans ? 0u : ownAlpha ? (argb & 0xFF000000u) : 0xFF000000u;
            row[x] = alpha | rgb;
        }
    }
    // Neighbours are read from a copy. Reading them from out would let a pixel just filled in
    // serve the next one, and the colour would creep across the keyed area instead of reaching one
    // pixel.
    RAW_IMAGE copy;
    if (CreateRawImageArgb(image->width, image->height, &copy) != 0)
    {
        ReleaseRawImage(out);
        return -1;
    }
    for (int y = 0; y < image->height; ++y)
        std::memcpy(static_cast<uint8_t*>(copy.pixels) + static_cast<intptr_t>(y) * copy.pitch,
                    static_cast<uint8_t*>(out->pixels) + static_cast<intptr_t>(y) * out->pitch,
                    static_cast<size_t>(image->width) * 4);
    auto at = [&](int x, int y)
    {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(copy.pixels) +
                                           static_cast<intptr_t>(y) * copy.pitch)[x];
    };
    for (int y = 0; y < image->height; ++y)
    {
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out->pixels) +
                                                    static_cast<intptr_t>(y) * out->pitch);
        for (int x = 0; x < image->width; ++x)
        {
            if ((at(x, y) & 0xFFFFFFu) != trans || (at(x, y) >> 24) != 0)
                continue;
            // Left, above, right, below: the first neighbour inside the image that is not the key
            // colour wins. A pixel with none stays unchanged.
            const int nx[4] = {x - 1, x, x + 1, x};
            const int ny[4] = {y, y - 1, y, y + 1};
            for (int i = 0; i < 4; ++i)
            {
                if (nx[i] < 0 || ny[i] < 0 || nx[i] >= image->width || ny[i] >= image->height)
                    continue;
                const uint32_t n = at(nx[i], ny[i]);
                if ((n & 0xFFFFFFu) != trans)
                {
                    // Only the colour is taken, so the pixel stays transparent: beside 0xFF102030
                    // it becomes 0x00102030.
                    row[x] = n & 0xFFFFFFu;
                    break;
                }
            }
        }
    }
    ReleaseRawImage(&copy);
    return 0;
}
} // namespace

// ---- Handle types --------------------------------------------------------------------------------
int GraphTypesRegister()
{
    if (RegisterStandardHandleType(HANDLE_TYPE_GRAPH, sizeof(GRAPH), InitGraphRecord, DeleteGraphRecord) != 0)
        return -1;
    for (int type : kPlainTypes)
        if (RegisterStandardHandleType(type, sizeof(PLAIN_HANDLE_RECORD), nullptr, nullptr) != 0)
        {
            // Takes back the graph type and whichever plain types the loop had already registered.
            GraphTypesUnregister();
            return -1;
        }
    return 0;
}

int GraphTypesUnregister()
{
    UnregisterHandleType(HANDLE_TYPE_GRAPH);
    for (int type : kPlainTypes)
        if (GetHandleType(type) != nullptr && GetHandleType(type)->SetUp)
            UnregisterHandleType(type);
    return 0;
}

GRAPH* GraphGetReady(int handle)
{
    return HandleGetReady<GRAPH>(HANDLE_TYPE_GRAPH, handle);
}

GRAPH* GraphGetAny(int handle)
{
    return HandleGet<GRAPH>(HANDLE_TYPE_GRAPH, handle);
}

int GraphDelete(int handle)
{
    if (GraphGetAny(handle) == nullptr)
        return -1;
    return DeleteHandle(handle);
}

int GraphDeleteAll(int keepMarked)
{
    if (GetHandleType(HANDLE_TYPE_GRAPH) == nullptr || !GetHandleType(HANDLE_TYPE_GRAPH)->SetUp)
        return 0;
    return DeleteAllHandles(HANDLE_TYPE_GRAPH, keepMarked ? KeepMarked : nullptr);
}

int GraphDeleteOtherTypes()
{
    for (int type : kPlainTypes)
        if (GetHandleType(type) != nullptr && GetHandleType(type)->SetUp)
            DeleteAllHandles(type, nullptr);
    return 0;
}

// ---- Texture sets --------------------------------------------------------------------------------
int GraphGetFormatClass(const GRAPH_TEXTURE_CONFIG* c)
{
    // The first matching test decides, so their order counts. Compression comes before channels
    // and depth; kind 1 gives class 12.
    if (c->CompressKind > 0)
        return 11 + c->CompressKind;
    const int channels = c->ChannelCount;
    if (channels == 1 || channels == 2)
    {
        int wide; // 0: 8-bit / half, 1: 16-bit / float
        // ChannelBits describes one channel, BitDepth the whole pixel. When only BitDepth is known
        // the limit doubles for two channels: a float depth of 32 is wide with one channel but
        // half with two.
        if (c->ChannelBits != 0)
            wide = c->IsFloat ? (c->ChannelBits < 32 ? 0 : 1) : (c->ChannelBits < 16 ? 0 : 1);
        else if (c->IsFloat)
            wide = c->BitDepth < (channels == 1 ? 32 : 64) ? 0 : 1;
        else
            wide = c->BitDepth < (channels == 1 ? 16 : 32) ? 0 : 1;
        // Each base starts four classes, ordered 8-bit, 16-bit, half, float. A one-channel float
        // render target of 32 bits gets 39 + 2 + 1 = 42.
        const int base = channels == 1 ? (c->RenderTarget ? 39 : 25) : (c->RenderTarget ? 43 : 29);
        return base + (c->IsFloat ? 2 : 0) + wide;
    }
    // Low depths map to 0 to 5, alpha before alpha test: 8 bits with alpha gives 3, 4 bits with
    // alpha test gives 4.
    if (!c->RenderTarget && (c->BitDepth == 4 || c->BitDepth == 8))
    {
        const int eight = c->BitDepth == 8 ? 1 : 0;
        if (c->HasAlpha)
            return 2 + eight;
        if (c->AlphaTest)
            return 4 + eight;
        return eight;
    }
    if (c->RenderTarget)
    {
        if (c->IsFloat)
            return (c->ChannelBits != 0 ? c->ChannelBits < 32 : c->BitDepth < 128) ? 37 : 38;
        if (c->ChannelBits > 8)
            return 36;
        if (c->HasAlpha || c->AlphaTest)
            return 35;
        return c->BitDepth == 16 ? 33 : 34;
    }
    if (c->ChannelBits > 8)
        return 22;
    if (c->IsFloat)
        return (c->ChannelBits != 0 ? c->ChannelBits < 32 : c->BitDepth < 128) ? 23 : 24;
    const int bits32 = c->BitDepth == 32 ? 1 : 0;
    if (c->HasAlpha)
        return 8 + bits32;
    if (c->AlphaTest)
        return 10 + bits32;
    return 6 + bits32;
}

// Covers one image side with texture lengths, written to pieces in order, and returns their number
// or -1 for unusable arguments. The sum may exceed size, as the last texture can reach past the
// edge. Halving yields powers of two only if maxSize is one.
int SplitTextureAxis(int size, int maxSize, int powerOfTwo, int conditionalAllowed, int blockCompressed,
                     int* pieces, int capacity)
{
    if (size <= 0 || maxSize <= 0 || pieces == nullptr || capacity <= 0)
        return -1;
    // 1 insists on powers of two, 2 insists unless conditionalAllowed is set; otherwise a size
    // within the limit is used as it is.
    const bool pow2 = powerOfTwo == 1 || (powerOfTwo == 2 && !conditionalAllowed);
    if (size <= maxSize && !pow2)
    {
        // Compressed blocks are four pixels to a side, so 70 becomes 72.
        pieces[0] = blockCompressed ? (size + 3) / 4 * 4 : size;
        return 1;
    }
    const int smallest = blockCompressed ? 4 : 1;
    int e = maxSize;
    while (e > size && e > smallest)
        e /= 2;
    e = std::max(e, smallest);
    // The side is well below the limit, so one texture is enough. For 300 with a limit of 1024, e
    // stops at 256 and a single piece of 512 covers it.
    if (int64_t{e} * 2 <= maxSize)
    {
        pieces[0] = size <= e ? e : e * 2; // below e only where e is the smallest piece
        return 1;
    }
    int count = 0;
    int remainder = size;
    // Each round steps down to a length the remainder can fill: 1100 with a limit of 1024 becomes
    // 1024, 64, 8 and 4.
    while (remainder > 0 && count < capacity)
    {
        pieces[count++] = e;
        remainder -= e;
        if (remainder <= 0)
            break;
        // A remainder above three quarters of the last piece is covered by doubling that piece
        // after the loop, not by several small ones. 1150 gives 1024 and 64 with 62 left, and so
        // 1024 and 128. A piece at maxSize cannot grow.
        if (remainder * 4 > e * 3 && e < maxSize)
            break;
        while (e > remainder && e > smallest)
            e /= 2;
    }
    if (remainder > 0)
        pieces[count - 1] *= 2;
    // Two equal pieces at the end join into one of twice the length if the limit allows, once.
    // With compressed blocks 1037 gives 1024, 8, 4, 4 and then 1024, 8, 8.
    if (count >= 2 && pieces[count - 1] == pieces[count - 2] && int64_t{pieces[count - 1]} * 2 <= maxSize)
    {
        pieces[count - 2] *= 2;
        --count;
    }
    return count;
}

int GraphTextureSetCut(GRAPH_TEXTURE_SET* set, int maxSize, int powerOfTwo, int conditionalAllowed,
                       int squareOnly)
{
    if (set == nullptr || set->Width <= 0 || set->Height <= 0)
        return -1;
    const int compressed = set->Config.CompressKind != 0 ? 1 : 0;
    int across[64], down[64];
    const int countX =
        SplitTextureAxis(set->Width, maxSize, powerOfTwo, conditionalAllowed, compressed, across, 64);
    const int countY =
        SplitTextureAxis(set->Height, maxSize, powerOfTwo, conditionalAllowed, compressed, down, 64);
    if (countX <= 0 || countY <= 0)
        return -1;
    // A non-square piece becomes squares of its shorter side when the back end needs squares.
    auto squaresOf = [&](int w, int h)
    {
        if (!squareOnly || w == h)
            return 1;
        const int side = std::min(w, h);
        return (std::max(w, h) + side - 1) / side;
    };
    // Counted first so that one block holds all pieces; the filling loop uses the same squaresOf
    // and so cannot run past it.
    int total = 0;
    for (int j = 0; j < countY; ++j)
        for (int i = 0; i < countX; ++i)
            total += squaresOf(across[i], down[j]);
    GRAPH_TEXTURE_PIECE* pieces = static_cast<GRAPH_TEXTURE_PIECE*>(
        VU_CALLOC(sizeof(GRAPH_TEXTURE_PIECE) * static_cast<size_t>(total)));
    if (pieces == nullptr)
        return LogWrite(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    int n = 0;
    for (int j = 0, y = 0; j < countY; y += down[j], ++j)
        for (int i = 0, x = 0; i < countX; x += across[i], ++i)
        {
            const int tw = across[i], th = down[j];
            const int count = squaresOf(tw, th);
            const int side = count > 1 ? std::min(tw, th) : 0;
            for (int k = 0; k < count; ++k)
            {
                GRAPH_TEXTURE_PIECE& p = pieces[n++];
                // Squares line up along the longer side: a 1024 by 256 piece puts them at x + 0,
                // 256, 512 and 768 with y unchanged.
                p.X = x + (count > 1 && tw > th ? k * side : 0);
                p.Y = y + (count > 1 && th > tw ? k * side : 0);
                p.TextureWidth = count > 1 ? side : tw;
                p.TextureHeight = count > 1 ? side : th;
                // The part of the texture that holds image: 300 wide in a 512 texture gives Width
                // 300 beside TextureWidth 512.
                p.Width = std::max(0, std::min(p.TextureWidth, set->Width - p.X));
                p.Height = std::max(0, std::min(p.TextureHeight, set->Height - p.Y));
            }
        }
    // Pieces wholly beyond the image (the cover of a doubled last piece) hold nothing.
    int kept = 0;
    // Closes the gaps in place. With power-of-two squares a 300 by 100 image is covered by 512 by
    // 128, four squares of 128; the third holds 44 columns and the fourth, at 384, is dropped.
    for (int i = 0; i < n; ++i)
        if (pieces[i].Width > 0 && pieces[i].Height > 0)
            pieces[kept++] = pieces[i];
    // The old pieces go only once the new ones are complete, so a failed cut leaves them
    // unchanged. Draw pieces point into this array and must be rebuilt after a cut.
    VU_FREE(set->Pieces);
    set->Pieces = pieces;
    set->PieceCount = kept;
    return 0;
}

// Returns a set with one reference, which the caller gives back with GraphTextureSetRelease even
// after attaching a graph. On null everything allocated here has been freed.
GRAPH_TEXTURE_SET* GraphTextureSetCreate(const GRAPH_TEXTURE_CONFIG* config, int width, int height,
                                         uint32_t transColor, int transFlag)
{
    GRAPH_TEXTURE_SET* set = static_cast<GRAPH_TEXTURE_SET*>(VU_CALLOC(sizeof(GRAPH_TEXTURE_SET)));
    if (set == nullptr)
    {
        LogWrite(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    set->RefCount = 1;
    set->Config = *config;
    // Has to come before the format class is chosen, which would otherwise count alpha test as
    // alpha.
    if (set->Config.RenderTarget)
        set->Config.AlphaTest = 0;
    set->FormatClass = GraphGetFormatClass(&set->Config);
    if (set->Config.MipLevels < 0)
    {
        // One level for the full size and one for each halving until both sides are 1: 256 by 64
        // gives 9.
        int levels = 1;
        for (int w = width, h = height; w > 1 || h > 1; w = std::max(1, w / 2), h = std::max(1, h / 2))
            ++levels;
        set->Config.MipLevels = levels;
    }
    set->Width = width;
    set->Height = height;
    set->SourceWidth = width;
    set->SourceHeight = height;
    set->TransColor = transColor & 0xFFFFFFu;
    set->TransFlag = transFlag;
    const GRAPHICS_BACKEND* backend = g_Screen.Backend;
    // Pieces are cut here for a hardware back end only. A failed cut clears the pointer and so
    // shares the clean-up with a missing back end.
    if (backend != nullptr && backend->Hardware &&
        GraphTextureSetCut(set, backend->MaxTextureSize, backend->PowerOfTwo, backend->ConditionalNonPow2,
                           backend->SquareOnly) != 0)
        backend = nullptr;
    if (backend == nullptr || backend->CreateTextureSet(set) != 0)
    {
        // Freed directly, because GraphTextureSetRelease would hand the back end a set it did not
        // accept.
        VU_FREE(set->Pieces);
        VU_FREE(set);
        return nullptr;
    }
    return set;
}

void GraphTextureSetRelease(GRAPH_TEXTURE_SET* set)
{
    if (set == nullptr || --set->RefCount > 0)
        return;
    // The back end lets go first, while the set's image and pieces still exist for it to read.
    if (g_Screen.Backend != nullptr)
        g_Screen.Backend->ReleaseTextureSet(set);
    if (MemImgIsValid(&set->Image))
        MemImgRelease(&set->Image);
    VU_FREE(set->Pieces);
    VU_FREE(set);
}

// Gives a graph its place in a set (one reference taken) and its views or draw pieces.
int GraphAttach(GRAPH* graph, GRAPH_TEXTURE_SET* set, int x, int y, float xf, float yf, int width, int height,
                float widthF, float heightF)
{
    // The reference and the fields come before SetupGraph, because the back end finds the set and
    // the rectangle through the graph. Positions are in the set's pixels.
    set->RefCount++;
    graph->TextureSet = set;
    graph->PosX = graph->OriginX = x;
    graph->PosY = graph->OriginY = y;
    graph->PosXF = graph->OriginXF = xf;
    graph->PosYF = graph->OriginYF = yf;
    graph->Width = width;
    graph->Height = height;
    graph->WidthF = widthF;
    graph->HeightF = heightF;
    if (g_Screen.Backend->SetupGraph(graph) != 0)
    {
        // Cleared before the release, so that deleting the graph later does not give the same
        // reference back twice.
        graph->TextureSet = nullptr;
        GraphTextureSetRelease(set);
        return -1;
    }
    return 0;
}

// ---- Creation ------------------------------------------------------------------------------------
int GraphCreateFromRawImage(const GRAPH_CREATE_SETTINGS* settings, int reuse, int handle,
                            const RAW_IMAGE* image, const RAW_IMAGE* alpha, int transparent)
{
    if (settings == nullptr || image == nullptr || image->width <= 0 || image->height <= 0 ||
        image->pixels == nullptr || g_Screen.Backend == nullptr)
        return -1;
    GRAPH* graph = reuse ? GraphGetReady(handle) : GraphGetAny(handle);
    if (graph == nullptr)
        return -1;
    if (alpha != nullptr && (alpha->width != image->width || alpha->height != image->height))
        return -1;

    GRAPH_CREATE_SETTINGS s = *settings;
    RAW_IMAGE bled{};
    bool useBled = false;
    if (s.BleedTransColor && !reuse && !s.RenderTarget && image->format.compression == PIXEL_COMPRESSION_NONE)
    {
        // A failure here is no error: the unchanged image is used. A bled image brings its own
        // alpha channel, which replaces the separate alpha image.
        if (BleedTransColor(image, s.TransColor & 0xFFFFFFu, &bled) == 0)
        {
            useBled = true;
            alpha = nullptr;
        }
    }
    // Shares its pixels with the image it came from; only the description is copied, so that its
    // filler mask can be recomputed without changing the caller's. Hence just bled is released at
    // the end.
    RAW_IMAGE main = useBled ? bled : *image;
    RAW_IMAGE alphaCopy{};
    if (alpha != nullptr)
    {
        alphaCopy = *alpha;
        RecomputeFillerMask(&alphaCopy.format);
    }
    RecomputeFillerMask(&main.format);
    if (s.TransColorFromPixel)
        s.TransColor = GetPixelRgb(&main, 0, 0) & 0xFFFFFFu;
    const RAW_IMAGE* alphaImage = alpha != nullptr ? &alphaCopy : nullptr;

    int result = 0;
    if (reuse)
    {
        // The size must match exactly. Writing at the graph's position in the set keeps the refill
        // of a derived graph within its own rectangle.
        GRAPH_TEXTURE_SET* set = graph->TextureSet;
        if (set == nullptr || graph->Width != main.width || graph->Height != main.height)
            result = -1;
        else
            result = g_Screen.Backend->TransferImage(set, &main, alphaImage, 0, 0, main.width, main.height,
                                                     graph->PosX, graph->PosY);
    }
    else
    {
        GRAPH_TEXTURE_CONFIG config{};
        config.Hardware = g_Screen.Backend->Hardware;
        config.HasAlpha = FormatHasAlpha(&main.format) || alphaImage != nullptr ? 1 : 0;
        config.RenderTarget = s.RenderTarget;
        config.AlphaTest = s.AlphaTest;
        config.IsFloat = s.IsFloat || main.format.is_float;
        config.ChannelCount = main.format.channel_count != 0 ? main.format.channel_count : s.ChannelCount;
        config.ChannelBits = main.format.channel_count != 0 ? main.format.channel_bits : s.ChannelBits;
        config.CompressKind = s.CompressKind;
        config.MipLevels = main.mip_count > 1 ? main.mip_count : s.MipLevels;
        config.CubeMap = main.cube_faces == 6 ? 1 : 0;
        // An explicit depth wins, then 32 for an image with alpha, then the screen's depth: an
        // alpha image on a 16-bit screen gets 32.
        config.BitDepth = s.BitDepth != 0 ? s.BitDepth : config.HasAlpha ? 32 : g_Screen.ColorBits;
        // The key colour is switched on only without alpha, which already says what is
        // transparent.
        GRAPH_TEXTURE_SET* set = GraphTextureSetCreate(&config, main.width, main.height, s.TransColor,
                                                       transparent && !config.HasAlpha);
        if (set == nullptr)
            result = -1;
        else
        {
            result =
                g_Screen.Backend->TransferImage(set, &main, alphaImage, 0, 0, main.width, main.height, 0, 0);
            if (result == 0)
                result = GraphAttach(graph, set, 0, 0, 0.0f, 0.0f, main.width, main.height,
                                     static_cast<float>(main.width), static_cast<float>(main.height));
            // If the upload or the attaching failed, this is the last reference and frees the set.
            GraphTextureSetRelease(set); // the graph holds its own reference
        }
        if (result == 0)
            graph->KeepOnModeChange = g_GraphicsSettings.NotDeleteOnModeChange;
    }
    if (useBled)
        ReleaseRawImage(&bled);
    return result;
}

int GraphCreateEmpty(const GRAPH_CREATE_SETTINGS* settings, int width, int height, int async)
{
    (void)async; // nothing to read: made at once
    if (settings == nullptr || width <= 0 || height <= 0 || g_Screen.Backend == nullptr)
        return -1;
    const int handle = AddHandle(HANDLE_TYPE_GRAPH, 0, -1);
    GRAPH* graph = handle >= 0 ? GraphGetAny(handle) : nullptr;
    if (graph == nullptr)
        return -1;
    GRAPH_TEXTURE_CONFIG config{};
    config.Hardware = g_Screen.Backend->Hardware;
    config.HasAlpha = settings->UseAlpha;
    config.RenderTarget = settings->RenderTarget;
    config.AlphaTest = settings->AlphaTest;
    config.IsFloat = settings->IsFloat;
    config.ChannelCount = settings->ChannelCount;
    config.ChannelBits = settings->ChannelBits;
    config.MipLevels = settings->RenderTarget ? 1 : settings->MipLevels;
    config.BitDepth = settings->BitDepth != 0 ? settings->BitDepth
                      : config.HasAlpha       ? 32
                                              : g_Screen.ColorBits;
    GRAPH_TEXTURE_SET* set = GraphTextureSetCreate(&config, width, height, settings->TransColor, 0);
    int result = -1;
    if (set != nullptr)
    {
        // A render target has to be one texture; when it was cut into several, the release below
        // frees the set.
        if (config.RenderTarget && set->PieceCount > 1)
            LogWrite(u"描画可能画像は一枚のテクスチャに収まる大きさでなければなりません\n");
        else
            result = GraphAttach(graph, set, 0, 0, 0.0f, 0.0f, width, height, static_cast<float>(width),
                                 static_cast<float>(height));
        GraphTextureSetRelease(set);
    }
    if (result != 0)
    {
        DeleteHandle(handle);
        return -1;
    }
    graph->KeepOnModeChange = g_GraphicsSettings.NotDeleteOnModeChange;
    return handle;
}

// Makes a graph that shows part of parent, in coordinates relative to it. A negative newHandle
// asks for a new handle, which is returned; otherwise an existing empty graph is filled and 0
// returned. The parent may be deleted afterwards, because the new graph holds the set itself.
int GraphDerive(int newHandle, int x, int y, float xf, float yf, int width, int height, float widthF,
                float heightF, int parent)
{
    GRAPH* source = GraphGetReady(parent);
    if (source == nullptr || source->TextureSet == nullptr)
        return -1;
    if (x < 0 || y < 0 || x >= source->Width || y >= source->Height || width <= 0 || height <= 0)
        return -1;
    // The start must lie inside the parent, but the size is trimmed: 50 wide from 80 in a parent
    // of 100 leaves 20.
    width = std::min(width, source->Width - x);
    height = std::min(height, source->Height - y);
    widthF = std::min(widthF > 0.0f ? widthF : static_cast<float>(width), source->WidthF - xf);
    heightF = std::min(heightF > 0.0f ? heightF : static_cast<float>(height), source->HeightF - yf);
    const bool created = newHandle < 0;
    const int handle = created ? AddHandle(HANDLE_TYPE_GRAPH, 0, -1) : newHandle;
    GRAPH* graph = GraphGetAny(handle);
    if (graph == nullptr || graph == source)
        return -1;
    if (!created && graph->TextureSet != nullptr)
        return -1;                  // a handle that already shows something
    source = GraphGetReady(parent); // the table may have moved records
    if (source == nullptr)
        return -1;
    graph->KeepOnModeChange = source->KeepOnModeChange;
    GRAPH_TEXTURE_SET* set = source->TextureSet;
    // Adding the parent's position gives set coordinates, so deriving from a derived graph works
    // too: 16 in a parent at 64 lands at 80.
    const int result = GraphAttach(graph, set, source->PosX + x, source->PosY + y, source->PosXF + xf,
                                   source->PosYF + yf, width, height, widthF, heightF);
    if (result != 0)
    {
        if (created)
            DeleteHandle(handle);
        return -1;
    }
    if (source->Source != nullptr)
    {
        graph->Source = source->Source;
        graph->Source->RefCount++;
    }
    return created ? handle : 0;
}

int GraphFill(int handle, int r, int g, int b, int a)
{
    GRAPH* graph = GraphGetReady(handle);
    if (graph == nullptr || g_Screen.Backend == nullptr)
        return -1;
    return g_Screen.Backend->FillGraph(graph, std::clamp(r, 0, 255), std::clamp(g, 0, 255),
                                       std::clamp(b, 0, 255), std::clamp(a, 0, 255));
}

// Either pointer may be null, and on -1 neither is written. The screen handles give the screen's
// size.
int GraphGetSize(int handle, int* width, int* height)
{
    int w = 0, h = 0;
    if (handle == SCREEN_FRONT || handle == SCREEN_BACK || handle == SCREEN_ALT || handle == SCREEN_WORK)
    {
        ScreenGetSize(&w, &h);
    }
    else
    {
        GRAPH* graph = GraphGetReady(handle);
        if (graph == nullptr)
            return -1;
        w = graph->Width;
        h = graph->Height;
    }
    if (width != nullptr)
        *width = w;
    if (height != nullptr)
        *height = h;
    return 0;
}

// ---- Draw pieces (hardware) ----------------------------------------------------------------------
int GraphBuildDrawPieces(int handle)
{
    GRAPH* graph = GraphGetAny(handle);
    if (graph == nullptr || graph->TextureSet == nullptr)
        return -1;
    const GRAPH_TEXTURE_SET* set = graph->TextureSet;
    const int left = graph->PosX, top = graph->PosY;
    const int right = left + graph->Width, bottom = top + graph->Height;
    // Counts first, with the same overlap test as the filling loop, because the record may have to
    // grow. Pieces that merely touch the graph's edge do not count.
    int count = 0;
    for (int i = 0; i < set->PieceCount; ++i)
    {
        const GRAPH_TEXTURE_PIECE& p = set->Pieces[i];
        if (p.X < right && p.X + p.Width > left && p.Y < bottom && p.Y + p.Height > top)
            ++count;
    }
    if (count > GRAPH_INLINE_PIECES)
    {
        const int size = static_cast<int>(offsetof(GRAPH, DrawPieces) + sizeof(GRAPH_DRAW_PIECE) * count);
        if (ResizeHandleRecord(handle, size) != 0)
            return LogWrite(u"画像描画情報格納用メモリの確保に失敗しました\n");
        // Growing can move the record, so the pointers are fetched again.
        graph = GraphGetAny(handle);
        set = graph->TextureSet;
    }
    int n = 0;
    for (int i = 0; i < set->PieceCount; ++i)
    {
        GRAPH_TEXTURE_PIECE& p = set->Pieces[i];
        const int x0 = std::max(p.X, left), y0 = std::max(p.Y, top);
        const int x1 = std::min(p.X + p.Width, right), y1 = std::min(p.Y + p.Height, bottom);
        if (x0 >= x1 || y0 >= y1)
            continue;
        GRAPH_DRAW_PIECE& d = graph->DrawPieces[n++];
        // Dest is measured from the graph's corner, Tex from the piece's. A graph at 1000, 100
        // wide, over a piece at 1024 of width 76 gets DestX 24, TexX 0 and Width 76.
        d.DestX = x0 - left;
        d.DestY = y0 - top;
        // Measured from the float position, which keeps a fraction: for a graph at 16.5, a start
        // at 16 gives -0.5.
        d.DestXF = static_cast<float>(x0) - graph->PosXF;
        d.DestYF = static_cast<float>(y0) - graph->PosYF;
        d.TexX = x0 - p.X;
        d.TexY = y0 - p.Y;
        d.Width = x1 - x0;
        d.Height = y1 - y0;
        d.WidthF = static_cast<float>(d.Width);
        d.HeightF = static_cast<float>(d.Height);
        // Points into the set's array, so it holds only while the set lives and is not cut again.
        d.Piece = &p;
    }
    graph->DrawPieceCount = n;
    return 0;
}

// ---- Settings ------------------------------------------------------------------------------------
int GraphSetKeepNoSource(int flag)
{
    // Read by GraphInitLoadParams, so it applies to later loads; sources already stored are kept.
    g_GraphicsSettings.KeepNoSource = flag ? 1 : 0;
    return 0;
}

int GraphSetCreateSettings(const GRAPH_CREATE_SETTINGS* settings)
{
    if (settings == nullptr)
        return -1;
    g_GraphicsSettings.Create = *settings;
    return 0;
}

int GraphGetCreateSettings(GRAPH_CREATE_SETTINGS* settings)
{
    if (settings == nullptr)
        return -1;
    *settings = g_GraphicsSettings.Create;
    return 0;
}

int GraphMovieFrameUpload(void* movie, int graphHandle)
{
    // Movies feed their frames through here once they exist; without a movie nothing is shown.
    (void)movie;
    GRAPH* graph = GraphGetReady(graphHandle);
    return graph == nullptr ? -1 : 0;
}
