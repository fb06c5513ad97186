#include "qt/dialog_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <array>

#include "common/control_ids.h"
#include "common/version.h"
#include "qt/dialog_units.h"
#include "qt/text_codec.h"
#include "qt/translations.h"
#include "ui_main_window.h"

// Resources of a static library are registered by hand.
static void register_kwart_qt_resources() {
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(kwart_qt);
}

namespace kwart {

namespace {

constexpr const char* control_prefix = "ctl_";
// The state icon is loaded at this size.
constexpr int state_icon_size = 32;

Qt::CheckState to_qt(int check) {
  switch (check) {
    case BST_CHECKED:
      return Qt::Checked;
    case BST_INDETERMINATE:
      return Qt::PartiallyChecked;
    default:
      return Qt::Unchecked;
  }
}

int from_qt(Qt::CheckState state) {
  switch (state) {
    case Qt::Checked:
      return BST_CHECKED;
    case Qt::PartiallyChecked:
      return BST_INDETERMINATE;
    default:
      return BST_UNCHECKED;
  }
}

int selected_row(const QListWidget& list) {
  const QModelIndexList rows = list.selectionModel()->selectedIndexes();
  return rows.isEmpty() ? LB_ERR : rows.front().row();
}

// A read-only field has the background of the window, as the system draws one.
void show_read_only(QLineEdit& edit, bool read_only) {
  QPalette palette = edit.palette();
  const QPalette standard = QApplication::palette(&edit);
  palette.setColor(QPalette::Base, standard.color(read_only ? QPalette::Window : QPalette::Base));
  edit.setPalette(palette);
}

// The keys of the queue commands, each pressing its button.
struct QueueShortcut {
  QKeyCombination keys;
  int id;
};
constexpr std::array queue_shortcuts{
    QueueShortcut{QKeyCombination(Qt::Key_Delete), ctl::delete_job},
    QueueShortcut{QKeyCombination(Qt::ControlModifier, Qt::Key_Up), ctl::move_up},
    QueueShortcut{QKeyCombination(Qt::ControlModifier, Qt::Key_Down), ctl::move_down},
    QueueShortcut{QKeyCombination(Qt::ControlModifier, Qt::Key_Home), ctl::move_to_head},
};

// A label's text as the name of the field it labels: no mnemonic, no closing colon.
QString label_name(const QLabel& label) {
  QString name = without_mnemonic(label.text()).trimmed();
  if (name.endsWith(QLatin1Char(':'))) name.chop(1);
  return name;
}

const ListBox& empty_list() {
  static const ListBox list;
  return list;
}

}  // namespace

QIcon DialogWindow::program_icon() {
  register_kwart_qt_resources();
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/102_program_32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/102_program_64.png"), QSize(64, 64));
  return icon;
}

DialogWindow::DialogWindow(Window& model, QWidget* parent)
    : QWidget(parent), model_(model), ui_(std::make_unique<Ui::MainWindow>()) {
  register_kwart_qt_resources();
  ui_->setupUi(this);
  // Caption, system menu and minimise box; the frame keeps its size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setWindowIcon(program_icon());
  ui_->label_edition->setText(QString::fromUtf8(edition_label));

  for (QWidget* child : findChildren<QWidget*>()) {
    const QString name = child->objectName();
    if (!name.startsWith(QLatin1String(control_prefix))) continue;
    bool ok = false;
    int id =
        name.mid(static_cast<qsizetype>(std::char_traits<char>::length(control_prefix))).toInt(&ok);
    if (ok) controls_[id] = child;
  }

  // The chain list reads as a panel: the background of the window, not of an input field.
  if (auto* chain = control_as<QListWidget>(ctl::chain_list)) {
    QPalette palette = chain->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    chain->setPalette(palette);
  }

  units_ = fit_texts(*this, base_units(font()));
  lay_out_in_dialog_units(*this, units_);
  for (auto& [id, widget] : controls_) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) show_read_only(*edit, edit->isReadOnly());
  }
  name_controls();
  seed_model();
  connect_controls();
  add_shortcuts();
  mirror();
}

void DialogWindow::name_controls() {
  // Fields are named by their labels, buttons by their texts, the rest by what they show.
  for (QLabel* label : findChildren<QLabel*>()) {
    if (QWidget* buddy = label->buddy()) buddy->setAccessibleName(label_name(*label));
  }
  for (auto& [id, widget] : controls_) {
    if (!widget->accessibleName().isEmpty()) continue;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      const QString text = without_mnemonic(button->text());
      widget->setAccessibleName(text.isEmpty() ? widget->toolTip() : text);
    } else if (id == ctl::state_icon) {
      widget->setAccessibleName(QCoreApplication::translate("MainWindow", "Zustand"));
    }
  }
}

void DialogWindow::add_shortcuts() {
  // Window-wide; a focused editable field keeps Del for itself.
  for (const QueueShortcut& shortcut : queue_shortcuts) {
    auto* button = control_as<QPushButton>(shortcut.id);
    if (!button) continue;
    const QKeySequence keys(shortcut.keys);
    auto* key = new QShortcut(keys, this);
    // The key is told where the operator looks for it.
    if (button->toolTip().isEmpty()) button->setToolTip(keys.toString(QKeySequence::NativeText));
    connect(key, &QShortcut::activated, this, [this, button] {
      if (!finished_ && button->isEnabled() && button->isVisible()) button->click();
    });
  }
}

std::optional<std::string> DialogWindow::highlighted_entry() const {
  const ListBox* list = model_.find_list(ctl::queue_list);
  if (!list) return std::nullopt;
  return list->text(list->selection());
}

void DialogWindow::follow_highlighted_entry() {
  if (finished_ || model_.ended() || !procedure_.on_command) return;
  if (highlighted_entry() == details_entry_) return;
  deliver_command(ctl::queue_list, notify::selection_change);
}

DialogWindow::~DialogWindow() = default;

QWidget* DialogWindow::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void DialogWindow::seed_model() {
  // The model starts as the template: its texts, states and initial visibility.
  for (auto& [id, widget] : controls_) {
    Control& c = model_.control(id);
    c.enabled = widget->isEnabledTo(this);
    c.visible = !widget->isHidden();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      c.text = qstring_to_bytes(edit->text());
      c.read_only = edit->isReadOnly();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      c.text = qstring_to_bytes(without_mnemonic(button->text()));
      if (auto* box = qobject_cast<QCheckBox*>(widget)) c.check = from_qt(box->checkState());
    }
  }
  model_.set_state_icon(StateIcon::program);
  model_.set_title(qstring_to_bytes(windowTitle()));
}

void DialogWindow::connect_controls() {
  for (auto& [id_value, widget] : controls_) {
    const int id = id_value;
    if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      connect(box, &QCheckBox::clicked, this, [this, id] { check_box_clicked(id); });
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      connect(button, &QPushButton::clicked, this, [this, id] { deliver_command(id); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      connect(edit, &QLineEdit::textEdited, this,
              [this, id](const QString& text) { model_.set_text(id, qstring_to_bytes(text)); });
      if (id == ctl::command_text) edit->installEventFilter(this);
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, id](int top) {
        if (!mirroring_) model_.list(id).set_top_index(top);
      });
      if (id == ctl::queue_list) {
        connect(list, &QListWidget::itemSelectionChanged, this,
                [this, id, list] { selection_changed(id, *list); });
        // A list box notifies on every click of the operator, also on the entry that the
        // program highlighted without notifying; so a click shows that entry's details.
        list->viewport()->installEventFilter(this);
        connect(list, &QListWidget::clicked, this, [this, id](const QModelIndex& index) {
          if (click_notified_ || finished_ || index.row() != model_.list(id).selection()) return;
          click_notified_ = true;
          deliver_command(id, notify::selection_change);
        });
      }
    }
  }
}

template <typename Handler>
bool DialogWindow::run(Handler&& handler) {
  if (finished_ || model_.ended()) return false;
  ++depth_;
  bool result = handler();
  --depth_;
  mirror();
  if (depth_ == 0) follow_highlighted_entry();
  if (model_.ended() && depth_ == 0) finish();
  return result;
}

bool DialogWindow::run_init(const std::function<bool()>& on_init) {
  return run([&] { return on_init(); });
}

bool DialogWindow::deliver_timer(int id) {
  return run([&] { return procedure_.on_timer && procedure_.on_timer(id); });
}

bool DialogWindow::deliver_command(int id, int notification) {
  return run([&] {
    if (id == ctl::queue_list && notification == notify::selection_change) {
      details_entry_ = highlighted_entry();
    }
    return procedure_.on_command && procedure_.on_command(id, notification);
  });
}

void DialogWindow::finish() {
  if (finished_) return;
  finished_ = true;
  hide();
  emit ended();
}

void DialogWindow::check_box_clicked(int id) {
  auto* box = control_as<QCheckBox>(id);
  if (!box || finished_) return;
  // Auto check boxes: two-state ones toggle, three-state ones go unchecked, checked,
  // indeterminate, unchecked.
  int old_state = model_.check(id);
  int new_state = box->isTristate() ? (old_state + 1) % 3
                                    : (old_state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  model_.set_check(id, new_state);
  mirroring_ = true;
  box->setCheckState(to_qt(new_state));
  mirroring_ = false;
  deliver_command(id);
}

void DialogWindow::selection_changed(int id, QListWidget& widget) {
  if (mirroring_ || finished_) return;
  int row = selected_row(widget);
  ListBox& list = model_.list(id);
  if (row == list.selection()) return;
  list.select(row);
  list_mirrors_[id].selection = row;
  click_notified_ = true;
  deliver_command(id, notify::selection_change);
}

void DialogWindow::mirror() {
  if (mirroring_) return;
  mirroring_ = true;
  mirror_controls();
  mirror_state_icon();
  mirror_window_state();
  mirroring_ = false;
}

void DialogWindow::mirror_controls() {
  for (auto& [id, widget] : controls_) {
    if (auto* list = qobject_cast<QListWidget*>(widget)) mirror_list(id, *list);
    const Control* c = model_.find_control(id);
    if (!c) continue;
    if (widget->isEnabledTo(this) != c->enabled) widget->setEnabled(c->enabled);
    if (widget->isHidden() == c->visible) widget->setVisible(c->visible);
    // The template's own tooltips stay until the program gives one.
    if (!c->tooltip.empty()) {
      const QString tooltip = core_text(c->tooltip);
      if (widget->toolTip() != tooltip) widget->setToolTip(tooltip);
    }
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      QString text = bytes_to_qstring(c->text);
      if (edit->text() != text) {
        edit->setText(text);
        edit->setCursorPosition(0);  // a field shows the beginning of a new text
      }
      if (edit->isReadOnly() != c->read_only) {
        edit->setReadOnly(c->read_only);
        show_read_only(*edit, c->read_only);
      }
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      // The template's mnemonic stays while the program shows the template's text.
      QString text = bytes_to_qstring(c->text);
      if (without_mnemonic(button->text()) != text) {
        button->setText(text);
        if (!text.isEmpty()) button->setAccessibleName(text);
      }
      if (auto* box = qobject_cast<QCheckBox*>(widget)) {
        if (box->checkState() != to_qt(c->check)) box->setCheckState(to_qt(c->check));
      }
    }
  }
}

void DialogWindow::mirror_list(int id, QListWidget& widget) {
  const ListBox* found = model_.find_list(id);
  const ListBox& list = found ? *found : empty_list();
  ListMirror& shown = list_mirrors_[id];
  if (list.items() != shown.items) {
    widget.clear();
    for (const std::string& item : list.items()) widget.addItem(bytes_to_qstring(item));
    shown.items = list.items();
    widget.doItemsLayout();
  }
  const int selection = list.selection();
  if (selected_row(widget) != selection) {
    if (selection == LB_ERR) {
      widget.clearSelection();
      widget.setCurrentRow(-1);
    } else {
      widget.setCurrentRow(selection);
    }
  }
  QScrollBar* bar = widget.verticalScrollBar();
  if (bar->value() != list.top_index()) bar->setValue(list.top_index());
  // A selection moved by the program is scrolled into view, as a list box does.
  if (selection != LB_ERR && selection != shown.selection) {
    widget.scrollToItem(widget.item(selection), QAbstractItemView::EnsureVisible);
  }
  shown.selection = selection;
  if (found && bar->value() != list.top_index()) model_.list(id).set_top_index(bar->value());
}

void DialogWindow::mirror_state_icon() {
  auto* label = control_as<QLabel>(ctl::state_icon);
  if (!label) return;
  const StateIcon icon = model_.state_icon();
  if (icon == shown_icon_ && !label->pixmap().isNull()) return;
  QIcon image;
  switch (icon) {
    case StateIcon::program:
      image = program_icon();
      break;
    case StateIcon::error:
      image = style()->standardIcon(QStyle::SP_MessageBoxCritical);
      break;
    case StateIcon::question:
      image = style()->standardIcon(QStyle::SP_MessageBoxQuestion);
      break;
    case StateIcon::warning:
      image = style()->standardIcon(QStyle::SP_MessageBoxWarning);
      break;
  }
  label->setPixmap(image.pixmap(QSize(state_icon_size, state_icon_size), devicePixelRatioF()));
  shown_icon_ = icon;
}

void DialogWindow::mirror_window_state() {
  QString title = bytes_to_qstring(model_.title());
  if (windowTitle() != title) setWindowTitle(title);
  if (model_.raise_requests() != raise_requests_seen_) {
    raise_requests_seen_ = model_.raise_requests();
    if (isVisible() || isMinimized()) {
      showNormal();
      raise();
      activateWindow();
    }
  } else if (model_.minimised() && !isMinimized() && isVisible()) {
    showMinimized();
  }
}

void DialogWindow::show_centred(int cascade) {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const int step = std::max(style()->pixelMetric(QStyle::PM_TitleBarHeight), 2 * units_.cy);
    QPoint at = area.center() - QPoint(width() / 2, height() / 2) + QPoint(step, step) * cascade;
    // Kept on the screen where it fits.
    at.setX(std::max(area.left(), std::min(at.x(), area.right() + 1 - width())));
    at.setY(std::max(area.top(), std::min(at.y(), area.bottom() + 1 - height())));
    move(at);
  }
  show();
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      deliver_command(ctl::cancel);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      // Enter presses the button that has the focus, else it is the dialog's OK.
      auto* button = qobject_cast<QPushButton*>(focusWidget());
      if (button && button->isEnabled() && button->isVisible()) {
        button->click();
      } else {
        deliver_command(ctl::ok);
      }
      return;
    }
    default:
      QWidget::keyPressEvent(event);
  }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  if (finished_) {
    event->accept();
    return;
  }
  // The close box is the cancel command; the procedure decides what it does.
  event->ignore();
  deliver_command(ctl::cancel);
}

void DialogWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) model_.set_minimised(isMinimized());
  QWidget::changeEvent(event);
}

bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) click_notified_ = false;
  // Focus lost to a question of our own handler is no commit: the handler is still at work.
  if (event->type() == QEvent::FocusOut && watched == control(ctl::command_text) && !mirroring_ &&
      !in_handler() && !finished_) {
    deliver_command(ctl::command_text, notify::kill_focus);
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kwart
