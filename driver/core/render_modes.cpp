// The render-mode slots of both banks.
#include "driver/core/render_modes.h"

#include "driver/core/context.h"
#include "driver/core/driver.h"
#include "driver/core/line_modes.h"
#include "driver/core/polygon_modes.h"
#include "driver/triangles/handler_table.h"

namespace {

// One table index with its entry for each bank: plain for bank 0, depth-tested for bank 1 when the
// depth buffer is on.
struct Slot {
  int index;
  RenderModeFn plain;
  RenderModeFn depth;
};

// Indexes not listed (2, 3, 6, 7, 10, 11, 16 to 19) are never written by these functions and keep
// what they held.
constexpr Slot kSlots[14] = {
    {0, &PointsFlat, &PointsFlatZ},
    {1, &PointsSmooth, &PointsSmoothZ},
    {4, &LinesFlat, &LinesFlatZ},
    {5, &LinesSmooth, &LinesSmoothZ},
    {8, &PolylineFlat, &PolylineFlatZ},
    {9, &PolylineSmooth, &PolylineSmoothZ},
    {12, &PolygonFlat, &PolygonFlatZ},
    {13, &PolygonSmooth, &PolygonSmoothZ},
    {14, &PolygonFlatStipple, &PolygonFlatStippleZ},
    {15, &PolygonSmoothStipple, &PolygonSmoothStippleZ},
    {20, &TexturedFan, &TexturedFanZ},
    {21, &TexturedFanSmooth, &TexturedFanSmoothZ},
    {22, &TexturedFanStipple, &TexturedFanStippleZ},
    {23, &TexturedFanSmoothStipple, &TexturedFanSmoothStippleZ},
};

}  // namespace

void RenderModeTableWrite(DeviceRecord* record, int32_t depth_on) {
  for (const Slot& slot : kSlots) {
    record->render_modes[0][slot.index] = slot.plain;
    // With depth off both banks hold the same entry, so either bank draws the same way.
    record->render_modes[1][slot.index] = depth_on ? slot.depth : slot.plain;
  }
}

void RenderModesClear(DeviceRecord* record) {
  for (const Slot& slot : kSlots)
    record->render_modes[0][slot.index] = record->render_modes[1][slot.index] = &RenderModeNone;
}

int32_t InstallRenderModes(DeviceRecord* record) {
  // Set before the depth checks, so even a raster that returns 0 gets its clear entry; the saved
  // one is used only with depth on.
  record->clear_depth_rect =
      g_drv.depth_buffer_on && g_drv.saved_clear_depth ? g_drv.saved_clear_depth : &ZBufferClearNone;
  // A 1-bit raster succeeds with its table left as it was.
  if (record->raster_depth == 1) return 1;
  if (record->raster_depth != 8) return 0;
  RenderModeTableWrite(record, g_drv.depth_buffer_on);
  return 1;
}
