#pragma once

// The busy indicator: a spinner that turns while the widget is enabled and visible.
// Hidden it takes no room, so the window shows it only while a worker runs. It is also
// the stop button of what it shows: a click on it is clicked().

#include <QTimer>
#include <QWidget>

namespace orbitrace {

class TActivityIndicator : public QWidget {
  Q_OBJECT
  // Room kept free right of the spinner, inside the widget, so that it goes when the
  // indicator is hidden.
  Q_PROPERTY(int rightMargin READ RightMargin WRITE setRightMargin)

public:
  explicit TActivityIndicator(QWidget* Parent = nullptr);

  // True while the spinner turns (enabled and shown).
  bool Animating() const { return FTimer.isActive(); }

  int RightMargin() const { return contentsMargins().right(); }
  void setRightMargin(int Value) { setContentsMargins(0, 0, Value, 0); }

signals:
  void clicked();

protected:
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void UpdateAnimation();

  QTimer FTimer;
  int FStep = 0;
};

}  // namespace orbitrace
