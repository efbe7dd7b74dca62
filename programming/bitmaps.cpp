// Bitmap block routines. Fields are little-endian whatever the host.
#include "programming/bitmaps.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// Smallest size taken for any header but the 12-byte core form. Fits and DibReader also accept
// longer headers, while WriteBitmapFile takes exactly this size.
constexpr std::size_t kInfoHeader = 40;
constexpr std::size_t kCoreHeader = 12;
constexpr std::size_t kFileHeader = 14;

// A read past the end gives 0 instead of failing. An empty or cut block therefore shows a header
// size of 0, which the checks in Fits and Drawable refuse.
std::uint32_t Get32(const DibBlock& b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t Get16(const DibBlock& b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return std::uint16_t(b[at] | b[at + 1] << 8);
}
// Unlike the getters, the two writers check no bounds: the caller must have the bytes there.
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
}

// The first field of a block is its header size, and it decides where the other fields lie. The
// core form has 16-bit width, height and bit count at 4, 6 and 10; the longer form has 32-bit
// width and height at 4 and 8 and the bit count at 14.
bool IsCore(const DibBlock& dib) { return Get32(dib, 0) == kCoreHeader; }

std::uint16_t BitCount(const DibBlock& dib) { return IsCore(dib) ? Get16(dib, 10) : Get16(dib, 14); }

std::uint32_t DefaultColours(std::uint32_t bits) {
  switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
  }
}

// Bytes in a row, rounded up to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) /
// 32 = 3 words, so 12 bytes. The 64-bit arithmetic keeps a large width from overflowing.
std::uint64_t Stride(std::uint64_t width, std::uint64_t bits) { return (width * bits + 31) / 32 * 4; }

}  // namespace

std::int32_t GetDibPixelWidth(const DibBlock& dib) {
  return IsCore(dib) ? Get16(dib, 4) : std::int32_t(Get32(dib, 4));
}

// Negative when the rows are stored top first. The core form's height is an unsigned 16-bit field,
// so it cannot be negative.
std::int32_t GetDibPixelHeight(const DibBlock& dib) {
  return IsCore(dib) ? Get16(dib, 6) : std::int32_t(Get32(dib, 8));
}

// A nonzero count in the header wins at every depth, so a 24-bit bitmap can carry a table too.
// Zero there, or a core header, means the full table of the depth: 2, 16 or 256 colours, and none
// at other depths.
std::uint32_t GetDibColorCount(const DibBlock& dib) {
  if (!IsCore(dib)) {
    const std::uint32_t used = Get32(dib, 32);
    if (used != 0) return used;
  }
  return DefaultColours(BitCount(dib));
}

std::size_t GetDibColorTableBytes(const DibBlock& dib) {
  return std::size_t(GetDibColorCount(dib)) * (IsCore(dib) ? 3 : 4);
}

// For a 40-byte header with 8 bits and no count given, this is 40 + 256 * 4 = 1064. Nothing is
// checked against the block size here.
std::size_t LocateDibPixels(const DibBlock& dib) { return Get32(dib, 0) + GetDibColorTableBytes(dib); }

bool BuildDibPalette(const DibBlock& dib, DibPalette& palette) {
  const std::uint32_t n = GetDibColorCount(dib);
  if (n == 0) return false;
  const std::size_t entry = IsCore(dib) ? 3 : 4;
  const std::size_t base = Get32(dib, 0);
  // Checked before the palette is touched, so a false return leaves the caller's palette as it
  // was.
  if (base + n * entry > dib.size()) return false;
  palette.version = 0x300;
  palette.entries.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* q = dib.data() + base + i * entry;  // blue, green, red
    palette.entries.push_back({q[2], q[1], q[0], 0});
  }
  return true;
}

std::optional<DibBlock> CloneGlobalBlock(const DibBlock* block) {
  if (block == nullptr) return std::nullopt;
  return DibBlock(*block);
}

// The count is in 16-bit items, not bytes. Working bytewise, the swap needs no alignment and gives
// the same result on any host.
void SwapBytes16(void* data, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}

void SwapBytes32(void* data, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(data);
  for (std::size_t i = 0; i < count; ++i) std::reverse(p + 4 * i, p + 4 * i + 4);
}

int WriteBitmapFile(DibBlock& dib, std::FILE* file) {
  if (dib.size() < kInfoHeader || Get32(dib, 0) != kInfoHeader) return 0;
  const std::uint32_t compression = Get32(dib, 16);
  std::uint32_t image = Get32(dib, 20);
  // The size of a run-length coded image (1 or 2) cannot be worked out from width and height, so
  // its stored size is kept. For the rest it is computed anew.
  if (compression != 1 && compression != 2) {
    // Widened to 64 bits before abs, because the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    const std::uint64_t h = std::uint64_t(std::abs(std::int64_t(std::int32_t(Get32(dib, 8)))));
    image = std::uint32_t(Stride(std::uint32_t(GetDibPixelWidth(dib)), BitCount(dib)) * h);
    Put32(dib.data() + 20, image);
  }
  const std::uint32_t table = std::uint32_t(GetDibColorTableBytes(dib));
  std::uint8_t head[kFileHeader] = {};
  // Stored low byte first, this gives the letters "BM".
  Put16(head, 0x4D42);
  Put32(head + 2, std::uint32_t(kFileHeader + kInfoHeader + table + image));
  Put32(head + 10, std::uint32_t(kFileHeader + kInfoHeader + table));
  // The flush makes a failure in the buffered data show up here and not at a later close. EIO
  // stands in when errno was left at 0.
  if (std::fwrite(head, 1, kFileHeader, file) != kFileHeader ||
      std::fwrite(dib.data(), 1, dib.size(), file) != dib.size() || std::fflush(file) != 0)
    throw std::system_error(errno ? errno : EIO, std::generic_category(), "write bitmap");
  return 1;
}

namespace {

// The header, the colour table and the image must all lie inside the block.
bool Fits(const DibBlock& dib) {
  // The size field needs four bytes. Once the header is known to lie inside the block, the getters
  // below read real fields and not their fallback 0.
  if (dib.size() < 4) return false;
  const std::uint64_t header = Get32(dib, 0);
  if (header != kCoreHeader && header < kInfoHeader) return false;
  if (header > dib.size()) return false;
  const std::uint32_t bits = BitCount(dib);
  if (bits == 0 || bits > 32) return false;
  const std::uint64_t colours = GetDibColorCount(dib);
  // A table may hold fewer colours than the depth can index, but not more: at most 16 for 4 bits.
  if (bits <= 8 && colours > (1u << bits)) return false;
  const std::uint64_t table = colours * (header == kCoreHeader ? 3 : 4);
  if (header + table > dib.size()) return false;
  // Cannot wrap below zero, since the line above has refused a header and table larger than the
  // block.
  const std::uint64_t room = dib.size() - header - table;
  const std::int64_t width = GetDibPixelWidth(dib);
  const std::int64_t height = GetDibPixelHeight(dib);
  if (width <= 0 || height == 0) return false;
  const std::uint32_t compression = header == kCoreHeader ? 0 : Get32(dib, 16);
  std::uint64_t image = 0;
  if (compression == 1 || compression == 2) {
    image = Get32(dib, 20);
  } else {
    // The widest row is just under 2^33 bytes and there are at most 2^31 rows, so the product
    // still fits in 64 bits.
    image = Stride(std::uint64_t(width), bits) * std::uint64_t(height < 0 ? -height : height);
    // A stored size of 0 passes for an uncompressed image; only one larger than the room left is
    // refused.
    if (header != kCoreHeader && Get32(dib, 20) > room) return false;
  }
  return image <= room;
}

}  // namespace

std::optional<DibBlock> ReadBitmapFile(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
  const long length = std::ftell(file);
  if (length < long(kFileHeader) || std::fseek(file, 0, SEEK_SET) != 0) return std::nullopt;
  std::uint8_t head[kFileHeader];
  if (std::fread(head, 1, kFileHeader, file) != kFileHeader) return std::nullopt;
  if ((head[0] | head[1] << 8) != 0x4D42) return std::nullopt;
  // The block is everything after the file header, sized by the file's length; the size and offset
  // fields in the file header are not consulted. A file of exactly 14 bytes gives an empty block,
  // which Fits refuses.
  DibBlock dib(std::size_t(length) - kFileHeader, 0);
  if (std::fread(dib.data(), 1, dib.size(), file) != dib.size()) return std::nullopt;
  if (!Fits(dib)) return std::nullopt;
  return dib;
}

DibBlock CreateGreyscaleDib(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  const std::uint32_t colours = DefaultColours(bits);
  // A negative height asks for rows stored top first and takes the same room as its positive
  // counterpart.
  const std::uint64_t rows = std::uint64_t(height < 0 ? -std::int64_t(height) : height);
  const std::uint64_t image = Stride(std::uint64_t(std::max(width, 0)), bits) * rows;
  DibBlock dib(kInfoHeader + colours * 4 + image, 0);
  std::uint8_t* p = dib.data();
  Put32(p, kInfoHeader);
  Put32(p + 4, std::uint32_t(width));
  Put32(p + 8, std::uint32_t(height));
  Put16(p + 12, 1);
  Put16(p + 14, bits);
  Put32(p + 16, 0);
  Put32(p + 20, std::uint32_t(image));
  Put32(p + 24, 2925);
  Put32(p + 28, 2925);
  // Entry i is grey level i, so in an 8-bit bitmap the pixel value is its own brightness. Depths
  // without a default table skip the loop.
  for (std::uint32_t i = 0; i < colours; ++i) {
    const std::uint8_t g = std::uint8_t(i);
    std::uint8_t* e = p + kInfoHeader + 4 * i;
    e[0] = e[1] = e[2] = g;
  }
  return dib;
}

namespace {

// Colour of picture pixel (x, y), y from the top, as 0x00RRGGBB; the caller keeps x, y inside.
class DibReader {
public:
  // Keeps a reference, so the block must outlive the reader and stay unchanged. Nothing is refused
  // here: Drawable must have returned true before Pixel is called, as Pixel checks no bounds.
  explicit DibReader(const DibBlock& dib)
      : dib_(dib),
        core_(IsCore(dib)),
        bits_(BitCount(dib)),
        width_(GetDibPixelWidth(dib)),
        height_(GetDibPixelHeight(dib)),
        table_(Get32(dib, 0)),
        pixels_(LocateDibPixels(dib)),
        stride_(Stride(std::uint64_t(width_ > 0 ? width_ : 0), bits_)) {}

  // Uncompressed, of a depth we draw, with every row inside the block.
  bool Drawable() const {
    if (Get32(dib_, 0) != kCoreHeader && Get32(dib_, 0) < kInfoHeader) return false;
    if (!core_ && Get32(dib_, 16) != 0) return false;
    if (bits_ != 1 && bits_ != 4 && bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) return false;
    if (width_ <= 0 || height_ == 0) return false;
    const std::uint64_t rows = std::uint64_t(height_ < 0 ? -std::int64_t(height_) : height_);
    if (bits_ <= 8 && table_ + std::uint64_t(GetDibColorTableBytes(dib_)) > dib_.size()) return false;
    return pixels_ + stride_ * rows <= dib_.size();
  }
  int Width() const { return width_; }
  int Height() const { return height_ < 0 ? -height_ : height_; }

  std::uint32_t Pixel(int x, int y) const {
    // With a positive height the bottom row is stored first: in a picture of 100 rows, y = 0 reads
    // stored row 99.
    const std::size_t row = height_ > 0 ? std::size_t(height_ - 1 - y) : std::size_t(y);
    const std::uint8_t* p = dib_.data() + pixels_ + row * stride_;
    switch (bits_) {
      // The leftmost pixel sits in the highest bits of its byte, here and in the 4-bit case.
      case 1: return Entry((p[x / 8] >> (7 - x % 8)) & 1);
      case 4: return Entry((p[x / 2] >> (x % 2 ? 0 : 4)) & 0xF);
      case 8: return Entry(p[x]);
      case 16: {
        const unsigned v = p[2 * x] | p[2 * x + 1] << 8;  // 5-5-5
        const unsigned r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Repeating the top bits below widens 5 bits to 8 over the full range: 31 becomes 248 | 7
        // = 255, and 0 stays 0.
        return (r << 3 | r >> 2) << 16 | (g << 3 | g >> 2) << 8 | (b << 3 | b >> 2);
      }
      case 24: return std::uint32_t(p[3 * x + 2]) << 16 | p[3 * x + 1] << 8 | p[3 * x];
      default: return std::uint32_t(p[4 * x + 2]) << 16 | p[4 * x + 1] << 8 | p[4 * x];
    }
  }

private:
  std::uint32_t Entry(unsigned i) const {
    // A table may be shorter than the depth allows; an index past its end is drawn black.
    if (i >= GetDibColorCount(dib_)) return 0;
    const std::uint8_t* q = dib_.data() + table_ + i * (core_ ? 3 : 4);  // blue, green, red
    return std::uint32_t(q[2]) << 16 | q[1] << 8 | q[0];
  }

  // Members are initialised in this order, and stride_ is computed from bits_ and width_, so it
  // must stay after them.
  const DibBlock& dib_;
  bool core_;
  std::uint16_t bits_;
  std::int32_t width_, height_;
  std::size_t table_, pixels_;
  std::uint64_t stride_;
};

}  // namespace

int DrawDibBlock(ui::Dc& dc, const ui::WinRect& dest, const DibBlock* dib, const ui::WinRect& src,
                 const DibPalette* palette) {
  (void)palette;  // a true-colour surface has no palette to realise
  if (dib == nullptr || !dc.Valid()) return 0;
  const DibReader reader(*dib);
  if (!reader.Drawable()) return 0;
  // The source as the picture holds it: clipped to the bitmap.
  const int sl = std::max(src.left, 0), st = std::max(src.top, 0);
  const int sr = std::min(src.right, reader.Width()), sb = std::min(src.bottom, reader.Height());
  if (sr <= sl || sb <= st || dest.Width() <= 0 || dest.Height() <= 0) return 0;
  // Compared with the source as asked for, before clipping, so a source reaching past the picture
  // is still drawn one to one.
  const bool same = dest.Width() == src.Width() && dest.Height() == src.Height();
  const int w = same ? sr - sl : dest.Width();
  const int h = same ? sb - st : dest.Height();
  // Shifts the drawing by what was clipped off at the left and top: a source starting at -5 lands
  // 5 pixels further right. When stretching, the clipped source fills the whole destination
  // instead.
  const int ox = same ? sl - src.left : 0, oy = same ? st - src.top : 0;
  ui::Surface block(w, h);
  {
    // Held only while the pixels are written; the scope ends before the surface is handed to
    // BitBlt.
    std::lock_guard<std::mutex> lock(block.Mutex());
    std::uint32_t* out = block.BitsLocked();
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        // Two source columns on four destination columns give 0, 0, 1, 1. As i stays below w, the
        // result stays below sr; the 64-bit product avoids overflow.
        const int x = same ? sl + i : sl + int(std::int64_t(i) * (sr - sl) / w);
        const int y = same ? st + j : st + int(std::int64_t(j) * (sb - st) / h);
        out[std::size_t(j) * w + i] = reader.Pixel(x, y);
      }
  }
  dc.BitBlt(dest.left + ox, dest.top + oy, w, h, block, 0, 0, ui::SRCCOPY);
  return h;
}
