// Render-context operations that the device open builds on: the context entries, the frame
// state of BeginFrame, colour and pixel conversion, queries and controls, raster locks and
// shade-table sets.
#include "driver/core/context.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "driver/core/colour_match.h"
#include "driver/core/depth.h"
#include "driver/core/driver.h"
#include "driver/core/image.h"
#include "driver/core/palette.h"
#include "driver/core/render_modes.h"
#include "driver/core/shade.h"
#include "driver/spans/fixed.h"
#include "driver/spans/span_state.h"
#include "driver/spans/vertex_transform.h"
#include "platform/gdi.h"

// Set by InstallContextOps and read by nearly every entry below. At 8 a pixel is one byte and
// colours go through the ramp index; the fill and copy entries treat any other depth as two bytes
// a pixel.
int32_t ContextDepth = 0;
// These five are rewritten by BeginFrame at each frame's start. FrameLimitX and FrameLimitY hold
// the camera's width and height in 16.16, so a 640-wide camera gives 640 << 16.
int32_t FramePitch = 0;
uint8_t** FrameRows = nullptr;
int32_t FrameLimitX = 0;
int32_t FrameLimitY = 0;
// Bit 1 is cleared (0xD rather than 0xF) when the camera sets kCameraNoPerspectiveTexturing.
int32_t HandlerMask = 0xF;
// Entries 0 and 2 point into their dither matrices at the camera's target x & 7, and entries 1 and
// 3 at its target y & 7.
const uint32_t* FrameDitherRows[4] = {};

namespace {

// Hue, saturation and value, worked out from 16-bit channels.
struct Hsv {
  // Saturation is (max - min) / max in 16.16, and value is the largest channel as it stands.
  int32_t hue;  // 16.16 in [0, 6.0), -1 for grey
  int32_t saturation;
  int32_t value;
};

// For pure green (0, 0xFFFF, 0), max is green and d is 256, so hue = 0 + 0x20000, which is 2.0.
// Pure red gives 0.0 and pure blue gives 4.0.
Hsv RgbToHsv(const DeviceColour& c) {
  int32_t r = c.red, g = c.green, b = c.blue;
  int32_t max = r, min = r;
  if (g > max) max = g;
  if (b > max) max = b;
  if (g < min) min = g;
  if (b < min) min = b;
  Hsv out{-1, 0, max};
  // Channels less than 0xCCC apart count as grey. They keep hue -1 and saturation 0, and
  // ramp_index then sends them to the grey run.
  if (max - min < 0xCCC) return out;
  // Both operands are brought down to 8 bits with rounding before the divide, which keeps (max -
  // min) * 256 inside int32.
  int32_t denominator = (max + 128) >> 8;
  out.saturation = denominator ? ((max - min) * 256) / denominator : 0;
  int32_t d = (max - min + 128) >> 8;
  // d can round to 0 only when max - min is under 128, which the grey test above already turned
  // away; the guard still stops a divide by zero.
  if (d == 0) d = 1;
  int32_t hue;
  if (max == r)
    hue = ((g - b) * 256) / d;
  else if (max == g)
    hue = ((b - r) * 256) / d + 0x20000;
  else
    hue = ((r - g) * 256) / d + 0x40000;
  // The red sector can give a negative hue (g < b). Wrapping it brings every hue into [0, 6.0).
  if (hue < 0) hue += 0x60000;
  if (hue >= 0x60000) hue -= 0x60000;
  out.hue = hue;
  return out;
}

// Index into ColourRampTable; level < 0 takes the colour's own brightness.
int32_t ramp_index(const DeviceColour& colour, int32_t level) {
  // The ramp table holds 36 hues × 4 saturations × 32 levels = 4608 entries, then 32 greys at
  // 4608..4639. Full red at full value gives h 0, s 3 and v 23, reversed to 8, so 3 * 32 + 8 =
  // 104.
  Hsv hsv = RgbToHsv(colour);
  // Saturation times 4, rounded, minus one. Below about 0.125 this gives -1, and the colour is
  // treated as grey.
  int32_t s = ((FixedMulSat(hsv.saturation, 4 << 16) + 0x8000) >> 16) - 1;
  if (s > 3) s = 3;
  if (hsv.hue != -1 && s >= 0) {
    int32_t h = (FixedMulSat(hsv.hue, 6 << 16) >> 16) % 36;
    if (h < 0) h += 36;
    int32_t v = level >= 0 ? level : (hsv.value * 24) >> 16;
    // Levels run the other way in odd saturation bands.
    if (s & 1) v = 31 - v;
    return (h * 4 + s) * 32 + v;
  }
  int32_t v = level >= 0 ? level : (hsv.value * 31) >> 16;
  return 4608 + v;
}

// Written as x <= width - w rather than x + w <= width, so large rects cannot overflow. Empty or
// negative rects fail.
bool raster_in(const DeviceRaster* raster, const DeviceRect* rect) {
  return raster && rect && rect->x >= 0 && rect->y >= 0 && rect->w > 0 && rect->h > 0 &&
         rect->x <= raster->width - rect->w && rect->y <= raster->height - rect->h;
}

}  // namespace

// A null colour gives index 0.
int32_t ColourRampIndex(const DeviceColour* colour, int32_t level) {
  return colour ? ramp_index(*colour, level) : 0;
}

// The band of rows chosen with control code 1200 (count < 0: all), as row addresses of the
// frame, taken at each frame's start.
static int32_t DrawnRowFirst = 0, DrawnRowCount = -1;
// Turns the chosen rows into an address range: DrawnRowsFirst is the lowest row address and
// DrawnRowsSpan the byte distance to the highest, plus one. A span of UINTPTR_MAX means every row,
// and 0 means none. With height 480, first 470 and count 20, end is clamped to 480 and rows
// 470..479 are covered.
static void ApplyDrawnRows() {
  DrawnRowsFirst = 0;
  DrawnRowsSpan = UINTPTR_MAX;
  if (DrawnRowCount < 0) return;
  const int32_t height = FrameLimitY >> 16;
  const int32_t first = std::clamp(DrawnRowFirst, 0, height), end = std::clamp(DrawnRowFirst + DrawnRowCount, first, height);
  if (!FrameRows || end <= first) {
    DrawnRowsSpan = 0;
    return;
  }
  // min and max are taken because the row table may run bottom-up, with addresses falling as rows
  // rise.
  const uintptr_t a = reinterpret_cast<uintptr_t>(FrameRows[first]), b = reinterpret_cast<uintptr_t>(FrameRows[end - 1]);
  DrawnRowsFirst = std::min(a, b);
  DrawnRowsSpan = std::max(a, b) - DrawnRowsFirst + 1;
}

// Resets the row band to all rows and the depth buffer's size to zero, then fills each entry of
// the record. The bitmap import entry is ImportBitmapNone, which returns 0.
int32_t InstallContextOps(DeviceRecord* record, int32_t, int32_t, int32_t depth, int32_t) {
  DrawnRowCount = -1;
  ApplyDrawnRows();
  DepthBufferPitch = 0;
  DepthHeight = 0;
  ContextDepth = depth;
  record->raster_depth = depth;
  record->shade_levels = 32;
  record->begin_frame = &BeginFrame;
  record->fill_rect = &ContextFillRect;
  record->copy_rect = &RasterCopyRect;
  record->clear_depth_rect = &ContextClearZRect;
  record->convert_image = &ConvertImage;
  record->import_bitmap = &ImportBitmapNone;
  record->release = &ContextReleaseTables;
  record->colour_to_pixel = &ColourToPixel;
  record->pixel_to_colour = &PixelToColour;
  record->colour_pack = &ColourPack;
  record->get_info = &ContextGetInfo;
  record->control = &ContextControl;
  record->free_image_pixels = &ImageFreePixels;
  record->palette_changed = &PaletteUpdateDefault;
  record->colour_to_palette_index = &ColourToPaletteIndex;
  record->transform_vertices = &TransformVertices;
  record->lock_raster = &RasterLock;
  record->unlock_raster = &RasterUnlock;
  record->alloc_image_pixels = &ImageAllocPixels;
  record->apply_image_mask = &ImageApplyMask;
  record->shade_create = &ShadeTablesCreate;
  record->shade_destroy = &ShadeTablesDestroy;
  record->shade_select = &ShadeTablesSelect;
  RenderModesClear(record);
  // QuotientTable and the default shade-table set for the depth.
  return ContextTablesCreate(depth) ? 1 : 0;
}

// Must run before ContextFillRect, since that entry reads FrameRows. A camera without a colour
// raster gets pitch 0.
int32_t BeginFrame(DeviceCamera* camera, void*) {
  if (!camera) return 0;
  DeviceRaster* raster = camera->colour_raster;
  FramePitch = raster ? raster->pitch : 0;
  FrameRows = camera->row_table;
  FrameLimitX = camera->width << 16;
  FrameLimitY = camera->height << 16;
  HandlerMask = (camera->projection_flags & kCameraNoPerspectiveTexturing) ? 0xD : 0xF;
  int x = camera->target_x & 7, y = camera->target_y & 7;
  FrameDitherRows[0] = &DitherMatrices[0][x];
  FrameDitherRows[1] = &DitherMatrices[1][y];
  FrameDitherRows[2] = &DitherMatrices[2][x];
  FrameDitherRows[3] = &DitherMatrices[3][y];
  // Comes last because it reads the FrameRows and FrameLimitY just set.
  ApplyDrawnRows();
  return 1;
}

// Each answer is 4 bytes written to out. Codes 5 and 11 answer only at depth 8; unknown codes and
// out_size < 4 return 0.
int32_t ContextGetInfo(int32_t code, void* out, int32_t out_size) {
  if (!out || out_size < 4) return 0;
  int32_t depth = ContextDepth;
  int32_t answer;
  switch (code) {
    case 1: answer = depth; break;
    case 2:
    case 3: answer = depth == 8 ? 1 : 0; break;
    case 5:
      if (depth != 8) return 0;
      answer = 256;
      break;
    case 8: answer = 0x41F80000; break;
    case 9: answer = 0x7FFFFF00; break;
    case 10: answer = 255; break;
    case 11:
      if (depth != 8) return 0;
      answer = 32;
      break;
    case 13: answer = 0; break;
    case 17: answer = RampSineCurve; break;
    // The raw bytes of RampKnee are handed out, exactly as control code 9 takes them.
    case 18: std::memcpy(&answer, &RampKnee, 4); break;
    default: return 0;
  }
  std::memcpy(out, &answer, 4);
  return 1;
}

int32_t ContextControl(int32_t code, int32_t value, void* pointer, int32_t size) {
  bool size_ok = pointer && size >= 4;
  // Palette entries need depth 8, an index from 0 to 255 and at least 4 bytes behind the pointer.
  bool entry_ok = size_ok && ContextDepth == 8 && value >= 0 && value <= 255;
  switch (code) {
    case 1: {
      // Takes three floats. Any value whose bits are above 0x80000000, which is any negative, is
      // written back to the caller's array as 0.0. Values of 1.0 and above become 0xFFFF. The
      // result is the ramp index at level value.
      if (!pointer || size < 12 || ContextDepth != 8) return 0;
      float* f = static_cast<float*>(pointer);
      int32_t c[3];
      for (int i = 0; i < 3; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &f[i], 4);
        if (bits > 0x80000000u) f[i] = 0.0f;
        c[i] = f[i] >= 1.0f ? 0xFFFF : static_cast<int32_t>(f[i] * 65536.0f);
      }
      DeviceColour colour{c[0], c[1], c[2]};
      return ramp_index(colour, value);
    }
    case 2:
      // Indexes 1 to 4639, the last ramp entry; index 0 cannot be written.
      if (!size_ok || ContextDepth != 8 || !ColourRampTable || value <= 0 || value >= 4640) return 0;
      ColourRampTable[value] = *static_cast<uint8_t*>(pointer);
      return 1;
    case 8:
      // Both the curve setting and the knee setting rebuild the shade ramps at once.
      RampSineCurve = value != 0;
      BuildShadeRamps();
      return 1;
    case 9:
      if (!size_ok) return 0;
      std::memcpy(&RampKnee, pointer, 4);
      BuildShadeRamps();
      return 1;
    case 10: {
      if (!entry_ok) return 0;
      auto* rgb = static_cast<uint8_t*>(pointer);
      PaletteRed[value] = rgb[0];
      PaletteGreen[value] = rgb[1];
      PaletteBlue[value] = rgb[2];
      return 1;
    }
    case 11: {
      if (!entry_ok) return 0;
      auto* rgb = static_cast<uint8_t*>(pointer);
      rgb[0] = PaletteRed[value];
      rgb[1] = PaletteGreen[value];
      rgb[2] = PaletteBlue[value];
      return 1;
    }
    case 12:
      if (ContextDepth != 8) return 0;
      BuildShadeRamps();
      return 1;
    case 13: {
      if (!entry_ok) return 0;
      // The palette keeps 2 for usable and 1 for not; the caller sees 1 or 0.
      int32_t usable = PaletteUsableGet(value) == 2 ? 1 : 0;
      std::memcpy(pointer, &usable, 4);
      return 1;
    }
    case 14: {
      if (!entry_ok) return 0;
      int32_t v;
      std::memcpy(&v, pointer, 4);
      PaletteUsableSet(value, v ? 2 : 1);
      return 1;
    }
    case kControlDrawnRows: {
      // A null pointer gives back every row (h = -1). Otherwise the rect must be exactly
      // DeviceRect-sized, with y and h not negative and y + h inside int32.
      DeviceRect rows{0, 0, 0, -1};
      if (pointer) {
        if (size != static_cast<int32_t>(sizeof rows)) return 0;
        std::memcpy(&rows, pointer, sizeof rows);
        if (rows.y < 0 || rows.h < 0 || rows.h > INT32_MAX - rows.y) return 0;
      }
      DrawnRowFirst = rows.y;
      DrawnRowCount = rows.h;
      // Only BeginFrame applies the stored band.
      return 1;  // from the next frame's start
    }
    default: return 0;
  }
}

int32_t ColourToPixel(const DeviceColour* colour) {
  if (!colour) return 0;
  const DeviceColour& c = *colour;
  switch (ContextDepth) {
    case 1:
    case 2:
    case 4:
      // The top byte of each channel, packed as 0xRRGGBB00.
      return static_cast<int32_t>((static_cast<uint32_t>(c.red >> 8) << 24) |
                                  (static_cast<uint32_t>(c.green >> 8) << 16) |
                                  (static_cast<uint32_t>(c.blue >> 8) << 8));
    case 8: {
      // RGB565 in the high half and the ramp index in the low half. White gives 0xFFFF and grey
      // level 30, which is index 4638, so the pixel is 0xFFFF121E.
      uint32_t high = (c.red & 0xF800) | ((c.green & 0xFC00) >> 5) | ((c.blue & 0xF800) >> 11);
      return static_cast<int32_t>((high << 16) | (static_cast<uint32_t>(ramp_index(c, -1)) & 0xFFFF));
    }
    case 15: return ((c.red & 0xF800) >> 1) | ((c.green & 0xF800) >> 6) | ((c.blue & 0xF800) >> 11);
    case 16: return (c.red & 0xF800) | ((c.green & 0xFC00) >> 5) | ((c.blue & 0xF800) >> 11);
    default: return 0;
  }
}

// Reverses the 565 or 555 packing. At depth 8 only the high half is read, so the ramp index is
// ignored. Other depths leave out unchanged, and the result is always 1.
int32_t PixelToColour(int32_t pixel, DeviceColour* out) {
  if (!out) return 0;
  uint32_t p = static_cast<uint32_t>(pixel);
  switch (ContextDepth) {
    case 8:
      out->red = static_cast<int32_t>((p >> 16) & 0xF800);
      out->green = static_cast<int32_t>(((p >> 21) & 0x3F) * 1024);
      out->blue = static_cast<int32_t>((p & 0x1F0000) >> 5);
      break;
    case 15:
      out->red = static_cast<int32_t>((p & 0x7C00) * 2);
      out->green = static_cast<int32_t>((p & 0x3E0) << 6);
      out->blue = static_cast<int32_t>((p & 0x1F) << 11);
      break;
    case 16:
      out->red = static_cast<int32_t>(p & 0xF800);
      out->green = static_cast<int32_t>((p & 0x7E0) << 5);
      out->blue = static_cast<int32_t>((p & 0x1F) << 11);
      break;
    default: break;
  }
  return 1;
}

// For example, colour 0x123456 and byte 7 give 0x12345607. Only the low 24 bits of colour are
// kept.
int32_t ColourPack(int32_t colour, int32_t byte) {
  return static_cast<int32_t>((static_cast<uint32_t>(colour) & 0xFFFFFF) * 256u +
                              static_cast<uint32_t>(byte));
}

// While a depth raster is locked, its pixels are the shared DepthBuffer; unlock clears the pointer
// again. Other kinds of raster are left alone.
int32_t RasterLock(DeviceRaster* raster) {
  if (raster && (raster->kind == kRasterKindDepth3 || raster->kind == kRasterKindDepth))
    raster->pixels = reinterpret_cast<uint8_t*>(DepthBuffer);
  return 1;
}

int32_t RasterUnlock(DeviceRaster* raster) {
  if (raster && (raster->kind == kRasterKindDepth3 || raster->kind == kRasterKindDepth))
    raster->pixels = nullptr;
  return 1;
}

int32_t PaletteUpdateDefault(DeviceCamera* camera) {
  if (ContextDepth == 8) BackgroundIndexUpdate(camera);
  return 1;
}

int32_t RenderModeNone(DevicePolygon*, int32_t) { return 0; }

int32_t ImportBitmapNone(const DeviceBitmapRef*, int32_t, DeviceRaster*) { return 0; }

// Each row is found through FrameRows, not the raster's pitch. At depth 8 the fill is the
// background index; at any other depth it is the 16-bit background pixel, copied with memcpy so
// odd addresses are fine.
int32_t ContextFillRect(DeviceCamera* camera, const DeviceRect* rect) {
  if (!camera || !FrameRows || !raster_in(camera->colour_raster, rect)) return 0;
  for (int32_t r = 0; r < rect->h; ++r) {
    uint8_t* row = FrameRows[rect->y + r];
    if (ContextDepth == 8) {
      std::memset(row + rect->x, camera->background_index & 0xFF, static_cast<size_t>(rect->w));
    } else {
      auto v = static_cast<uint16_t>(camera->background_pixel);
      for (int32_t c = 0; c < rect->w; ++c) std::memcpy(row + 2 * (rect->x + c), &v, 2);
    }
  }
  return 1;
}

int32_t ContextClearZRect(const DeviceRect* rect) {
  // Depth entries are 2 bytes each, so a row holds DepthBufferPitch / 2 of them. While both sizes
  // are zero, as InstallContextOps leaves them, every rect is refused.
  if (!DepthBuffer || !rect || rect->x < 0 || rect->y < 0 || rect->w <= 0 || rect->h <= 0) return 0;
  if (rect->x + rect->w > DepthBufferPitch / 2 || rect->y + rect->h > DepthHeight) return 0;
  for (int32_t r = 0; r < rect->h; ++r)
    std::memset(reinterpret_cast<uint8_t*>(DepthBuffer) + (rect->y + r) * DepthBufferPitch + 2 * rect->x,
                0, static_cast<size_t>(rect->w) * 2);
  return 1;
}

// The pointer is cleared after freeing, so a second call does nothing. The same raster is
// returned.
DeviceRaster* ImageFreePixels(DeviceRaster* image) {
  if (image && image->pixels) {
    DriverFree(image->pixels);
    image->pixels = nullptr;
  }
  return image;
}

int32_t ContextReleaseTables() {
  FreeContextTables();
  return 1;
}

DeviceRaster* ConvertImage(DeviceRaster* source, DeviceRaster* destination, int32_t flags) {
  if (!source || !destination) return nullptr;
  if (ContextDepth != 8) return ImageConvertMasks(source, destination, flags);
  // Opaque sources, and sources already in 24-bit 0xFF0000/0xFF00/0xFF order, go straight to the
  // palette.
  if (!(flags & kConvertTransparent) ||
      (source->bits == 24 && source->red_mask == 0xFF0000u && source->green_mask == 0xFF00u &&
       source->blue_mask == 0xFFu && source->alpha_mask == 0))
    return ImageToPalette(source, destination, flags);
  // Anything else goes through 24-bit red, green, blue first.
  DeviceRaster wide = *source;
  // The copy starts with no pixels of its own and without kRasterLockFirst. Its pixels are freed
  // below whether or not the steps succeed.
  wide.kind = kRasterKindPacked;
  wide.bits = 24;
  wide.depth = 24;
  wide.red_mask = 0xFF0000u;
  wide.green_mask = 0xFF00u;
  wide.blue_mask = 0xFFu;
  wide.alpha_mask = 0;
  wide.pixels = nullptr;
  wide.flags &= ~kRasterLockFirst;
  DeviceRaster* result = nullptr;
  if (ImageConvertMasks(source, &wide, flags)) result = ImageToPalette(&wide, destination, flags);
  ImageFreePixels(&wide);
  return result;
}

// On success returns height | width << 16. The bit depth is planes × bits per pixel, put into the
// class 1, 4, 8 or 24; a 16-bit bitmap, for example, is read as 24.
int32_t ImportBitmap(const DeviceBitmapRef* bitmap, int32_t flags, DeviceRaster* image) {
  if (!bitmap || !image || !g_drv.services) return 0;
  const BitmapAccess* access = ImageBitmapAccess();
  image->flags |= kRasterLockFirst;
  flags |= kImportBottomUp;
  if (access->realize_palette) access->realize_palette(bitmap->dc);
  BitmapDescription description{};
  if (!access->describe || !access->dib_rows || !access->describe(bitmap->bitmap, &description))
    return 0;
  const int32_t width = description.width, height = description.height;
  if (width <= 0 || height <= 0 || width > kImageMaxSide || height > kImageMaxSide) return 0;
  const int32_t bits = description.planes * description.bits_pixel;
  const int32_t cls = bits <= 1 ? 1 : bits <= 4 ? 4 : bits <= 8 ? 8 : 24;
  if (cls == 24) flags |= kImportSwapRB;
  const DeviceRecord& d = g_drv.services->device;
  // An 8-bit bitmap whose width is the device's texture width, and whose height is a whole
  // multiple of the texture height (or of the small-texture size), turns kImportScale off.
  if (cls == 8) {
    bool standard = d.texture_width_unit > 0 && d.texture_height_unit > 0 &&
                    width == d.texture_width_unit && height % d.texture_height_unit == 0;
    bool small = d.small_texture_width_unit != 0 && d.small_texture_height_unit > 0 &&
                 width == d.small_texture_width_unit && height % d.small_texture_height_unit == 0;
    if (standard || small) flags &= ~kImportScale;
  }

  const size_t colours = cls == 24 ? 0 : size_t{1} << cls;
  // The header followed by 4 bytes for each colour-table entry: 16 entries for class 4, none for
  // 24.
  const size_t info_bytes = sizeof(BitmapInfoHeader) + 4 * colours;
  auto* info = static_cast<uint8_t*>(DriverAlloc(info_bytes));
  if (!info) return 0;
  std::memset(info, 0, info_bytes);
  BitmapInfoHeader header{};
  header.size = sizeof(BitmapInfoHeader);
  header.width = width;
  header.height = height;
  header.planes = 1;
  header.bit_count = static_cast<uint16_t>(cls);
  std::memcpy(info, &header, sizeof header);
  // Called with no row buffer. It fills the colour table in info that the palette loop below
  // copies.
  access->dib_rows(bitmap->dc, bitmap->bitmap, 0, 1, nullptr, info, kDibRgbColours);

  // Sized for 24-bit rows and rounded up to 4 bytes, which also holds narrower rows. Width 5 gives
  // 15, rounded to 16.
  const size_t row_bytes = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  auto* row = static_cast<uint8_t*>(DriverAlloc(row_bytes));
  bool ok = row != nullptr;
  if (ok && cls < 24) {
    // Indexed rows widen through the image's palette: without one they cannot be kept.
    if (!image->palette) {
      ok = false;
    } else {
      for (size_t i = 0; i < colours; ++i) {
        RgbQuad q;
        std::memcpy(&q, info + sizeof(BitmapInfoHeader) + 4 * i, 4);
        image->palette[3 * i] = q.red;
        image->palette[3 * i + 1] = q.green;
        image->palette[3 * i + 2] = q.blue;
      }
    }
  }
  // One row is read and passed to RowImport per call, and the first failure stops the loop. The
  // buffers and the scaler are released on every path.
  for (int32_t r = 0; ok && r < height; ++r) {
    ok = access->dib_rows(bitmap->dc, bitmap->bitmap, static_cast<uint32_t>(r), 1, row, info,
                          kDibRgbColours) != 0 &&
         RowImport(row, width, height, cls, r, image, flags) != 0;
  }
  DriverFree(row);
  DriverFree(info);
  ImageScalerFree();
  return ok ? (height | (width << 16)) : 0;
}

int32_t RasterCopyRect(DeviceCamera* camera, const DeviceRect* rect, int32_t x, int32_t y) {
  if (!camera || !rect || !camera->row_table) return 0;
  DeviceRaster* raster = camera->colour_raster;
  // Refused while the camera's row table is marked for rebuilding, since destination rows come
  // from that table.
  if (!raster || !raster->pixels || (camera->row_flags & kCameraRebuildRows)) return 0;
  const int32_t bpp = ContextDepth == 8 ? 1 : 2;
  const DeviceRect to{x, y, rect->w, rect->h};
  if (!raster_in(raster, rect) || !raster_in(raster, &to)) return 0;
  const int64_t pitch = raster->pitch;
  // The pitch's size must hold a full row; a negative pitch is allowed.
  if ((pitch < 0 ? -pitch : pitch) < static_cast<int64_t>(raster->width) * bpp) return 0;
  const size_t bytes = static_cast<size_t>(rect->w) * bpp;
  auto source_row = [&](int32_t r) {
    return raster->pixels + static_cast<ptrdiff_t>(rect->y + r) * pitch + static_cast<ptrdiff_t>(rect->x) * bpp;
  };
  auto frame_row = [&](int32_t r) { return camera->row_table[y + r] + static_cast<ptrdiff_t>(x) * bpp; };
  // Overlapping copies inside one frame run away from the rows they overwrite.
  const bool upward = rect->h > 0 && frame_row(0) > source_row(0);
  for (int32_t n = 0; n < rect->h; ++n) {
    const int32_t r = upward ? rect->h - 1 - n : n;
    std::memmove(frame_row(r), source_row(r), bytes);
  }
  return 1;
}
