/*
 * Takes greyscale bitmap blocks through their whole life: created, measured by the getters,
 * written to a temporary file, read back and compared byte for byte. Temp, WithBytes and Contents
 * move bytes between vectors and files, and the File owner closes each file when it goes out of
 * scope. The refusal test first proves that an unchanged file is accepted and then damages one
 * thing at a time.
 */
#include "programming/bitmaps.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so fclose gets no null here. Closing a
// tmpfile also deletes it.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File Temp() { return File(std::tmpfile()); }

// The position is left at the end of the data, so the accepted case below also shows that
// ReadBitmapFile finds the start itself.
File WithBytes(const std::vector<std::uint8_t>& bytes) {
  File f = Temp();
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::fflush(f.get());
  return f;
}

// Takes the size from the end position, then rereads from the start. An empty file gives an empty
// vector.
std::vector<std::uint8_t> Contents(std::FILE* f) {
  std::fseek(f, 0, SEEK_END);
  std::vector<std::uint8_t> out(std::size_t(std::ftell(f)));
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  return out;
}

// Stores the lowest byte first: 100000 (0x000186A0) goes in as A0 86 01 00. The caller must leave
// four bytes from at onwards.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

TEST(Bitmaps, OneBitImageRoundTripsAsSeventyBytes) {
  DibBlock dib = CreateGreyscaleDib(3, 2, 1);
  ASSERT_EQ(dib.size(), 56u);  // 40 header + 2 colours + 2 rows of 4 bytes
  // Each row is padded to 4 bytes, so the rows start at 48 and 52. 0xA0 holds the pixels 1 0 1 and
  // 0x40 holds 0 1 0.
  dib[48] = 0xA0;
  dib[52] = 0x40;
  File f = Temp();
  ASSERT_EQ(WriteBitmapFile(dib, f.get()), 1);
  const auto bytes = Contents(f.get());
  ASSERT_EQ(bytes.size(), 70u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(bytes[2], 70);                      // file size
  EXPECT_EQ(bytes[10], 14 + 40 + 8);            // pixel offset
  EXPECT_EQ(std::memcmp(bytes.data() + 14, dib.data(), dib.size()), 0);
  const auto back = ReadBitmapFile(f.get());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, dib);
}

TEST(Bitmaps, HeaderFieldsAndColourTables) {
  struct Case {
    std::int32_t w, h;
    std::uint16_t bits;
    std::uint32_t colours;
    std::size_t size;
  };
  // Padding explains the sizes: 5 pixels of 4 bits need 20 bits, so 4 bytes a row and 12 for three
  // rows; 2 pixels of 24 bits need 6 bytes, so 8 a row and 16 for two.
  for (const Case c : {Case{3, 2, 1, 2, 56}, Case{5, 3, 4, 16, 40 + 64 + 12}, Case{5, 3, 8, 256, 40 + 1024 + 24},
                       Case{2, 2, 24, 0, 40 + 16}}) {
    SCOPED_TRACE(c.bits);
    const DibBlock dib = CreateGreyscaleDib(c.w, c.h, c.bits);
    EXPECT_EQ(dib.size(), c.size);
    EXPECT_EQ(GetDibPixelWidth(dib), c.w);
    EXPECT_EQ(GetDibPixelHeight(dib), c.h);
    EXPECT_EQ(GetDibColorCount(dib), c.colours);
    EXPECT_EQ(GetDibColorTableBytes(dib), c.colours * 4);
    EXPECT_EQ(LocateDibPixels(dib), 40 + c.colours * 4);
    DibPalette pal;
    EXPECT_EQ(BuildDibPalette(dib, pal), c.colours != 0);
    if (c.colours != 0) {
      ASSERT_EQ(pal.entries.size(), c.colours);
      EXPECT_EQ(pal.entries.back().red, std::uint8_t(c.colours - 1));
      EXPECT_EQ(pal.entries.back().blue, std::uint8_t(c.colours - 1));
    }
    DibBlock copy = dib;
    File f = Temp();
    ASSERT_EQ(WriteBitmapFile(copy, f.get()), 1);
    EXPECT_EQ(copy, dib);  // the written image size equals the one created
    EXPECT_EQ(Contents(f.get()).size(), 14 + c.size);
  }
}

TEST(Bitmaps, CoreHeaderIsNotWrittenButIsMeasured) {
  // A 12-byte header, two colours of 3 bytes each and one padded row; hence the pixel offset 12 +
  // 6 = 18.
  DibBlock core(12 + 6 + 4, 0);
  core[0] = 12;
  core[4] = 3;   // width
  core[6] = 1;   // height
  core[8] = 1;   // planes
  core[10] = 1;  // bits
  EXPECT_EQ(GetDibPixelWidth(core), 3);
  EXPECT_EQ(GetDibColorTableBytes(core), 6u);
  EXPECT_EQ(LocateDibPixels(core), 18u);
  File f = Temp();
  EXPECT_EQ(WriteBitmapFile(core, f.get()), 0);
  EXPECT_EQ(Contents(f.get()).size(), 0u);
}

TEST(Bitmaps, ReadRefusesBlocksThatDoNotHoldTheirHeader) {
  DibBlock good = CreateGreyscaleDib(3, 2, 8);
  File gf = Temp();
  ASSERT_EQ(WriteBitmapFile(good, gf.get()), 1);
  const auto file = Contents(gf.get());
  ASSERT_TRUE(ReadBitmapFile(WithBytes(file).get()).has_value());

  auto changed = [&](std::size_t at, std::uint32_t v) {
    auto b = file;
    Put32(b, at, v);
    return b;
  };
  auto truncated = file;
  truncated.resize(file.size() - 1);
  // The block starts at file byte 14, so header offsets are added to that. The count 0x40000001
  // times 4 wraps to 4 in 32 bits, and would pass a check made after such a multiplication.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {'B', 'M', 0},                     // shorter than the file header
      {'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0},
      changed(14, 0xFFFFFF00u),          // header size beyond the block
      changed(14 + 32, 100000),          // colour count beyond the block
      changed(14 + 32, 0x40000001u),     // colour count overflowing the table size
      changed(14 + 4, 0x7FFFFFFF),       // width whose rows do not fit
      changed(14 + 20, 1u << 30),        // stated image size beyond the block
      truncated,                         // pixels cut short
  };
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(ReadBitmapFile(WithBytes(bad[i]).get()).has_value());
  }
}

TEST(Bitmaps, SwapsAndClone) {
  std::uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The count is in units, not bytes: two 16-bit units touch only the first four bytes, while two
  // 32-bit units below cover all eight.
  SwapBytes16(b, 2);
  EXPECT_EQ((std::vector<std::uint8_t>(b, b + 8)), (std::vector<std::uint8_t>{2, 1, 4, 3, 5, 6, 7, 8}));
  SwapBytes32(b, 2);
  EXPECT_EQ((std::vector<std::uint8_t>(b, b + 8)), (std::vector<std::uint8_t>{3, 4, 1, 2, 8, 7, 6, 5}));
  EXPECT_FALSE(CloneGlobalBlock(nullptr).has_value());
  const DibBlock d = CreateGreyscaleDib(1, 1, 1);
  EXPECT_EQ(*CloneGlobalBlock(&d), d);
}

}  // namespace
