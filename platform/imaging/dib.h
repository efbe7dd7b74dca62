// Device-independent bitmaps as one memory block (40-byte header, palette up to 8 bits, rows
// bottom row first, each padded to 4 bytes), gray conversion and the column-major gray table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imaging {

// A bitmap handle: the address of its block (header first). Pointer-sized; null is no image.
using HDIB = void*;

struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;  // positive: bottom row first
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

// Bytes of one row of w pixels at b bits.
constexpr int DibStride(int width, int bitCount) { return ((width * bitCount + 31) / 32) * 4; }

// A new image with zeroed pixels (a gray palette up to 8 bits); null for a size of 0 or below,
// a bit count other than 1, 4, 8, 16, 24 or 32, or no memory.
HDIB CreateDib(int width, int height, int bitCount);
void FreeDib(HDIB dib);

int DibWidth(HDIB dib);
int DibHeight(HDIB dib);
int DibBitCount(HDIB dib);
int DibStride(HDIB dib);
// The pixel area (after header and palette) and its size in bytes.
uint8_t* DibBits(HDIB dib);
size_t DibBitsSize(HDIB dib);

// Reads a Windows bitmap file (uncompressed 8 or 24 bits); null when it can't, with the path
// and the reason in *error. Every header field and the file's size are checked first.
HDIB LoadDibFromFile(const std::string& path, std::string* error = nullptr);

// Gray level of a pixel stored blue, green, red (rounded luma weights 0.299, 0.587, 0.114), so
// equal channels keep their level.
inline uint8_t GrayOf(uint8_t b, uint8_t g, uint8_t r) {
    return static_cast<uint8_t>((r * 299 + g * 587 + b * 114 + 500) / 1000);
}

// Converts a 24-bit image into an 8-bit image of the same size; false on other sizes or kinds.
bool ToGrayScale(HDIB src24, HDIB dst8);
// Gives an 8-bit image the gray palette (entry i is gray level i).
void InitGrayPalette(HDIB dib8);

// The gray levels of an 8-bit image indexed [x][y], y counted from the top.
using GrayTable = std::vector<std::vector<uint8_t>>;
GrayTable BitsToArray(HDIB dib8);

}  // namespace imaging
