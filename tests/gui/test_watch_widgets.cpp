// The watch's map legend and hop history chart, painted offscreen and read back pixel by
// pixel: what a person would see of the classes, the line, the losses and the empty state.

#include "GUI.HopHistory.h"
#include "GUI.MapLegend.h"

#include <QImage>
#include <QtTest>

#include <cstdlib>

namespace orbitrace {
namespace {

using namespace std::chrono_literals;

const TWallClock::time_point kNow = TWallClock::time_point(std::chrono::hours(24 * 20000));

// Antialiasing blends a thin line with the background; near enough is within Tolerance per
// channel, which keeps the grid's grey, the text and the white apart from both colours.
bool Near(QColor Got, QColor Want, int Tolerance = 80) {
  return std::abs(Got.red() - Want.red()) <= Tolerance && std::abs(Got.green() - Want.green()) <= Tolerance &&
         std::abs(Got.blue() - Want.blue()) <= Tolerance;
}

bool Dark(QColor Got) {
  return Got.lightness() < 100;
}

// The rows of column X, within [Top, Bottom), whose pixel Match accepts.
template <typename TMatch>
QList<int> RowsIn(const QImage& Image, int X, int Top, int Bottom, TMatch&& Match) {
  QList<int> Rows;
  for (int Y = std::max(0, Top); Y < std::min(Image.height(), Bottom); ++Y)
    if (Match(Image.pixelColor(X, Y)))
      Rows.append(Y);
  return Rows;
}

// Whether any pixel of Box satisfies Match.
template <typename TMatch>
bool AnyIn(const QImage& Image, const QRect& Box, TMatch&& Match) {
  const QRect Clipped = Box.intersected(Image.rect());
  for (int Y = Clipped.top(); Y <= Clipped.bottom(); ++Y)
    for (int X = Clipped.left(); X <= Clipped.right(); ++X)
      if (Match(Image.pixelColor(X, Y)))
        return true;
  return false;
}

THistoryPoint Reply(std::chrono::seconds Ago, uint32_t Ms) {
  return {kNow - Ago, Ms * 1000};
}
THistoryPoint Lost(std::chrono::seconds Ago) {
  return {kNow - Ago, std::nullopt};
}

}  // namespace

class TestWatchWidgets : public QObject {
  Q_OBJECT

private slots:
  void legendShowsEverySwatchWithItsLabel() {
    TMapLegend Legend;
    const QSize Hint = Legend.sizeHint();
    int Widest = 0;
    QStringList Labels;
    for (const TSegmentClass Class : kSegmentClasses) {
      Labels.append(TMapLegend::Label(Class));
      Widest = std::max(Widest, Legend.fontMetrics().horizontalAdvance(Labels.back()));
    }
    QCOMPARE(Labels.removeDuplicates(), 0);
    QVERIFY(!Labels.contains(QString()));
    QVERIFY2(Hint.width() > Widest, "the longest label fits beside its swatch");
    QVERIFY(Hint.height() >= 4 * Legend.fontMetrics().height());

    Legend.resize(Hint);
    const QImage Image = Legend.grab().toImage();
    // Each class's colour lies in its row, left of the labels, in that order.
    int Previous = -1;
    for (const TSegmentClass Class : kSegmentClasses) {
      const QColor Want = SegmentQColor(Class);
      const QList<int> Rows =
          RowsIn(Image, 12, 0, Image.height(), [&](QColor Got) { return Near(Got, Want, 10); });
      QVERIFY2(!Rows.isEmpty(), qPrintable(TMapLegend::Label(Class)));
      QVERIFY(Rows.front() > Previous);
      Previous = Rows.back();
    }
    // The labels are text: dark pixels right of the swatches, in every row.
    const int RowHeight = Hint.height() / 4;
    for (int Row = 0; Row < 4; ++Row)
      QVERIFY2(AnyIn(Image, QRect(36, Row * RowHeight, Image.width() - 36, RowHeight), Dark),
               qPrintable(QString("row %1").arg(Row)));
  }

  void emptyHistorySaysNoRoundsYet() {
    THopHistory Chart;
    Chart.resize(400, 200);
    Chart.SetHistory({}, kNow, "3. 192.0.2.1");
    QCOMPARE(Chart.Message(), QString("No rounds yet"));
    const QImage Image = Chart.grab().toImage();
    QVERIFY(AnyIn(Image, QRect(100, 80, 200, 40), Dark));
    QVERIFY(!AnyIn(Image, Image.rect(), [](QColor Got) { return Near(Got, kHistoryLineColor, 30); }));

    // Points only from before the span, or after now, leave it empty too.
    Chart.SetHistory({Reply(11min, 5), Lost(12min), {kNow + 5s, 5000}}, kNow, "3. 192.0.2.1");
    QCOMPARE(Chart.Message(), QString("No rounds yet"));
  }

  // Ten minutes of rounds every 2 s: 10 ms in the older half, 40 ms in the newer, and
  // five lost rounds about 2.5 minutes ago.
  void historyDrawsTheLineWhereItsTimesAreAndTicksForLosses() {
    std::deque<THistoryPoint> History;
    History.push_back(Reply(15min, 900));  // out of the span: neither drawn nor scaled for
    for (int Ago = 598; Ago >= 0; Ago -= 2) {
      const auto Seconds = std::chrono::seconds(Ago);
      if (Ago >= 146 && Ago <= 154)
        History.push_back(Lost(Seconds));
      else
        History.push_back(Reply(Seconds, Ago > 300 ? 10 : 40));
    }
    THopHistory Chart;
    Chart.resize(600, 260);
    Chart.SetHistory(History, kNow, "7. 198.51.100.7");
    QVERIFY(Chart.Message().isEmpty());
    QCOMPARE(Chart.ScaleMs(), 50.0);

    const QImage Image = Chart.grab().toImage();
    const QRectF Plot = Chart.PlotArea();
    const auto XAgo = [&](double Seconds) {
      return static_cast<int>(Plot.right() - Plot.width() * Seconds / 600);
    };
    const auto YOf = [&](double Ms) { return Plot.bottom() - Plot.height() * Ms / 50; };
    const auto IsLine = [](QColor Got) { return Near(Got, kHistoryLineColor); };
    const auto IsLoss = [](QColor Got) { return Near(Got, kHistoryLossColor); };
    const int Top = static_cast<int>(Plot.top()), Bottom = static_cast<int>(Plot.bottom()) + 2;

    struct Sample {
      double SecondsAgo;
      double Ms;
    };
    for (const Sample& S : {Sample{480, 10}, Sample{400, 10}, Sample{60, 40}, Sample{240, 40}}) {
      const QList<int> Rows = RowsIn(Image, XAgo(S.SecondsAgo), Top, Bottom, IsLine);
      QVERIFY2(!Rows.isEmpty(), qPrintable(QString("no line %1 s ago").arg(S.SecondsAgo)));
      const double Middle = (Rows.front() + Rows.back()) / 2.0;
      QVERIFY2(std::abs(Middle - YOf(S.Ms)) <= 2.5,
               qPrintable(QString("%1 s ago at %2, wanted %3").arg(S.SecondsAgo).arg(Middle).arg(YOf(S.Ms))));
    }
    // The loss ticks stand on the bottom where the losses are, and the line breaks there.
    const QRect LossBand(XAgo(154) - 1, Bottom - 10, XAgo(146) - XAgo(154) + 3, 10);
    QVERIFY(AnyIn(Image, LossBand, IsLoss));
    QVERIFY(RowsIn(Image, XAgo(150), Top, Bottom, IsLine).isEmpty());
    QVERIFY(!AnyIn(Image, QRect(XAgo(420), Bottom - 10, 40, 10), IsLoss));
    // The title names the hop: dark text above the plot.
    QVERIFY(AnyIn(Image, QRect(0, 0, Image.width() / 2, Top - 1), Dark));
  }
};

}  // namespace orbitrace

QTEST_MAIN(orbitrace::TestWatchWidgets)
#include "test_watch_widgets.moc"
