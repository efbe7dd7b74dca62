/*
 * Keeps an image in one calloc block whose header gives the size and the offsets of palette and
 * pixels, so the bare handle is enough for the accessors. CreateDib lays the block out, and
 * LoadDibFromFile calls it once the file's fields have passed their checks. The gray conversion
 * and the gray table reach the pixels through DibBits and DibStride. A caller owns the handle it
 * gets and releases it with FreeDib.
 */
#include "platform/imaging/dib.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sys/files.h"

namespace imaging {

namespace {

BitmapInfoHeader* Header(HDIB dib) { return static_cast<BitmapInfoHeader*>(dib); }

// Above 8 bits the pixels hold their colour directly, so there is no palette and the pixels follow
// the header at once. An 8-bit image has 256 entries of 4 bytes, which puts its pixels at 40 +
// 1024 = 1064.
size_t PaletteEntries(int bitCount) { return bitCount <= 8 ? (size_t{1} << bitCount) : 0; }

// Puts the value together byte by byte, so neither alignment nor the machine's byte order matters.
// The offset is not checked: the caller makes sure that at + 3 lies inside the string.
uint32_t Le32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint16_t Le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

}  // namespace

HDIB CreateDib(int width, int height, int bitCount) {
    if (width <= 0 || height <= 0) return nullptr;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return nullptr;
    // The limit keeps width * bitCount inside an int in DibStride: 65535 * 32 is about 2.1
    // million.
    if (width > 65535 || height > 65535) return nullptr;
    const size_t pixels = static_cast<size_t>(imaging::DibStride(width, bitCount)) * static_cast<size_t>(height);
    const size_t total = sizeof(BitmapInfoHeader) + PaletteEntries(bitCount) * 4 + pixels;
    void* block = std::calloc(1, total);
    if (block == nullptr) return nullptr;
    auto* h = Header(block);
    *h = BitmapInfoHeader{};
    h->biWidth = width;
    h->biHeight = height;
    h->biBitCount = static_cast<uint16_t>(bitCount);
    h->biSizeImage = static_cast<uint32_t>(pixels);
    // Must follow the header fields, because the palette's length is read back from biBitCount.
    if (bitCount <= 8) InitGrayPalette(block);
    return block;
}

void FreeDib(HDIB dib) { std::free(dib); }

int DibWidth(HDIB dib) { return dib ? Header(dib)->biWidth : 0; }
int DibHeight(HDIB dib) { return dib ? Header(dib)->biHeight : 0; }
int DibBitCount(HDIB dib) { return dib ? Header(dib)->biBitCount : 0; }
int DibStride(HDIB dib) { return dib ? imaging::DibStride(DibWidth(dib), DibBitCount(dib)) : 0; }

uint8_t* DibBits(HDIB dib) {
    if (!dib) return nullptr;
    return static_cast<uint8_t*>(dib) + sizeof(BitmapInfoHeader) + PaletteEntries(DibBitCount(dib)) * 4;
}

size_t DibBitsSize(HDIB dib) {
    return dib ? static_cast<size_t>(DibStride(dib)) * static_cast<size_t>(DibHeight(dib)) : 0;
}

void InitGrayPalette(HDIB dib) {
    if (!dib || DibBitCount(dib) > 8) return;
    auto* pal = static_cast<uint8_t*>(dib) + sizeof(BitmapInfoHeader);
    const size_t n = PaletteEntries(DibBitCount(dib));
    for (size_t i = 0; i < n; ++i) {
        // Spreads the entries evenly from black to white: with 4 bits there are 16, so entry 1 is
        // 255 / 15 = 17 and entry 15 is 255.
        const auto level = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
        pal[i * 4] = pal[i * 4 + 1] = pal[i * 4 + 2] = level;
        pal[i * 4 + 3] = 0;
    }
}

HDIB LoadDibFromFile(const std::string& path, std::string* error) {
    std::string sink;
    std::string& why = error ? *error : sink;
    why.clear();
    auto data = sys::ReadFile(path);
    if (!data) {
        why = "cannot read " + path;
        return nullptr;
    }
    const std::string& s = *data;
    auto refuse = [&](const char* reason) -> HDIB {
        why = path + ": " + reason;
        return nullptr;
    };
    // 54 bytes are the 14-byte file header and the smallest info header of 40, so the fixed
    // offsets read below stay inside the data.
    if (s.size() < 54 || s[0] != 'B' || s[1] != 'M') return refuse("not a bitmap file");
    const uint32_t offBits = Le32(s, 10);
    const uint32_t hdrSize = Le32(s, 14);
    if (hdrSize < 40 || hdrSize > s.size() - 14) return refuse("bad header size");
    const auto width = static_cast<int32_t>(Le32(s, 18));
    const auto height = static_cast<int32_t>(Le32(s, 22));
    const uint16_t planes = Le16(s, 26);
    const uint16_t bits = Le16(s, 28);
    const uint32_t compression = Le32(s, 30);
    if (compression != 0 || (bits != 8 && bits != 24)) return refuse("unsupported format (uncompressed 8 or 24 bits only)");
    if (planes != 1) return refuse("bad plane count");
    // INT_MIN has no positive counterpart; the bound also keeps the row arithmetic in range.
    if (width <= 0 || width > 65535 || height == 0 || height < -65535 || height > 65535) return refuse("bad image size");
    const int h = height < 0 ? -height : height;
    const size_t stride = static_cast<size_t>(imaging::DibStride(width, bits));
    // offBits is compared with the size before it is subtracted, so the difference can't wrap. An
    // 8-bit image of 5 by 3 has a stride of 8 and needs 24 bytes from offBits on.
    if (offBits < 14 + hdrSize || offBits > s.size() || s.size() - offBits < stride * static_cast<size_t>(h))
        return refuse("file shorter than its header says");
    HDIB dib = CreateDib(width, h, bits);
    if (!dib) return refuse("out of memory");
    uint8_t* out = DibBits(dib);
    for (int row = 0; row < h; ++row) {
        // A top-down file (negative height) is stored bottom row first here.
        const int src = height < 0 ? h - 1 - row : row;
        std::memcpy(out + stride * static_cast<size_t>(row), s.data() + offBits + stride * static_cast<size_t>(src), stride);
    }
    return dib;
}

bool ToGrayScale(HDIB src, HDIB dst) {
    if (!src || !dst || DibBitCount(src) != 24 || DibBitCount(dst) != 8) return false;
    const int w = DibWidth(src), h = DibHeight(src);
    if (DibWidth(dst) != w || DibHeight(dst) != h) return false;
    const int ss = DibStride(src), ds = DibStride(dst);
    const uint8_t* in = DibBits(src);
    uint8_t* out = DibBits(dst);
    for (int row = 0; row < h; ++row) {
        const uint8_t* p = in + static_cast<size_t>(row) * ss;
        uint8_t* q = out + static_cast<size_t>(row) * ds;
        // Both images store the bottom row first, so rows match without a flip. The padding at the
        // end of each target row is left as it was.
        for (int x = 0; x < w; ++x) q[x] = GrayOf(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
    }
    return true;
}

GrayTable BitsToArray(HDIB dib) {
    GrayTable table;
    if (!dib || DibBitCount(dib) != 8) return table;
    const int w = DibWidth(dib), h = DibHeight(dib), stride = DibStride(dib);
    const uint8_t* bits = DibBits(dib);
    table.assign(static_cast<size_t>(w), std::vector<uint8_t>(static_cast<size_t>(h)));
    for (int y = 0; y < h; ++y) {
        // Memory starts with the bottom row while y counts from the top: with h = 3, y = 0, 1, 2
        // read rows 2, 1, 0.
        const uint8_t* row = bits + static_cast<size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) table[static_cast<size_t>(x)][static_cast<size_t>(y)] = row[x];
    }
    return table;
}

}  // namespace imaging
