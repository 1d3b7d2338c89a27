// The byte ring: wrapping, peeking, growth that keeps the held bytes in order, refused requests
// and a growth that finds no memory.

#include "PlatformTest.h"
#include "TestLogFile.h"
#include "VuLog.h"
#include "VuMemory.h"
#include "VuRingBuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

namespace
{
// Fixture holding one ring that is initialised fresh for each test. Every test is also a leak
// check: after the release no allocation may be left, and after the heap is ended no region.
class RingBuffer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTestResetAll();
        LogPath = UseFreshLog("ring");
        g_Log.NoTimeStamp = 1;
        // Drops heap regions left from before, so the counts checked in TearDown belong to this
        // test alone.
        MemoryEnd();
        RingBufferInit(&Ring);
    }
    void TearDown() override
    {
        // The ring's own block counts as an allocation, so it has to go before the count is
        // checked, and the heap is ended only after that.
        RingBufferRelease(&Ring);
        EXPECT_EQ(GetAllocCount(), 0);
        MemoryEnd();
        EXPECT_EQ(GetMemoryRegionCount(), 0);
        g_Log.NoTimeStamp = 0;
        PlatformTestResetAll();
    }
    // A failed ASSERT leaves only this helper; the calling test carries on.
    void Write(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(RingBufferWrite(&Ring, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    }
    // Returns a value, so it can use EXPECT but not ASSERT. A refused read is reported and gives
    // back the zeros the vector was created with.
    std::vector<uint8_t> Read(int64_t length, int peek = 0)
    {
        std::vector<uint8_t> out(static_cast<size_t>(length));
        EXPECT_EQ(RingBufferRead(&Ring, out.data(), length, peek), 0);
        return out;
    }
    // Counts up from first and wraps past 255, so a byte's value tells its place in the stream.
    static std::vector<uint8_t> Bytes(size_t count, uint8_t first)
    {
        std::vector<uint8_t> bytes(count);
        for (size_t i = 0; i < count; i++)
            bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }
    std::string LogPath;
    RING_BUFFER Ring;
};
} // namespace

TEST_F(RingBuffer, WrapsAtTheEndWithoutGrowing)
{
    ASSERT_EQ(RingBufferReserve(&Ring, 100), 0);
    // With nothing held this is 100 + 0 + 1000.
    EXPECT_EQ(Ring.BufferSize, 1100); // extra + held * 3 / 2 + 1000
    Write(Bytes(1000, 0));
    EXPECT_EQ(Read(800), Bytes(800, 0));
    uint8_t* data = Ring.Data;
    // 200 bytes are still held, and 200 + 800 fits in 1100, so the same block must do.
    Write(Bytes(800, 50)); // 100 bytes up to the end, 700 from the start
    EXPECT_EQ(Ring.Data, data);
    EXPECT_EQ(Ring.WritePosition, 700);
    EXPECT_EQ(Ring.DataSize, 1000);
    // The tail of the first write: its byte 800 has the value 800 - 3 * 256 = 32.
    EXPECT_EQ(Read(200), Bytes(200, 800 % 256));
    EXPECT_EQ(Read(800), Bytes(800, 50)); // read across the wrap
    EXPECT_EQ(Ring.DataSize, 0);
}

TEST_F(RingBuffer, PeekLeavesTheBytes)
{
    Write(Bytes(10, 1));
    EXPECT_EQ(Read(4, 1), Bytes(4, 1));
    EXPECT_EQ(Ring.DataSize, 10);
    EXPECT_EQ(Read(10), Bytes(10, 1));
    // More than is held: refused, nothing consumed.
    Write(Bytes(3, 9));
    uint8_t out[8];
    EXPECT_EQ(RingBufferRead(&Ring, out, 4, 0), -1);
    EXPECT_EQ(RingBufferRead(&Ring, out, -1, 0), -1);
    EXPECT_EQ(Ring.DataSize, 3);
    EXPECT_EQ(RingBufferRead(&Ring, out, 0, 0), 0);
    EXPECT_EQ(Read(3), Bytes(3, 9));
}

TEST_F(RingBuffer, GrowthKeepsWrappedDataInOrder)
{
    ASSERT_EQ(RingBufferReserve(&Ring, 0), 0);
    EXPECT_EQ(Ring.BufferSize, 0);
    Write(Bytes(900, 0));
    // Taken from the ring, so the fill below stays exact if the growth formula changes.
    int64_t size = Ring.BufferSize;
    Read(600);
    Write(Bytes(size - 300, 100)); // fills the ring exactly, wrapped
    EXPECT_EQ(Ring.DataSize, size);
    // Equal positions also describe an empty ring; only DataSize tells full from empty.
    EXPECT_EQ(Ring.ReadPosition, Ring.WritePosition);
    Write(Bytes(5000, 7)); // grows
    EXPECT_GT(Ring.BufferSize, size);
    // Growth lays the held bytes out from the start of the new block.
    EXPECT_EQ(Ring.ReadPosition, 0);
    std::vector<uint8_t> expected = Bytes(900, 0);
    expected.erase(expected.begin(), expected.begin() + 600);
    std::vector<uint8_t> second = Bytes(static_cast<size_t>(size - 300), 100);
    std::vector<uint8_t> third = Bytes(5000, 7);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(Read(static_cast<int64_t>(expected.size())), expected);
}

TEST_F(RingBuffer, RandomisedAgainstAQueue)
{
    // The fixed seed makes a failing step repeatable.
    std::mt19937 random(99);
    std::deque<uint8_t> shadow;
    // Runs on across writes, so lost, doubled or swapped bytes show up as wrong values.
    uint8_t next = 0;
    for (int step = 0; step < 3000; step++)
    {
        if (random() % 2)
        {
            std::vector<uint8_t> bytes(random() % 3000);
            for (uint8_t& b : bytes)
                b = next++;
            Write(bytes);
            shadow.insert(shadow.end(), bytes.begin(), bytes.end());
        }
        else
        {
            int64_t length = static_cast<int64_t>(random() % 3000);
            int peek = random() % 4 == 0;
            std::vector<uint8_t> out(static_cast<size_t>(length));
            int result = RingBufferRead(&Ring, out.data(), length, peek);
            // A refused read must leave the ring as it was, so the shadow queue is not touched
            // either.
            if (length > static_cast<int64_t>(shadow.size()))
            {
                ASSERT_EQ(result, -1);
                continue;
            }
            ASSERT_EQ(result, 0);
            ASSERT_TRUE(std::equal(out.begin(), out.end(), shadow.begin()));
            if (!peek)
                shadow.erase(shadow.begin(), shadow.begin() + length);
        }
        ASSERT_EQ(Ring.DataSize, static_cast<int64_t>(shadow.size()));
        ASSERT_LE(Ring.DataSize, Ring.BufferSize);
    }
}

TEST_F(RingBuffer, RequestsPastTheCapAreRefusedAndKeepTheData)
{
    Write(Bytes(100, 3));
    // 100 + (cap - 99) is one byte past the cap. Adding the held bytes to INT64_MAX would
    // overflow.
    const int64_t requests[] = {-1, -0x80000000ll,
                                static_cast<int64_t>(VU_MAX_ALLOCATION_SIZE) - 99, // with the 100 held
                                0xFFFFFFFFll, // a peer's length read as unsigned
                                INT64_MAX};
    for (int64_t request : requests)
    {
        SCOPED_TRACE(request);
        EXPECT_EQ(RingBufferReserve(&Ring, request), -1);
        EXPECT_EQ(Ring.DataSize, 100);
    }
    EXPECT_EQ(RingBufferWrite(&Ring, Bytes(4, 0).data(), -4), -1);
    EXPECT_NE(ReadLogUtf8(LogPath).find("リングバッファの確保サイズが不正です"), std::string::npos);
    EXPECT_EQ(Read(100), Bytes(100, 3));
}

TEST_F(RingBuffer, FailedGrowthKeepsTheData)
{
    Write(Bytes(100, 5));
    Read(30);
    int64_t size = Ring.BufferSize;
    // A block this large needs a new region of the large heap: let the system refuse it.
    PlatformTestFailPoint("VirtualAlloc", -1);
    // Both ways into growth are tried, the explicit reserve and the write.
    EXPECT_EQ(RingBufferReserve(&Ring, 200000), -1);
    EXPECT_EQ(RingBufferWrite(&Ring, Bytes(200000, 0).data(), 200000), -1);
    PlatformTestClearFailPoints();
    EXPECT_EQ(Ring.BufferSize, size);
    EXPECT_EQ(Ring.DataSize, 70);
    std::string log = ReadLogUtf8(LogPath);
    // 200000 + 70 * 3 / 2 + 1000 = 201105, with 70 bytes held after the read.
    EXPECT_NE(log.find("リングバッファの再確保に失敗しました(確保しようとしたサイズ 201105 byte)"),
              std::string::npos)
        << log;
    // 30 bytes were read, so the rest starts at 5 + 30 = 35.
    EXPECT_EQ(Read(70), Bytes(70, 35));
    // Once memory is back the same growth works.
    EXPECT_EQ(RingBufferReserve(&Ring, 200000), 0);
}
