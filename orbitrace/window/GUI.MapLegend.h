#pragma once

// The key to a watched route's map colours: a swatch of each segment class with what it
// means, on a small panel meant to sit over a corner of the map.

#include "Core.Watch.Map.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace orbitrace {

// The Qt colour of a map segment class, as the map service draws it.
QColor SegmentQColor(TSegmentClass Class);

class TMapLegend : public QWidget {
  Q_OBJECT

public:
  explicit TMapLegend(QWidget* Parent = nullptr);

  // What the row of Class says, for a person.
  static QString Label(TSegmentClass Class);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* Event) override;
  void changeEvent(QEvent* Event) override;
};

}  // namespace orbitrace
