// The history's timeline drawn from a store written here: the spans choose what is
// read, the loss is red where the target lost replies and nowhere else, the wheel zooms
// about the pointer, and a click shows the hops of the minutes around it.

#include "GUI.Timeline.h"
#include "GUI.TimelineView.h"
#include "History.Retention.h"
#include "History.Store.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <chrono>
#include <string>
#include <vector>

using namespace orbitrace;

namespace {

constexpr int kReadMs = 10000;
const std::string kTarget = "203.0.113.10";
const QColor kLoss(0xd0, 0x30, 0x30);

// A round every 10 s: three routers, the second 192.0.2.77, then the target; the target
// silent when Lost.
TRound FixtureRound(uint64_t Number, TWallClock::time_point At, bool Lost) {
  TRound Round{Number, At, {}, 0};
  const char* Routers[] = {"192.0.2.1", "192.0.2.77", "198.51.100.1"};
  for (int32_t Ttl = 1; Ttl <= 4; ++Ttl) {
    TRoundProbe Probe;
    Probe.Ttl = Ttl;
    if (Ttl < 4) {
      Probe.Result = prExpired;
      Probe.Source = TIPAddr::Create(Routers[Ttl - 1]);
      Probe.RttUs = 1000u * static_cast<uint32_t>(Ttl);
    } else if (!Lost) {
      Probe.Result = prSuccess;
      Probe.Source = TIPAddr::Create(kTarget);
      Probe.RttUs = 8000;
    }
    Round.Probes.push_back(Probe);
  }
  return Round;
}

// Minutes ago, with how many of its six rounds lose the target.
struct TFixtureMinute {
  int MinutesAgo;
  int Lost;
};

// The minutes as whole rounds, from the start of each minute.
void WriteFixture(const std::string& Path, const std::vector<TFixtureMinute>& Minutes,
                  TWallClock::time_point Now) {
  THistoryStore Store(Path, true);
  std::vector<THistoryRound> Rounds;
  uint64_t Number = 0;
  for (const TFixtureMinute& Minute : Minutes) {
    const auto Start =
        std::chrono::time_point_cast<std::chrono::minutes>(Now - std::chrono::minutes(Minute.MinutesAgo));
    for (int I = 0; I < 6; ++I)
      Rounds.push_back({kTarget,
                        "target.example",
                        10000,
                        FixtureRound(++Number, Start + std::chrono::seconds(10 * I), I < Minute.Lost),
                        {}});
  }
  Store.Write(Rounds);
}

int64_t MinuteMs(TWallClock::time_point Now, int MinutesAgo) {
  return HistoryMs(
      std::chrono::time_point_cast<std::chrono::minutes>(Now - std::chrono::minutes(MinutesAgo)));
}

// Red in the timeline's loss band at X.
bool RedAt(const QImage& Image, int X) {
  for (int Y = Image.height() / 2; Y < Image.height(); ++Y)
    if (QColor(Image.pixel(X, Y)) == kLoss)
      return true;
  return false;
}

}  // namespace

class TestTimeline : public QObject {
  Q_OBJECT

private:
  QTemporaryDir FDir;
  std::string FPath;
  TWallClock::time_point FNow;

private Q_SLOTS:
  void initTestCase() {
    FPath = FDir.filePath(QStringLiteral("history.sqlite")).toStdString();
    FNow = TWallClock::now();
    // Clean 50 minutes ago, half lost 20 minutes ago, and clean three days ago.
    WriteFixture(FPath, {{50, 0}, {49, 0}, {20, 3}, {19, 0}, {3 * 24 * 60, 0}}, FNow);
  }

  // Each span reads its period's minutes; the hour and the day leave out three days ago.
  void spansReadTheirPeriod() {
    struct TCase {
      const char* Button;
      TTimelineView::TSpan Span;
      size_t Minutes;
    } Cases[] = {{"btSpanHour", TTimelineView::spHour, 4},
                 {"btSpanDay", TTimelineView::spDay, 4},
                 {"btSpanWeek", TTimelineView::spWeek, 5}};
    TTimelineView View(kTarget, FPath, std::locale::classic());
    View.resize(640, 400);
    View.show();
    for (const TCase& C : Cases) {
      auto* Button = View.findChild<QToolButton*>(QLatin1String(C.Button));
      QVERIFY2(Button, C.Button);
      QTest::mouseClick(Button, Qt::LeftButton);
      QVERIFY(Button->isChecked());
      QTRY_VERIFY_WITH_TIMEOUT(!View.Loading(), kReadMs);
      QCOMPARE(View.Timeline()->Minutes().size(), C.Minutes);
      QCOMPARE(View.Timeline()->ShownTo() - View.Timeline()->ShownFrom() > 0, true);
    }
    // The figures of the half-lost minute as stored.
    QTest::mouseClick(View.findChild<QToolButton*>(QStringLiteral("btSpanHour")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!View.Loading(), kReadMs);
    const auto& Minutes = View.Timeline()->Minutes();
    const int64_t Lossy = MinuteMs(FNow, 20);
    const auto It =
        std::find_if(Minutes.begin(), Minutes.end(), [&](const auto& M) { return M.MinuteMs == Lossy; });
    QVERIFY(It != Minutes.end());
    QCOMPARE(It->Rounds, int64_t{6});
    QCOMPARE(It->Reached, int64_t{3});
    QCOMPARE(It->RttUs, std::optional<int64_t>(8000));
  }

  // Red under the minute that lost replies, none under the clean ones; the wheel zooms
  // in about the pointer, which keeps its moment.
  void lossIsRedAndTheWheelZooms() {
    TTimelineView View(kTarget, FPath, std::locale::classic());
    View.resize(720, 400);
    View.show();
    QTRY_VERIFY_WITH_TIMEOUT(!View.Loading(), kReadMs);
    TTimeline* Line = View.Timeline();
    QImage Image = Line->grab().toImage();
    const int Lossy = Line->XAt(MinuteMs(FNow, 20) + 30000);
    QVERIFY(RedAt(Image, Line->XAt(MinuteMs(FNow, 20))));
    for (const int MinutesAgo : {50, 49, 19})
      QVERIFY2(!RedAt(Image, Line->XAt(MinuteMs(FNow, MinutesAgo))), qPrintable(QString::number(MinutesAgo)));

    const int64_t Moment = Line->MsAt(Lossy);
    const int64_t Width = Line->ShownTo() - Line->ShownFrom();
    QWheelEvent Wheel(QPointF(Lossy, Line->height() / 2),
                      Line->mapToGlobal(QPointF(Lossy, Line->height() / 2)), QPoint(), QPoint(0, 240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Line, &Wheel);
    QVERIFY(Line->ShownTo() - Line->ShownFrom() < Width);
    QVERIFY(std::abs(Line->XAt(Moment) - Lossy) <= 1);
    Image = Line->grab().toImage();
    QVERIFY(RedAt(Image, Line->XAt(MinuteMs(FNow, 20) + 30000)));
  }

  // A click shows the hops of the minutes around it, read from the file: the fixture's
  // second router and every round of those minutes.
  void clickShowsTheMinutesAround() {
    TTimelineView View(kTarget, FPath, std::locale::classic());
    View.resize(720, 400);
    View.show();
    QTRY_VERIFY_WITH_TIMEOUT(!View.Loading(), kReadMs);
    auto* Table = View.findChild<QTableView*>(QStringLiteral("tvAround"));
    QVERIFY(Table && Table->isHidden());
    TTimeline* Line = View.Timeline();
    QTest::mouseClick(Line, Qt::LeftButton, Qt::NoModifier,
                      QPoint(Line->XAt(MinuteMs(FNow, 20) + 30000), Line->height() / 2));
    QTRY_VERIFY_WITH_TIMEOUT(View.Around() != nullptr, kReadMs);
    QTRY_VERIFY(!View.Loading());
    // 20 and 19 minutes ago are within two minutes of it; 50 and 49 are not.
    QCOMPARE(View.Around()->Rounds(), uint64_t{12});
    QVERIFY(Table->isVisible());
    QCOMPARE(Table->model()->index(1, 1).data().toString().section(QLatin1Char(' '), 0, 0),
             QStringLiteral("192.0.2.77"));
  }
  // Thinned to per-minute figures, the same rounds read as the same minutes: the loss
  // and the target's time come from the figures as from the rounds.
  void thinnedMinutesReadAsTheRounds() {
    const std::string Thinned = FDir.filePath(QStringLiteral("thinned.sqlite")).toStdString();
    WriteFixture(Thinned, {{50, 0}, {49, 0}, {20, 3}, {19, 0}, {3 * 24 * 60, 0}}, FNow);
    {
      THistoryStore Store(Thinned, false);
      ThinHistory(Store.Db(), FNow, {std::chrono::minutes(10), std::chrono::hours(24 * 90)});
      QCOMPARE(Store.Db().Number("SELECT count(*) FROM rounds"), int64_t{0});
    }
    std::vector<std::vector<TTimelineMinute>> Read;
    for (const std::string& Path : {FPath, Thinned}) {
      TTimelineView View(kTarget, Path, std::locale::classic());
      View.SetSpan(TTimelineView::spWeek);
      QTRY_VERIFY_WITH_TIMEOUT(!View.Loading(), kReadMs);
      Read.push_back(View.Timeline()->Minutes());
    }
    QCOMPARE(Read[0].size(), size_t{5});
    QCOMPARE(Read[1].size(), Read[0].size());
    for (size_t I = 0; I < Read[0].size(); ++I) {
      QCOMPARE(Read[1][I].MinuteMs, Read[0][I].MinuteMs);
      QCOMPARE(Read[1][I].Rounds, Read[0][I].Rounds);
      QCOMPARE(Read[1][I].Reached, Read[0][I].Reached);
      QCOMPARE(Read[1][I].RttUs, Read[0][I].RttUs);
    }
  }
};

QTEST_MAIN(TestTimeline)
#include "test_timeline.moc"
