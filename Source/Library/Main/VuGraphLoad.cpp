// VuGraphLoad.cpp - loading graphs: from files, memory images, DIBs and raw images, in the
// foreground or on a loading thread; divided graphs; restore sources; LoadAndDrawImage.

#include "VuASyncLoad.h"
#include "VuApiText.h"
#include "VuChar.h"
#include "VuFile.h"
#include "VuFormat.h"
#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuLibrary.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <algorithm>
#include <cstring>

namespace
{
// Turns load requests into graphs and keeps what is needed to restore them. GraphLoad refills a
// graph, loads at once or queues the work; either way LoadNow opens the source, creates the graph
// from the raw image and stores a restore source. A queued request is packed by EnqueueLoad and
// unpacked by LoadCallback on a loading thread, while the caller already has the handle. Divided
// loads put the whole image in one temporary graph, derive the pieces from it and let them share
// one source.
size_t WideLength(const char16_t* text)
{
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

char16_t* DuplicateWide(const char16_t* text)
{
    const size_t bytes = (WideLength(text) + 1) * sizeof(char16_t);
    char16_t* copy = static_cast<char16_t*>(VU_ALLOC(bytes));
    if (copy != nullptr)
        std::memcpy(copy, text, bytes);
    return copy;
}

// An empty block still gets one byte, so null means a failed allocation and not an empty input;
// GraphStoreSource relies on that.
void* DuplicateBytes(const void* data, size_t size)
{
    void* copy = VU_ALLOC(size > 0 ? size : 1);
    if (copy != nullptr && size > 0)
        std::memcpy(copy, data, size);
    return copy;
}

// A raw image with its own copy of the pixels (every level and face).
int CopyRawImage(const RAW_IMAGE* source, RAW_IMAGE* out)
{
    *out = RAW_IMAGE{};
    const int64_t bytes = RawImageDataSize(source);
    if (bytes <= 0 || source->pixels == nullptr || static_cast<uint64_t>(bytes) > VU_MAX_ALLOCATION_SIZE)
        return -1;
    void* pixels = VU_ALLOC(static_cast<size_t>(bytes));
    if (pixels == nullptr)
        return -1;
    std::memcpy(pixels, source->pixels, static_cast<size_t>(bytes));
    *out = *source;
    // The description is copied first and the pointer replaced after it; otherwise both images
    // would own the same pixels.
    out->pixels = pixels;
    return 0;
}

// Worker numbers start at 0. A loading thread neither waits for the window nor queues a further
// load.
bool OnLoadingThread()
{
    return AsyncCurrentWorkerNumber() >= 0;
}

// The absolute form of a file name for the log and the restore source.
void FullName(const char16_t* name, char16_t* out, int outBytes)
{
    // If no full path can be made, the name itself is used, cut to fit: 520 bytes hold 259 units
    // and the terminator.
    if (MakeFullPath(name, out, outBytes, nullptr) != 0)
    {
        const size_t units = std::min(WideLength(name), static_cast<size_t>(outBytes / 2 - 1));
        std::memcpy(out, name, units * sizeof(char16_t));
        out[units] = 0;
    }
}

// Reads what the request names into image (and alpha). 0 with *hasAlpha set, or -1 (logged).
int OpenSource(const LOAD_GRAPH_PARAMS* p, RAW_IMAGE* image, RAW_IMAGE* alpha, int* hasAlpha)
{
    *hasAlpha = 0;
    if (p->FileName != nullptr)
    {
        // The result is negative for a failure, 0 when alpha was found too and positive without
        // it. A null alpha keeps the loader from giving one.
        const int r =
            LoadRawImageWithAlpha(&p->Image, p->FileName, nullptr, 0, 0, nullptr, 0, ALPHA_SOURCE_FILE, image,
                                  p->NoAlphaFile ? nullptr : alpha, p->Mirror);
        if (r < 0)
        {
            char16_t full[FILE_PATH_UNITS];
            FullName(p->FileName, full, sizeof(full));
            // Opened again only to tell a missing file from one that is there but could not be
            // read as an image.
            const FILEHANDLE file = FileOpen(p->FileName, 0, 1, 0);
            if (file == 0)
                return LogWriteFormat(u"画像ファイル %s がありません", full);
            FileClose(file);
            // Not an image: movies would be tried here; none can be played, so the load fails.
            char16_t line[FILE_PATH_UNITS + 64];
            FormatWide(line, FILE_PATH_UNITS + 64, u"Image File Load Error : %s \n", full);
            return LogWrite(line);
        }
        *hasAlpha = r == 0;
        return 0;
    }
    if (p->Memory != nullptr)
    {
        const int r = LoadRawImageWithAlpha(&p->Image, nullptr, p->Memory, p->MemorySize, 1, p->AlphaMemory,
                                            p->AlphaMemorySize, ALPHA_SOURCE_MEMORY, image,
                                            p->AlphaMemory != nullptr ? alpha : nullptr, p->Mirror);
        if (r < 0)
            return LogWrite(u"メモリからの画像データのロードができませんでした\n");
        *hasAlpha = r == 0;
        return 0;
    }
    if (p->Dib != nullptr)
    {
        if (DibToRawImage(p->Dib, p->DibSize, p->DibBits, p->DibBitsSize, image, 1) != 0)
            return LogWrite(u"DIB から画像を作成できませんでした\n");
        // An alpha DIB that cannot be converted does not fail the load; the image is used without
        // it.
        if (p->AlphaDib != nullptr &&
            DibToRawImage(p->AlphaDib, p->AlphaDibSize, p->AlphaDibBits, p->AlphaDibBitsSize, alpha, 1) == 0)
            *hasAlpha = 1;
    }
    else if (p->Raw != nullptr)
    {
        // Copied because mirroring works in place and the loader releases its image afterwards,
        // while the caller's pixels must stay untouched.
        if (CopyRawImage(p->Raw, image) != 0)
            return LogWrite(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
        if (p->AlphaRaw != nullptr && CopyRawImage(p->AlphaRaw, alpha) == 0)
            *hasAlpha = 1;
    }
    else
        return -1;
    // File and memory loads returned earlier, with Mirror handed to their loader, so nothing is
    // flipped twice. Image and alpha turn together to stay aligned.
    if (p->Mirror)
    {
        MirrorRawImage(image);
        if (*hasAlpha)
            MirrorRawImage(alpha);
    }
    return 0;
}

// Steps 4-7 of a load, on whichever thread runs it. The handle exists (new or reused).
int LoadNow(const LOAD_GRAPH_PARAMS* p, int handle)
{
    RAW_IMAGE image{}, alpha{};
    int hasAlpha = 0;
    if (OpenSource(p, &image, &alpha, &hasAlpha) != 0)
        return -1;
    int result = GraphCreateFromRawImage(&p->Create, p->Reuse, handle, &image, hasAlpha ? &alpha : nullptr,
                                         p->Transparent);
    if (result == 0)
    {
        LOAD_GRAPH_PARAMS stored = *p;
        if (p->Dib != nullptr)
        {
            // A DIB is kept as the raw image it became (before mirroring it was the caller's).
            if (p->Mirror)
            {
                // Mirroring a second time restores the original. The source records Mirror
                // separately, so it has to hold unmirrored pixels.
                MirrorRawImage(&image);
                if (hasAlpha)
                    MirrorRawImage(&alpha);
            }
            // Points at the local images, so storing must come before they are released below;
            // GraphStoreSource makes its own copy.
            stored.Dib = nullptr;
            stored.Raw = &image;
            stored.AlphaRaw = hasAlpha ? &alpha : nullptr;
        }
        // The result is not used: a graph that loaded stays good even if its source could not be
        // kept.
        GraphStoreSource(handle, &stored, -1);
    }
    ReleaseRawImage(&image);
    ReleaseRawImage(&alpha);
    return result;
}

// ---- Background loads ------------------------------------------------------------------------------
void LoadCallback(ASYNC_REQUEST* request)
{
    // Values are read in the order PackLoad wrote them: structure, file name, handle. Each call
    // moves offset on.
    int offset = 0;
    int size = 0;
    const void* blob = AsyncGetParamBlob(request->Params, &offset, &size);
    const char16_t* fileName = AsyncGetParamString(request->Params, &offset);
    const int handle = AsyncGetParamInt(request->Params, &offset);
    int ok = 0;
    if (blob != nullptr && size == static_cast<int>(sizeof(LOAD_GRAPH_PARAMS)))
    {
        LOAD_GRAPH_PARAMS p;
        std::memcpy(&p, blob, sizeof(p));
        // The pointer inside the copied structure belonged to the thread that queued the load, so
        // the packed name takes its place.
        p.FileName = fileName;
        ok = LoadNow(&p, handle) == 0 ? 1 : 0;
    }
    // Also reached with ok 0, so that a failed load is reported as finished too.
    AsyncFinishHandleLoad(request, ok);
}

// Run twice: without a buffer it only adds up the size in offset, then it writes. Only the
// structure is copied, so Memory and AlphaMemory still point to the caller's data, which must stay
// until the load has run.
int PackLoad(uint8_t* params, int* offset, const LOAD_GRAPH_PARAMS* p, const char16_t* fileName, int handle)
{
    if (AsyncAddParamBlob(params, offset, p, sizeof(*p)) != 0 ||
        AsyncAddParamString(params, offset, fileName) != 0 || AsyncAddParamInt(params, offset, handle) != 0)
        return -1;
    return 0;
}

// Queues the load of a new handle (made with its creation hold); the handle, or -1 (deleted).
int EnqueueLoad(const LOAD_GRAPH_PARAMS* p, int handle)
{
    char16_t full[FILE_PATH_UNITS];
    const char16_t* fileName = nullptr;
    if (p->FileName != nullptr)
    {
        // The full path is fixed now, so a later change of the current folder does not send the
        // loading thread elsewhere.
        FullName(p->FileName, full, sizeof(full));
        fileName = full;
    }
    int bytes = 0;
    ASYNC_REQUEST* request = nullptr;
    if (PackLoad(nullptr, &bytes, p, fileName, handle) == 0)
        request = AsyncAllocRequest(bytes);
    int offset = 0;
    if (request == nullptr || PackLoad(request->Params, &offset, p, fileName, handle) != 0)
    {
        if (request != nullptr)
            AsyncFreeRequest(request);
        // Gives back the creation hold that AddHandle set for a background load, then deletes the
        // handle, so the caller gets -1 and nothing to clean up.
        DecHandleAsyncCount(handle);
        DeleteHandle(handle);
        return -1;
    }
    // Set before queueing, since a loading thread may take the request at once.
    request->Callback = LoadCallback;
    if (AsyncEnqueueForHandle(request, handle, 0) < 0)
    {
        AsyncFreeRequest(request);
        DecHandleAsyncCount(handle);
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}
} // namespace

// ---- Parameters ------------------------------------------------------------------------------------
int GraphInitLoadParams(LOAD_GRAPH_PARAMS* params)
{
    if (params == nullptr)
        return -1;
    *params = LOAD_GRAPH_PARAMS{};
    InitLoadImageParams(&params->Image);
    params->Create = g_GraphicsSettings.Create;
    // The current key colour replaces the one in the settings and is fixed here, so changing it
    // later does not affect a queued load.
    params->Create.TransColor = g_RenderState.TransColor;
    params->KeepNoSource = g_GraphicsSettings.KeepNoSource;
    params->Handle = -1;
    params->Transparent = 1;
    return 0;
}

// ---- Sources ---------------------------------------------------------------------------------------
void GraphSourceRelease(GRAPH_SOURCE* source)
{
    if (source == nullptr || --source->RefCount > 0)
        return;
    // Only the last reference gets here. Fields that this kind of source does not use are still
    // null from VU_CALLOC.
    VU_FREE(source->FileName);
    VU_FREE(source->Memory);
    VU_FREE(source->AlphaMemory);
    ReleaseRawImage(&source->Raw);
    ReleaseRawImage(&source->AlphaRaw);
    VU_FREE(source);
}

// Replaces the graph's restore source. With shareWith the source of that graph is shared by count
// instead of copied. The old source goes first in every case, so after KeepNoSource or a failure
// the graph has none.
int GraphStoreSource(int handle, const LOAD_GRAPH_PARAMS* params, int shareWith)
{
    GRAPH* graph = GraphGetAny(handle);
    if (graph == nullptr || params == nullptr)
        return -1;
    GraphSourceRelease(graph->Source);
    graph->Source = nullptr;
    if (params->KeepNoSource)
        return 0;
    if (shareWith >= 0)
    {
        GRAPH* other = GraphGetAny(shareWith);
        if (other == nullptr || other->Source == nullptr)
            return -1;
        graph->Source = other->Source;
        graph->Source->RefCount++;
        return 0;
    }
    GRAPH_SOURCE* source = static_cast<GRAPH_SOURCE*>(VU_CALLOC(sizeof(GRAPH_SOURCE)));
    if (source == nullptr)
        return LogWrite(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
    source->RefCount = 1;
    source->Mirror = params->Mirror;
    source->Premultiply = params->Image.premultiply_on_load;
    source->NoAlphaFile = params->NoAlphaFile;
    int failed = 0;
    if (params->FileName != nullptr)
    {
        source->Kind = GRAPH_SOURCE_FILE;
        char16_t full[FILE_PATH_UNITS];
        FullName(params->FileName, full, sizeof(full));
        source->FileName = DuplicateWide(full);
        if (source->FileName == nullptr)
            failed = LogWrite(u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
    }
    else if (params->Memory != nullptr)
    {
        source->Kind = GRAPH_SOURCE_MEMORY;
        source->Memory = DuplicateBytes(params->Memory, params->MemorySize);
        source->MemorySize = params->MemorySize;
        if (params->AlphaMemory != nullptr)
        {
            source->AlphaMemory = DuplicateBytes(params->AlphaMemory, params->AlphaMemorySize);
            source->AlphaMemorySize = params->AlphaMemorySize;
        }
        if (source->Memory == nullptr || (params->AlphaMemory != nullptr && source->AlphaMemory == nullptr))
            failed = LogWrite(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
    }
    else if (params->Raw != nullptr)
    {
        source->Kind = GRAPH_SOURCE_RAW;
        // The raw image was mirrored for the graph; keep it as the caller gave it.
        if (CopyRawImage(params->Raw, &source->Raw) != 0 ||
            (params->AlphaRaw != nullptr && CopyRawImage(params->AlphaRaw, &source->AlphaRaw) != 0))
            failed = LogWrite(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
        source->HasAlphaRaw = params->AlphaRaw != nullptr;
    }
    else
    {
        VU_FREE(source);
        return 0;
    }
    if (failed)
    {
        // The normal release also copes with a half-filled source, as the rest of it is zero.
        GraphSourceRelease(source);
        return -1;
    }
    graph->Source = source;
    return 0;
}

// ---- Loads -----------------------------------------------------------------------------------------
int GraphLoad(LOAD_GRAPH_PARAMS* params, int async)
{
    if (params == nullptr)
        return -1;
    const bool onLoader = OnLoadingThread();
    if (!onLoader)
        GraphicsWaitWhileInactive();
    if (params->Reuse)
    {
        // A refill runs at once even when async is set, and returns 0 rather than a handle. If it
        // fails the graph is not deleted.
        if (GraphGetReady(params->Handle) == nullptr)
            return -1;
        return LoadNow(params, params->Handle) == 0 ? 0 : -1;
    }
    // Only file and memory loads go to the background; DIBs and raw images are made at once. A
    // load started on a loading thread runs there directly instead of queueing.
    const bool background = async && !onLoader && AsyncIsInitialised() &&
                            (params->FileName != nullptr || params->Memory != nullptr);
    // The 1 is the creation hold that marks the graph as still loading.
    const int handle = AddHandle(HANDLE_TYPE_GRAPH, background ? 1 : 0, -1);
    if (handle < 0)
        return -1;
    if (background)
        return EnqueueLoad(params, handle);
    if (LoadNow(params, handle) != 0)
    {
        DeleteHandle(handle);
        return -1;
    }
    return handle;
}

// Fills Handles with Count graphs cut from image row by row, or with Reuse writes the pieces into
// the graphs already there. On failure to make new ones the finished pieces are deleted and all
// entries become -1. An alpha image must have the same size.
int CreateDivGraphFromGraphImage(LOAD_GRAPH_PARAMS* p, const RAW_IMAGE* image, const RAW_IMAGE* alpha)
{
    if (p == nullptr || image == nullptr || p->Handles == nullptr || p->Count <= 0 || p->Across <= 0 ||
        p->Down <= 0 || p->PieceWidth <= 0 || p->PieceHeight <= 0)
        return -1;
    if (alpha != nullptr && (alpha->width != image->width || alpha->height != image->height))
        return LogWrite(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
    const int w = p->PieceWidth, h = p->PieceHeight;
    if (p->Reuse)
    {
        // The whole grid must fit, so 4 across at 64 needs 256 columns. The products are 64-bit so
        // that large counts cannot overflow.
        if (int64_t{p->Across} * w > image->width || int64_t{p->Down} * h > image->height)
            return LogWrite(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
        // All handles are checked before the first upload, so a bad one does not leave half the
        // pieces refilled.
        for (int k = 0; k < p->Count; ++k)
        {
            GRAPH* graph = GraphGetReady(p->Handles[k]);
            if (graph == nullptr || graph->TextureSet == nullptr)
                return -1;
        }
        for (int k = 0; k < p->Count; ++k)
        {
            GRAPH* graph = GraphGetReady(p->Handles[k]);
            // Pieces are numbered along the rows: with 4 across, piece 5 is column 1 of row 1, or
            // column 2 when mirrored.
            const int i = k % p->Across, j = k / p->Across;
            const int column = p->Mirror ? p->Across - 1 - i : i;
            if (g_Screen.Backend->TransferImage(graph->TextureSet, image, alpha, column * w, j * h,
                                                std::min(w, graph->Width), std::min(h, graph->Height),
                                                graph->PosX, graph->PosY) != 0)
                return -1;
        }
        return 0;
    }

    const int base = AddHandle(HANDLE_TYPE_GRAPH, 0, -1);
    if (base < 0)
        return -1;
    // The whole image is uploaded once, into a temporary graph from which the pieces are derived.
    if (GraphCreateFromRawImage(&p->Create, 0, base, image, alpha, p->Transparent) != 0)
    {
        DeleteHandle(base);
        return LogWrite(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
    }
    int made = 0;
    int result = 0;
    // The break below leaves only the inner loop; result then ends this one.
    for (int j = 0; made < p->Count && result == 0; ++j)
        for (int i = 0; i < p->Across && made < p->Count; ++i)
        {
            // The image was mirrored as a whole, so columns count from the right: with 4 across,
            // piece 0 takes column 3. Each handle thus keeps its own picture, mirrored.
            const int column = p->Mirror ? p->Across - 1 - i : i;
            const int x = column * w, y = j * h;
            // A float size sets its own spacing: column 3 at 32.5 starts at 97.5, while x with a
            // width of 32 is 96.
            const float xf = column * (p->PieceWidthF > 0.0f ? p->PieceWidthF : static_cast<float>(w));
            const float yf = j * (p->PieceHeightF > 0.0f ? p->PieceHeightF : static_cast<float>(h));
            const int handle = GraphDerive(-1, x, y, xf, yf, w, h, p->PieceWidthF, p->PieceHeightF, base);
            if (handle < 0)
            {
                result = -1;
                break;
            }
            p->Handles[made++] = handle;
        }
    // Done on success and failure alike. The pieces hold their own references to the texture set,
    // so the pixels stay.
    DeleteHandle(base);
    if (result != 0)
    {
        for (int k = 0; k < made; ++k)
            DeleteHandle(p->Handles[k]);
        for (int k = 0; k < p->Count; ++k)
            p->Handles[k] = -1;
        return LogWrite(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
    }
    return 0;
}

int GraphLoadDivided(LOAD_GRAPH_PARAMS* p, int async)
{
    // Divided loads are read at once: one request cannot carry the holds of many handles.
    (void)async;
    if (p == nullptr || p->Handles == nullptr || p->Count <= 0 || p->Across <= 0 || p->Down <= 0 ||
        p->PieceWidth <= 0 || p->PieceHeight <= 0)
        return -1;
    if (!OnLoadingThread())
        GraphicsWaitWhileInactive();
    // Checked before the source is opened, so a bad handle costs no file reading.
    if (p->Reuse)
        for (int k = 0; k < p->Count; ++k)
            if (GraphGetReady(p->Handles[k]) == nullptr)
                return -1;
    RAW_IMAGE image{}, alpha{};
    int hasAlpha = 0;
    if (OpenSource(p, &image, &alpha, &hasAlpha) != 0)
    {
        if (p->FileName != nullptr)
        {
            char16_t full[FILE_PATH_UNITS];
            FullName(p->FileName, full, sizeof(full));
            LogWriteFormat(u"画像ファイル %s のロードに失敗しました", full);
        }
        return -1;
    }
    int result = CreateDivGraphFromGraphImage(p, &image, hasAlpha ? &alpha : nullptr);
    if (result == 0 && !p->Reuse)
    {
        LOAD_GRAPH_PARAMS stored = *p;
        if (p->Dib != nullptr)
        {
            stored.Dib = nullptr;
            stored.Raw = &image;
            stored.AlphaRaw = hasAlpha ? &alpha : nullptr;
        }
        // The first piece stores the source and the others share it by count, so the data is kept
        // once for all pieces.
        GraphStoreSource(p->Handles[0], &stored, -1);
        for (int k = 1; k < p->Count; ++k)
            GraphStoreSource(p->Handles[k], &stored, p->Handles[0]);
    }
    ReleaseRawImage(&image);
    ReleaseRawImage(&alpha);
    return result;
}

// ---- Load, draw, delete ----------------------------------------------------------------------------
int LoadAndDrawImageW(int x, int y, const VU_WCHAR* fileName, int transparent)
{
    if (fileName == nullptr || !GraphicsIsStarted())
        return -1;
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.FileName = VuFromApi(fileName);
    // Loaded in the foreground, because the graph is drawn on the next line and deleted right
    // after.
    const int handle = GraphLoad(&params, 0);
    if (handle < 0)
        return -1;
    const int result = GraphDraw(x, y, handle, transparent);
    GraphDelete(handle);
    return result < 0 ? -1 : 0;
}

int LoadAndDrawImage(int x, int y, const char* fileName, int transparent)
{
    if (fileName == nullptr)
        return -1;
    // Declares name, which owns the converted text and has to live until the wide version returns.
    // A failed conversion gives null.
    API_STRING_TO_WIDE(name, fileName);
    if (name.Get() == nullptr)
        return -1;
    return LoadAndDrawImageW(x, y, VuToApi(name.Get()), transparent);
}

// ---- Public loads ----------------------------------------------------------------------------------
int GraphLoadFileW(const VU_WCHAR* fileName)
{
    if (fileName == nullptr || !GraphicsIsStarted())
        return -1;
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.FileName = VuFromApi(fileName);
    // The library-wide setting decides whether this waits; in the background the handle comes back
    // before the image is there.
    return GraphLoad(&params, g_Library.AsyncLoadEnabled);
}

int GraphLoadFile(const char* fileName)
{
    if (fileName == nullptr)
        return -1;
    API_STRING_TO_WIDE(name, fileName);
    return name.Get() != nullptr ? GraphLoadFileW(VuToApi(name.Get())) : -1;
}

int GraphLoadDividedFileW(const VU_WCHAR* fileName, int count, int across, int down, int pieceWidth,
                          int pieceHeight, int* handles)
{
    if (fileName == nullptr || !GraphicsIsStarted())
        return -1;
    LOAD_GRAPH_PARAMS params;
    GraphInitLoadParams(&params);
    params.FileName = VuFromApi(fileName);
    params.Count = count;
    params.Across = across;
    params.Down = down;
    params.PieceWidth = pieceWidth;
    params.PieceHeight = pieceHeight;
    params.Handles = handles;
    return GraphLoadDivided(&params, g_Library.AsyncLoadEnabled);
}

int GraphLoadDividedFile(const char* fileName, int count, int across, int down, int pieceWidth,
                         int pieceHeight, int* handles)
{
    if (fileName == nullptr)
        return -1;
    API_STRING_TO_WIDE(name, fileName);
    return name.Get() != nullptr ? GraphLoadDividedFileW(VuToApi(name.Get()), count, across, down, pieceWidth,
                                                         pieceHeight, handles)
                                 : -1;
}

int GraphMake(int width, int height, int withAlpha, int renderTarget)
{
    if (!GraphicsIsStarted())
        return -1;
    // A copy, so alpha, render target and key colour apply to this graph alone and the shared
    // settings stay unchanged.
    GRAPH_CREATE_SETTINGS settings = g_GraphicsSettings.Create;
    settings.TransColor = g_RenderState.TransColor;
    settings.UseAlpha = withAlpha ? 1 : 0;
    settings.RenderTarget = renderTarget ? 1 : 0;
    return GraphCreateEmpty(&settings, width, height, 0);
}
