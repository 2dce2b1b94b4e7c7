#include "GUI.Flags.h"

#include <QFile>

// The resources live in a static library, so they are registered by hand; the macro
// must stand outside any namespace.
static void InitOrbitraceResources() { Q_INIT_RESOURCE(orbitrace); }

namespace orbitrace {

void InitResources() { InitOrbitraceResources(); }

bool LoadFlag(const QString& Code, QPixmap& Image) {
  // Resource names are "FLAG_" + the code in upper case; the key is matched without
  // regard to case, so only ASCII letters are folded.
  QString name = QStringLiteral("flag_") + Code;
  for (QChar& c : name)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - u'a' + u'A');
  QFile file(QStringLiteral(":/flags/") + name + QStringLiteral(".png"));
  if (!file.open(QIODevice::ReadOnly)) return false;
  QPixmap loaded;
  if (!loaded.loadFromData(file.readAll(), "PNG")) return false;
  Image = loaded;
  return true;
}

}  // namespace orbitrace
