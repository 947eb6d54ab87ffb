#pragma once
// The main toolbar under the menu bar: image buttons with tool tips; a press sends the
// button's command to the window procedure.
#include <QToolButton>
#include <QWidget>
#include <map>

#include "client/shell/toolbar.h"

class QtHost;

class QtToolbar : public QWidget, public ToolbarView {
  Q_OBJECT

 public:
  QtToolbar(QWidget* parent, QtHost* host);
  ~QtToolbar() override;
  void add(const toolbar_button& button) override;
  void set_enabled(int id, bool on) override;
  void set_checked(int id, bool on) override;
  void set_button_shown(int id, bool shown) override;
  void set_shown(bool shown) override;
  int autosize(int width) override;
  QToolButton* button(int id) const;

 private:
  void arrange();
  struct Entry {
    QWidget* widget;  // a button or a separator
    int id;
  };
  std::vector<Entry> entries_;
  QtHost* host_;
};

void toolbar_qt_install(QtHost& host);
// The button shows command id's tool tip, in the message set in use when it is asked for.
void qt_command_tips(QWidget* button, int id);
