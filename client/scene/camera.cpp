/*
 * Keeps the scene's camera: a main camera and, when the driver is not Direct3D, a half-size camera
 * that shares its position, back colour and backdrop. camera_resize rebuilds both at an even size
 * the engine accepts. camera_init creates them and turns tracking on. Each frame, camera_update
 * places the cameras from the avatar data given by the registered self source. In mode 0 the view
 * looks out from the avatar's eyes with a pitch; in mode 1 it eases toward a point behind the
 * avatar. Frames run through camera_begin_update and camera_end_update, which remember the camera
 * that was begun, and pitch and mode changes reach the menu and toolbar through optional links.
 */
#include "client/scene/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "client/core/log.h"
#include "client/core/profile.h"
#include "client/core/settings.h"
#include "client/core/tessel.h"
#include "client/core/tick.h"
#include "client/scene/display_viewport.h"
#include "client/scene/driver.h"
#include "client/scene/self.h"
#include "platform/ddraw/ddraw_standin.h"
#include "client/servers/world.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/gdi.h"

// Indexed by step & 3 in third person, so step 2 places the camera 2.0 behind and 1.0 above the
// eyes.
const VxReal camera_distances[4] = {0.5f, 1.0f, 2.0f, 4.0f};

namespace {

// Pitch is in degrees and moves in 5-degree steps between -85 and 85, so seventeen look-ups from
// level reach the limit.
constexpr int kPitchLimit = 85;
constexpr int kPitchStep = 5;
constexpr long long kDirect3dPixels = 524288;  // the largest Direct3D camera, in pixels
constexpr int kMinSide = 2;       // smallest camera side: a window shrunk to nothing still gets one
constexpr int kSmallSteps = 16;  // 4-pixel steps tried before the sides are halved

// All module state is in one value, so camera_term and the test reset restore every field at once
// with State{}.
struct State {
  VxCamera* main = nullptr;
  VxCamera* half = nullptr;
  int width = 0, height = 0;
  // -1 until camera_init, and camera_update does nothing while it is -1; 0 looks ahead from the
  // eyes, 1 follows behind.
  int mode = -1;
  int step = 0;
  VxReal pitch = 0;
  VxReal back[3] = {0, 0, 0.7f};
  VxRaster* backdrop_main = nullptr;
  VxRaster* backdrop_half = nullptr;
  VxVector target{0, 0, 0};
  void* image_main = nullptr;
  void* image_half = nullptr;
  bool image_surface = false;
  void* surface_dc = nullptr;  // the locked surface's context between get and release
  void* locked = nullptr;
  bool use_half = false;
  VxCamera* updating = nullptr;  // the camera begun this frame
  uint32_t previous_now = 0;     // frame tick of the last placement
};

State s;
camera_self_fn self_source = nullptr;
const CameraUiLinks* ui = nullptr;

// With no source registered, this returns a default-constructed CameraSelf, so callers always get
// a value.
CameraSelf self() {
  CameraSelf me;
  if (self_source) self_source(&me);
  return me;
}

void menu_check(int id, bool on) {
  if (ui && ui->menu_check) ui->menu_check(id, on);
}
void toolbar_press(int id, bool on) {
  if (ui && ui->toolbar_press) ui->toolbar_press(id, on);
}
// A menu item and its toolbar button together.
void enable_both(int id, bool on) {
  if (ui && ui->menu_enable) ui->menu_enable(id, on);
  if (ui && ui->toolbar_enable) ui->toolbar_enable(id, on);
}

// In third person the three pitch items are disabled. In first person each pitch item is disabled
// only at its own limit, so at pitch -85 item 124 is off and 125 is on.
void menu_update() {
  if (s.mode == 1) {
    enable_both(124, false);
    enable_both(125, false);
    enable_both(131, false);
    menu_check(127, true);
    menu_check(126, false);
    toolbar_press(126, false);
  } else {
    menu_check(126, true);
    menu_check(127, false);
    toolbar_press(127, false);
    enable_both(131, s.pitch != 0);
    enable_both(124, s.pitch != -kPitchLimit);
    enable_both(125, s.pitch != kPitchLimit);
  }
}

// The state is passed through the data pointer because the callback lambda cannot capture.
void set_avatar_state(int state) {
  VxClump* avatar = self().avatar;
  if (!avatar) return;
  VxSetClumpState(avatar, state);
  VxForAllChildClumps(avatar, [](VxClump* part, void* data) {
    VxSetClumpState(part, *static_cast<int*>(data));
  }, &state);
}

// Eyes sit at 90% of the avatar's height above its feet: y 0 and height 2 give 1.8.
VxReal eye_height(const CameraSelf& me) { return me.y + 0.9f * me.height; }

// The images and the begun camera are cleared with the cameras, so no later frame or drawing
// context reaches a destroyed camera.
void destroy_cameras() {
  if (s.main) VxDestroyCamera(s.main);
  if (s.half) VxDestroyCamera(s.half);
  s.main = s.half = nullptr;
  s.image_main = s.image_half = nullptr;
  s.updating = nullptr;
}

}  // namespace

void camera_set_self_source(camera_self_fn fn) { self_source = fn; }
void camera_set_ui_links(const CameraUiLinks* links) { ui = links; }

// Returns 1 when a main camera exists afterwards. Whatever is cut from the sides in the loops
// below is also taken off *width and *height.
int camera_resize(int* width, int* height) {
  if (!driver_ready() || !width || !height) return s.main != nullptr;
  int w = *width, h = *height;
  // Even sides, 4 pixels less for the viewport's edge; never below the smallest camera.
  long long wl = static_cast<long long>(w / 2) * 2 - 4, hl = static_cast<long long>(h / 2) * 2 - 4;
  int nw = static_cast<int>(wl < kMinSide ? kMinSide : wl);
  int nh = static_cast<int>(hl < kMinSide ? kMinSide : hl);
  // An unchanged size keeps the current cameras: 801x600 and 800x600 both give 796x596.
  if (s.main && nw == s.width && nh == s.height) return 1;

  // The new camera starts where the old one stood.
  VxVector position{0, 0, 0};
  if (s.main) VxGetCameraPosition(s.main, &position);
  destroy_cameras();
  // While no camera exists, camera_size reports 0x0.
  s.width = s.height = 0;

  if (driver_using_direct3d()) {
    // Each pass removes 2 pixels from both sides. A 796x596 camera (474416 pixels) is already
    // within the limit and is not changed.
    while (static_cast<long long>(nw) * nh > kDirect3dPixels && nw > kMinSide && nh > kMinSide) {
      nw -= 2;
      nh -= 2;
      *width -= 2;
      *height -= 2;
    }
  }
  // Smaller and smaller until the engine can make one, but never below the smallest side: a
  // camera that cannot be made at all is reported, not looped on. After a few 4-pixel steps
  // the sides are halved, so that a huge request ends in a few dozen tries.
  for (int tries = 0;; ++tries) {
    s.main = VxCreateCamera(nw, nh, 0);
    if (s.main || nw - 4 < kMinSide || nh - 4 < kMinSide) break;
    int cut_w = 4, cut_h = 4;
    // After 16 four-pixel cuts, a 4000-pixel side loses 2000 at once, halving it.
    if (tries >= kSmallSteps) {
      cut_w = std::max(4, (nw / 2) & ~1);
      cut_h = std::max(4, (nh / 2) & ~1);
      // If halving would go below the smallest side, the cut falls back to 4 pixels.
      if (nw - cut_w < kMinSide || nh - cut_h < kMinSide) cut_w = cut_h = 4;
    }
    nw -= cut_w;
    nh -= cut_h;
    *width -= cut_w;
    *height -= cut_h;
  }
  if (!s.main) {
    log_write("camera_resize: no camera (%d)", VxGetError());
    return 0;
  }
  s.width = nw;
  s.height = nh;
  VxSetCameraPosition(s.main, position.x, position.y, position.z);
  VxSetCameraBackColor(s.main, s.back[0], s.back[1], s.back[2]);
  VxSetCameraNearClipping(s.main, 0.025f);
  VxSetCameraViewport(s.main, 0, 0, nw, nh);
  s.image_main = VxGetCameraImage(s.main);
  VxSetCameraBackdrop(s.main, s.backdrop_main);

  if (!driver_using_direct3d()) {
    s.half = VxCreateCamera(nw / 2 > 0 ? nw / 2 : 1, nh / 2 > 0 ? nh / 2 : 1, 0);
    // Without a half camera, only half-size drawing is lost; the main camera still stands, so the
    // call still reports success.
    if (!s.half) {
      s.use_half = false;
      return 1;
    }
    VxSetCameraPosition(s.half, position.x, position.y, position.z);
    VxSetCameraBackColor(s.half, s.back[0], s.back[1], s.back[2]);
    VxSetCameraNearClipping(s.half, 0.025f);
    VxHalfCameraControl pair{nw, nh, s.half};
    VxDeviceControl(VX_CONTROL_HALF_CAMERA, 0, &pair, sizeof pair);
    VxSetCameraViewport(s.half, 0, 0, nw / 2, nh / 2);
    s.image_half = VxGetCameraImage(s.half);
    VxSetCameraBackdrop(s.half, s.backdrop_half);
  }
  return 1;
}

int camera_init() {
  // A 200x120 request gives a 196x116 camera.
  int w = 200, h = 120;
  camera_resize(&w, &h);
  if (!s.main) return 0;
  camera_track_ahead();
  if (ui && ui->toolbar_enable) {
    ui->toolbar_enable(126, true);
    ui->toolbar_enable(127, true);
  }
  int32_t surface = 0;
  // This is true only when the device query succeeds and reports a nonzero value. It decides which
  // path camera_get_dc takes.
  s.image_surface = VxGetDeviceInfo(VX_INFO_IMAGE_SURFACE, &surface, 4) && surface;
  // The world's colour attributes reach the back colour through the world connection.
  world_hook.camera_set_color = camera_set_color;
  return 1;
}

void camera_term() {
  // The hook is cleared only if it still points here, so a hook set elsewhere is left alone.
  if (world_hook.camera_set_color == camera_set_color) world_hook.camera_set_color = nullptr;
  destroy_cameras();
  s = State{};
}

// The longer side gets 1.0 (0.5 in third person) and the shorter side is scaled to match: 796x596
// in first person gives 1.0 by about 0.749.
void camera_size_viewwindow() {
  if (!s.main) return;
  int x = 0, y = 0, w = 0, h = 0;
  if (!VxGetCameraViewport(s.main, &x, &y, &w, &h) || w <= 0 || h <= 0) return;
  VxReal longer = w > h ? w : h, shorter = w > h ? h : w;
  VxReal big = s.mode == 1 ? 0.5f : 1.0f;
  VxReal small = big * shorter / longer;
  VxReal vw = w >= h ? big : small, vh = w >= h ? small : big;
  VxSetCameraViewwindow(s.main, vw, vh);
  if (s.mode != 1 && s.half) VxSetCameraViewwindow(s.half, vw, vh);
}

void camera_track_ahead() {
  toolbar_press(126, true);
  // The button is pressed even when already looking ahead, but the avatar state and view window
  // are set only on a change.
  if (s.mode == 0) return;
  // Hidden from its own eyes: the engine's off state (drawn only in third person).
  set_avatar_state(VX_STATE_OFF);
  s.mode = 0;
  camera_size_viewwindow();
  menu_update();
}

void camera_track_self(int cycle) {
  toolbar_press(127, true);
  // The first call, or any call from first person, switches to third person with the current step.
  // Each further cycling call in third person moves the step 0→1→2→3→0.
  if (cycle == 0 || s.mode != 1) {
    set_avatar_state(VX_STATE_ON);
    s.mode = 1;
    camera_size_viewwindow();
    menu_update();
  } else {
    s.step = (s.step + 1) % 4;
  }
}

void camera_look_up() {
  if (s.mode == 1) return;
  s.pitch = s.pitch - kPitchStep < -kPitchLimit ? -kPitchLimit : s.pitch - kPitchStep;
  menu_update();
}

void camera_look_down() {
  if (s.mode == 1) return;
  s.pitch = s.pitch + kPitchStep > kPitchLimit ? kPitchLimit : s.pitch + kPitchStep;
  menu_update();
}

void camera_look_level() {
  if (s.mode == 1) return;
  s.pitch = 0;
  menu_update();
}

void camera_set_color(int red, int green, int blue) {
  // Bytes from world attributes: anything outside 0..255 is cut to it.
  auto unit = [](int v) { return static_cast<VxReal>(v < 0 ? 0 : v > 255 ? 255 : v) / 255.0f; };
  s.back[0] = unit(red);
  s.back[1] = unit(green);
  s.back[2] = unit(blue);
  if (s.main) VxSetCameraBackColor(s.main, s.back[0], s.back[1], s.back[2]);
  if (s.half) VxSetCameraBackColor(s.half, s.back[0], s.back[1], s.back[2]);
}

void camera_set_backdrops(VxRaster* main_raster, VxRaster* half_raster) {
  s.backdrop_main = main_raster;
  s.backdrop_half = half_raster;
  if (s.main) VxSetCameraBackdrop(s.main, main_raster);
  if (s.half) VxSetCameraBackdrop(s.half, half_raster);
}

int camera_max_width() { return display_profile().width; }
int camera_max_height() { return display_profile().height; }

// The previous tick is always updated. No elapsed time or a backward step gives 0, and a long gap
// is cut to SELF_ELAPSED_CAP milliseconds before it is turned into seconds.
VxReal camera_frame_seconds(uint32_t* previous) {
  uint32_t now = tick_now();
  int32_t passed = tick_diff(*previous, now);
  *previous = now;
  if (passed <= 0) return 0;
  uint32_t elapsed = static_cast<uint32_t>(passed);
  return static_cast<VxReal>(elapsed > SELF_ELAPSED_CAP ? SELF_ELAPSED_CAP : elapsed) * 0.001f;
}

// The share per CAMERA_STEP_SECONDS is compounded over dt. With share 0.2 and dt equal to two
// steps, the result is 1 - 0.8² = 0.36. A zero or NaN dt gives 0.
VxReal camera_follow_share(VxReal share, VxReal dt) {
  if (!(dt > 0)) return 0;
  return 1.0f - std::pow(1.0f - share, dt / CAMERA_STEP_SECONDS);
}

void camera_update() {
  if (s.mode < 0 || !s.main) return;
  VxReal dt = camera_frame_seconds(&s.previous_now);
  CameraSelf me = self();
  VxReal eye = eye_height(me);
  // First person: a rotation by yaw, with the pitch rotation applied before it, is moved to the
  // eye point. The same matrix is given to both cameras, so switching to the half camera keeps the
  // view.
  if (s.mode == 0) {
    VxMatrix* m = VxScratchMatrix();
    VxRotateMatrix(m, 0, 1, 0, me.yaw, VX_REPLACE);
    VxRotateMatrix(m, 1, 0, 0, s.pitch, VX_PRECONCAT);
    VxTranslateMatrix(m, me.x, eye, me.z, VX_POSTCONCAT);
    VxTransformCamera(s.main, m, VX_REPLACE);
    if (s.half) VxTransformCamera(s.half, m, VX_REPLACE);
    return;
  }
  VxReal d = camera_distances[s.step & 3];
  // Adding 180 degrees puts the target behind the avatar, d away horizontally and d/2 above the
  // eyes.
  VxReal a = (me.yaw + 180.0f) * static_cast<VxReal>(M_PI) / 180.0f;
  s.target = VxVector{me.x + std::sin(a) * d, eye + 0.5f * d, me.z + std::cos(a) * d};
  VxVector p{0, 0, 0};
  VxGetCameraPosition(s.main, &p);
  VxReal f = camera_follow_share(0.2f, dt);
  // The camera moves only part of the remaining gap each frame, so the easing speed does not
  // depend on the frame rate.
  VxMoveCamera(s.main, f * (s.target.x - p.x), f * (s.target.y - p.y), f * (s.target.z - p.z));
  VxPointCameraAt(s.main, me.x, eye, me.z);
  VxSetCameraLookUp(s.main, 0, 1, 0);
}

void camera_choose_half() {
  // Half-size drawing needs panning mode 1, first person, a turning avatar, a half camera and a
  // driver other than Direct3D.
  s.use_half = perform_panning() == 1 && s.mode == 0 && self().turning &&
               s.half && !driver_using_direct3d();
}

int camera_begin_update() {
  // In the background nothing is begun and the begun camera is left unchanged.
  if (tessel_in_background()) return 1;
  VxCamera* camera = s.use_half && s.half ? s.half : s.main;
  s.updating = camera;
  if (!camera) return 0;
  VxSetCameraWindow(camera, viewport_window());
  return VxBeginCameraUpdate(camera);
}

int camera_end_update() {
  // A frame begun before the program went to the background is still ended: an open frame
  // would refuse every later begin.
  if (tessel_in_background() && !s.updating) return 1;
  VxCamera* camera = s.updating;
  s.updating = nullptr;
  return camera ? VxEndCameraUpdate(camera) : 0;
}

VxCamera* camera_get_main() { return s.main; }
VxCamera* camera_get_half() { return s.half; }
bool camera_tracking_self() { return s.mode == 1; }
bool camera_using_half() { return s.use_half && s.half; }

bool camera_moving() {
  if (s.mode != 1 || !s.main) return false;
  VxVector p{0, 0, 0};
  VxGetCameraPosition(s.main, &p);
  // Only horizontal distance counts: a gap of more than 1 in x or z means the camera is still
  // moving.
  return std::fabs(p.x - s.target.x) > 1 || std::fabs(p.z - s.target.z) > 1;
}

// A plain image is its own drawing context; a surface image has none to lend here.
void* camera_get_dc() {
  if (!s.image_surface) return camera_using_half() ? s.image_half : s.image_main;
  // A surface lends its pixels while locked; they take the colours of the screen's palette.
  if (s.surface_dc) return s.surface_dc;
  VxCamera* camera = camera_using_half() ? s.half : s.main;
  auto* surface = camera ? static_cast<DdSurface*>(VxGetCameraImage(camera)) : nullptr;
  if (!surface) return nullptr;
  DdSurfaceDesc desc{};
  desc.size = sizeof desc;
  if (surface->Lock(nullptr, &desc, kDdlockWait, nullptr) != kDdOk || !desc.surface) return nullptr;
  uint8_t colours[768];
  PaletteEntry entries[256] = {};
  GdiDc* screen = gdi_get_dc(nullptr);
  // If the screen context or all 256 system palette entries cannot be had, a grey ramp is used
  // instead.
  if (!screen || gdi_get_system_palette_entries(screen, 0, 256, entries) != 256)
    for (int i = 0; i < 256; ++i) entries[i] = PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  if (screen) gdi_release_dc(nullptr, screen);
  for (int i = 0; i < 256; ++i) {
    colours[3 * i] = entries[i].red;
    colours[3 * i + 1] = entries[i].green;
    colours[3 * i + 2] = entries[i].blue;
  }
  // A format that reports 0 bits is treated as 8 bits per pixel.
  int bits = static_cast<int>(desc.format.bits ? desc.format.bits : 8);
  s.surface_dc = gdi_create_pixel_dc(desc.surface, desc.pitch, desc.width, desc.height, bits, colours);
  if (!s.surface_dc) {
    // The lock is undone when no context can be made.
    surface->Unlock(nullptr);
    return nullptr;
  }
  s.locked = surface;
  return s.surface_dc;
}

void camera_release_dc() {
  if (!s.surface_dc) return;
  // The context is released before its surface is unlocked.
  gdi_release_pixel_dc(static_cast<GdiDc*>(s.surface_dc));
  s.surface_dc = nullptr;
  if (s.locked) static_cast<DdSurface*>(s.locked)->Unlock(nullptr);
  s.locked = nullptr;
}

void camera_invalidate() {
  // This is the camera the next camera_begin_update would choose.
  VxCamera* camera = camera_using_half() ? s.half : s.main;
  if (camera) VxInvalidateCameraViewport(camera);
}

int camera_mode() { return s.mode; }
int camera_distance_step() { return s.step; }
VxReal camera_pitch() { return s.pitch; }
void camera_back_color(VxReal rgb[3]) {
  for (int i = 0; i < 3; ++i) rgb[i] = s.back[i];
}
void camera_size(int* width, int* height) {
  if (width) *width = s.width;
  if (height) *height = s.height;
}

// Unlike camera_term, this also drops the self source and the UI links.
void camera_reset_for_test() {
  if (world_hook.camera_set_color == camera_set_color) world_hook.camera_set_color = nullptr;
  destroy_cameras();
  s = State{};
  self_source = nullptr;
  ui = nullptr;
}
