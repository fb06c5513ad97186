// The built kwartctl links no Qt and writes a PNG preview through the module beside it; a
// kwartctl without the module says PNG is not available and still writes SVG.
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QtTest>
#include <string>

#include "support/temp_dir.h"

namespace {

const QString built_kwartctl = QStringLiteral(KWART_BINARY_DIR "/bin/kwartctl");

struct Run {
  int code = -1;
  QString out;
  QString err;
};

Run run(const QString& program, const QStringList& args) {
  QProcess process;
  process.start(program, args);
  Run r;
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return r;
  r.code = process.exitCode();
  r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(process.readAllStandardError());
  return r;
}

int inked_pixels(const QImage& image) {
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += image.pixel(x, y) != qRgb(255, 255, 255);
  }
  return inked;
}

}  // namespace

class KwartctlPngModuleTest : public QObject {
  Q_OBJECT

 private slots:
  void links_no_qt();
  void png_through_the_module();
  void without_the_module_png_is_not_available();
};

void KwartctlPngModuleTest::links_no_qt() {
  const Run ldd = run("ldd", {built_kwartctl});
  QCOMPARE(ldd.code, 0);
  QVERIFY2(!ldd.out.contains("Qt"), qPrintable(ldd.out));
  QVERIFY2(!ldd.out.contains("not found"), qPrintable(ldd.out));
}

void KwartctlPngModuleTest::png_through_the_module() {
  const kwart::test::TempDir dir;
  dir.write("x.plt", "IN;SP1;PA0,0;PD4000,0,4000,2000,0,2000,0,0;PU;");
  const QString png = QString::fromStdString(dir.file("x.png"));
  const Run r = run(built_kwartctl, {"-C", QString::fromStdString(dir.path()), "preview", "x.plt",
                                     "-o", png, "--width", "400"});
  QVERIFY2(r.code == 0, qPrintable(r.err));
  QVERIFY2(r.out.contains("written: "), qPrintable(r.out));
  const QImage image(png);
  QCOMPARE(image.width(), 400);
  QVERIFY(inked_pixels(image) > 0);
}

void KwartctlPngModuleTest::without_the_module_png_is_not_available() {
  const kwart::test::TempDir dir;
  dir.write("x.plt", "IN;SP1;PA0,0;PD4000,0;PU;");
  // The program alone, in a directory of its own: no module beside it, none in ../lib.
  const kwart::test::TempDir bin;
  const QString alone = QString::fromStdString(bin.file("kwartctl"));
  QVERIFY(QFile::copy(built_kwartctl, alone));
  QVERIFY(QFile::setPermissions(alone, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const QString spool = QString::fromStdString(dir.path());

  const QString png_file = QString::fromStdString(dir.file("x.png"));
  const Run png = run(alone, {"-C", spool, "preview", "x.plt", "-o", png_file});
  QCOMPARE(png.code, 2);
  QVERIFY2(png.err.contains("PNG is not available"), qPrintable(png.err));
  QVERIFY(!QFile::exists(png_file));

  const QString svg = QString::fromStdString(dir.file("x.svg"));
  const Run written = run(alone, {"-C", spool, "preview", "x.plt", "-o", svg});
  QVERIFY2(written.code == 0, qPrintable(written.err));
  QVERIFY(QFile::exists(svg));
}

QTEST_GUILESS_MAIN(KwartctlPngModuleTest)
#include "kwartctl_png_module_test.moc"
