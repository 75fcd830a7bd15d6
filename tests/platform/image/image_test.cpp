/*
 * Checks that plat::LoadImageMemory and plat::LoadImageFile turn BMP, TGA, PNG and JPEG data into
 * 0xAARRGGBB pixels, top row first, and that bad data ends in an error and an empty image. The
 * Make functions build BMP and TGA files byte by byte from kPicture, while SavedBy has SDL_image
 * write PNG and JPEG files and reads them back. Since kPicture is also the expected result, file
 * builder and loader must agree on row order and channel order. Many failure cases patch or cut
 * such a valid file at fixed offsets, so they depend on the exact layout written here.
 */
#include "platform/image/Image.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The 2 x 2 test picture, top row first: red, green / blue, white.
const uint32_t kPicture[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};

// A 24-bit uncompressed BMP, bottom-up unless topDown.
Bytes MakeBmp(bool topDown) {
    // A 14-byte file header and a 40-byte info header put the pixels at offset 54. Tests patch the
    // width at offset 18 and the bits per pixel at 28, so adding or moving a field here breaks
    // them.
    Bytes b = {'B', 'M'};
    const uint32_t rowBytes = 8;  // 2 pixels * 3 bytes, padded to 4
    Put32(b, 54 + rowBytes * 2);
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, 2);
    // A negative height marks a top-down BMP; uint32_t(-2) is 0xFFFFFFFE, the two's complement
    // pattern of -2.
    Put32(b, topDown ? uint32_t(-2) : 2u);
    Put16(b, 1);
    Put16(b, 24);
    Put32(b, 0);
    Put32(b, rowBytes * 2);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, 0);
    Put32(b, 0);
    for (int r = 0; r < 2; ++r) {
        // The stored row order must match the sign of the height: bottom-up writes y = 1 first,
        // then y = 0.
        const int y = topDown ? r : 1 - r;
        for (int x = 0; x < 2; ++x) {
            const uint32_t p = kPicture[y * 2 + x];
            // Low byte first gives blue, green, red: the red pixel 0xFFFF0000 is stored as 00 00
            // FF, and its alpha is dropped.
            b.push_back(uint8_t(p));
            b.push_back(uint8_t(p >> 8));
            b.push_back(uint8_t(p >> 16));
        }
        b.push_back(0);
        b.push_back(0);
    }
    return b;
}

// An uncompressed (type 2) or RLE (type 10) TGA of 24 or 32 bits.
Bytes MakeTga(int depth, bool topOrigin, bool rle) {
    // These 12 bytes are followed by width at offset 12, height at 14, depth at 16 and the
    // descriptor at 17; tests overwrite width and height through those offsets.
    Bytes b = {0, 0, uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Put16(b, 2);
    Put16(b, 2);
    b.push_back(uint8_t(depth));
    // Bit 0x20 says that the first stored row is the top one; the low four bits give the number of
    // alpha bits per pixel.
    b.push_back(uint8_t((topOrigin ? 0x20 : 0) | (depth == 32 ? 8 : 0)));
    for (int r = 0; r < 2; ++r) {
        const int y = topOrigin ? r : 1 - r;
        if (rle) b.push_back(0x01);  // a raw packet of two pixels
        for (int x = 0; x < 2; ++x) {
            uint32_t p = kPicture[y * 2 + x];
            if (depth == 32 && y == 1 && x == 0) p = 0x80000000;  // half-transparent black
            b.push_back(uint8_t(p));
            b.push_back(uint8_t(p >> 8));
            b.push_back(uint8_t(p >> 16));
            if (depth == 32) b.push_back(uint8_t(p >> 24));
        }
    }
    return b;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// PNG and JPEG fixtures come from SDL_image's own writers.
Bytes SavedBy(bool jpeg, const testsupport::TempDir& dir, int side) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, side, side, 32, SDL_PIXELFORMAT_ARGB8888);
    EXPECT_NE(s, nullptr);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            // The lower half adds 2 and the right half adds 1, which gives the kPicture layout at
            // a larger size. With side 16, x = 14 and y = 1 give 0 + 1, the green quadrant.
            const int q = (y < side / 2 ? 0 : 2) + (x < side / 2 ? 0 : 1);
            static_cast<uint32_t*>(s->pixels)[y * s->pitch / 4 + x] = kPicture[q];
        }
    }
    const std::string path = dir.file(jpeg ? "t.jpg" : "t.png");
    EXPECT_EQ(jpeg ? IMG_SaveJPG(s, path.c_str(), 95) : IMG_SavePNG(s, path.c_str()), 0) << IMG_GetError();
    SDL_FreeSurface(s);
    return ReadAll(path);
}

// Compares the four 8-bit channels one by one, alpha included, and lets each differ by up to tol.
// Working in int keeps the sign: 0x10 against 0x20 gives -16, which passes with tol 40. With tol 0
// the colours must be equal.
bool Near(uint32_t a, uint32_t b, int tol) {
    for (int sh = 0; sh < 32; sh += 8) {
        const int d = int((a >> sh) & 0xFF) - int((b >> sh) & 0xFF);
        if (d > tol || d < -tol) return false;
    }
    return true;
}

// The 24-bit files carry no alpha, so a match with kPicture also shows that the loader fills in
// 0xFF.
TEST(Image, DecodesEachFormatTopRowFirst) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"bmp bottom-up", MakeBmp(false)},
        {"bmp top-down", MakeBmp(true)},
        {"tga 24 bottom origin", MakeTga(24, false, false)},
        {"tga 24 top origin", MakeTga(24, true, false)},
        {"tga 24 rle", MakeTga(24, false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Image img;
        std::string error;
        ASSERT_TRUE(plat::LoadImageMemory(c.bytes.data(), c.bytes.size(), &img, &error)) << error;
        ASSERT_EQ(img.width, 2);
        ASSERT_EQ(img.height, 2);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(img.argb[i], kPicture[i]) << i;
    }
}

TEST(Image, KeepsTgaAlphaAndKeysOnlyOpaqueBlack) {
    Bytes tga = MakeTga(32, true, false);
    plat::Image img;
    std::string error;
    ASSERT_TRUE(plat::LoadImageMemory(tga.data(), tga.size(), &img, &error)) << error;
    EXPECT_EQ(img.argb[2], 0x80000000u);
    // The picture has no opaque black, so one pixel is planted. Index 2 is black as well but with
    // alpha 0x80, which shows that the key is compared with alpha included.
    img.argb[3] = 0xFF000000u;
    plat::ApplyColorKey(&img, 0xFF000000u);
    EXPECT_EQ(img.argb[2], 0x80000000u);  // not opaque: stays
    EXPECT_EQ(img.argb[3], 0u);           // opaque black: transparent
    EXPECT_EQ(img.argb[0], kPicture[0]);
    plat::ApplyColorKey(&img, 0);  // no key: nothing changes
    EXPECT_EQ(img.argb[2], 0x80000000u);
}

TEST(Image, DecodesPngAndJpegFromFiles) {
    testsupport::TempDir dir;
    for (bool jpeg : {false, true}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "png");
        const Bytes bytes = SavedBy(jpeg, dir, 16);
        const std::string path = dir.file(jpeg ? "copy.jpeg" : "copy.png");
        WriteAll(path, bytes);
        plat::Image img;
        std::string error;
        ASSERT_TRUE(plat::LoadImageFile(path, &img, &error)) << error;
        ASSERT_EQ(img.width, 16);
        ASSERT_EQ(img.height, 16);
        const int tol = jpeg ? 40 : 0;
        // The samples lie one pixel in from each corner, away from the quadrant borders where JPEG
        // mixes neighbouring colours. Index 14 * 16 + 1 = 225 is at the lower left, so it must be
        // blue.
        EXPECT_TRUE(Near(img.argb[1 * 16 + 1], kPicture[0], tol)) << std::hex << img.argb[17];
        EXPECT_TRUE(Near(img.argb[1 * 16 + 14], kPicture[1], tol)) << std::hex << img.argb[30];
        EXPECT_TRUE(Near(img.argb[14 * 16 + 1], kPicture[2], tol)) << std::hex << img.argb[225];
        EXPECT_TRUE(Near(img.argb[14 * 16 + 14], kPicture[3], tol)) << std::hex << img.argb[238];
    }
}

TEST(Image, TheFormatComesFromTheContentNotTheName) {
    testsupport::TempDir dir;
    WriteAll(dir.file("really_a_bmp.tga"), MakeBmp(false));
    plat::Image img;
    std::string error;
    ASSERT_TRUE(plat::LoadImageFile(dir.file("really_a_bmp.tga"), &img, &error)) << error;
    EXPECT_EQ(img.argb[0], kPicture[0]);
}

TEST(Image, BrokenInputGivesAClearError) {
    testsupport::TempDir dir;
    const Bytes png = SavedBy(false, dir, 8);
    Bytes hugePng = png;  // IHDR claims 100000 x 100000
    // PNG stores the width at offset 16 and the height at 20, high byte first: 00 01 86 A0 is
    // 100000.
    hugePng[16] = 0, hugePng[17] = 1, hugePng[18] = 0x86, hugePng[19] = 0xA0;
    hugePng[20] = 0, hugePng[21] = 1, hugePng[22] = 0x86, hugePng[23] = 0xA0;
    const Bytes bmp = MakeBmp(false);
    Bytes hugeBmp = bmp;
    hugeBmp[18] = 0xFF, hugeBmp[19] = 0xFF, hugeBmp[20] = 0xFF, hugeBmp[21] = 0x7F;
    Bytes badBmpBits = MakeBmp(false);
    badBmpBits[28] = 7;  // 7 bits per pixel
    Bytes hugeTga = MakeTga(24, false, false);
    hugeTga[12] = 0xFF, hugeTga[13] = 0xFF, hugeTga[14] = 0xFF, hugeTga[15] = 0xFF;
    Bytes badRle = MakeTga(24, false, true);
    // 32 bytes become 28: the first row's packet stays whole, while the second keeps its packet
    // byte and two of its six colour bytes.
    badRle.resize(badRle.size() - 4);
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    const Bytes jpegNoFrame = {0xFF, 0xD8, 0xFF, 0xD9};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"truncated png", Bytes(png.begin(), png.begin() + long(png.size() / 2))},
        {"png header only", Bytes(png.begin(), png.begin() + 8)},
        {"huge png", hugePng},
        {"truncated bmp", Bytes(bmp.begin(), bmp.begin() + 30)},
        {"huge bmp", hugeBmp},
        {"bmp bad depth", badBmpBits},
        {"huge tga", hugeTga},
        {"truncated tga rle", badRle},
        {"other format", gif},
        {"jpeg without frame", jpegNoFrame},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::Image img;
        // A stale width gives the check below its meaning: a failed load has to reset the image,
        // not just leave it alone.
        img.width = 5;
        std::string error;
        const bool ok = plat::LoadImageMemory(c.bytes.data(), c.bytes.size(), &img, &error);
        if (ok) {
            // A decoder may accept a short file; it must then at least be consistent.
            EXPECT_EQ(img.argb.size(), size_t(img.width) * img.height);
            // Consistency is not enough for this case: 100000 x 100000 pixels of 4 bytes would
            // take 40 GB, so it has to be refused.
            EXPECT_STRNE(c.name, "huge png");
            continue;
        }
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(img.width, 0);
        EXPECT_TRUE(img.argb.empty());
    }
    plat::Image img;
    std::string error;
    EXPECT_FALSE(plat::LoadImageFile(dir.file("missing.bmp"), &img, &error));
    EXPECT_NE(error.find("missing.bmp"), std::string::npos);
}

// A damaged PNG fails at once with a clear error; before, libpng read on past the data for ever.
TEST(Image, PngChunksRunningPastTheDataAreRefused) {
    testsupport::TempDir dir;
    const Bytes png = SavedBy(false, dir, 8);
    Bytes longChunk = png;  // the first chunk after the header claims one byte more than is left
    const size_t after = 33;
    // A chunk needs 12 bytes besides its data: length, type and checksum. In a file of 100 bytes,
    // 100 - 33 - 12 = 55 data bytes would fit, so the chunk claims 56.
    const uint32_t left = uint32_t(png.size() - after - 12 + 1);
    for (int i = 0; i < 4; ++i) longChunk[after + i] = uint8_t(left >> (24 - 8 * i));
    WriteAll(dir.file("long_chunk.png"), longChunk);
    // The last 12 bytes are the whole IEND chunk, which has no data, so the chunks before it stay
    // intact and just the end mark is missing.
    WriteAll(dir.file("no_end.png"), Bytes(png.begin(), png.end() - 12));
    const std::string cases[] = {VOLTRIX_SOURCE_DIR "/tests/platform/image/chunk_past_end.png",
                                 dir.file("long_chunk.png"), dir.file("no_end.png")};
    for (const auto& path : cases) {
        SCOPED_TRACE(path);
        plat::Image img;
        std::string error;
        EXPECT_FALSE(plat::LoadImageFile(path, &img, &error));
        EXPECT_NE(error.find("PNG"), std::string::npos) << error;
        EXPECT_TRUE(img.argb.empty());
    }
}

// A TGA cut short used to decode as if the rest were there: a few bytes could claim millions of pixels.
TEST(Image, TgaShorterThanItsPixelsIsRefused) {
    Bytes cut = MakeTga(24, true, false);
    cut.pop_back();
    Bytes huge = MakeTga(24, true, false);  // claims 8216 x 6154
    huge[12] = 0x18, huge[13] = 0x20, huge[14] = 0x0A, huge[15] = 0x18;
    Bytes hugeRle = MakeTga(24, true, true);
    hugeRle[12] = 0x18, hugeRle[13] = 0x20, hugeRle[14] = 0x0A, hugeRle[15] = 0x18;
    // The RLE case needs a check of its own kind, because packets can shrink the data and width *
    // height * 3 is then no lower limit for the file size.
    for (const Bytes* b : {&cut, &huge, &hugeRle}) {
        plat::Image img;
        std::string error;
        EXPECT_FALSE(plat::LoadImageMemory(b->data(), b->size(), &img, &error)) << b->size();
        EXPECT_NE(error.find("TGA"), std::string::npos) << error;
    }
}

}  // namespace
