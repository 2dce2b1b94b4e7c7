// The watch's map legend, hop history chart and hop table, painted offscreen and read
// back pixel by pixel, or read through the table's model: what a person would see of the
// classes, the line, the losses, the time axis, the rows and the empty state.

#include "GUI.HopHistory.h"
#include "GUI.MainView.h"
#include "GUI.MapLegend.h"
#include "GUI.WatchTable.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QtTest>

#include <cstdlib>
#include <locale>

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

// One probe of a hand-made round: Source answered after Ms, or none when Source is empty.
TRoundProbe Probe(int32_t Ttl, const char* Source, double Ms, TPingResult Result = prExpired,
                  TUnreachable Unreachable = TUnreachable::None) {
  TRoundProbe Probe;
  Probe.Ttl = Ttl;
  if (*Source) {
    Probe.Result = Result;
    Probe.Source = TIPAddr::Create(Source);
    Probe.RttUs = static_cast<uint32_t>(Ms * 1000);
    Probe.Unreachable = Unreachable;
  }
  return Probe;
}

TRound Round(uint64_t Number, std::vector<TRoundProbe> Probes, int32_t SilentRun = 0) {
  return {Number, kNow + std::chrono::seconds(Number), std::move(Probes), SilentRun};
}

// The model's text of every cell of Row, # to Verdict.
QStringList RowCells(const TWatchTableModel& Model, int Row) {
  QStringList Cells;
  for (int Column = 0; Column < TWatchTableModel::ColumnCount; ++Column)
    Cells << Model.index(Row, Column).data().toString();
  return Cells;
}

}  // namespace

class TestWatchWidgets : public QObject {
  Q_OBJECT

private slots:
  // In either form, the long or the short for a small map: every class's colour in its
  // row, each with a label of its own, the short form narrower.
  void legendShowsEverySwatchWithItsLabel() {
    TMapLegend Legend;
    QVERIFY(Legend.SizeFor(true).width() < Legend.SizeFor(false).width());
    for (const bool Compact : {false, true}) {
      Legend.SetCompact(Compact);
      const QSize Hint = Legend.sizeHint();
      QCOMPARE(Hint, Legend.SizeFor(Compact));
      int Widest = 0;
      QStringList Labels;
      for (const TSegmentClass Class : kSegmentClasses) {
        Labels.append(TMapLegend::Label(Class, Compact));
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
            RowsIn(Image, 10, 0, Image.height(), [&](QColor Got) { return Near(Got, Want, 10); });
        QVERIFY2(!Rows.isEmpty(), qPrintable(TMapLegend::Label(Class, Compact)));
        QVERIFY(Rows.front() > Previous);
        Previous = Rows.back();
      }
      // The labels are text: dark pixels right of the swatches, in every row.
      const int TextLeft = Compact ? 26 : 36;
      const int RowHeight = Hint.height() / 4;
      for (int Row = 0; Row < 4; ++Row)
        QVERIFY2(AnyIn(Image, QRect(TextLeft, Row * RowHeight, Image.width() - TextLeft, RowHeight), Dark),
                 qPrintable(QString("row %1").arg(Row)));
    }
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
  // The time axis spans the watch so far in round steps, so that its first minute is not
  // a sliver of ten; the labels never run into each other, however narrow the chart.
  void historyAxisGrowsWithTheWatch() {
    struct TCase {
      std::chrono::seconds Watched;
      std::chrono::seconds Span;
    } Cases[] = {{0s, 1min},   {20s, 1min},   {60s, 1min},    {61s, 2min},   {90s, 2min},
                 {3min, 5min}, {7min, 10min}, {10min, 10min}, {45min, 10min}};
    THopHistory Chart;
    Chart.resize(420, 180);
    for (const TCase& C : Cases) {
      Chart.SetHistory({Reply(5s, 10)}, kNow, "1. 192.0.2.1", kNow - C.Watched);
      QCOMPARE(Chart.Span(), C.Span);
    }

    // Twenty seconds of a watch fill a third of the plot, not a thirtieth of it.
    std::deque<THistoryPoint> History;
    for (int Ago = 20; Ago >= 0; Ago -= 1)
      History.push_back(Reply(std::chrono::seconds(Ago), 10));
    Chart.SetHistory(History, kNow, "1. 192.0.2.1", kNow - 20s);
    const QImage Image = Chart.grab().toImage();
    const QRectF Plot = Chart.PlotArea();
    const int Row = static_cast<int>(Plot.bottom() - Plot.height() * 10 / Chart.ScaleMs());
    const auto IsLine = [](QColor Got) { return Near(Got, kHistoryLineColor); };
    const int Left = static_cast<int>(Plot.right() - Plot.width() * 19 / 60);
    QVERIFY2(AnyIn(Image, QRect(Left, Row - 3, 4, 7), IsLine), "the line reaches back 19 s of a minute");

    // At every width down to the least, the labels keep apart, the oldest and "0" among them.
    for (const int Width : {Chart.minimumSizeHint().width(), 260, 420, 800}) {
      for (const std::chrono::seconds Watched : {30s, 100s, 240s, 540s}) {
        Chart.resize(Width, Chart.minimumSizeHint().height());
        Chart.SetHistory({Reply(1s, 10)}, kNow, "1. 192.0.2.1", kNow - Watched);
        const std::vector<std::chrono::seconds> Ticks = Chart.LabelledTicks();
        QVERIFY(Ticks.size() >= 2);
        QCOMPARE(Ticks.front(), Chart.Span());
        QCOMPARE(Ticks.back(), 0s);
        const QRectF Area = Chart.PlotArea();
        const double Apart = Area.width() * static_cast<double>((Ticks[0] - Ticks[1]).count()) /
                             static_cast<double>(Chart.Span().count());
        const bool Seconds = Chart.Span() <= 2min;
        const int Widest = Chart.fontMetrics().horizontalAdvance(
            QString::number(Seconds ? Chart.Span().count() : Chart.Span().count() / 60));
        QVERIFY2(Apart >= 1.5 * Widest,
                 qPrintable(QString("width %1, span %2 s").arg(Width).arg(Chart.Span().count())));
        // The scale's labels, one line apart at least.
        const std::vector<double> Values = Chart.ValueTicks();
        QVERIFY(Values.size() >= 2);
        QVERIFY(Area.height() / static_cast<double>(Values.size() - 1) >= Chart.fontMetrics().height());
      }
    }
  }

  // The rows of the route as it stands: a TTL each, then one row for the silent run at
  // which the watch stopped looking; an unreachable end carries its mark and verdict.
  void tableRowsForSilentRunsAndUnreachableEnds() {
    struct TCase {
      const char* Name;
      std::vector<TRoundProbe> Probes;
      int32_t SilentRun;
      QList<QStringList> Rows;  // every cell of every row
    } Cases[] = {
        {"reached",
         {Probe(1, "192.0.2.1", 1), Probe(2, "203.0.113.9", 9, prSuccess)},
         0,
         {{"1", "192.0.2.1", "0.0", "1", "1.0", "1.0", "1.0", "1.0", "0.0", "0.0", "", "ok"},
          {"2", "203.0.113.9", "0.0", "1", "9.0", "9.0", "9.0", "9.0", "0.0", "0.0", "", "ok"}}},
        {"silent run",
         {Probe(1, "192.0.2.1", 1), Probe(2, "192.0.2.5", 2), Probe(3, "", 0), Probe(4, "", 0),
          Probe(5, "", 0)},
         3,
         {{"1", "192.0.2.1", "0.0", "1", "1.0", "1.0", "1.0", "1.0", "0.0", "0.0", "", "ok"},
          {"2", "192.0.2.5", "0.0", "1", "2.0", "2.0", "2.0", "2.0", "0.0", "0.0", "", "ok"},
          {"", "3 silent hops", "", "", "", "", "", "", "", "", "", "silent"}}},
        {"one silent hop",
         {Probe(1, "192.0.2.1", 1), Probe(2, "", 0)},
         1,
         {{"1", "192.0.2.1", "0.0", "1", "1.0", "1.0", "1.0", "1.0", "0.0", "0.0", "", "ok"},
          {"", "1 silent hop", "", "", "", "", "", "", "", "", "", "silent"}}},
        {"unreachable",
         {Probe(1, "192.0.2.1", 1), Probe(2, "198.51.100.2", 4, prOther, TUnreachable::Host)},
         0,
         {{"1", "192.0.2.1", "0.0", "1", "1.0", "1.0", "1.0", "1.0", "0.0", "0.0", "", "ok"},
          {"2", "198.51.100.2 !H", "0.0", "1", "4.0", "4.0", "4.0", "4.0", "0.0", "0.0", "", "unreachable"}}},
        {"prohibited at the first hop",
         {Probe(1, "192.0.2.1", 2, prOther, TUnreachable::Prohibited)},
         0,
         {{"1", "192.0.2.1 !X", "0.0", "1", "2.0", "2.0", "2.0", "2.0", "0.0", "0.0", "", "unreachable"}}},
    };
    for (const TCase& C : Cases) {
      TRouteState State(TIPAddr::Create("203.0.113.9"), std::chrono::seconds(1));
      State.AddRound(Round(1, C.Probes, C.SilentRun));
      TWatchTableModel Model(std::locale::classic(), nullptr);
      Model.SetState(&State);
      QCOMPARE(Model.rowCount(), static_cast<int>(C.Rows.size()));
      for (int Row = 0; Row < Model.rowCount(); ++Row)
        QCOMPARE(RowCells(Model, Row), C.Rows[Row]);
      const int Last = Model.rowCount() - 1;
      QCOMPARE(Model.IsSilentRow(Last), C.SilentRun > 0);
      QCOMPARE(Model.HopRows(), static_cast<int>(C.Probes.size()) - C.SilentRun);
      // The silent row draws no sparkline and says which TTLs it stands for.
      if (C.SilentRun > 0) {
        QVERIFY(Model.index(Last, TWatchTableModel::Recent).data(TWatchTableModel::RecentRole).isNull());
        QVERIFY2(Model.index(Last, TWatchTableModel::Host)
                     .data(Qt::ToolTipRole)
                     .toString()
                     .contains(QString("TTL %1 to %2").arg(Model.HopRows() + 1).arg(C.Probes.size())),
                 C.Name);
      }
    }

    // The table follows the route: a longer silent run, then the target reached again.
    TRouteState State(TIPAddr::Create("203.0.113.9"), std::chrono::seconds(1));
    TWatchTableModel Model(std::locale::classic(), nullptr);
    Model.SetState(&State);
    State.AddRound(Round(1, {Probe(1, "192.0.2.1", 1), Probe(2, "", 0), Probe(3, "", 0)}, 2));
    Model.Refresh();
    QCOMPARE(Model.rowCount(), 2);
    State.AddRound(Round(
        2, {Probe(1, "192.0.2.1", 1), Probe(2, "192.0.2.5", 2), Probe(3, "203.0.113.9", 3, prSuccess)}));
    Model.Refresh();
    QCOMPARE(Model.rowCount(), 3);
    QVERIFY(!Model.IsSilentRow(2));
    QCOMPARE(Model.index(2, TWatchTableModel::Host).data().toString(), QString("203.0.113.9"));
  }

  // Every verdict has a word and a mark that stands out from both a light and a dark
  // background.
  void everyVerdictReadsOnLightAndDark() {
    const TVerdict Verdicts[] = {TVerdict::Ok,           TVerdict::RateLimited, TVerdict::ForwardLoss,
                                 TVerdict::Unresponsive, TVerdict::Undecided,   TVerdict::Unreachable};
    QSet<QRgb> Seen;
    for (const TVerdict Verdict : Verdicts) {
      QVERIFY(!VerdictWord(Verdict).empty());
      // A hollow mark is its outline.
      const QColor Fill = TWatchItemDelegate::MarkFill(Verdict);
      const QColor Mark = Fill.alpha() == 255 ? Fill : TWatchItemDelegate::MarkOutline(Verdict);
      QCOMPARE(Mark.alpha(), 255);
      for (const QColor Background : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)})
        QVERIFY2(std::abs(Mark.lightness() - Background.lightness()) >= 60, VerdictWord(Verdict).data());
      Seen.insert(TWatchItemDelegate::MarkFill(Verdict).rgba());
    }
    QCOMPARE(Seen.size(), static_cast<qsizetype>(std::size(Verdicts)));
  }

  // All rows share one scale, never below a few ms: a tenth of a millisecond of noise on a
  // fast hop draws flat, while a hop ten times slower stands ten times higher.
  void sparklinesShareOneScale() {
    TRouteState State(TIPAddr::Create("203.0.113.9"), std::chrono::seconds(1));
    TWatchTableModel Model(std::locale::classic(), nullptr);
    Model.SetState(&State);
    for (uint64_t N = 1; N <= 40; ++N)
      State.AddRound(
          Round(N, {Probe(1, "192.0.2.1", N % 2 ? 1.0 : 1.1), Probe(2, "203.0.113.9", 2.0, prSuccess)}));
    Model.Refresh();
    const auto Scale = [&](int Row) {
      return Model.index(Row, TWatchTableModel::Recent).data(TWatchTableModel::ScaleRole).toUInt();
    };
    QCOMPARE(Scale(0), 5000u);  // the floor, over times of 1 and 2 ms
    QCOMPARE(Scale(1), Scale(0));

    const auto Drawn = [](const QList<uint>& Times, uint32_t ScaleUs) {
      QImage Image(60, 24, QImage::Format_ARGB32);
      Image.fill(Qt::white);
      QPainter Painter(&Image);
      TWatchItemDelegate::PaintSparkline(&Painter, Image.rect(), Times, ScaleUs, Qt::black);
      Painter.end();
      // The rows the line covers, from the top.
      QList<int> Rows;
      for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 0; X < Image.width(); ++X)
          if (Image.pixelColor(X, Y).lightness() < 160) {
            Rows << Y;
            break;
          }
      return Rows;
    };
    const QList<uint> Noise =
        Model.index(0, TWatchTableModel::Recent).data(TWatchTableModel::RecentRole).value<QList<uint>>();
    const QList<int> Flat = Drawn(Noise, Scale(0));
    QVERIFY(!Flat.isEmpty());
    QVERIFY2(Flat.back() - Flat.front() <= 2,
             qPrintable(QString("%1 rows").arg(Flat.back() - Flat.front() + 1)));
    QVERIFY(Flat.front() > 24 * 2 / 3);  // 1 ms of 5 sits low

    // A slower hop raises the scale of every row.
    for (uint64_t N = 41; N <= 45; ++N)
      State.AddRound(Round(N, {Probe(1, "192.0.2.1", 1.0), Probe(2, "203.0.113.9", 40.0, prSuccess)}));
    Model.Refresh();
    QCOMPARE(Scale(0), 40000u);
    QCOMPARE(Scale(1), 40000u);
    const QList<int> Top = Drawn({40000, 40000}, Scale(1));
    QVERIFY(!Top.isEmpty() && Top.front() <= 2);
  }

  // The save dialog's name: the target as typed, made safe for a file name, and the
  // watch's start in local time.
  void suggestedReportName() {
    const QDateTime Local(QDate(2026, 3, 7), QTime(9, 5, 42));
    const TWallClock::time_point Started{std::chrono::seconds(Local.toSecsSinceEpoch())};
    struct TCase {
      QString Target;
      QString Name;
    } Cases[] = {{"example.net", "orbitrace-example.net-20260307-0905.json"},
                 {"203.0.113.10", "orbitrace-203.0.113.10-20260307-0905.json"},
                 {"2001:db8::1", "orbitrace-2001_db8__1-20260307-0905.json"},
                 {"a/b c\\d*?", "orbitrace-a_b_c_d__-20260307-0905.json"},
                 {"bücher.example", "orbitrace-b_cher.example-20260307-0905.json"}};
    for (const TCase& C : Cases)
      QCOMPARE(TfmMainView::SuggestedReportName(C.Target, Started), C.Name);
  }
};
}  // namespace orbitrace

QTEST_MAIN(orbitrace::TestWatchWidgets)
#include "test_watch_widgets.moc"
