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

  // What the row of Class says, for a person; Compact: in as few characters as will do,
  // for a small map.
  static QString Label(TSegmentClass Class, bool Compact = false);

  bool Compact() const { return FCompact; }
  void SetCompact(bool Value);
  // The size the legend takes in either form.
  QSize SizeFor(bool Compact) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* Event) override;
  void changeEvent(QEvent* Event) override;

private:
  bool FCompact = false;
};

}  // namespace orbitrace
