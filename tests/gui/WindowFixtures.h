#pragma once

// What the window's QtTest cases share: a settings file of their own, the window shown
// with every control found, typing into the field, waiting for the window to be idle,
// the message box it shows, and a small map image for the stand-in map service.

#include "GUI.MainView.h"
#include "MainViewControls.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <string>

namespace orbitrace::test {

inline constexpr int kRunMs = 10000;  // far beyond any scripted run

// The test's own settings file in Dir, never the user's.
inline void UseOwnSettings(const QTemporaryDir& Dir) {
  QCoreApplication::setOrganizationName(QStringLiteral("Orbitrace Tests"));
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Dir.path());
}

// Shows View; every test drives the window through Controls, and without one it cannot
// go on.
inline void ShowWithControls(QWidget& View, const TMainViewControls& Controls) {
  if (!Controls.Missing.isEmpty())
    qFatal("controls not found by name: %s", qPrintable(Controls.Missing.join(QStringLiteral(", "))));
  View.show();
  if (!QTest::qWaitForWindowExposed(&View))
    qWarning("window not exposed");
}

// Types Text into the emptied field and presses Enter with Modifiers.
inline void TypeAndEnter(QLineEdit* Field, const QString& Text, Qt::KeyboardModifiers Modifiers) {
  Field->setFocus();
  Field->clear();
  QTest::keyClicks(Field, Text);
  QTest::keyClick(Field, Qt::Key_Return, Modifiers);
}

inline bool WaitIdle(const TfmMainView& View) {
  return QTest::qWaitFor([&View] { return !View.Routing(); }, kRunMs);
}

// The window's visible message box, or null.
inline QMessageBox* OpenMessage(const QWidget& View) {
  for (QMessageBox* Box : View.findChildren<QMessageBox*>())
    if (Box->isVisible())
      return Box;
  return nullptr;
}

inline std::string Png(const QSize& Size) {
  QImage Image(Size, QImage::Format_ARGB32);
  Image.fill(Qt::darkCyan);
  QByteArray Bytes;
  QBuffer Buffer(&Bytes);
  Buffer.open(QIODevice::WriteOnly);
  Image.save(&Buffer, "PNG");
  return Bytes.toStdString();
}

inline std::string SmallPng() {
  return Png(QSize(6, 4));
}

}  // namespace orbitrace::test
