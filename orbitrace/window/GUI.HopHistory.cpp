#include "GUI.HopHistory.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace orbitrace {

namespace {

constexpr int kMargin = 6;
constexpr int kTickLength = 4;
// The spans the time axis steps through as a watch goes on, with the time between its
// ticks, and whether their labels count seconds (else minutes).
struct TAxisStep {
  std::chrono::seconds Span;
  std::chrono::seconds Tick;
  bool InSeconds;
};
constexpr TAxisStep kAxisSteps[] = {
    {std::chrono::minutes(1), std::chrono::seconds(15), true},
    {std::chrono::minutes(2), std::chrono::seconds(30), true},
    {std::chrono::minutes(5), std::chrono::minutes(1), false},
    {std::chrono::minutes(10), std::chrono::minutes(2), false},
};
static_assert(kAxisSteps[std::size(kAxisSteps) - 1].Span == kHistorySpan);
constexpr int kLabelGap = 6;  // the least room between two time labels

const TAxisStep& StepFor(std::chrono::seconds Span) {
  for (const TAxisStep& Step : kAxisSteps)
    if (Step.Span >= Span)
      return Step;
  return kAxisSteps[std::size(kAxisSteps) - 1];
}

QString AgoText(std::chrono::seconds Ago, bool InSeconds) {
  return QString::number(InSeconds ? Ago.count() : Ago.count() / 60);
}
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
                             const QString& Title, TWallClock::time_point Started) {
  FHistory.clear();
  FNow = Now;
  const auto Elapsed = std::chrono::duration_cast<std::chrono::seconds>(Now - Started);
  FSpan = StepFor(std::max(Elapsed, std::chrono::seconds(1))).Span;
  FTitle = Title;
  // A screen reader names the chart as the title does.
  setAccessibleName(Title);
  double MaxMs = 0;
  for (const THistoryPoint& Point : History) {
    if (Point.At < Now - FSpan || Point.At > Now)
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

std::vector<std::chrono::seconds> THopHistory::LabelledTicks() const {
  const TAxisStep& Step = StepFor(FSpan);
  const QRectF Plot = PlotArea();
  const QFontMetrics Metrics = fontMetrics();
  // Every tick is labelled if the widest label fits between two; otherwise every second
  // one, and so on, always keeping "0" at now.
  int Widest = 0;
  for (auto Ago = Step.Span; Ago.count() >= 0; Ago -= Step.Tick)
    Widest = std::max(Widest, Metrics.horizontalAdvance(AgoText(Ago, Step.InSeconds)));
  const auto Ticks = static_cast<int>(Step.Span / Step.Tick);
  const double TickWidth = Plot.width() / Ticks;
  // The oldest label starts at its tick rather than centring on it, clear of the scale's
  // "0": its neighbour needs the room of one and a half labels.
  int Every = 1;
  while (Every < Ticks && TickWidth * Every < 1.5 * Widest + kLabelGap)
    ++Every;
  while (Ticks % Every != 0 && Every < Ticks)
    ++Every;
  std::vector<std::chrono::seconds> Labelled;
  for (int I = Ticks; I >= 0; I -= Every)
    Labelled.push_back(Step.Tick * I);
  return Labelled;
}

std::vector<double> THopHistory::ValueTicks() const {
  // Fifths where the labels have the height for them, halves or the top alone otherwise.
  const double Height = PlotArea().height();
  const int Line = fontMetrics().height();
  int Steps = 1;
  for (const int Candidate : {kValueTicks, 2})
    if (Height / Candidate >= Line) {
      Steps = Candidate;
      break;
    }
  std::vector<double> Ticks;
  for (int I = 0; I <= Steps; ++I)
    Ticks.push_back(FScaleMs * I / Steps);
  return Ticks;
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
  return {Metrics.horizontalAdvance(QStringLiteral("120 60 0 seconds ago")) + 6 * kMargin,
          6 * Metrics.height() + 2 * kMargin};
}

double THopHistory::XOf(const QRectF& Plot, TWallClock::time_point At) const {
  const double Age = std::chrono::duration<double>(FNow - At).count();
  const double Span = std::chrono::duration<double>(FSpan).count();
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
  for (const double Ms : ValueTicks()) {
    const double Y = Plot.bottom() - Plot.height() * Ms / FScaleMs;
    Painter.setPen(Grid);
    Painter.drawLine(QPointF(Plot.left() - kTickLength, Y), QPointF(Plot.right(), Y));
    Painter.setPen(palette().color(QPalette::Text));
    Painter.drawText(QRectF(kMargin, Y - Metrics.height() / 2.0, Plot.left() - kTickLength - 2 - kMargin,
                            Metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, MsText(Ms));
  }
  const TAxisStep& Step = StepFor(FSpan);
  const double Span = std::chrono::duration<double>(Step.Span).count();
  for (auto Ago = Step.Span; Ago.count() >= 0; Ago -= Step.Tick) {
    const double X = Plot.right() - Plot.width() * static_cast<double>(Ago.count()) / Span;
    Painter.setPen(Grid);
    Painter.drawLine(QPointF(X, Plot.top()), QPointF(X, Plot.bottom() + kTickLength));
  }
  Painter.setPen(palette().color(QPalette::Text));
  for (const std::chrono::seconds Ago : LabelledTicks()) {
    const double X = Plot.right() - Plot.width() * static_cast<double>(Ago.count()) / Span;
    const QString Text = AgoText(Ago, Step.InSeconds);
    const double TextWidth = Metrics.horizontalAdvance(Text);
    const double Left = Ago == Step.Span ? X - 1 : X - TextWidth / 2;
    Painter.drawText(QRectF(Left, Plot.bottom() + kTickLength, TextWidth, Metrics.height()), Qt::AlignCenter,
                     Text);
  }
  Painter.drawText(
      QRectF(Plot.left(), Plot.bottom() + kTickLength + Metrics.height(), Plot.width(), Metrics.height()),
      Qt::AlignHCenter | Qt::AlignTop, Step.InSeconds ? tr("seconds ago") : tr("minutes ago"));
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
