/*
 * Keeps a GDI-style drawing layer in memory: device contexts and objects (device bitmaps, DIB
 * sections, palettes) are heap records tracked in two registries, and each entry point checks its
 * handles against them so unknown or freed pointers are refused. Blits turn either a caller's DIB
 * description or a memory context's selected bitmap into a top-down Source with a 256-entry RGB
 * lookup, then draw scales it by nearest pixel onto a window's surface; screen contexts accept and
 * drop output. Memory contexts start with a shared stock bitmap, and selecting an object records
 * the context in selected_in, which blocks its deletion and its selection elsewhere. Counters set
 * by gdi_fail make chosen calls fail a given number of times, canary bands around DIB section
 * pixels count writes outside the frame, and gdi_reset clears these counters without freeing any
 * object or context.
 */
#include "platform/gdi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "platform/display.h"
#include "platform/surface.h"
#include "platform/text.h"

// Its true answer makes gdi_get_system_palette_entries return 0 without reading the hardware
// palette.
bool display_take_palette_read_failure();

namespace {

// Stock is the kind of the shared default bitmap only; that object is never put in g_objects.
enum class ObjectKind { Bitmap, DibSection, Palette, Stock };
enum class DcKind { Screen, Window, Memory };

}  // namespace

// One record serves every kind; which fields matter depends on kind. pixels points into own_pixels
// (past the front canary band for DIB sections) or, for pixel contexts, at caller memory while
// own_pixels stays empty.
struct GdiObject {
  ObjectKind kind = ObjectKind::Bitmap;
  int width = 0;
  int height = 0;       // rows
  // True only for DIB sections made with a positive header height: stored row 0 is then the bottom
  // row of the image.
  bool bottom_up = false;
  int bits = 0;
  int stride = 0;
  std::vector<uint8_t> own_pixels;
  uint8_t* pixels = nullptr;
  // DIB sections.
  bool pal_usage = false;
  uint16_t pal_index[256] = {};
  RgbQuad rgb[256] = {};
  // Red, green and blue masks of 16-bit pixels; the default is the 5-6-5 layout.
  uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  // Palettes.
  PaletteEntry entries[256] = {};
  // Number of valid palette entries, 1..256 for palettes made by gdi_create_palette.
  int count = 0;
  // The memory context this object is selected into, or null; while set, gdi_delete_object refuses
  // the object and gdi_select_object refuses it for other contexts.
  GdiDc* selected_in = nullptr;
};

struct GdiDc {
  DcKind kind = DcKind::Screen;
  // Set only for window contexts; null for screen and memory contexts.
  PlatformWindow* window = nullptr;
  // Meaningful for memory contexts, which start at the stock bitmap.
  GdiObject* bitmap = nullptr;
  // Set by gdi_select_palette on any kind of context; null until then.
  GdiObject* palette = nullptr;
};

namespace {

// Registries of live handles; valid_dc and valid_object look pointers up here before any field is
// read.
std::set<GdiObject*> g_objects;
std::set<GdiDc*> g_dcs;
// Remaining forced failures per GdiFailure, counted down by take_failure.
int g_fail[kGdiFailureCount] = {};
int g_flushes = 0;
// Set to 6 only by a failing gdi_bit_blt; cleared only by gdi_reset.
int g_last_error = 0;
// Never registered, so valid_object rejects it: a memory context still holding it cannot be a blit
// source or a gdi_set_pixel target.
GdiObject g_stock_bitmap = [] {
  GdiObject o;
  o.kind = ObjectKind::Stock;
  return o;
}();

// Each DIB section gets this many bytes of kCanaryByte before and after its pixels.
constexpr size_t kCanaryBytes = 64;
constexpr uint8_t kCanaryByte = 0xC5;
int g_canary_faults = 0;

// Counts at most one fault per call however many bytes changed; a buffer shorter than both bands
// is skipped.
void check_canaries(const GdiObject* o) {
  const std::vector<uint8_t>& v = o->own_pixels;
  if (v.size() < 2 * kCanaryBytes) return;
  for (size_t i = 0; i < kCanaryBytes; ++i)
    if (v[i] != kCanaryByte || v[v.size() - 1 - i] != kCanaryByte) {
      ++g_canary_faults;
      return;
    }
}

// For example gdi_fail(kGdiFailBlit, 2) makes the next two blits fail and the third run normally;
// a count of 0 or below never fails.
bool take_failure(GdiFailure what) {
  if (g_fail[what] <= 0) return false;
  --g_fail[what];
  return true;
}

bool valid_dc(GdiDc* dc) { return dc && g_dcs.count(dc); }
bool valid_object(GdiObject* o) { return o && g_objects.count(o); }

// Every object must come through here so valid_object accepts it later.
GdiObject* new_object(ObjectKind kind) {
  auto* o = new GdiObject;
  o->kind = kind;
  g_objects.insert(o);
  return o;
}

// Colours of a palette as {r, g, b}; the hardware palette when there is none.
void palette_rgb(GdiObject* palette, uint8_t* rgb) {
  if (valid_object(palette) && palette->kind == ObjectKind::Palette) {
    for (int i = 0; i < 256; ++i) {
      // rgb must hold 768 bytes. Slots past count repeat entry 0: with count 16, indexes 16..255
      // all get entry 0's colour.
      const PaletteEntry& e = palette->entries[i < palette->count ? i : 0];
      rgb[3 * i] = e.red;
      rgb[3 * i + 1] = e.green;
      rgb[3 * i + 2] = e.blue;
    }
    return;
  }
  // Read as 256 entries.
  const DisplayRgb* hw = display_hardware_palette();
  for (int i = 0; i < 256; ++i) {
    rgb[3 * i] = hw[i].red;
    rgb[3 * i + 1] = hw[i].green;
    rgb[3 * i + 2] = hw[i].blue;
  }
}

// A source image: pixel rows top-down with a colour lookup.
struct Source {
  // colours holds 256 triples in r, g, b order, indexed by an 8-bit pixel value.
  int width = 0;
  int height = 0;
  int bits = 8;
  const uint8_t* top = nullptr;  // first byte of the top row
  // Negative for bottom-up storage, so top + y * pitch always walks down the image.
  intptr_t pitch = 0;            // top row to the next row down
  uint8_t colours[768] = {};
  uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};

  // Writes r, g, b to out; false outside the image or for a depth other than 8, 16, 24 or 32.
  bool pixel(int x, int y, uint8_t* out) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint8_t* row = top + y * pitch;
    if (bits == 8) {
      std::memcpy(out, colours + 3 * row[x], 3);
    } else if (bits == 16) {
      uint32_t v = row[2 * x] | (uint32_t{row[2 * x + 1]} << 8);
      for (int c = 0; c < 3; ++c) {
        uint32_t m = masks[c];
        if (!m) {
          out[c] = 0;
          continue;
        }
        int shift = 0;
        while (!((m >> shift) & 1)) ++shift;
        uint32_t max = m >> shift;
        out[c] = static_cast<uint8_t>(((v & m) >> shift) * 255 / max);
      }
    } else if (bits == 24 || bits == 32) {
      // Stored as blue, green, red; a 32-bit pixel's fourth byte is ignored.
      const uint8_t* p = row + x * (bits / 8);
      out[0] = p[2];
      out[1] = p[1];
      out[2] = p[0];
    } else {
      return false;
    }
    return true;
  }
};

// rows is how many rows bits holds, which may be fewer than the header height; the colour table
// starts h->size bytes after the header start. Rows are 4-byte aligned: width 10 at 24 bits gives
// (240 + 31) / 32 * 4 = 32 bytes.
bool source_from_info(Source& s, const void* bits, const void* info, int usage, GdiDc* dc,
                      int rows) {
  if (!bits || !info) return false;
  const auto* h = static_cast<const BitmapInfoHeader*>(info);
  if (h->size < 40 || h->width <= 0 || h->height == 0) return false;
  s.width = h->width;
  s.height = rows;
  s.bits = h->bit_count;
  int stride = ((h->width * h->bit_count + 31) / 32) * 4;
  const uint8_t* table = static_cast<const uint8_t*>(info) + h->size;
  if (s.bits == 8) {
    // The table holds 16-bit indexes into the context's palette, or the hardware palette without
    // one; only the low byte is used, so index 300 reads entry 44.
    if (usage == kDibPalColours) {
      uint8_t pal[768];
      palette_rgb(valid_dc(dc) ? dc->palette : nullptr, pal);
      for (int i = 0; i < 256; ++i) {
        uint16_t idx;
        std::memcpy(&idx, table + 2 * i, 2);
        std::memcpy(s.colours + 3 * i, pal + 3 * (idx & 0xFF), 3);
      }
    } else {
      // Otherwise the table holds blue, green, red, reserved quads, reordered here.
      for (int i = 0; i < 256; ++i) {
        s.colours[3 * i] = table[4 * i + 2];
        s.colours[3 * i + 1] = table[4 * i + 1];
        s.colours[3 * i + 2] = table[4 * i];
      }
    }
  } else if (s.bits == 16 && h->compression == kBiBitfields) {
    // With bitfields, three 32-bit masks follow the header.
    std::memcpy(s.masks, table, 12);
  } else if (s.bits == 16) {
    // 16 bits without bitfields means 5-5-5.
    s.masks[0] = 0x7C00;
    s.masks[1] = 0x03E0;
    s.masks[2] = 0x001F;
  }
  const auto* base = static_cast<const uint8_t*>(bits);
  if (h->height > 0) {
    // Bottom-up: the given rows start at the bottom row.
    s.top = base + static_cast<intptr_t>(rows - 1) * stride;
    // With rows 3 and stride 32, top is base + 64 and each step goes back 32 bytes.
    s.pitch = -stride;
  } else {
    s.top = base;
    s.pitch = stride;
  }
  return true;
}

bool source_from_dc(Source& s, GdiDc* dc) {
  // Only a memory context holding a registered bitmap qualifies, so the stock bitmap is rejected.
  if (!valid_dc(dc) || dc->kind != DcKind::Memory || !valid_object(dc->bitmap)) return false;
  GdiObject* b = dc->bitmap;
  s.width = b->width;
  s.height = b->height;
  s.bits = b->bits;
  if (b->bottom_up) {
    s.top = b->pixels + static_cast<intptr_t>(b->height - 1) * b->stride;
    s.pitch = -b->stride;
  } else {
    s.top = b->pixels;
    s.pitch = b->stride;
  }
  std::memcpy(s.masks, b->masks, sizeof s.masks);
  // Palette-index DIB sections resolve their indexes through the context's current palette at each
  // blit, so selecting another palette changes their colours.
  if (b->pal_usage) {
    uint8_t pal[768];
    palette_rgb(dc->palette, pal);
    for (int i = 0; i < 256; ++i) std::memcpy(s.colours + 3 * i, pal + 3 * b->pal_index[i], 3);
  } else {
    for (int i = 0; i < 256; ++i) {
      s.colours[3 * i] = b->rgb[i].red;
      s.colours[3 * i + 1] = b->rgb[i].green;
      s.colours[3 * i + 2] = b->rgb[i].blue;
    }
  }
  return true;
}

// Copies (sx, sy, sw, sh) of the source to (x, y, w, h) of the context, scaling by nearest
// pixel. Only window contexts show anything; the screen context accepts and drops.
int draw(GdiDc* dc, int x, int y, int w, int h, const Source& s, int sx, int sy, int sw, int sh) {
  // Returns 0 for an empty rectangle and 1 otherwise, even when nothing is shown; the callers here
  // ignore it.
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return 0;
  WindowSurface* surface = dc->kind == DcKind::Window ? window_surface(dc->window) : nullptr;
  if (!surface) return 1;
  // An 8-bit block copied as it is goes over as its indexes with their colours: no colour is
  // looked up per pixel on either side (a frame is shown this way every frame).
  if (s.bits == 8 && sw == w && sh == h && sx >= 0 && sy >= 0 && sx + w <= s.width && sy + h <= s.height &&
      s.pitch >= INT_MIN && s.pitch <= INT_MAX) {
    // The start is sy rows down by pitch and sx bytes right; pitch is narrowed to int, which the
    // range check above allows.
    surface->put_indexed(x, y, w, h, s.top + sy * s.pitch + sx, static_cast<int>(s.pitch), s.colours);
    return 1;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
  for (int r = 0; r < h; ++r) {
    // Nearest row by integer division in 64 bits: sh 4 over h 8 maps r = 0..7 to rows
    // 0,0,1,1,2,2,3,3.
    int row = sy + static_cast<int>(static_cast<int64_t>(r) * sh / h);
    int written = 0;
    int start = 0;
    for (int c = 0; c < w; ++c) {
      int col = sx + static_cast<int>(static_cast<int64_t>(c) * sw / w);
      if (!s.pixel(col, row, &rgb[3 * c])) {
        // Outside the source: flush what was gathered and skip the pixel.
        if (c > start) surface->put_rgb(x + start, y + r, c - start, 1, &rgb[3 * start], w * 3);
        start = c + 1;
        continue;
      }
      ++written;
    }
    // Each row goes out as runs of in-source pixels, so window pixels facing outside the source
    // are left as they were.
    if (w > start) surface->put_rgb(x + start, y + r, w - start, 1, &rgb[3 * start], w * 3);
    (void)written;
  }
  return 1;
}

}  // namespace

// A null window gives a screen context that accepts drawing and shows nothing; both kinds end with
// gdi_release_dc.
GdiDc* gdi_get_dc(PlatformWindow* window) {
  if (take_failure(kGdiFailGetDc)) return nullptr;
  auto* dc = new GdiDc;
  dc->kind = window ? DcKind::Window : DcKind::Screen;
  dc->window = window;
  g_dcs.insert(dc);
  return dc;
}

int gdi_release_dc(PlatformWindow*, GdiDc* dc) {
  // Memory contexts are refused here; they end through gdi_delete_dc or gdi_release_pixel_dc.
  if (!valid_dc(dc) || dc->kind == DcKind::Memory) return 0;
  if (valid_object(dc->palette)) dc->palette->selected_in = nullptr;
  g_dcs.erase(dc);
  text_forget_dc(dc);
  delete dc;
  return 1;
}

int gdi_device_caps(GdiDc* dc, int index) {
  if (!valid_dc(dc)) return 0;
  const DisplayProfile& p = display_profile();
  switch (index) {
    case kCapsHorzRes: return p.width;
    case kCapsVertRes: return p.height;
    // A 15-bit screen reports 16, as such hardware does; the pixel probe tells them apart.
    case kCapsBitsPixel: return p.bits == 15 ? 16 : p.bits;
    // Palette displays add kRasterCapsPalette to bit 1.
    case kCapsRasterCaps: return p.palette ? kRasterCapsPalette | 1 : 1;
    default: return 0;
  }
}

int gdi_system_metrics(int index) {
  const DisplayProfile& p = display_profile();
  if (index == kMetricCxFullscreen) return p.width;
  // Fullscreen height loses 20 rows when taller than 20: 480 gives 460, while 20 stays 20.
  if (index == kMetricCyFullscreen) return p.height > 20 ? p.height - 20 : p.height;
  return 0;
}

GdiDc* gdi_create_compatible_dc(GdiDc* dc) {
  if (take_failure(kGdiFailCompatibleDc)) return nullptr;
  // A null dc is allowed; a non-null one must be live. The new context holds the stock bitmap and
  // no palette.
  if (dc && !valid_dc(dc)) return nullptr;
  auto* m = new GdiDc;
  m->kind = DcKind::Memory;
  m->bitmap = &g_stock_bitmap;
  g_dcs.insert(m);
  return m;
}

int gdi_delete_dc(GdiDc* dc) {
  if (!valid_dc(dc) || dc->kind != DcKind::Memory) return 0;
  // Clearing selected_in lets the bitmap be deleted afterwards.
  if (valid_object(dc->bitmap)) dc->bitmap->selected_in = nullptr;
  if (valid_object(dc->palette)) dc->palette->selected_in = nullptr;
  g_dcs.erase(dc);
  text_forget_dc(dc);
  delete dc;
  return 1;
}

GdiObject* gdi_select_object(GdiDc* dc, GdiObject* object) {
  // Only memory contexts take objects, and only bitmaps, DIB sections or the stock bitmap. The
  // previous object is returned, which may be the stock bitmap; selecting the stock bitmap back
  // frees the current one for deletion.
  if (!valid_dc(dc) || dc->kind != DcKind::Memory) return nullptr;
  if (object != &g_stock_bitmap) {
    if (!valid_object(object) || object->kind == ObjectKind::Palette) return nullptr;
    if (object->selected_in && object->selected_in != dc) return nullptr;
    object->selected_in = dc;
  }
  GdiObject* old = dc->bitmap;
  if (valid_object(old)) old->selected_in = nullptr;
  dc->bitmap = object;
  return old;
}

int gdi_delete_object(GdiObject* object) {
  // The stock bitmap reports success and stays; a selected object returns 0.
  if (object == &g_stock_bitmap) return 1;
  if (!valid_object(object) || object->selected_in) return 0;
  if (object->kind == ObjectKind::DibSection) check_canaries(object);
  g_objects.erase(object);
  delete object;
  return 1;
}

GdiObject* gdi_create_bitmap(int width, int height, int planes, int bits, const void* data) {
  if (take_failure(kGdiFailCreateBitmap)) return nullptr;
  // Up to 16384 on each side; data, when given, must hold stride * height bytes.
  if (width <= 0 || height <= 0 || planes != 1 || width > 16384 || height > 16384) return nullptr;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
  GdiObject* o = new_object(ObjectKind::Bitmap);
  o->width = width;
  o->height = height;
  o->bits = bits;
  // Width 3 at 8 bits gives (24 + 15) / 16 * 2 = 4 bytes per row.
  o->stride = ((width * bits + 15) / 16) * 2;  // device bitmaps keep 16-bit aligned rows
  o->own_pixels.assign(static_cast<size_t>(o->stride) * height, 0);
  if (data) std::memcpy(o->own_pixels.data(), data, o->own_pixels.size());
  o->pixels = o->own_pixels.data();
  return o;
}

uint32_t gdi_set_pixel(GdiDc* dc, int x, int y, uint32_t colour) {
  // colour is 0x00BBGGRR; success returns it without the top byte, every failure 0xFFFFFFFF. Only
  // 8- and 16-bit bitmaps are written.
  if (take_failure(kGdiFailSetPixel)) return 0xFFFFFFFFu;
  if (!valid_dc(dc) || dc->kind != DcKind::Memory || !valid_object(dc->bitmap)) return 0xFFFFFFFFu;
  GdiObject* b = dc->bitmap;
  if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0xFFFFFFFFu;
  uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, bl = (colour >> 16) & 0xFF;
  uint8_t* p = b->pixels + static_cast<intptr_t>(y) * b->stride;
  if (b->bits == 16) {
    // The screen's own 16-bit layout decides the word stored.
    uint16_t v = display_profile().bits == 15
                     ? static_cast<uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (bl >> 3))
                     : static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (bl >> 3));
    // Red 255, green 128, blue 0 on a 5-6-5 screen store 0xF800 | 0x0400 = 0xFC00, low byte first.
    p[2 * x] = static_cast<uint8_t>(v);
    p[2 * x + 1] = static_cast<uint8_t>(v >> 8);
  } else if (b->bits == 8) {
    // An average grey: (255 + 128 + 0) / 3 = 127, which index_colour reads back as grey when no
    // palette applies.
    p[x] = static_cast<uint8_t>((r + g + bl) / 3);
  } else {
    return 0xFFFFFFFFu;
  }
  return colour & 0xFFFFFF;
}

int gdi_get_bitmap_bits(GdiObject* bitmap, int bytes, void* out) {
  if (take_failure(kGdiFailBitmapBits)) return 0;
  if (!valid_object(bitmap) || bitmap->kind != ObjectKind::Bitmap || bytes <= 0 || !out) return 0;
  // Copies at most the bitmap's buffer and returns the count; only device bitmaps are accepted.
  size_t n = std::min(static_cast<size_t>(bytes), bitmap->own_pixels.size());
  std::memcpy(out, bitmap->pixels, n);
  return static_cast<int>(n);
}

GdiObject* gdi_create_palette(const LogPalette* palette) {
  if (take_failure(kGdiFailCreatePalette)) return nullptr;
  // Needs version 0x300 and 1..256 entries.
  if (!palette || palette->version != 0x300 || palette->count == 0 || palette->count > 256)
    return nullptr;
  GdiObject* o = new_object(ObjectKind::Palette);
  o->count = palette->count;
  std::memcpy(o->entries, palette->entries, sizeof(PaletteEntry) * palette->count);
  return o;
}

int gdi_set_palette_entries(GdiObject* palette, int start, int count, const PaletteEntry* entries) {
  if (!valid_object(palette) || palette->kind != ObjectKind::Palette || !entries) return 0;
  if (start < 0 || count <= 0 || start >= palette->count) return 0;
  // Clamps at the palette end: start 250 and count 20 on 256 entries writes 6.
  int n = std::min(count, palette->count - start);
  std::memcpy(palette->entries + start, entries, sizeof(PaletteEntry) * n);
  return n;
}

int gdi_get_palette_entries(GdiObject* palette, int start, int count, PaletteEntry* out) {
  if (!valid_object(palette) || palette->kind != ObjectKind::Palette || !out) return 0;
  if (start < 0 || count <= 0 || start >= palette->count) return 0;
  int n = std::min(count, palette->count - start);
  std::memcpy(out, palette->entries + start, sizeof(PaletteEntry) * n);
  return n;
}

// The third parameter is ignored.
GdiObject* gdi_select_palette(GdiDc* dc, GdiObject* palette, int) {
  if (!valid_dc(dc) || !valid_object(palette) || palette->kind != ObjectKind::Palette)
    return nullptr;
  GdiObject* old = dc->palette;
  dc->palette = palette;
  // Returns the previous palette; a context that had none reports the new one as taken.
  return old ? old : palette;
}

int gdi_realize_palette(GdiDc* dc) {
  if (!valid_dc(dc) || !valid_object(dc->palette)) return 0;
  // Memory contexts and non-palette displays return the count without touching hardware.
  if (dc->kind == DcKind::Memory || !display_profile().palette) return dc->palette->count;
  DisplayRgb colours[236];
  // Entries 10..245 go to the same hardware slots; slots 0..9 and 246..255 are kept. Count 20
  // writes 10 entries, count 8 writes none and returns 0.
  for (int i = 10; i < 246 && i < dc->palette->count; ++i) {
    const PaletteEntry& e = dc->palette->entries[i];
    colours[i - 10] = {e.red, e.green, e.blue};
  }
  int n = std::min(dc->palette->count, 246) - 10;
  if (n > 0) display_hardware_palette_set(10, n, colours);
  return n > 0 ? n : 0;
}

int gdi_get_system_palette_entries(GdiDc* dc, int start, int count, PaletteEntry* out) {
  // start + count may not exceed 256; fails on a display without a palette.
  if (!valid_dc(dc) || !out || start < 0 || count <= 0 || start + count > 256) return 0;
  if (!display_profile().palette || display_take_palette_read_failure()) return 0;
  const DisplayRgb* hw = display_hardware_palette();
  for (int i = 0; i < count; ++i) out[i] = {hw[start + i].red, hw[start + i].green, hw[start + i].blue, 0};
  return count;
}

GdiObject* gdi_create_dib_section(GdiDc* dc, const void* info, int usage, uint8_t** bits, void*,
                                  uint32_t) {
  // Cleared first so every failure leaves the caller's pointer null.
  if (bits) *bits = nullptr;
  if (take_failure(kGdiFailDibSection)) return nullptr;
  if (!info || (dc && !valid_dc(dc))) return nullptr;
  const auto* h = static_cast<const BitmapInfoHeader*>(info);
  // The header must be exactly 40 bytes; the last two parameters are ignored.
  if (h->size != 40 || h->width <= 0 || h->height == 0 || h->planes != 1) return nullptr;
  if (h->bit_count != 8 && h->bit_count != 16 && h->bit_count != 24 && h->bit_count != 32)
    return nullptr;
  int rows = h->height > 0 ? h->height : -h->height;
  if (h->width > 16384 || rows > 16384) return nullptr;
  GdiObject* o = new_object(ObjectKind::DibSection);
  o->width = h->width;
  o->height = rows;
  o->bottom_up = h->height > 0;
  o->bits = h->bit_count;
  // Width 10 at 8 bits gives (80 + 31) / 32 * 4 = 12 bytes per row.
  o->stride = ((h->width * h->bit_count + 31) / 32) * 4;
  // Canary bands before and after the pixels catch writes outside the frame.
  o->own_pixels.assign(static_cast<size_t>(o->stride) * rows + 2 * kCanaryBytes, kCanaryByte);
  o->pixels = o->own_pixels.data() + kCanaryBytes;
  // Only the pixels start at zero; the bands keep the canary byte.
  std::memset(o->pixels, 0, static_cast<size_t>(o->stride) * rows);
  // For 8 bits, 256 16-bit indexes or 256 quads follow the header; for 16-bit bitfields, three
  // masks.
  const uint8_t* table = static_cast<const uint8_t*>(info) + 40;
  if (o->bits == 8) {
    o->pal_usage = usage == kDibPalColours;
    for (int i = 0; i < 256; ++i) {
      if (o->pal_usage)
        std::memcpy(&o->pal_index[i], table + 2 * i, 2);
      else
        std::memcpy(&o->rgb[i], table + 4 * i, 4);
    }
  } else if (o->bits == 16) {
    if (h->compression == kBiBitfields)
      std::memcpy(o->masks, table, 12);
    else {
      o->masks[0] = 0x7C00;
      o->masks[1] = 0x03E0;
      o->masks[2] = 0x001F;
    }
  }
  if (bits) *bits = o->pixels;
  return o;
}

int gdi_set_dib_colour_table(GdiDc* dc, int start, int count, const RgbQuad* colours) {
  if (!valid_dc(dc) || !valid_object(dc->bitmap) || dc->bitmap->kind != ObjectKind::DibSection)
    return 0;
  GdiObject* b = dc->bitmap;
  if (b->bits != 8 || start < 0 || count <= 0 || start >= 256 || !colours) return 0;
  // Writes rgb only, which blits use when pal_usage is false.
  int n = std::min(count, 256 - start);
  std::memcpy(b->rgb + start, colours, sizeof(RgbQuad) * n);
  return n;
}

int gdi_set_dibits_to_device(GdiDc* dc, int x, int y, int w, int h, int sx, int sy, int start_scan,
                             int scan_lines, const void* bits, const void* info, int usage) {
  if (!valid_dc(dc) || take_failure(kGdiFailBlit)) return 0;
  Source s;
  if (!source_from_info(s, bits, info, usage, dc, scan_lines)) return 0;
  const auto* hd = static_cast<const BitmapInfoHeader*>(info);
  // Only bottom-up headers are drawn; the source was built with scan_lines rows, so its row 0 is
  // the top of the held band.
  if (hd->height < 0) return 0;
  // sy counts from the bottom row; the given scan lines start at start_scan.
  int total = hd->height;
  int top_row = total - sy - h;  // in top-down rows of the whole bitmap
  // The scan lines held are bottom-based [start_scan, start_scan + scan_lines), which are
  // top-down rows [total - start_scan - scan_lines, total - start_scan).
  int held_top = total - start_scan - scan_lines;
  // With total 100, start_scan 20, scan_lines 30, sy 20 and h 30: top_row 50, held_top 50, so
  // source row 0. No scaling; returns scan_lines whatever draw does.
  draw(dc, x, y, w, h, s, sx, top_row - held_top, w, h);
  return scan_lines;
}

int gdi_stretch_dibits(GdiDc* dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                       const void* bits, const void* info, int usage, uint32_t) {
  if (!valid_dc(dc) || take_failure(kGdiFailBlit)) return 0;
  const auto* hd = static_cast<const BitmapInfoHeader*>(info);
  if (!hd) return 0;
  Source s;
  if (!source_from_info(s, bits, info, usage, dc, hd->height > 0 ? hd->height : -hd->height))
    return 0;
  // The source covers the whole header height; the raster operation is ignored and sh is returned.
  draw(dc, x, y, w, h, s, sx, sy, sw, sh);
  return sh;
}

int gdi_bit_blt(GdiDc* dc, int x, int y, int w, int h, GdiDc* source, int sx, int sy, uint32_t) {
  if (!valid_dc(dc) || take_failure(kGdiFailBlit)) {
    g_last_error = 6;
    return 0;
  }
  Source s;
  // The source must be a memory context holding a registered bitmap; copies without scaling and
  // ignores the raster operation.
  if (!source_from_dc(s, source)) {
    g_last_error = 6;
    return 0;
  }
  draw(dc, x, y, w, h, s, sx, sy, w, h);
  return 1;
}

int gdi_stretch_blt(GdiDc* dc, int x, int y, int w, int h, GdiDc* source, int sx, int sy, int sw,
                    int sh, uint32_t) {
  if (!valid_dc(dc) || take_failure(kGdiFailBlit)) return 0;
  Source s;
  // Like gdi_bit_blt but scaled, and g_last_error is left unchanged.
  if (!source_from_dc(s, source)) return 0;
  draw(dc, x, y, w, h, s, sx, sy, sw, sh);
  return 1;
}

int gdi_flush() {
  // Only counts calls.
  ++g_flushes;
  return 1;
}

int gdi_last_error() { return g_last_error; }

void gdi_fail(GdiFailure what, int n) {
  // An out-of-range what is ignored; n replaces any remaining count.
  if (what >= 0 && what < kGdiFailureCount) g_fail[what] = n;
}

int gdi_live_objects() { return static_cast<int>(g_objects.size()); }
int gdi_live_dcs() { return static_cast<int>(g_dcs.size()); }
int gdi_flush_count() { return g_flushes; }
int gdi_canary_faults() {
  int n = g_canary_faults;
  // Adds faults in live DIB sections without keeping them: the running count is restored, so one
  // fault recorded at deletion plus two broken live sections gives 3 on each call.
  for (GdiObject* o : g_objects) {
    if (o->kind != ObjectKind::DibSection) continue;
    int before = g_canary_faults;
    check_canaries(o);
    n += g_canary_faults - before;
    g_canary_faults = before;
  }
  return n;
}

void gdi_reset() {
  for (int& f : g_fail) f = 0;
  g_canary_faults = 0;
  g_flushes = 0;
  g_last_error = 0;
}

GdiObject* gdi_selected_palette(GdiDc* dc) { return valid_dc(dc) ? dc->palette : nullptr; }

void gdi_palette_colours(GdiObject* palette, uint8_t* rgb) { palette_rgb(palette, rgb); }

bool gdi_dc_pixels(GdiDc* dc, GdiPixels* out) {
  Source s;
  // pitch is negative for bottom-up bitmaps; the stock bitmap is rejected.
  if (!out || !source_from_dc(s, dc) || !dc->bitmap->pixels) return false;
  out->top = const_cast<uint8_t*>(s.top);
  out->pitch = s.pitch;
  out->width = s.width;
  out->height = s.height;
  out->bits = s.bits;
  std::memcpy(out->colours, s.colours, sizeof out->colours);
  return true;
}

GdiDc* gdi_create_pixel_dc(uint8_t* top, int pitch, int width, int height, int bits, const uint8_t* colours) {
  if (!top || pitch <= 0 || width <= 0 || height <= 0 || (bits != 8 && bits != 24 && bits != 32)) return nullptr;
  // The pitch must cover a row: width 100 at 24 bits needs at least 300.
  if (static_cast<int64_t>(width) * (bits / 8) > pitch) return nullptr;
  GdiObject* o = new_object(ObjectKind::Bitmap);
  o->width = width;
  o->height = height;
  o->bits = bits;
  o->stride = pitch;
  // The caller's memory is used in place and must stay valid until gdi_release_pixel_dc.
  o->pixels = top;
  // Caller triples are r, g, b; RgbQuad holds them as blue, green, red.
  for (int i = 0; colours && i < 256; ++i) o->rgb[i] = RgbQuad{colours[3 * i + 2], colours[3 * i + 1], colours[3 * i], 0};
  auto* m = new GdiDc;
  m->kind = DcKind::Memory;
  m->bitmap = o;
  // Marked selected, so gdi_delete_object refuses this bitmap.
  o->selected_in = m;
  g_dcs.insert(m);
  return m;
}

void gdi_release_pixel_dc(GdiDc* dc) {
  if (!valid_dc(dc) || dc->kind != DcKind::Memory) return;
  GdiObject* o = dc->bitmap;
  // Frees the bitmap only when it has no own storage, as the one gdi_create_pixel_dc made.
  if (valid_object(o) && o->own_pixels.empty() && o->kind == ObjectKind::Bitmap) {
    g_objects.erase(o);
    delete o;
  }
  g_dcs.erase(dc);
  text_forget_dc(dc);
  delete dc;
}

bool gdi_window_run(GdiDc* dc, int x, int y, int n, uint32_t colour) {
  if (!valid_dc(dc) || dc->kind != DcKind::Window || n <= 0) return false;
  WindowSurface* surface = window_surface(dc->window);
  if (!surface) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(n) * 3);
  for (int i = 0; i < n; ++i) {
    // colour is 0x00BBGGRR, unpacked to r, g, b for a run of n pixels on one row.
    rgb[3 * i] = static_cast<uint8_t>(colour);
    rgb[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(colour >> 16);
  }
  surface->put_rgb(x, y, n, 1, rgb.data(), n * 3);
  return true;
}

int gdi_get_bitmap_description(GdiObject* bitmap, GdiBitmapDescription* out) {
  if (!out) return 0;
  *out = GdiBitmapDescription{};
  if (!valid_object(bitmap) || (bitmap->kind != ObjectKind::Bitmap && bitmap->kind != ObjectKind::DibSection))
    return 0;
  out->width = bitmap->width;
  out->height = bitmap->height;
  out->width_bytes = bitmap->stride;
  out->planes = 1;
  out->bits_pixel = static_cast<uint16_t>(bitmap->bits);
  out->bits = bitmap->kind == ObjectKind::DibSection ? bitmap->pixels : nullptr;
  return 1;
}

namespace {

// The colour of index i of an indexed bitmap, as blitting it through dc would show it.
RgbQuad index_colour(GdiDc* dc, const GdiObject* b, int i) {
  // Results are in RgbQuad order, blue first; a 1-bit index 0 is black and any other white.
  if (b->bits == 1) {
    uint8_t v = i ? 255 : 0;
    return {v, v, v, 0};
  }
  const GdiObject* palette = valid_dc(dc) && valid_object(dc->palette) ? dc->palette : nullptr;
  if (b->kind == ObjectKind::DibSection && !b->pal_usage) return b->rgb[i];
  // Device bitmaps index the context's palette directly; an index past its count falls back to
  // grey.
  int entry = b->kind == ObjectKind::DibSection ? b->pal_index[i] : i;
  if (palette && entry < palette->count) {
    const PaletteEntry& e = palette->entries[entry];
    return {e.blue, e.green, e.red, 0};
  }
  // A device bitmap without a palette holds grey levels (gdi_set_pixel stores them so).
  uint8_t v = static_cast<uint8_t>(i);
  return {v, v, v, 0};
}

int index_at(const uint8_t* row, int bits, int x) {
  switch (bits) {
    // Leftmost pixel in the highest bit: 1-bit x = 10 reads byte 1 at shift 5; 4-bit even x reads
    // the high nibble.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default: return row[x];
  }
}

uint8_t mask_channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  uint32_t top = mask >> shift;
  // Same stretch as Source::pixel: a field at its mask's maximum becomes 255.
  return static_cast<uint8_t>(((v & mask) >> shift) * 255 / top);
}

RgbQuad pixel_colour(GdiDc* dc, const GdiObject* b, const uint8_t* row, int x) {
  switch (b->bits) {
    case 1:
    case 4:
    case 8: return index_colour(dc, b, index_at(row, b->bits, x));
    case 16: {
      uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
      uint32_t r = 0xF800, g = 0x07E0, bl = 0x001F;
      if (b->kind == ObjectKind::DibSection) {
        r = b->masks[0], g = b->masks[1], bl = b->masks[2];
      } else if (display_profile().bits == 15) {
        r = 0x7C00, g = 0x03E0, bl = 0x001F;
      }
      return {mask_channel(v, bl), mask_channel(v, g), mask_channel(v, r), 0};
    }
    default: {
      const uint8_t* p = row + static_cast<size_t>(x) * (b->bits / 8);
      // Stored blue, green, red, which is already RgbQuad order.
      return {p[0], p[1], p[2], 0};
    }
  }
}

}  // namespace

// Writes rows bottom-up from start, 4-byte aligned; indexed requests fill the colour table after
// the header first, and a null bits returns 1 after that. The last parameter is ignored.
int gdi_get_dib_rows(GdiDc* dc, GdiObject* bitmap, uint32_t start, uint32_t lines, void* bits, void* info, int) {
  if (!info || !valid_object(bitmap) ||
      (bitmap->kind != ObjectKind::Bitmap && bitmap->kind != ObjectKind::DibSection))
    return 0;
  auto* h = static_cast<BitmapInfoHeader*>(info);
  const int want = h->bit_count;
  const bool indexed = want == 1 || want == 4 || want == 8;
  // Indexes are kept only in the bitmap's own format; everything else widens to 24 bits.
  if (want != 24 && !(indexed && want == bitmap->bits)) return 0;
  if (h->size != 40 || h->width != bitmap->width) return 0;
  if (indexed) {
    auto* table = reinterpret_cast<RgbQuad*>(static_cast<uint8_t*>(info) + 40);
    for (int i = 0; i < (1 << want); ++i) table[i] = index_colour(dc, bitmap, i);
  }
  if (!bits) return 1;
  const int height = bitmap->height;
  if (start >= static_cast<uint32_t>(height) || lines == 0) return 0;
  const uint32_t count = std::min(lines, static_cast<uint32_t>(height) - start);
  const size_t out_stride = ((static_cast<size_t>(bitmap->width) * want + 31) / 32) * 4;
  auto* out = static_cast<uint8_t*>(bits);
  for (uint32_t n = 0; n < count; ++n) {
    int from_bottom = static_cast<int>(start + n);
    // A bottom-up bitmap stores row 0 first; a top-down one keeps bottom row 0 at stored row
    // height - 1.
    int stored = bitmap->bottom_up ? from_bottom : height - 1 - from_bottom;
    const uint8_t* row = bitmap->pixels + static_cast<size_t>(stored) * bitmap->stride;
    uint8_t* to = out + n * out_stride;
    std::memset(to, 0, out_stride);
    if (indexed) {
      // Copies at most the shorter of the two strides; the rest of the row stays zero.
      std::memcpy(to, row, std::min(out_stride, static_cast<size_t>(bitmap->stride)));
      continue;
    }
    for (int x = 0; x < bitmap->width; ++x) {
      RgbQuad c = pixel_colour(dc, bitmap, row, x);
      to[3 * x] = c.blue;
      to[3 * x + 1] = c.green;
      to[3 * x + 2] = c.red;
    }
  }
  return static_cast<int>(count);
}
