// The DirectDraw display modes, the driver window that owns a full-screen mode, and the
// DirectDraw objects of output mode 3.
#include <cstring>

#include "driver/core/driver.h"
#include "platform/display.h"

namespace {

// Runs the DirectDraw side of output mode 3, with all state kept in g_drv. DisplayModeCount and
// DisplayModeGet read the mode table. DeviceWindowCreate makes the DirectDraw object and brings up
// the current mode, DisplayModeSet drops the surfaces and switches to another mode, and
// DeviceWindowDestroy undoes both. A desktop mode runs at normal cooperative level with a clipped
// primary surface. Any other mode takes exclusive full-screen use of a window: the application's
// if one was given, else a small driver-owned one whose procedure answers its own messages. Before
// DeviceWindowCreate, DisplayModeSet only records the chosen index.
constexpr char kClassName[] = "VXDRVCLASS";
constexpr char kWindowName[] = "VXDRVWND";
constexpr uint32_t kClassStyle = 0x2000;
constexpr uint32_t kWindowStyle = 0xCF0000;
constexpr uint32_t kCooperativeDesktop = kDdsclNormal;
constexpr uint32_t kCooperativeFullScreen = kDdsclFullscreen | kDdsclExclusive;

// False for any index outside the table, so such an index is treated as a full-screen mode.
bool desktop_mode(int32_t n) {
  return n >= 0 && n < g_drv.mode_count && (g_drv.modes[n].flags & kDisplayModeDesktop);
}

void release_object() {
  if (g_drv.ddraw) g_drv.ddraw->Release();
  g_drv.ddraw = nullptr;
}

// The class is unregistered only together with a window this code created; an application window
// is never destroyed here.
void driver_window_destroy() {
  if (g_drv.driver_window) {
    window_destroy(g_drv.driver_window);
    g_drv.driver_window = nullptr;
    window_class_unregister(kClassName, g_drv.module);
  }
}

bool driver_window_create() {
  // Nothing is created when an application window exists, because cooperative_window then uses it,
  // or when the driver window is already up, so repeated calls make at most one window.
  if (g_drv.app_window || g_drv.driver_window) return true;
  // A class that is already registered is reused; if registering fails, no window is attempted.
  if (!window_class_registered(kClassName) &&
      !window_class_register(kClassName, kClassStyle, &DriverWindowProc, g_drv.module))
    return false;
  g_drv.driver_window =
      window_create(kClassName, kWindowName, kWindowStyle, 0, 0, 100, 100, nullptr, nullptr);
  // If the window cannot be made, the class is unregistered again before failing.
  if (!g_drv.driver_window) {
    window_class_unregister(kClassName, g_drv.module);
    return false;
  }
  return true;
}

PlatformWindow* cooperative_window() {
  return g_drv.app_window ? g_drv.app_window : g_drv.driver_window;
}

// The clipper and the primary surface go back to the display object.
void release_surfaces() {
  if (g_drv.clipper) g_drv.clipper->Release();
  g_drv.clipper = nullptr;
  // The clipper's window is forgotten along with the clipper.
  g_drv.clipper_window = nullptr;
  if (g_drv.primary) g_drv.primary->Release();
  g_drv.primary = nullptr;
}

}  // namespace

// A missing table counts as zero modes whatever mode_count holds, and every index check here goes
// through this.
int32_t DisplayModeCount() { return g_drv.modes ? g_drv.mode_count : 0; }

int32_t DisplayModeGet(int32_t n, void* out) {
  if (!out || n < 0 || n >= DisplayModeCount()) return 0;
  // The caller's buffer must hold a whole DisplayMode record.
  std::memcpy(out, &g_drv.modes[n], sizeof(DisplayMode));
  return 1;
}

// flags is the cooperative level in use; only its exclusive bit matters, choosing a full-screen
// surface without a clipper or a windowed surface clipped through one.
int32_t PrimarySurfaceCreate(uint32_t flags) {
  if (!g_drv.ddraw) return 0;
  DdSurfaceDesc desc{};
  desc.size = sizeof desc;
  desc.flags = kDdsdCaps;
  desc.caps = kDdsCapsPrimarySurface;
  if (g_drv.ddraw->CreateSurface(&desc, &g_drv.primary, nullptr) != kDdOk || !g_drv.primary) {
    // Cleared so that release_surfaces never releases whatever a failed CreateSurface left behind.
    g_drv.primary = nullptr;
    return 0;
  }
  if (flags & kDdsclExclusive) {
    g_drv.exclusive = 1;
  } else {
    g_drv.exclusive = 0;
    if (g_drv.ddraw->CreateClipper(0, &g_drv.clipper, nullptr) != kDdOk || !g_drv.clipper) {
      g_drv.clipper = nullptr;
      release_surfaces();
      return 0;
    }
    // The clipper is attached, the surface restored, then the clipper attached again; only the
    // second attach decides success.
    g_drv.primary->SetClipper(g_drv.clipper);
    g_drv.primary->Restore();
    if (g_drv.primary->SetClipper(g_drv.clipper) != kDdOk) {
      release_surfaces();
      return 0;
    }
  }
  // The description is read, the surface restored, then read again into a cleared struct; only the
  // second read's width and height are used, by the fill below.
  DdSurfaceDesc got{};
  got.size = sizeof got;
  g_drv.primary->GetSurfaceDesc(&got);
  g_drv.primary->Restore();
  got = {};
  got.size = sizeof got;
  g_drv.primary->GetSurfaceDesc(&got);
  // A full-screen surface gets a colour fill over its whole area; if the surface was lost, it is
  // restored and filled once more.
  if (g_drv.exclusive) {
    DdRect all{0, 0, got.width, got.height};
    DdBltFx fx{sizeof(DdBltFx), 0};
    if (g_drv.primary->Blt(&all, nullptr, nullptr, kDdbltColourFill | kDdbltWait, &fx) == kDdErrSurfaceLost) {
      g_drv.primary->Restore();
      g_drv.primary->Blt(&all, nullptr, nullptr, kDdbltColourFill | kDdbltWait, &fx);
    }
  }
  return 1;
}

int32_t DeviceWindowCreate(PlatformWindow* application_window) {
  // Recorded before any check, even on failure, so cooperative_window prefers this window later.
  g_drv.app_window = application_window;
  if (!g_drv.modes || g_drv.mode_count <= 0) return 0;
  int32_t r = g_drv.current_mode;
  // An out-of-range current mode falls back to mode 0, both for this call and in g_drv.
  if (r < 0 || r >= g_drv.mode_count) r = g_drv.current_mode = 0;
  // Without the library's entry nothing is called.
  if (!g_drv.ddraw_create) return 0;
  if (g_drv.ddraw_create(nullptr, &g_drv.ddraw, nullptr) != kDdOk || !g_drv.ddraw) {
    g_drv.ddraw = nullptr;
    return 0;
  }
  // A desktop mode needs no window: normal level with no window and a clipped primary surface.
  if (desktop_mode(r)) {
    if (g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop) != kDdOk ||
        !PrimarySurfaceCreate(kCooperativeDesktop)) {
      release_object();
      return 0;
    }
    return 1;
  }
  if (!driver_window_create()) {
    release_object();
    return 0;
  }
  // Each later failure undoes the earlier steps in reverse: restore the display mode, return to
  // normal level, destroy the driver window, release the object.
  if (g_drv.ddraw->SetCooperativeLevel(cooperative_window(), kCooperativeFullScreen) != kDdOk) {
    driver_window_destroy();
    release_object();
    return 0;
  }
  const DisplayMode& m = g_drv.modes[r];
  if (g_drv.ddraw->SetDisplayMode(m.width, m.height, m.bits) != kDdOk) {
    g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop);
    driver_window_destroy();
    release_object();
    return 0;
  }
  if (!PrimarySurfaceCreate(kCooperativeFullScreen)) {
    g_drv.ddraw->RestoreDisplayMode();
    g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop);
    g_drv.exclusive = 0;
    driver_window_destroy();
    release_object();
    return 0;
  }
  return 1;
}

int32_t DisplayModeSet(int32_t n) {
  if (n < 0 || n >= DisplayModeCount()) return 0;
  if (!g_drv.ddraw) {
    g_drv.current_mode = n;
    return 1;
  }
  // Only a primary surface that existed in exclusive mode means the display was switched, so only
  // then is the old mode restored before the new one is set up.
  const bool had_primary = g_drv.primary != nullptr;
  release_surfaces();
  if (had_primary && g_drv.exclusive) {
    g_drv.exclusive = 0;
    g_drv.ddraw->RestoreDisplayMode();
    g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop);
  }
  if (desktop_mode(n)) {
    if (g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop) != kDdOk ||
        !PrimarySurfaceCreate(kCooperativeDesktop))
      return 0;
  } else {
    // Unlike DeviceWindowCreate, a failure here keeps the DirectDraw object and leaves
    // current_mode at the previous mode.
    if (!driver_window_create()) return 0;
    const DisplayMode& m = g_drv.modes[n];
    if (g_drv.ddraw->SetCooperativeLevel(cooperative_window(), kCooperativeFullScreen) != kDdOk ||
        g_drv.ddraw->SetDisplayMode(m.width, m.height, m.bits) != kDdOk ||
        !PrimarySurfaceCreate(kCooperativeFullScreen)) {
      driver_window_destroy();
      return 0;
    }
  }
  g_drv.current_mode = n;
  return 1;
}

// Surfaces go first, then the level returns to normal while the object still exists, then the
// driver window and the object; the application window is only forgotten.
void DeviceWindowDestroy() {
  release_surfaces();
  if (g_drv.exclusive) {
    g_drv.exclusive = 0;
    if (g_drv.ddraw) g_drv.ddraw->SetCooperativeLevel(nullptr, kCooperativeDesktop);
  }
  driver_window_destroy();
  release_object();
  g_drv.app_window = nullptr;
}

// Create, destroy, size, paint and close messages are answered with 0 and skip default handling,
// so a close request does not reach the default procedure; every other message does.
intptr_t DriverWindowProc(PlatformWindow* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  switch (message) {
    case kWmCreate:
    case kWmDestroy:
    case kWmSize:
    case kWmPaint:
    case kWmClose: return 0;
    default: return window_default_proc(window, message, wparam, lparam);
  }
}
