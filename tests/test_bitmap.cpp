// CABitmap describes a raster in place: attaching, resetting and destroying
// never touch or release the pixels.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "bitmap/ca_bitmap.h"

namespace {

using tmw::CABitmap;

// A new bitmap, a reset one and one attached to all zeros must look alike, so they share this
// check.
void expectEmpty(const CABitmap& b) {
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 0);
    EXPECT_EQ(b.stride, 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.dataSize, 0u);
    EXPECT_EQ(b.bitsPerPixel, 0);
}

// Checked at compile time, so dropping the virtual destructor stops the build instead of failing a
// test.
static_assert(std::is_polymorphic_v<CABitmap> && std::has_virtual_destructor_v<CABitmap>);

TEST(CABitmap, StartsEmptyAndResetKeepsItEmpty) {
    CABitmap b;
    expectEmpty(b);
    b.reset();
    expectEmpty(b);
}

TEST(CABitmap, AttachStoresTheDescriptionAndDerivesDataSize) {
    std::vector<std::uint8_t> pixels(12 * 5, 0xA5);
    // The descriptor's dataSize is ignored.
    const tmw::RasterInfo info{pixels.data(), 7, 1, 90, 5, 12};
    CABitmap b;
    b.attach(info);
    EXPECT_EQ(b.width, 90);
    EXPECT_EQ(b.height, 5);
    EXPECT_EQ(b.stride, 12);
    EXPECT_EQ(b.bitsPerPixel, 1);
    EXPECT_EQ(b.data, pixels.data());
    // Stride 12 times height 5, not the 7 given in the descriptor.
    EXPECT_EQ(b.dataSize, 60u);

    // A second attach replaces the description; nothing is checked.
    std::vector<std::uint8_t> other(4);
    // This overload takes bitsPerPixel before the stride, so the size becomes 4 * 1 = 4.
    b.attach(3, 1, 8, 4, other.data());
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 1);
    EXPECT_EQ(b.bitsPerPixel, 8);
    EXPECT_EQ(b.dataSize, 4u);
    EXPECT_EQ(b.data, other.data());
    b.attach(0, 0, 0, 0, nullptr);
    expectEmpty(b);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(60, 0xA5));
}

TEST(CABitmap, ResetAndDestructionLeaveTheRasterAlone) {
    std::vector<std::uint8_t> pixels(8 * 3, 0x5A);
    {
        // The bitmap is attached again after the reset and leaves the scope that way, so its
        // destructor runs with a live pointer. Freed or cleared pixels would show in the
        // comparison after the block.
        CABitmap b;
        b.attach(64, 3, 1, 8, pixels.data());
        b.reset();
        expectEmpty(b);
        b.attach(64, 3, 1, 8, pixels.data());
    }
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(24, 0x5A));
}

}  // namespace
