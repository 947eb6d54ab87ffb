#pragma once
// The program's Host: Qt Widgets. The main window forwards its events to the window
// procedure; while in the foreground the loop runs idle frames, at most one per refresh of
// the screen the main window is on, fewer while nothing happens, and none while it is
// minimised.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/host.h"

class QSocketNotifier;

// The wait between idle frames, in ms: one refresh while the person acts (input within the
// last second, a key or button held) or work is pending, 15 frames a second while only the
// view goes on changing (others walk, animations run), and 100 ms once nothing new has shown
// for a second. A since_* of -1 stands for never.
double qt_idle_period_ms(double refresh_hz, qint64 since_input_ms, qint64 since_shown_ms,
                         bool held, bool pending);
class QtAboutBox;
class QtMainWindow;

class QtHost : public QObject, public Host {
  Q_OBJECT

 public:
  QtHost();
  ~QtHost() override;

  int message_box(const char* text, const char* caption, unsigned flags) override;
  int popup_menu(const HostMenuItem* items, size_t count) override;
  void post_quit(int code) override;

  int run_loop() override;
  void set_idle(void (*fn)()) override;
  void set_foreground(bool foreground) override;
  bool run_modal(bool (*done)(void* user), void* user) override;
  void watch_fd(int fd, HostFdFn fn, void* user) override;

  bool window_create(const char* title, const HostRect& rect, int min_width, int min_height,
                     HostWindowProc proc) override;
  bool window_exists() override { return window_ != nullptr; }
  void window_show(int show) override;
  void window_set_title(const char* title) override;
  void window_destroy() override;
  HostRect window_rect() override;
  bool window_iconic() override;
  bool window_maximized() override;
  void window_focus() override;
  void window_raise() override;
  void post_event(const HostEvent& event) override;
  int set_timer(int id, int milliseconds) override;
  void kill_timer(int id) override;
  void screen_size(int* width, int* height) override;
  bool key_down(int code) override { return held_.down(code); }

  bool about_create(HostCommandFn command) override;
  bool about_exists() override;
  void about_destroy() override;
  void about_show() override;
  void about_set_text(int control, const char* text) override;
  void about_show_control(int control, bool shown) override;
  void about_set_picture(const char* bmp_path) override;

  // Used by the main window's widget.
  long send(const HostEvent& event);
  // A click in the 3D view: the keyboard comes back to the main window from whichever window
  // or control had it (another window of ours, the web pane, a list, the chat line).
  void click_focus();
  void key_event(int code, bool down) { held_.set(code, down); }
  // For screenshots and tests.
  QWidget* main_widget();
  QWidget* about_widget();
  int about_shown_count() const { return about_shown_; }
  int about_destroyed_count() const { return about_destroyed_; }
  // Closes every open message box with its default button (scripted offscreen runs).
  void close_boxes();
  // Refreshes per second of the screen the main window is on (60 when it does not say).
  double refresh_rate() const;
  // The person did something: the frames keep up with them again at once.
  void note_input();
  // The view showed something new.
  void note_shown();
  // Whether work that runs in frame slices is waiting (downloads, conversions).
  void set_pending(bool (*pending)()) { pending_ = pending; }
  // The wait before the next idle frame as things stand, in ms.
  double idle_period_ms() const;
  // Frame steps run so far, idle ones and the timers' (each draws one frame at most).
  uint64_t frame_steps() const { return frame_steps_; }
  // The window that dialogs and boxes open over: the modal one in front, else the main window.
  QWidget* dialog_parent();
  // Where the pointer is on the screen. The input events tell it; the window system is asked
  // (a round trip) only once after the pointer entered or left a window, so a frame that looks
  // at a pointer that has not moved costs nothing.
  QPoint pointer_global();
  // The program put the pointer there itself.
  void pointer_placed(QPoint global);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void update_idle();
  void idle_frame();

  HostWindowProc proc_ = nullptr;
  QtMainWindow* window_ = nullptr;
  QPointer<QtAboutBox> about_;
  HostCommandFn about_command_ = nullptr;
  int about_shown_ = 0;
  int about_destroyed_ = 0;
  QTimer idle_timer_;
  QElapsedTimer last_idle_;  // since the last idle frame began
  QElapsedTimer since_input_, since_shown_;
  bool (*pending_)() = nullptr;
  uint64_t frame_steps_ = 0;
  void (*idle_)() = nullptr;
  bool foreground_ = true;
  bool quit_pending_ = false;
  int quit_code_ = 0;
  std::vector<QEventLoop*> loops_;
  std::map<int, QTimer*> timers_;
  std::map<int, QSocketNotifier*> watches_;
  HostHeldKeys held_;
  QPoint pointer_;
  bool pointer_known_ = false;
};
