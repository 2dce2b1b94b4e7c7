/*
 * Draws a period's per-minute figures into a plot rectangle above a strip for the time axis.
 * SetMinutes sets both the whole period and the shown part. The wheel narrows or widens the shown
 * part inside the whole period, and XAt and MsAt map between moments and pixels for that shown
 * part. Painting gathers the minutes into one bucket per pixel column, then draws loss bars along
 * the bottom and the averaged round-trip line above them.
 */
#include "GUI.Timeline.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

constexpr int kMargin = 4;
constexpr int kAxisHeight = 14;
// The loss bars take the plot's lower part, the line the rest.
constexpr double kLossShare = 0.3;
// Zooming stops at ten minutes across: finer than a minute's figures is nothing to see.
constexpr int64_t kLeastShownMs = 10 * 60000;
const QColor kLossColour(0xd0, 0x30, 0x30);
const QColor kRttColour(0x1f, 0x6f, 0xb4);

}  // namespace

TTimeline::TTimeline(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("tlTarget"));
  setAccessibleName(tr("Round-trip time and loss over time"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QSize TTimeline::sizeHint() const {
  return {480, 120};
}

QSize TTimeline::minimumSizeHint() const {
  return {160, 70};
}

void TTimeline::SetMinutes(std::vector<TTimelineMinute> Minutes, int64_t FromMs, int64_t ToMs) {
  FMinutes = std::move(Minutes);
  FFrom = FShownFrom = FromMs;
  // A ToMs at or before FromMs is widened to one millisecond, so that the divisions by FShownTo -
  // FShownFrom in XAt and the wheel never divide by zero.
  FTo = FShownTo = std::max(ToMs, FromMs + 1);
  update();
}

QRect TTimeline::Plot() const {
  return rect().adjusted(kMargin, kMargin, -kMargin, -kMargin - kAxisHeight);
}

int TTimeline::XAt(int64_t Ms) const {
  const QRect Area = Plot();
  // For example, with 0 to 60000 shown on a plot 600 px wide, a moment of 30000 lands at left +
  // 300. Moments outside the shown part map outside the plot, and callers clamp them.
  const double Share = static_cast<double>(Ms - FShownFrom) / static_cast<double>(FShownTo - FShownFrom);
  return Area.left() + static_cast<int>(std::lround(Share * Area.width()));
}

int64_t TTimeline::MsAt(int X) const {
  const QRect Area = Plot();
  // X is clamped to the plot, so a click past either edge gives the shown part's first or last
  // moment. The max keeps a zero-width plot from dividing by zero.
  const double Share = std::clamp(static_cast<double>(X - Area.left()) / std::max(1, Area.width()), 0.0, 1.0);
  return FShownFrom + static_cast<int64_t>(std::llround(Share * static_cast<double>(FShownTo - FShownFrom)));
}

void TTimeline::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), palette().color(QPalette::Base));
  const QRect Area = Plot();
  Painter.setPen(palette().color(QPalette::Mid));
  Painter.drawRect(Area.adjusted(0, 0, -1, -1));
  // Each pixel column sums the minutes drawn in it, so that a week reads as a day does.
  struct TColumn {
    int64_t Rounds = 0, Reached = 0, RttSum = 0, RttCount = 0;
  };
  std::vector<TColumn> Columns(static_cast<size_t>(std::max(1, Area.width())));
  for (const TTimelineMinute& Minute : FMinutes) {
    // Only minutes that overlap the shown part are counted.
    if (Minute.MinuteMs + 60000 <= FShownFrom || Minute.MinuteMs >= FShownTo)
      continue;
    // Zoomed in, a minute spans the columns of its width.
    const int Last = static_cast<int>(Columns.size()) - 1;
    const int First = std::clamp(XAt(Minute.MinuteMs) - Area.left(), 0, Last);
    // The minute covers the columns from its start up to one before the next minute's start, and
    // never fewer than its first column. If a minute is 10 px wide starting at column 100, it
    // fills columns 100 to 109. Zoomed out, many minutes share one column.
    const int End = std::clamp(XAt(Minute.MinuteMs + 60000) - Area.left() - 1, First, Last);
    for (int X = First; X <= End; ++X) {
      TColumn& Column = Columns[static_cast<size_t>(X)];
      Column.Rounds += Minute.Rounds;
      Column.Reached += Minute.Reached;
      if (Minute.RttUs) {
        Column.RttSum += *Minute.RttUs;
        ++Column.RttCount;
      }
    }
  }
  // The scale starts at 1 µs so that the division below never divides by zero. Each column's time
  // is its average, and integer division is used for it.
  int64_t MostUs = 1;
  for (const TColumn& Column : Columns)
    if (Column.RttCount > 0)
      MostUs = std::max(MostUs, Column.RttSum / Column.RttCount);
  // With a plot 100 px high, the loss bars get 30 px and the line is drawn above them.
  const int LossHeight = static_cast<int>(Area.height() * kLossShare);
  const int LineBottom = Area.bottom() - LossHeight;
  QPainterPath Line;
  bool Drawing = false;
  for (size_t I = 0; I < Columns.size(); ++I) {
    const TColumn& Column = Columns[I];
    const int X = Area.left() + static_cast<int>(I);
    // Only columns with some loss get a bar. A column with 3 of 4 rounds reached has a loss of
    // 0.25, which over 30 px gives lround(7.5) = 8 px. Any loss at all shows at least 1 px.
    if (Column.Rounds > 0 && Column.Reached < Column.Rounds) {
      const double Loss = 1.0 - static_cast<double>(Column.Reached) / static_cast<double>(Column.Rounds);
      const int Height = std::max(1, static_cast<int>(std::lround(Loss * LossHeight)));
      Painter.fillRect(X, Area.bottom() - Height + 1, 1, Height, kLossColour);
    }
    // A column with no time breaks the line, so a gap in the data shows as a gap in the line.
    if (Column.RttCount == 0) {
      Drawing = false;
      continue;
    }
    const double Share = static_cast<double>(Column.RttSum / Column.RttCount) / static_cast<double>(MostUs);
    // The slowest column reaches 2 px below the plot's top, and a time of zero sits on the loss
    // area's top edge.
    const double Y = LineBottom - Share * (LineBottom - Area.top() - 2);
    if (Drawing)
      Line.lineTo(X, Y);
    else
      Line.moveTo(X, Y);
    Drawing = true;
  }
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(QPen(kRttColour, 1.5));
  Painter.drawPath(Line);
  // The period's ends and the highest time, for scale.
  Painter.setPen(palette().color(QPalette::Text));
  const auto Stamp = [this](int64_t Ms) {
    const QDateTime At = QDateTime::fromMSecsSinceEpoch(Ms);
    // When more than a day is shown, the weekday is added to tell the days apart.
    return FShownTo - FShownFrom > 24 * 3600 * 1000LL ? At.toString(QStringLiteral("ddd HH:mm"))
                                                      : At.toString(QStringLiteral("HH:mm"));
  };
  const QRect Axis(Area.left(), Area.bottom() + 1, Area.width(), kAxisHeight);
  Painter.drawText(Axis, Qt::AlignLeft | Qt::AlignVCenter, Stamp(FShownFrom));
  Painter.drawText(Axis, Qt::AlignRight | Qt::AlignVCenter, Stamp(FShownTo));
  Painter.drawText(Area.adjusted(4, 2, -4, 0), Qt::AlignLeft | Qt::AlignTop,
                   tr("%1 ms").arg(static_cast<double>(MostUs) / 1000, 0, 'g', 3));
}

void TTimeline::wheelEvent(QWheelEvent* Event) {
  // One wheel notch is 120. Smaller deltas, such as a touchpad's partial scrolls, divide down to 0
  // and are ignored.
  const int Steps = Event->angleDelta().y() / 120;
  if (Steps == 0 || FTo <= FFrom)
    return;
  // About the moment under the pointer, which stays where it is.
  const int64_t Pivot = MsAt(static_cast<int>(Event->position().x()));
  // Scrolling up narrows the shown part by 0.8 per notch (two notches give 0.64), and scrolling
  // down widens it.
  const double Factor = std::pow(0.8, Steps);
  const auto Width =
      std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(FShownTo - FShownFrom) * Factor),
                          std::min(kLeastShownMs, FTo - FFrom), FTo - FFrom);
  const double Share = static_cast<double>(Pivot - FShownFrom) / static_cast<double>(FShownTo - FShownFrom);
  int64_t From = Pivot - static_cast<int64_t>(Share * static_cast<double>(Width));
  // The pivot keeps its share across the shown part. For example, with a pivot at 25% and a new
  // width of 40 minutes, From is the pivot minus 10 minutes, shifted as needed to stay inside the
  // period.
  From = std::clamp(From, FFrom, FTo - Width);
  FShownFrom = From;
  FShownTo = From + Width;
  update();
  Event->accept();
}

void TTimeline::mousePressEvent(QMouseEvent* Event) {
  // A click outside the plot, on the axis strip or the margin, chooses nothing.
  if (Event->button() == Qt::LeftButton && Plot().contains(Event->position().toPoint()))
    Q_EMIT MomentChosen(MsAt(static_cast<int>(Event->position().x())));
}

}  // namespace orbitrace
