#include "proxy/thumbnail/thumbnail_scale.h"

#include <algorithm>
#include <new>

namespace varnoke::proxy {

namespace {

// A colour with 16-bit channels premultiplied by alpha, 0 to 0xffff each.
struct Premultiplied {
  uint32_t r, g, b, a;
};

Premultiplied opaque(uint32_t r, uint32_t g, uint32_t b) {
  return {r * 0x101, g * 0x101, b * 0x101, 0xffff};
}

Premultiplied premultiply(const uint8_t* rgba) {
  const uint32_t a = rgba[3] * 0x101u;
  return {rgba[0] * 0x101u * a / 0xffff, rgba[1] * 0x101u * a / 0xffff,
          rgba[2] * 0x101u * a / 0xffff, a};
}

// One source row blended across: for every thumbnail column, each channel of the two source
// pixels nearest to its centre, weighted. `out` holds 4 doubles per column.
template <class Tap, class Fetch>
void blendAcross(const std::vector<Tap>& xs, const uint8_t* row, double* out, Fetch fetch) {
  for (const Tap& x : xs) {
    const Premultiplied p0 = fetch(row, x.first), p1 = fetch(row, x.second);
    out[0] = x.firstWeight * p0.r + x.secondWeight * p1.r;
    out[1] = x.firstWeight * p0.g + x.secondWeight * p1.g;
    out[2] = x.firstWeight * p0.b + x.secondWeight * p1.b;
    out[3] = x.firstWeight * p0.a + x.secondWeight * p1.a;
    out += 4;
  }
}

}  // namespace

size_t bytesPerPixel(PixelLayout layout) {
  switch (layout) {
    case PixelLayout::kGray:
    case PixelLayout::kIndexed:
      return 1;
    case PixelLayout::kRgb:
      return 3;
    case PixelLayout::kRgba:
      return 4;
  }
  return 4;
}

std::array<std::array<uint8_t, 4>, 256> SourceRows::opaqueBlackPalette() {
  std::array<std::array<uint8_t, 4>, 256> palette;
  for (auto& entry : palette) entry = {0, 0, 0, 0xff};
  return palette;
}

// Centres are aligned, so thumbnail pixel d looks at (d + 0.5) * scale - 0.5; beyond either
// edge the nearest source pixel is taken alone.
std::vector<RowScaler::Tap> RowScaler::taps(uint32_t sourceLength, uint32_t targetLength) {
  std::vector<Tap> out(targetLength);
  const double scale = static_cast<double>(sourceLength) / targetLength;
  for (uint32_t d = 0; d < targetLength; ++d) {
    const double s = (d + 0.5) * scale - 0.5;
    if (s < 0) {
      out[d] = {0, 0, 1, 0};
      continue;
    }
    const auto s0 = static_cast<uint32_t>(s);
    const double fraction = s - s0;
    if (s0 + 1 >= sourceLength) {
      out[d] = {sourceLength - 1, sourceLength - 1, 0, 1};
    } else {
      out[d] = {s0, s0 + 1, 1 - fraction, fraction};
    }
  }
  return out;
}

uint64_t RowScaler::memoryBytes(const SourceRows& rows, uint32_t width, uint32_t height) {
  const uint64_t tapBytes = (uint64_t{width} + height) * sizeof(Tap);
  uint64_t stored = 0;
  if (rows.inOrder) {
    stored = 2;
  } else {
    // Found without making the taps: at most two rows per thumbnail row, and no more rows
    // than the picture has, plus the shared one.
    stored = std::min<uint64_t>(uint64_t{height} * 2, rows.height) + 1;
  }
  const uint64_t slotMap = rows.inOrder ? 0 : uint64_t{rows.height} * sizeof(int32_t);
  const uint64_t acrossBytes = uint64_t{width} * 4 * 2 * sizeof(double);
  return tapBytes + stored * rows.rowBytes() + slotMap + uint64_t{width} * 4 + acrossBytes +
         sizeof(RowScaler);
}

RowScaler::RowScaler(const SourceRows& rows, uint32_t width, uint32_t height, RgbaRowSink& sink)
    : rows_(rows), width_(width), height_(height), sink_(sink) {}

std::unique_ptr<RowScaler> RowScaler::make(const SourceRows& rows, uint32_t width, uint32_t height,
                                           RgbaRowSink& sink) {
  try {
    std::unique_ptr<RowScaler> scaler(new RowScaler(rows, width, height, sink));
    if (!scaler->allocate()) return nullptr;
    return scaler;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool RowScaler::allocate() noexcept {
  try {
    xs_ = taps(rows_.width, width_);
    ys_ = taps(rows_.height, height_);
    size_t slots = 2;
    if (!rows_.inOrder) {
      // A slot for each row a tap samples, and one shared by all the others.
      slotOf_.assign(rows_.height, -1);
      int32_t next = 0;
      for (const Tap& y : ys_) {
        for (uint32_t row : {y.first, y.second}) {
          if (slotOf_[row] < 0) slotOf_[row] = next++;
        }
      }
      for (int32_t& slot : slotOf_) {
        if (slot < 0) slot = next;
      }
      slots = static_cast<size_t>(next) + 1;
    }
    store_.reset(new (std::nothrow) uint8_t[slots * rows_.rowBytes()]);
    out_.reset(new (std::nothrow) uint8_t[size_t{width_} * 4]);
    across_.reset(new (std::nothrow) double[size_t{width_} * 4 * 2]);
    return store_ && out_ && across_;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint8_t* RowScaler::slot(uint32_t y) const {
  const size_t index = rows_.inOrder ? y % 2 : static_cast<size_t>(slotOf_[y]);
  return store_.get() + index * rows_.rowBytes();
}

uint8_t* RowScaler::rowBuffer(uint32_t y) noexcept { return slot(y); }

const double* RowScaler::across(uint32_t sourceRow, uint32_t keep) noexcept {
  for (int i = 0; i < 2; ++i) {
    if (acrossRow_[i] == sourceRow) return across_.get() + size_t{width_} * 4 * i;
  }
  // The slot that does not hold the other row of the pair being drawn.
  const int i = acrossRow_[0] == keep ? 1 : 0;
  double* out = across_.get() + size_t{width_} * 4 * i;
  const uint8_t* row = slot(sourceRow);
  switch (rows_.layout) {
    case PixelLayout::kGray:
      blendAcross(xs_, row, out,
                  [](const uint8_t* r, uint32_t x) { return opaque(r[x], r[x], r[x]); });
      break;
    case PixelLayout::kRgb:
      blendAcross(xs_, row, out, [](const uint8_t* r, uint32_t x) {
        const uint8_t* p = r + size_t{x} * 3;
        return opaque(p[0], p[1], p[2]);
      });
      break;
    case PixelLayout::kRgba:
      blendAcross(xs_, row, out,
                  [](const uint8_t* r, uint32_t x) { return premultiply(r + size_t{x} * 4); });
      break;
    case PixelLayout::kIndexed: {
      std::array<Premultiplied, 256> palette;
      for (size_t k = 0; k < palette.size(); ++k) palette[k] = premultiply(rows_.palette[k].data());
      blendAcross(xs_, row, out,
                  [&palette](const uint8_t* r, uint32_t x) { return palette[r[x]]; });
      break;
    }
  }
  acrossRow_[i] = sourceRow;
  return out;
}

bool RowScaler::drawRow(const Tap& y) noexcept {
  // Rows blended across are kept for the next thumbnail rows: enlarging draws many of them
  // from the same two source rows.
  const double* top = across(y.first, y.second);
  const double* bottom = across(y.second, y.first);
  uint8_t* out = out_.get();
  for (size_t i = 0; i < size_t{width_} * 4; ++i) {
    // Drawing over a fully transparent pixel leaves the source colour itself.
    out[i] = static_cast<uint8_t>(
        static_cast<uint32_t>(y.firstWeight * top[i] + y.secondWeight * bottom[i]) >> 8);
  }
  return sink_.takeRow(out);
}

bool RowScaler::rowDone(uint32_t y) noexcept {
  if (!rows_.inOrder) return true;
  // Taps only move down the picture, and a thumbnail row's two source rows are neighbours:
  // once row y is in, every thumbnail row whose lower row is y has both of its rows.
  while (next_ < ys_.size() && ys_[next_].second <= y) {
    if (!drawRow(ys_[next_++])) return false;
  }
  return true;
}

bool RowScaler::finish() noexcept {
  if (rows_.inOrder) return next_ == ys_.size();
  while (next_ < ys_.size()) {
    if (!drawRow(ys_[next_++])) return false;
  }
  return true;
}

}  // namespace varnoke::proxy
