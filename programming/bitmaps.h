// Device-independent bitmaps held in a plain byte block: the header (40-byte or 12-byte core
// form), the colour table and the pixel rows padded to 4 bytes; BMP files read and written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/ui/dc.h"

using DibBlock = std::vector<std::uint8_t>;

struct DibPaletteEntry {
  std::uint8_t red, green, blue, flags;
};

struct DibPalette {
  std::uint16_t version = 0x300;
  std::vector<DibPaletteEntry> entries;
};

// Offset of the pixel bits: header size plus colour table size.
std::size_t LocateDibPixels(const DibBlock& dib);
std::int32_t GetDibPixelWidth(const DibBlock& dib);
std::int32_t GetDibPixelHeight(const DibBlock& dib);
std::size_t GetDibColorTableBytes(const DibBlock& dib);
std::uint32_t GetDibColorCount(const DibBlock& dib);

// One entry per colour of the colour table; false when the DIB has none.
bool BuildDibPalette(const DibBlock& dib, DibPalette& palette);

std::optional<DibBlock> CloneGlobalBlock(const DibBlock* block);

void SwapBytes16(void* data, std::size_t count);
void SwapBytes32(void* data, std::size_t count);

// 1 when written, 0 for a header other than the 40-byte form. The image size of uncompressed
// bitmaps is written back into the header. A file error throws std::system_error.
int WriteBitmapFile(DibBlock& dib, std::FILE* file);

// The DIB behind the 14-byte file header, or none when the file is short, not "BM", or its
// header, colour table or image does not fit the block.
std::optional<DibBlock> ReadBitmapFile(std::FILE* file);

// A 40-byte header, a grey-ramp colour table and zeroed pixels.
DibBlock CreateGreyscaleDib(std::int32_t width, std::int32_t height, std::uint16_t bits);

// Draws the source rectangle of the DIB (rows counted from the top of the picture) into the
// destination rectangle: one to one when both have the same size, else stretched (nearest
// pixel). The surface is true colour, so the palette changes nothing; the colour table gives the
// colours. The number of rows drawn; 0 for no DIB, a compressed or malformed one, or an empty
// source.
int DrawDibBlock(ui::Dc& dc, const ui::WinRect& dest, const DibBlock* dib, const ui::WinRect& src,
                 const DibPalette* palette = nullptr);
