#include "GUI.ActivityIndicator.h"

#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace orbitrace {

namespace {

constexpr int kSpokes = 12;
constexpr int kFrameMs = 80;  // one spoke further per frame: about a turn a second
constexpr int kDiameter = 22;

}  // namespace

TActivityIndicator::TActivityIndicator(QWidget* Parent) : QWidget(Parent) {
  FTimer.setInterval(kFrameMs);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    FStep = (FStep + 1) % kSpokes;
    update();
  });
  setEnabled(false);
}

void TActivityIndicator::UpdateAnimation() {
  if (isEnabled() && isVisible()) {
    if (!FTimer.isActive()) FTimer.start();
  } else {
    FTimer.stop();
  }
}

void TActivityIndicator::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::EnabledChange) UpdateAnimation();
}

void TActivityIndicator::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  UpdateAnimation();
}

void TActivityIndicator::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  UpdateAnimation();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect area = contentsRect();
  const int side = std::min({area.width(), area.height(), kDiameter});
  painter.translate(area.center().x() + 0.5, area.center().y() + 0.5);
  QColor color = palette().color(QPalette::WindowText);
  QPen pen(color, std::max(2.0, side / 10.0), Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at the current step is darkest; the ones behind it fade out.
    const int age = (FStep - i + kSpokes) % kSpokes;
    color.setAlphaF(isEnabled() ? 1.0 - 0.8 * age / kSpokes : 0.3);
    pen.setColor(color);
    painter.setPen(pen);
    painter.save();
    painter.rotate(360.0 * i / kSpokes);
    painter.drawLine(QPointF(0, -side / 4.0), QPointF(0, -side / 2.0 + pen.widthF() / 2));
    painter.restore();
  }
}

}  // namespace orbitrace
