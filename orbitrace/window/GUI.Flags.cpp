#include "GUI.Flags.h"

#include <QFile>

// The resources live in a static library, so they are registered by hand; the macro
// must stand outside any namespace.
static void InitOrbitraceResources() { Q_INIT_RESOURCE(orbitrace); }

namespace orbitrace {

void InitResources() { InitOrbitraceResources(); }

bool LoadFlag(const QString& Code, QPixmap& Image, qreal PixelRatio) {
  // Resource names are "FLAG_" + the code in upper case; the key is matched without
  // regard to case, so only ASCII letters are folded.
  QString name = QStringLiteral("flag_") + Code;
  for (QChar& c : name)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
  const bool sharp = PixelRatio >= 2;
  QFile file(QStringLiteral(":/flags/") + name + (sharp ? QStringLiteral("@2x.png") : QStringLiteral(".png")));
  if (!file.open(QIODevice::ReadOnly)) return false;
  QPixmap loaded;
  if (!loaded.loadFromData(file.readAll(), "PNG")) return false;
  if (sharp) loaded.setDevicePixelRatio(2);
  Image = loaded;
  return true;
}

}  // namespace orbitrace
