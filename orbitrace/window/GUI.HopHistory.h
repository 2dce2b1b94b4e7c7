#pragma once

// One hop's last kHistorySpan as a chart: its round-trip time as a line, each lost
// probe as a tick along the bottom, time running to "now" on the right. The time axis
// spans the watch so far, in round steps, up to kHistorySpan.

#include "Core.Watch.State.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <chrono>
#include <deque>
#include <vector>

namespace orbitrace {

// Okabe-Ito blue and vermillion, told apart with any of the common colour-vision
// deficiencies.
inline const QColor kHistoryLineColor{0x00, 0x72, 0xB2};
inline const QColor kHistoryLossColor{0xD5, 0x5E, 0x00};

class THopHistory : public QWidget {
  Q_OBJECT

public:
  explicit THopHistory(QWidget* Parent = nullptr);

  // The rounds of one hop, oldest first, as of Now; points older than kHistorySpan or
  // later than Now are left out. Title names the hop; Started is the watch's start (the
  // epoch: a full span).
  void SetHistory(const std::deque<THistoryPoint>& History, TWallClock::time_point Now, const QString& Title,
                  TWallClock::time_point Started = {});
  void Clear();

  const QString& Title() const { return FTitle; }
  // The rounds drawn.
  size_t Rounds() const { return FHistory.size(); }
  // Shown in place of the chart while there is nothing to draw; empty otherwise.
  QString Message() const;
  // Where the chart is drawn within the widget: Now at its right edge, Span() before at
  // its left, 0 ms at its bottom.
  QRectF PlotArea() const;
  // The time axis: the least of 1, 2, 5 and 10 minutes that holds the watch so far.
  std::chrono::seconds Span() const { return FSpan; }
  // The time axis's labelled ticks, as drawn: the time before Now of each, oldest first.
  // Labels that would run into each other at this width are left out.
  std::vector<std::chrono::seconds> LabelledTicks() const;
  // The round-trip time scale's labelled ticks at this height, 0 first.
  std::vector<double> ValueTicks() const;
  // The round-trip time at the top of the scale, in milliseconds.
  double ScaleMs() const { return FScaleMs; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  void PaintAxes(QPainter& Painter, const QRectF& Plot) const;
  void PaintSeries(QPainter& Painter, const QRectF& Plot) const;
  double XOf(const QRectF& Plot, TWallClock::time_point At) const;

  std::deque<THistoryPoint> FHistory;
  TWallClock::time_point FNow{};
  QString FTitle;
  double FScaleMs = 1;
  std::chrono::seconds FSpan = kHistorySpan;
};

}  // namespace orbitrace
