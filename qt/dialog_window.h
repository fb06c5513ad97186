// The main window of kwart and kwartclient: the widgets of template 101 over a window model.
//
// The window procedure (the server's or the client's) works on the model only. This class
// runs its entries and mirrors the model into the widgets after every handler and before
// every question; it turns the operator's actions into the procedure's commands: clicks,
// check-box changes (cycling as the system's auto check boxes do: three-state boxes go
// unchecked, checked, indeterminate), selection changes of the queue list by the operator
// (LBN_SELCHANGE; never when the program moves the selection), Enter (ctl::ok, or the
// focused button), Escape and the close box (ctl::cancel), and focus loss of the command
// field (EN_KILLFOCUS). Del, Ctrl+Up, Ctrl+Down and Ctrl+Home press the queue's buttons
// (delete, move up, move down, move to position 1). The program moves the queue's selection
// without notifying; once the outermost handler has returned, the procedure is told of a
// selection change whenever the highlighted entry is no longer the one it last was told of,
// so the details on screen always belong to the highlighted entry. When the procedure has ended the
// window, the window closes and ended() is signalled once the outermost handler has returned.
//
// `model` must outlive the window.
#pragma once

#include <QIcon>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/window_model.h"
#include "qt/dialog_units.h"

class QListWidget;

namespace Ui {
class MainWindow;
}

namespace kwart {

class DialogWindow : public QWidget {
  Q_OBJECT

 public:
  struct Procedure {
    std::function<bool(int id)> on_timer;
    std::function<bool(int id, int notification)> on_command;
  };

  explicit DialogWindow(Window& model, QWidget* parent = nullptr);
  ~DialogWindow() override;

  void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }

  // The procedure's entries, each followed by a mirror of the model. They give what the
  // handler gives; false without running it once the window has ended.
  bool run_init(const std::function<bool()>& on_init);
  bool deliver_timer(int id);
  bool deliver_command(int id, int notification = notify::clicked);

  // Brings the widgets in line with the model.
  void mirror();

  // Shows the window centred on its screen, moved `cascade` caption heights right and down
  // (so that a second program's window does not cover the first one exactly).
  void show_centred(int cascade = 0);

  [[nodiscard]] QWidget* control(int id) const;
  template <typename T>
  [[nodiscard]] T* control_as(int id) const {
    return qobject_cast<T*>(control(id));
  }
  [[nodiscard]] Window& model() { return model_; }
  // The base units the window is laid out in.
  [[nodiscard]] BaseUnits units() const { return units_; }
  // True while a handler of the procedure runs (questions included).
  [[nodiscard]] bool in_handler() const { return depth_ > 0; }

  [[nodiscard]] static QIcon program_icon();

 signals:
  void ended();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct ListMirror {
    std::vector<std::string> items;
    int selection = LB_ERR;
  };

  template <typename Handler>
  bool run(Handler&& handler);
  void finish();
  void seed_model();
  void connect_controls();
  void mirror_controls();
  void mirror_list(int id, QListWidget& widget);
  void mirror_state_icon();
  void mirror_window_state();
  void check_box_clicked(int id);
  void selection_changed(int id, QListWidget& widget);
  void name_controls();
  void add_shortcuts();
  [[nodiscard]] std::optional<std::string> highlighted_entry() const;
  void follow_highlighted_entry();

  Window& model_;
  std::unique_ptr<Ui::MainWindow> ui_;
  Procedure procedure_;
  std::map<int, QWidget*> controls_;
  std::map<int, ListMirror> list_mirrors_;
  BaseUnits units_;
  StateIcon shown_icon_ = StateIcon::program;
  int raise_requests_seen_ = 0;
  int depth_ = 0;
  bool mirroring_ = false;
  bool finished_ = false;
  // Whether the current mouse press on the queue list has notified the procedure already.
  bool click_notified_ = false;
  // The highlighted entry when the procedure was last told of a selection change: the one
  // whose details are on screen (none: empty details).
  std::optional<std::string> details_entry_;
};

}  // namespace kwart
