// The character ring: capacity, wrapping, surrogate pairs and the characters the window layer
// pushes.
#include "TestTextRing.h"
#include "VuInputString.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class TextRing : public ::testing::Test
{
protected:
    void SetUp() override { ClearInputCharRing(); }
    void TearDown() override { ClearInputCharRing(); }
};
} // namespace

TEST_F(TextRing, HoldsExactlyItsCapacityAndWraps)
{
    for (int round = 0; round < 3; round++) // the second and third rounds start mid-ring
    {
        int accepted = 0;
        while (PushInputChar(static_cast<char16_t>(u'A' + accepted % 26)) == 0)
            accepted++;
        EXPECT_EQ(accepted, 1024);
        EXPECT_EQ(InputCharRingCount(), 1024);
        std::u16string text = DrainInputChars();
        ASSERT_EQ(text.size(), 1024u);
        for (size_t i = 0; i < text.size(); i++)
            ASSERT_EQ(text[i], u'A' + i % 26) << i;
        // Leave the indices somewhere else for the next round.
        for (int i = 0; i < 300 + round * 211; i++)
            PushInputChar(u'x');
        DrainInputChars();
    }
}

TEST_F(TextRing, SurrogatePairsComeOutWholeAndAHalfPairWaits)
{
    const std::u16string emoji = u"\U0001F600";
    PushInputChar(emoji[0]);
    char16_t units[2] = {};
    EXPECT_EQ(PopInputChar(units, 1), 0); // only the high half has arrived
    EXPECT_EQ(InputCharRingCount(), 1);
    PushInputChar(emoji[1]);
    EXPECT_EQ(PopInputChar(units, 0), 2); // look only
    EXPECT_EQ(PopInputChar(units, 1), 2);
    EXPECT_EQ(std::u16string(units, 2), emoji);
    EXPECT_EQ(PopInputChar(units, 1), 0);
}

TEST_F(TextRing, PairSplitAcrossTheWrapPoint)
{
    for (int i = 0; i < 1024; i++)
        PushInputChar(u'a');
    for (int i = 0; i < 1024; i++)
        PopInputChar(nullptr, 1);
    // The read index now sits on the last slot: the pair straddles the end of the array.
    const std::u16string text = u"\U00020B9Fあ\U0001F600";
    for (char16_t unit : text)
        ASSERT_EQ(PushInputChar(unit), 0);
    EXPECT_EQ(DrainInputChars(), text);
}

TEST_F(TextRing, WindowCharactersAndEditingKeys)
{
    TextInputOnChar(10); // line feed arrives as 13
    TextInputOnChar(13);
    TextInputOnChar(8); // backspace is kept
    for (int dropped : {0, 2, 4, 7, 11, 12, 14, 15, 17, 21, 23, 25, 26, 28, 31})
        TextInputOnChar(dropped);
    TextInputOnChar(u'あ');
    const int keys[][2] = {{0x2E, 0x10}, {0x25, 0x1D}, {0x27, 0x1C}, {0x26, 0x1E}, {0x28, 0x1F},
                           {0x24, 0x1A}, {0x23, 0x19}, {0x21, 0x17}, {0x22, 0x15}};
    for (const auto& key : keys)
    {
        EXPECT_EQ(TextInputControlCode(key[0]), key[1]);
        TextInputOnKeyDown(key[0]);
    }
    TextInputOnKeyDown('A'); // not an editing key
    std::u16string expected = u"\r\r\bあ";
    for (const auto& key : keys)
        expected += static_cast<char16_t>(key[1]);
    EXPECT_EQ(DrainInputChars(), expected);
}

TEST_F(TextRing, AFullRingDropsNewCharacters)
{
    for (int i = 0; i < 1024; i++)
        PushInputChar(u'1');
    EXPECT_EQ(PushInputChar(u'2'), -1);
    TextInputOnChar(u'3');
    const std::u16string text = DrainInputChars();
    EXPECT_EQ(text, std::u16string(1024, u'1'));
}
