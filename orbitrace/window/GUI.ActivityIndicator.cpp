/*
 * A spinner that turns only while enabled and visible, and emits clicked() on a left-button
 * release inside it while enabled. Enable, show and hide changes all go through UpdateAnimation,
 * which starts or stops the timer; each tick advances FStep by one spoke and repaints.
 */
#include "GUI.ActivityIndicator.h"

#include <QMouseEvent>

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
  setCursor(Qt::PointingHandCursor);
}

void TActivityIndicator::mouseReleaseEvent(QMouseEvent* Event) {
  // The release must land inside the widget, so a press dragged off it is not a click.
  if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && isEnabled())
    emit clicked();
  QWidget::mouseReleaseEvent(Event);
}

void TActivityIndicator::UpdateAnimation() {
  if (isEnabled() && isVisible()) {
    // start() on a running timer restarts it, which would push the next frame back.
    if (!FTimer.isActive())
      FTimer.start();
  } else {
    FTimer.stop();
  }
}

void TActivityIndicator::changeEvent(QEvent* Event) {
  QWidget::changeEvent(Event);
  if (Event->type() == QEvent::EnabledChange)
    UpdateAnimation();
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
  QPainter Painter(this);
  Painter.setRenderHint(QPainter::Antialiasing);
  const QRect Area = contentsRect();
  const int Side = std::min({Area.width(), Area.height(), kDiameter});
  Painter.translate(Area.center().x() + 0.5, Area.center().y() + 0.5);
  QColor Color = palette().color(QPalette::WindowText);
  QPen Pen(Color, std::max(2.0, Side / 10.0), Qt::SolidLine, Qt::RoundCap);
  for (int I = 0; I < kSpokes; ++I) {
    // The spoke at the current step is darkest; the ones behind it fade out.
    const int Age = (FStep - I + kSpokes) % kSpokes;
    Color.setAlphaF(isEnabled() ? 1.0 - 0.8 * Age / kSpokes : 0.3);
    Pen.setColor(Color);
    Painter.setPen(Pen);
    Painter.save();
    Painter.rotate(360.0 * I / kSpokes);
    // The end is pulled in by half the pen width so the round cap stays within Side.
    Painter.drawLine(QPointF(0, -Side / 4.0), QPointF(0, -Side / 2.0 + Pen.widthF() / 2));
    Painter.restore();
  }
}

}  // namespace orbitrace
