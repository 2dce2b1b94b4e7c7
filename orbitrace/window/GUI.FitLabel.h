#pragma once

// A label whose font shrinks, from its largest pixel size down, until its text fits
// its width, so that a long summary is never cut off.

#include <QLabel>

namespace orbitrace {

class TFitLabel : public QLabel {
  Q_OBJECT
  Q_PROPERTY(int maxPixelSize READ MaxPixelSize WRITE setMaxPixelSize)

public:
  explicit TFitLabel(QWidget* Parent = nullptr);

  int MaxPixelSize() const { return FMaxPixelSize; }
  void setMaxPixelSize(int Value);

  // Sets the text and fits the font to it, or to Widest when given: a label whose text
  // changes keeps one size, however its figures change.
  void SetFittedText(const QString& Text, const QString& Widest = QString());

  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void Fit();

  int FMaxPixelSize = 20;
  QString FWidest;
};

}  // namespace orbitrace
