/*
 * Paints the map's legend: a rounded, translucent panel with one row per segment class, each a
 * colour swatch and a label. SizeFor measures the widest label and the rows with the same font and
 * constants that paintEvent draws with, so the panel fits its text. Compact mode halves the swatch
 * and shortens the labels. A font or language change asks for a new layout, since the label widths
 * change with them.
 */
#include "GUI.MapLegend.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orbitrace {

namespace {

constexpr int kPadding = 6;
constexpr int kSwatchWidth = 22;
constexpr int kSwatchThickness = 5;  // as thick as the map's lines
constexpr int kSwatchGap = 6;
constexpr int kRowGap = 2;
constexpr qreal kCornerRadius = 4;
// The map shows through a little, but the labels stay readable over any colour.
constexpr int kPanelAlpha = 225;

}  // namespace

// Unpacks the packed value by shifts, so 0x123456 gives red 0x12, green 0x34 and blue 0x56.
QColor SegmentQColor(TSegmentClass Class) {
  const uint32_t Rgb = SegmentColor(Class);
  return QColor(static_cast<int>(Rgb >> 16 & 0xFF), static_cast<int>(Rgb >> 8 & 0xFF),
                static_cast<int>(Rgb & 0xFF));
}

TMapLegend::TMapLegend(QWidget* Parent) : QWidget(Parent) {
  // Only the rounded path is painted, so the corners outside it show the map beneath.
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(
      tr("Each segment of the route takes the colour of the hop it leads to: its average "
         "round-trip time, or the loss colour from the hop where loss that reaches the "
         "destination starts. Replies a router only rate-limits do not count as loss."));
}

QString TMapLegend::Label(TSegmentClass Class, bool Compact) {
  // Integer division drops the remainder: a threshold of 20500 µs would read as 20 ms.
  const int ModerateMs = static_cast<int>(kModerateFromUs / 1000),
            SlowMs = static_cast<int>(kSlowFromUs / 1000);
  switch (Class) {
    case TSegmentClass::Fast:
      return Compact ? tr("< %1 ms").arg(ModerateMs) : tr("under %1 ms").arg(ModerateMs);
    case TSegmentClass::Moderate:
      return Compact ? tr("%1–%2 ms").arg(ModerateMs).arg(SlowMs)
                     : tr("%1 to %2 ms").arg(ModerateMs).arg(SlowMs);
    case TSegmentClass::Slow:
      return Compact ? tr("≥ %1 ms").arg(SlowMs) : tr("%1 ms or more").arg(SlowMs);
    case TSegmentClass::Lossy:
      return Compact ? tr("loss") : tr("loss to the destination");
  }
  // Reached only for a value outside the enumerators named above.
  return {};
}

void TMapLegend::SetCompact(bool Value) {
  if (FCompact == Value)
    return;
  FCompact = Value;
  // sizeHint depends on FCompact, so the layout must ask for the size again.
  updateGeometry();
  update();
}

// With a widest label of 80 px, full mode is 6+22+6+80+6 = 120 px wide; height is each row's font
// height plus a 2 px gap between rows, with none after the last.
QSize TMapLegend::SizeFor(bool Compact) const {
  const QFontMetrics Metrics = fontMetrics();
  int TextWidth = 0;
  for (const TSegmentClass Class : kSegmentClasses)
    TextWidth = std::max(TextWidth, Metrics.horizontalAdvance(Label(Class, Compact)));
  const int Rows = static_cast<int>(std::size(kSegmentClasses));
  const int SwatchWidth = Compact ? kSwatchWidth / 2 : kSwatchWidth;
  return {2 * kPadding + SwatchWidth + kSwatchGap + TextWidth,
          2 * kPadding + Rows * Metrics.height() + (Rows - 1) * kRowGap};
}

QSize TMapLegend::sizeHint() const {
  return SizeFor(FCompact);
}

void TMapLegend::paintEvent(QPaintEvent*) {
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  QColor Panel = palette().color(QPalette::Window);
  Panel.setAlpha(kPanelAlpha);
  QPainterPath Outline;
  // The half-pixel inset keeps the one-pixel outline inside the widget, so its edges are not
  // clipped.
  Outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
  Painter.fillPath(Outline, Panel);
  Painter.setPen(palette().color(QPalette::Mid));
  Painter.drawPath(Outline);

  const QFontMetrics Metrics = fontMetrics();
  int Y = kPadding;
  for (const TSegmentClass Class : kSegmentClasses) {
    // kSwatchThickness / 2 is 2, so the 5 px swatch is centred on the text row's middle.
    const int Middle = Y + Metrics.height() / 2;
    const int SwatchWidth = FCompact ? kSwatchWidth / 2 : kSwatchWidth;
    Painter.fillRect(kPadding, Middle - kSwatchThickness / 2, SwatchWidth, kSwatchThickness,
                     SegmentQColor(Class));
    Painter.setPen(palette().color(QPalette::WindowText));
    const int TextLeft = kPadding + SwatchWidth + kSwatchGap;
    Painter.drawText(QRect(TextLeft, Y, width() - TextLeft - kPadding, Metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, Label(Class, FCompact));
    Y += Metrics.height() + kRowGap;
  }
}

void TMapLegend::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  // New fonts or translations change the label widths that SizeFor measures.
  if (Event->type() == QEvent::FontChange || Event->type() == QEvent::LanguageChange)
    updateGeometry();
}

}  // namespace orbitrace
