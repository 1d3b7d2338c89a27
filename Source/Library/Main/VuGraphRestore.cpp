// VuGraphRestore.cpp - GraphRestoreAll: every graph rebuilt from its restore source after a
// device reset, in handle order, one load per run of graphs with the same source.

#include "VuGraphInternal.h"
#include "VuGraphics.h"
#include "VuLog.h"
#include "VuMemory.h"

#include <cstring>

namespace
{
// The last image read, kept while the next graphs name the same source.
struct RESTORE_CACHE
{
    int Valid;
    int Kind;
    // Borrowed from the source, like the two memory pointers below. The cache never frees them; it
    // lives only during one GraphRestoreAll.
    const char16_t* FileName; // the source's own string (compared by content)
    const void* Memory;
    const void* AlphaMemory;
    int Mirror, Premultiply, NoAlphaFile;
    // Owned by the cache and released by ClearCache.
    RAW_IMAGE Image;
    RAW_IMAGE Alpha;
    int HasAlpha;
};

bool SameText(const char16_t* a, const char16_t* b)
{
    // A null text equals only another null, not an empty text.
    if (a == nullptr || b == nullptr)
        return a == b;
    while (*a != 0 && *a == *b)
        ++a, ++b;
    // The loop stops at the first difference or at the end of a. For "ab" and "abc" it compares
    // the terminator with 'c', so the texts differ.
    return *a == *b;
}

bool CacheMatches(const RESTORE_CACHE& cache, const GRAPH_SOURCE* s)
{
    // Mirror and Premultiply belong to the key because the loader has already applied them to the
    // cached pixels.
    if (!cache.Valid || cache.Kind != s->Kind || cache.Mirror != s->Mirror ||
        cache.Premultiply != s->Premultiply)
        return false;
    if (s->Kind == GRAPH_SOURCE_FILE)
        return cache.NoAlphaFile == s->NoAlphaFile && SameText(cache.FileName, s->FileName);
    // Memory blocks are compared by address, not by content. Every source has its own copy, so in
    // practice a match means the graphs share one source, as the pieces of a divided load do.
    return cache.Memory == s->Memory && cache.AlphaMemory == s->AlphaMemory;
}

void ClearCache(RESTORE_CACHE* cache)
{
    ReleaseRawImage(&cache->Image);
    ReleaseRawImage(&cache->Alpha);
    *cache = RESTORE_CACHE{};
}

// Loads a file or memory source into the cache. 0, or -1 (logged).
int LoadIntoCache(RESTORE_CACHE* cache, const GRAPH_SOURCE* s)
{
    // Emptied first, so after a failed load Valid is 0 and the next graph cannot pick up a wrong
    // or half-read image.
    ClearCache(cache);
    LOAD_IMAGE_PARAMS params;
    InitLoadImageParams(&params);
    params.premultiply_on_load = s->Premultiply;
    int r;
    if (s->Kind == GRAPH_SOURCE_FILE)
    {
        r = LoadRawImageWithAlpha(&params, s->FileName, nullptr, 0, 0, nullptr, 0, ALPHA_SOURCE_FILE,
                                  &cache->Image, s->NoAlphaFile ? nullptr : &cache->Alpha, s->Mirror);
        if (r < 0)
            return LogWriteFormat(u"Image File Load Error : %s", s->FileName);
    }
    else
    {
        r = LoadRawImageWithAlpha(&params, nullptr, s->Memory, s->MemorySize, 1, s->AlphaMemory,
                                  s->AlphaMemorySize, ALPHA_SOURCE_MEMORY, &cache->Image,
                                  s->AlphaMemory != nullptr ? &cache->Alpha : nullptr, s->Mirror);
        if (r < 0)
            return LogWrite(u"メモリからの画像データのローができませんでした\n");
    }
    cache->Valid = 1;
    cache->Kind = s->Kind;
    cache->FileName = s->FileName;
    cache->Memory = s->Memory;
    cache->AlphaMemory = s->AlphaMemory;
    cache->Mirror = s->Mirror;
    cache->Premultiply = s->Premultiply;
    cache->NoAlphaFile = s->NoAlphaFile;
    // As in the first load, 0 means that the alpha image was filled as well.
    cache->HasAlpha = r == 0;
    return 0;
}

// Puts the rectangle of the source that the set holds back into the set.
int TransferSource(GRAPH_TEXTURE_SET* set, const RAW_IMAGE* image, const RAW_IMAGE* alpha)
{
    // A compressed set takes the whole image from its origin. Other sets take only the rectangle
    // they were made from.
    if (set->Config.CompressKind != 0)
        return g_Screen.Backend->TransferImage(set, image, alpha, 0, 0, image->width, image->height, 0, 0);
    return g_Screen.Backend->TransferImage(set, image, alpha, set->SourceX, set->SourceY, set->SourceWidth,
                                           set->SourceHeight, 0, 0);
}
} // namespace

int GraphRestoreAll()
{
    HANDLE_TYPE* table = GetHandleType(HANDLE_TYPE_GRAPH);
    if (table == nullptr || !table->SetUp || g_Screen.Backend == nullptr)
        return -1;
    LogWrite(u"グラフィックを復帰します\n");
    // The marks are cleared for all sets before any is restored. Several graphs can use one set,
    // and clearing inside the main loop would make each piece transfer it again.
    for (int slot = 0; slot < table->MaxCount; ++slot)
    {
        HANDLE_HEADER* header = table->Slots[slot];
        if (header != nullptr && reinterpret_cast<GRAPH*>(header)->TextureSet != nullptr)
            reinterpret_cast<GRAPH*>(header)->TextureSet->Restored = 0;
    }
    RESTORE_CACHE cache{};
    for (int slot = 0; slot < table->MaxCount; ++slot)
    {
        HANDLE_HEADER* header = table->Slots[slot];
        // A graph with a load pending is still being filled by its worker, so it is left alone.
        if (header == nullptr || HandleAsyncCountOf(header) != 0)
            continue;
        GRAPH* graph = reinterpret_cast<GRAPH*>(header);
        GRAPH_TEXTURE_SET* set = graph->TextureSet;
        const GRAPH_SOURCE* source = graph->Source;
        // Without a source there is nothing to rebuild from. A set already marked was restored
        // through an earlier graph that shares it.
        if (set == nullptr || source == nullptr || set->Restored)
            continue;
        const RAW_IMAGE* image = nullptr;
        const RAW_IMAGE* alpha = nullptr;
        // Raw images are used directly from the source and bypass the cache, which keeps its
        // content for later graphs.
        if (source->Kind == GRAPH_SOURCE_RAW)
        {
            image = &source->Raw;
            alpha = source->HasAlphaRaw ? &source->AlphaRaw : nullptr;
            RAW_IMAGE mirrored{}, mirroredAlpha{};
            if (source->Mirror)
            {
                // The stored image is the caller's; the graph holds it mirrored.
                if (CreateRawImage(image->width, image->height, &image->format, &mirrored) != 0)
                    continue;
                // The mirroring is done on a temporary copy, since it works in place and the
                // stored image must be ready for the next restore.
                BlitRawImage(0, 0, nullptr, const_cast<RAW_IMAGE*>(image), &mirrored);
                MirrorRawImage(&mirrored);
                image = &mirrored;
                // Without memory for the mirrored alpha the colour image is still put back, just
                // without separate alpha.
                if (alpha != nullptr &&
                    CreateRawImage(alpha->width, alpha->height, &alpha->format, &mirroredAlpha) == 0)
                {
                    BlitRawImage(0, 0, nullptr, const_cast<RAW_IMAGE*>(alpha), &mirroredAlpha);
                    MirrorRawImage(&mirroredAlpha);
                    alpha = &mirroredAlpha;
                }
                else
                    alpha = nullptr;
            }
            TransferSource(set, image, alpha);
            // Both images are still empty when nothing was mirrored; the stored image itself is
            // not released here.
            ReleaseRawImage(&mirrored);
            ReleaseRawImage(&mirroredAlpha);
            set->Restored = 1;
            continue;
        }
        // A load happens only when the source differs from the previous one. If it fails, the set
        // stays unmarked and a later graph with the same set tries again.
        if (!CacheMatches(cache, source) && LoadIntoCache(&cache, source) != 0)
            continue;
        TransferSource(set, &cache.Image, cache.HasAlpha ? &cache.Alpha : nullptr);
        set->Restored = 1;
    }
    ClearCache(&cache);
    LogWrite(u"グラフィックの復帰が完了しました\n");
    return 0;
}
