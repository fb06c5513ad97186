// Helpers of the window tests: answering a modal question from inside its event loop,
// clicking list rows, reading widgets, spool directories with jobs, and screenshots.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kwart::test {

// Runs `act` on the next modal widget once its event loop runs (a question opened by the
// code under test). The modal loop keeps running until `act` closes the widget.
inline void when_modal(std::function<void(QWidget&)> act, int attempts = 200) {
  QTimer::singleShot(0, [act = std::move(act), attempts]() mutable {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
      if (attempts > 0) when_modal(std::move(act), attempts - 1);
      return;
    }
    act(*modal);
  });
}

// What a message box showed.
struct BoxSeen {
  QString caption;
  QString text;
  QStringList buttons;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool seen = false;
};

// Answers the next message box with `button`, after running `while_open` inside it.
inline void answer_box(QMessageBox::StandardButton button, BoxSeen* seen = nullptr,
                       std::function<void(QMessageBox&)> while_open = {}) {
  when_modal([=](QWidget& widget) {
    auto* box = qobject_cast<QMessageBox*>(&widget);
    if (!box) return;
    if (seen) {
      seen->seen = true;
      seen->caption = box->windowTitle();
      seen->text = box->text();
      seen->icon = box->icon();
      for (QAbstractButton* b : box->buttons()) seen->buttons << b->text();
    }
    if (while_open) while_open(*box);
    if (QAbstractButton* b = box->button(button)) b->click();
  });
}

inline void click_row(QListWidget& list, int row) {
  QRect rect = list.visualItemRect(list.item(row));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

inline std::vector<std::string> items_of(const QListWidget& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.count(); ++i) items.push_back(list.item(i)->text().toStdString());
  return items;
}

inline int selected_row_of(const QListWidget& list) {
  auto rows = list.selectionModel()->selectedIndexes();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// A spool directory: the settings file, and for each entry its plot file and a job file
// naming `user`, in the order given (the oldest first).
inline void write_job(const TempDir& dir, const std::string& entry, const std::string& user) {
  dir.write(entry, "IN;SP1;PU0,0;PD100,100;PU;SP0;");
  std::string job = entry.substr(0, entry.rfind('.')) + ".job";
  dir.write(job, "[DATA]\nUSER=" + user +
                     "\nSOURCE=Test\nPAPERLENGTH=1200\nSCALE=1:50\n"
                     "BUNDLE=3\n[CHAIN]\nNO001=Grundriss\n");
}

inline void write_queue(const TempDir& dir, const std::vector<std::string>& entries,
                        const std::string& ini_extra = {}) {
  // A poll period of an hour: timers fire only when a test lets them. The first of two equal
  // keys counts, so `ini_extra` may set them otherwise.
  dir.write("kwart.ini", "[KWART]\n" + ini_extra + "PLOTTIMER=3600\nACTIVE=0\n");
  std::string content;
  long long when = 1700000000;
  for (const std::string& entry : entries) {
    content += entry + "\n";
    if (entry.rfind("-------", 0) == 0) continue;
    write_job(dir, entry, "user of " + entry);
    dir.set_mtime_epoch(entry, when);
    when += 60;
  }
  dir.write("content.log", content);
}

// Saves a picture of `widget` as screenshots/<name>.png in the build tree.
inline QString save_screenshot(QWidget& widget, const QString& name) {
  QString folder =
      qEnvironmentVariable("KWART_SCREENSHOT_DIR", QStringLiteral(KWART_BINARY_DIR "/screenshots"));
  QDir().mkpath(folder);
  QString path = folder + "/" + name + ".png";
  widget.grab().save(path);
  return path;
}

}  // namespace kwart::test
