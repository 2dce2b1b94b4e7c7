#pragma once

// A target's period drawn from the history: its round-trip time as a line, its loss as
// red bars under it. The wheel zooms about the pointer; a click chooses a moment.

#include "History.Timeline.h"

#include <QWidget>

#include <cstdint>
#include <vector>

namespace orbitrace {

class TTimeline : public QWidget {
  Q_OBJECT

public:
  explicit TTimeline(QWidget* Parent = nullptr);

  // The period [FromMs, ToMs) and its minutes; the whole period shown.
  void SetMinutes(std::vector<TTimelineMinute> Minutes, int64_t FromMs, int64_t ToMs);
  const std::vector<TTimelineMinute>& Minutes() const { return FMinutes; }
  // The part of the period drawn, after zooming.
  int64_t ShownFrom() const { return FShownFrom; }
  int64_t ShownTo() const { return FShownTo; }
  // Where a moment is drawn, and the moment drawn at X.
  int XAt(int64_t Ms) const;
  int64_t MsAt(int X) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

Q_SIGNALS:
  void MomentChosen(qint64 Ms);

protected:
  void paintEvent(QPaintEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;

private:
  QRect Plot() const;

  std::vector<TTimelineMinute> FMinutes;
  int64_t FFrom = 0, FTo = 0;
  int64_t FShownFrom = 0, FShownTo = 0;
};

}  // namespace orbitrace
