#include "GUI.FitLabel.h"

#include <QFontMetrics>

#include <algorithm>

namespace orbitrace {

namespace {

// Below this a summary is no longer worth reading; it is elided instead.
constexpr int kMinPixelSize = 9;

}  // namespace

TFitLabel::TFitLabel(QWidget* Parent) : QLabel(Parent) {
  Fit();
}

void TFitLabel::setMaxPixelSize(int Value) {
  FMaxPixelSize = Value;
  Fit();
}

void TFitLabel::SetFittedText(const QString& Text, const QString& Widest) {
  FWidest = Widest;
  setText(Text);
  Fit();
}

QSize TFitLabel::minimumSizeHint() const {
  // The width is the layout's to give: the text fits itself into it.
  return {0, QLabel::minimumSizeHint().height()};
}

void TFitLabel::resizeEvent(QResizeEvent* Event) {
  QLabel::resizeEvent(Event);
  Fit();
}

void TFitLabel::Fit() {
  QFont Font = this->font();
  // An indent pushes the text in from one side only.
  const int Room = contentsRect().width() - 2 * margin() - std::max(0, indent());
  int Size = FMaxPixelSize;
  for (; Size > kMinPixelSize; --Size) {
    Font.setPixelSize(Size);
    const QFontMetrics Metrics(Font);
    if (std::max(Metrics.horizontalAdvance(text()), Metrics.horizontalAdvance(FWidest)) <= Room)
      break;
  }
  Font.setPixelSize(Size);
  if (Font != this->font())
    setFont(Font);
}

}  // namespace orbitrace
