#include "GUI.Flags.h"

#include <QFile>

// The resources live in a static library, so they are registered by hand; the macro
// must stand outside any namespace.
static void InitOrbitraceResources() {
  Q_INIT_RESOURCE(orbitrace);
}

namespace orbitrace {

void InitResources() {
  InitOrbitraceResources();
}

bool LoadFlag(const QString& Code, QPixmap& Image, qreal PixelRatio) {
  // Resource names are "FLAG_" + the code in upper case; the key is matched without
  // regard to case, so only ASCII letters are folded.
  QString Name = QStringLiteral("flag_") + Code;
  for (QChar& C : Name)
    if (C >= u'a' && C <= u'z')
      C = QChar(C.unicode() - u'a' + u'A');
  const bool Sharp = PixelRatio >= 2;
  QFile File(QStringLiteral(":/flags/") + Name +
             (Sharp ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
  if (!File.open(QIODevice::ReadOnly))
    return false;
  QPixmap Loaded;
  if (!Loaded.loadFromData(File.readAll(), "PNG"))
    return false;
  if (Sharp)
    Loaded.setDevicePixelRatio(2);
  Image = Loaded;
  return true;
}

}  // namespace orbitrace
