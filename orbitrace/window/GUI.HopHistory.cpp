#include "GUI.HopHistory.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

constexpr int kMargin = 6;
constexpr int kTickLength = 4;
constexpr int kMinutesPerTick = 2;
constexpr int kLossTickHeight = 8;
constexpr qreal kLossTickWidth = 2;
constexpr qreal kLineWidth = 1.5;
constexpr qreal kLoneDotRadius = 2;
constexpr int kValueTicks = 5;  // a round scale in fifths: 50 ms gives 10, 20, ...

// The smallest of 1, 2 or 5 times a power of ten at or above Ms, so that the scale's
// ticks read as round numbers.
double RoundScaleMs(double Ms) {
  double Step = 1;
  while (Step * 10 <= Ms)
    Step *= 10;
  for (const double Factor : {1.0, 2.0, 5.0, 10.0})
    if (Step * Factor >= Ms)
      return Step * Factor;
  return Step * 10;
}

QString MsText(double Ms) {
  return QString::number(Ms, 'g', 4);
}

}  // namespace

THopHistory::THopHistory(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void THopHistory::SetHistory(const std::deque<THistoryPoint>& History, TWallClock::time_point Now,
                             const QString& Title) {
  FHistory.clear();
  FNow = Now;
  FTitle = Title;
  // A screen reader names the chart as the title does.
  setAccessibleName(Title);
  double MaxMs = 0;
  for (const THistoryPoint& Point : History) {
    if (Point.At < Now - kHistorySpan || Point.At > Now)
      continue;
    FHistory.push_back(Point);
    if (Point.RttUs)
      MaxMs = std::max(MaxMs, *Point.RttUs / 1000.0);
  }
  FScaleMs = RoundScaleMs(std::max(MaxMs, 1.0));
  update();
}

void THopHistory::Clear() {
  SetHistory({}, FNow, QString());
}

QString THopHistory::Message() const {
  return FHistory.empty() ? tr("No rounds yet") : QString();
}

QRectF THopHistory::PlotArea() const {
  const QFontMetrics Metrics = fontMetrics();
  int LabelWidth = 0;
  for (int I = 0; I <= kValueTicks; ++I)
    LabelWidth = std::max(LabelWidth, Metrics.horizontalAdvance(MsText(FScaleMs * I / kValueTicks)));
  const int Left = kMargin + LabelWidth + kTickLength + 2;
  // The title, the unit, and the top label's upper half below it.
  const int Top = kMargin + 2 * Metrics.height() + Metrics.height() / 2 + 2;
  // Room on the right for half of the "0" under the last tick.
  const int Right = kMargin + Metrics.horizontalAdvance(QStringLiteral("0"));
  const int Bottom = kMargin + kTickLength + 2 * Metrics.height();  // tick labels and the axis's name
  return QRectF(Left, Top, std::max(1, width() - Left - Right), std::max(1, height() - Top - Bottom));
}

QSize THopHistory::sizeHint() const {
  return {420, 180};
}

QSize THopHistory::minimumSizeHint() const {
  const QFontMetrics Metrics = fontMetrics();
  return {Metrics.horizontalAdvance(QStringLiteral("10 8 6 4 2 0 minutes ago")) + 6 * kMargin,
          6 * Metrics.height() + 2 * kMargin};
}

double THopHistory::XOf(const QRectF& Plot, TWallClock::time_point At) const {
  const double Age = std::chrono::duration<double>(FNow - At).count();
  const double Span = std::chrono::duration<double>(kHistorySpan).count();
  return Plot.right() - Plot.width() * Age / Span;
}

void THopHistory::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.fillRect(rect(), palette().color(QPalette::Base));
  Painter.setPen(palette().color(QPalette::Text));
  const QFontMetrics Metrics = fontMetrics();
  if (!FTitle.isEmpty()) {
    QFont Bold = font();
    Bold.setBold(true);
    Painter.setFont(Bold);
    const QRect TitleRect(kMargin, kMargin, width() - 2 * kMargin, Metrics.height());
    Painter.drawText(TitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(Bold).elidedText(FTitle, Qt::ElideRight, TitleRect.width()));
    Painter.setFont(font());
  }
  if (FHistory.empty()) {
    Painter.drawText(rect(), Qt::AlignCenter, Message());
    return;
  }
  const QRectF Plot = PlotArea();
  PaintAxes(Painter, Plot);
  PaintSeries(Painter, Plot);
}

void THopHistory::PaintAxes(QPainter& Painter, const QRectF& Plot) const {
  const QFontMetrics Metrics = fontMetrics();
  const QColor Grid = palette().color(QPalette::Mid);
  Painter.setPen(palette().color(QPalette::Text));
  Painter.drawText(QRectF(kMargin, Plot.top() - Metrics.height() * 1.5 - 2, Plot.width(), Metrics.height()),
                   Qt::AlignLeft | Qt::AlignBottom, tr("ms"));
  for (int I = 0; I <= kValueTicks; ++I) {
    const double Ms = FScaleMs * I / kValueTicks;
    const double Y = Plot.bottom() - Plot.height() * I / kValueTicks;
    Painter.setPen(Grid);
    Painter.drawLine(QPointF(Plot.left() - kTickLength, Y), QPointF(Plot.right(), Y));
    Painter.setPen(palette().color(QPalette::Text));
    Painter.drawText(QRectF(kMargin, Y - Metrics.height() / 2.0, Plot.left() - kTickLength - 2 - kMargin,
                            Metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, MsText(Ms));
  }
  const int Minutes = static_cast<int>(kHistorySpan.count());
  for (int Ago = Minutes; Ago >= 0; Ago -= kMinutesPerTick) {
    const double X = Plot.right() - Plot.width() * Ago / Minutes;
    Painter.setPen(Grid);
    Painter.drawLine(QPointF(X, Plot.top()), QPointF(X, Plot.bottom() + kTickLength));
    Painter.setPen(palette().color(QPalette::Text));
    const QString Text = QString::number(Ago);
    const double TextWidth = Metrics.horizontalAdvance(Text);
    Painter.drawText(QRectF(X - TextWidth / 2, Plot.bottom() + kTickLength, TextWidth, Metrics.height()),
                     Qt::AlignCenter, Text);
  }
  Painter.drawText(
      QRectF(Plot.left(), Plot.bottom() + kTickLength + Metrics.height(), Plot.width(), Metrics.height()),
      Qt::AlignHCenter | Qt::AlignTop, tr("minutes ago"));
}

// A loss breaks the line, so that a gap in the replies reads as one; a reply between
// two losses is a dot.
void THopHistory::PaintSeries(QPainter& Painter, const QRectF& Plot) const {
  Painter.save();
  Painter.setClipRect(Plot.adjusted(-kLineWidth, -kLineWidth, kLineWidth, kLineWidth));
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(QPen(kHistoryLossColor, kLossTickWidth));
  for (const THistoryPoint& Point : FHistory) {
    if (Point.RttUs)
      continue;
    const double X = XOf(Plot, Point.At);
    Painter.drawLine(QPointF(X, Plot.bottom()), QPointF(X, Plot.bottom() - kLossTickHeight));
  }

  Painter.setPen(QPen(kHistoryLineColor, kLineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  Painter.setBrush(kHistoryLineColor);
  const auto YOf = [&](uint32_t RttUs) {
    return Plot.bottom() - Plot.height() * (RttUs / 1000.0) / FScaleMs;
  };
  QPainterPath Run;
  int RunPoints = 0;
  const auto EndRun = [&] {
    if (RunPoints == 1)
      Painter.drawEllipse(Run.currentPosition(), kLoneDotRadius, kLoneDotRadius);
    else if (RunPoints > 1)
      Painter.strokePath(Run, Painter.pen());
    Run = QPainterPath();
    RunPoints = 0;
  };
  for (const THistoryPoint& Point : FHistory) {
    if (!Point.RttUs) {
      EndRun();
      continue;
    }
    const QPointF At(XOf(Plot, Point.At), YOf(*Point.RttUs));
    if (RunPoints == 0)
      Run.moveTo(At);
    else
      Run.lineTo(At);
    ++RunPoints;
  }
  EndRun();
  Painter.restore();
}

}  // namespace orbitrace
