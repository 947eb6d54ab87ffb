/*
 * Gives the text module a Qt backend that measures text and draws it into one-byte-per-pixel
 * coverage masks. Both entry points first search the last 16 layouts, keyed on font, bytes, box
 * size and flags; a hit skips Qt entirely. Measures are stored with height 0 and no mask, renders
 * with their mask, so the two never match each other. Both need a QGuiApplication: without one,
 * measure fails on a miss and render always fails.
 */
#include "client/ui/text_draw.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "client/ui/text.h"
#include "platform/text.h"

namespace {

QFont font_of(const TextFontSpec* f) {
  QString face = QString::fromLatin1(f->face);
  if (face.compare("Arial", Qt::CaseInsensitive) == 0) face = "Liberation Sans";
  QFont font(face);
  // Negative heights are the character height; positive ones the whole cell.
  int px = f->height < 0 ? -f->height : static_cast<int>(std::lround(f->height * 0.895));
  font.setPixelSize(std::max(1, px));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(f->weight, 100, 900)));
  font.setStyleStrategy(QFont::NoAntialias);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

int qt_flags(unsigned flags) {
  int q = Qt::AlignTop;
  q |= (flags & kDtCenter) ? Qt::AlignHCenter : Qt::AlignLeft;
  if (flags & kDtWordBreak) q |= Qt::TextWordWrap;
  // Without "no prefix" an ampersand would mark a mnemonic; we never draw those.
  return q;
}

QString text_of(const char* text, int length) {
  // Copying by length bounds the text even without a terminator; a negative length gives an empty
  // string.
  std::string copy(text, static_cast<size_t>(std::max(0, length)));
  return text_to_qt(copy.c_str());
}

// The last texts laid out: a balloon draws the same text every frame, and laying it out
// again each time was a good share of a still window's frame.
struct Laid {
  TextFontSpec font;
  std::string text;
  int width, height;  // height 0: a measure
  unsigned flags;
  int w, h;
  std::vector<uint8_t> coverage;
};
constexpr size_t kLaidKept = 16;
std::vector<Laid> laid;
size_t laid_next = 0;

Laid* laid_find(const TextFontSpec* f, const char* text, int length, int width, int height, unsigned flags) {
  // A linear search; the face is compared across its whole fixed-size array and the text byte for
  // byte.
  for (Laid& l : laid)
    if (l.width == width && l.height == height && l.flags == flags && l.font.height == f->height &&
        l.font.weight == f->weight && std::strncmp(l.font.face, f->face, sizeof l.font.face) == 0 &&
        l.text.size() == static_cast<size_t>(length) && std::memcmp(l.text.data(), text, l.text.size()) == 0)
      return &l;
  return nullptr;
}

Laid& laid_keep(const TextFontSpec* f, const char* text, int length, int width, int height, unsigned flags) {
  // Once all are in use, the oldest goes.
  Laid* slot = nullptr;
  // The first 16 are appended; after that laid_next cycles 0 to 15, and since slots were filled in
  // order, the one it names is the oldest. The caller must fill w and h, or coverage.
  if (laid.size() < kLaidKept) {
    slot = &laid.emplace_back();
  } else {
    slot = &laid[laid_next];
    laid_next = (laid_next + 1) % kLaidKept;
  }
  Laid& l = *slot;
  l.font = *f;
  l.text.assign(text, static_cast<size_t>(length));
  l.width = width;
  l.height = height;
  l.flags = flags;
  return l;
}

bool measure_anew(const TextFontSpec* f, const char* text, int length, int width, unsigned flags, int* w, int* h) {
  if (!QGuiApplication::instance()) return false;
  QFontMetrics m(font_of(f));
  QString t = text_of(text, length);
  // The box is 2^20 pixels tall, so only the width limits the layout; empty text measures 0 wide
  // and one line high.
  QRect r = m.boundingRect(QRect(0, 0, std::max(width, 1), 1 << 20), qt_flags(flags), t);
  *w = t.isEmpty() ? 0 : r.width();
  *h = t.isEmpty() ? m.height() : r.height();
  return true;
}

bool measure(const TextFontSpec* f, const char* text, int length, int width, unsigned flags, int* w, int* h) {
  if (!text) text = "", length = 0;
  length = std::max(0, length);
  if (const Laid* l = laid_find(f, text, length, width, 0, flags)) {
    *w = l->w;
    *h = l->h;
    return true;
  }
  if (!measure_anew(f, text, length, width, flags, w, h)) return false;
  Laid& l = laid_keep(f, text, length, width, 0, flags);
  l.w = *w;
  l.h = *h;
  // The slot may have held a render's mask; clearing it keeps a measure entry free of stale
  // coverage.
  l.coverage.clear();
  return true;
}

bool render_anew(const TextFontSpec* f, const char* text, int length, int width, int height, unsigned flags,
                 uint8_t* coverage) {
  QImage image(width, height, QImage::Format_Alpha8);
  image.fill(0);
  {
    QPainter p(&image);
    p.setFont(font_of(f));
    p.setPen(QColor(0, 0, 0, 255));
    p.drawText(QRect(0, 0, width, height), qt_flags(flags), text_of(text, length));
  }
  for (int y = 0; y < height; ++y) {
    const uchar* row = image.constScanLine(y);
    // Pixels at half alpha or more become 255, the rest 0.
    for (int x = 0; x < width; ++x) coverage[static_cast<size_t>(y) * width + x] = row[x] >= 128 ? 255 : 0;
  }
  return true;
}

bool render(const TextFontSpec* f, const char* text, int length, int width, int height, unsigned flags,
            uint8_t* coverage) {
  // coverage must hold width * height bytes; a cached mask is copied whole.
  if (!QGuiApplication::instance() || width <= 0 || height <= 0) return false;
  if (!text) text = "", length = 0;
  length = std::max(0, length);
  const size_t size = static_cast<size_t>(width) * height;
  if (const Laid* l = laid_find(f, text, length, width, height, flags)) {
    std::memcpy(coverage, l->coverage.data(), size);
    return true;
  }
  if (!render_anew(f, text, length, width, height, flags, coverage)) return false;
  // A balloon's box is small; a page-sized one is not kept.
  if (size <= 64 * 1024) laid_keep(f, text, length, width, height, flags).coverage.assign(coverage, coverage + size);
  return true;
}

const TextBackend qt_backend = {measure, render};

}  // namespace

void text_draw_qt_install() { text_set_backend(&qt_backend); }
