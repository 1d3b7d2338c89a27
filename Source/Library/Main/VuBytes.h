// VuBytes.h - little-endian values read from byte buffers of any alignment: file headers, packed
// pixels, texture blocks.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vubytes
{
template <typename T> inline T LoadLe(const uint8_t* p)
{
    T value = 0;
    if constexpr (std::endian::native == std::endian::little)
    {
        std::memcpy(&value, p, sizeof(T));
    }
    else
    {
        for (size_t i = 0; i < sizeof(T); i++)
            value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
    }
    return value;
}
} // namespace vubytes

inline uint16_t LoadLe16(const uint8_t* p)
{
    return vubytes::LoadLe<uint16_t>(p);
}

inline uint32_t LoadLe32(const uint8_t* p)
{
    return vubytes::LoadLe<uint32_t>(p);
}

inline uint64_t LoadLe64(const uint8_t* p)
{
    return vubytes::LoadLe<uint64_t>(p);
}
