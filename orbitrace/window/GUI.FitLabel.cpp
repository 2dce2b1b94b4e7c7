#include "GUI.FitLabel.h"

#include <QFontMetrics>

namespace orbitrace {

namespace {

// Below this a summary is no longer worth reading; it is elided instead.
constexpr int kMinPixelSize = 9;

}  // namespace

TFitLabel::TFitLabel(QWidget* Parent) : QLabel(Parent) { Fit(); }

void TFitLabel::setMaxPixelSize(int Value) {
  FMaxPixelSize = Value;
  Fit();
}

void TFitLabel::SetFittedText(const QString& Text) {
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
  QFont font = this->font();
  const int room = contentsRect().width() - 2 * margin();
  int size = FMaxPixelSize;
  for (; size > kMinPixelSize; --size) {
    font.setPixelSize(size);
    if (QFontMetrics(font).horizontalAdvance(text()) <= room) break;
  }
  font.setPixelSize(size);
  if (font != this->font()) setFont(font);
}

}  // namespace orbitrace
