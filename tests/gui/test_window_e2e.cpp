// The window end to end: real probes through the testbed, the program's own
// geolocation and map services on the host namespace's loopback, Qt's offscreen
// platform. The testbed's documentation addresses are in no database, so the hops
// stay unplaced and the map shows the whole world.

#include "GUI.HopList.h"
#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "GUI.WatchTable.h"
#include "MainViewControls.h"
#include "Testbed.h"
#include "Trace.Services.h"

#include <QApplication>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace orbitrace {
namespace {

using test::TMainViewControls;

// tests/testbed/scenarios/delayed.conf holds the target's echo replies back 200 ms; the
// window must show about that, with room for a slow machine.
constexpr int kDelayedRttMinMs = 150;
constexpr int kDelayedRttMaxMs = 1500;

// The milliseconds at the start of Text after Prefix ("40ms ..."), or -1 without them.
int LeadingMs(const QString& Text, const QString& Prefix = QString()) {
  const QRegularExpression Pattern(QStringLiteral("^") + QRegularExpression::escape(Prefix) +
                                   QStringLiteral("(\\d+)ms"));
  const QRegularExpressionMatch Match = Pattern.match(Text);
  return Match.hasMatch() ? Match.captured(1).toInt() : -1;
}

// The window on a testbed scenario, tracing the IPv4 target as a user would: typed into
// the field, Enter, until the trace ends.
class WindowOnTestbed : public TestbedTest {
protected:
  using TestbedTest::TestbedTest;

  void OpenWindow() {
    ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
    // The test's own settings: no reverse lookups, whose queries would go to the
    // machine's name server from inside the testbed.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FSettings.path());
    QCoreApplication::setOrganizationName(QStringLiteral("Orbitrace Tests"));
    QSettings().setValue(QStringLiteral("trace/names"), false);

    // Started inside the host namespace: its loopback is the testbed's.
    FServices = ResolveServiceEndpoints();
    SetServiceEndpoints(FServices.Endpoints);
    FView = std::make_unique<TfmMainView>(TQtOwnerThread::Instance());
    FControls = std::make_unique<TMainViewControls>(*FView);
    ASSERT_TRUE(FControls->Missing.isEmpty())
        << "not found by name: " << FControls->Missing.join(", ").toStdString();
    FView->show();
  }

  // Enter for a trace, Ctrl+Enter for a watch.
  void StartTarget(Qt::KeyboardModifiers Modifiers) {
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    FControls->edHostName->setText(QStringLiteral("203.0.113.10"));
    QTest::keyClick(FControls->edHostName, Qt::Key_Return, Modifiers);
    ASSERT_TRUE(FView->Routing());
  }

  void TraceTarget() {
    ASSERT_NO_FATAL_FAILURE(StartTarget(Qt::NoModifier));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FView->Routing(); }, 60000));
  }

  // The window and what it uses go before the testbed does.
  void TearDown() override {
    FControls.reset();
    FView.reset();
    FServices = {};
    FApp.reset();
    TestbedTest::TearDown();
  }

  QStringList Rows() const {
    QStringList Rows;
    for (int Row = 0; Row < FView->Hops().rowCount(); ++Row)
      Rows << FView->Hops().Text(Row);
    return Rows;
  }

  std::unique_ptr<TfmMainView> FView;
  std::unique_ptr<TMainViewControls> FControls;

private:
  int FArgc = 1;
  char FName[16] = "test_window_e2e";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
  QTemporaryDir FSettings;
  TServiceHandle FServices;
};

class WindowAllAnswer : public WindowOnTestbed {
protected:
  WindowAllAnswer() : WindowOnTestbed("all-answer") {}
};

TEST_F(WindowAllAnswer, TracesTheRouteWithTheEmbeddedServices) {
  ASSERT_NO_FATAL_FAILURE(TraceTarget());
  const TMainViewControls& Ui = *FControls;

  EXPECT_EQ(Rows(), (QStringList{kTestbedHopV4[0], kTestbedHopV4[1], kTestbedHopV4[2], kTestbedHopV4[3]}));
  for (int Row = 0; Row < FView->Hops().rowCount(); ++Row)
    EXPECT_TRUE(FView->Hops().Detail(Row).endsWith(QStringLiteral("ms")))
        << FView->Hops().Detail(Row).toStdString();
  EXPECT_EQ(Ui.lbHops->text().toStdString(), "Hops: 4");
  EXPECT_TRUE(Ui.lbRoundTrip->text().startsWith(QStringLiteral("Round-trip time: ")));
  // The real map service drew the whole world at the view's size.
  const TSize Size = TfmMainView::ImageSizeFor(QSizeF(Ui.ivMap->maximumViewportSize()));
  EXPECT_EQ(Ui.ivMapImage->size(), QSize(Size.cx, Size.cy));
}

// A watch of a few rounds, stopped by Escape: every hop answered every probe.
TEST_F(WindowAllAnswer, WatchesTheRouteUntilEscape) {
  ASSERT_NO_FATAL_FAILURE(StartTarget(Qt::ControlModifier));
  ASSERT_TRUE(FView->Watching());
  ASSERT_TRUE(QTest::qWaitFor([&] { return FView->WatchState()->Rounds() >= 3; }, 20000));
  QTest::keyClick(FControls->edHostName, Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !FView->Routing(); }, 20000));

  const QAbstractItemModel& Table = *FControls->tvWatch->model();
  ASSERT_EQ(Table.rowCount(), 4);
  const QString Sent = QString::number(FView->WatchState()->Rounds());
  for (int Row = 0; Row < Table.rowCount(); ++Row) {
    const auto Cell = [&](int Column) { return Table.index(Row, Column).data().toString().toStdString(); };
    EXPECT_EQ(Cell(TWatchTableModel::Host), kTestbedHopV4[static_cast<size_t>(Row)]);
    EXPECT_EQ(Cell(TWatchTableModel::Loss), "0.0");
    EXPECT_EQ(Cell(TWatchTableModel::Sent), Sent.toStdString());
    EXPECT_EQ(Cell(TWatchTableModel::Verdict), "ok");
  }
  EXPECT_EQ(FControls->lbHops->text().toStdString(), "Hops: 4");
}

class WindowDelayed : public WindowOnTestbed {
protected:
  WindowDelayed() : WindowOnTestbed("delayed") {}
};

TEST_F(WindowDelayed, ShowsTheTargetsDelayInItsRowAndTheSummary) {
  ASSERT_NO_FATAL_FAILURE(TraceTarget());
  const TMainViewControls& Ui = *FControls;

  ASSERT_EQ(Rows(), (QStringList{kTestbedHopV4[0], kTestbedHopV4[1], kTestbedHopV4[2], kTestbedHopV4[3]}));
  const QString TargetDetail = FView->Hops().Detail(3);
  const int TargetMs = LeadingMs(TargetDetail);
  EXPECT_GE(TargetMs, kDelayedRttMinMs) << TargetDetail.toStdString();
  EXPECT_LE(TargetMs, kDelayedRttMaxMs) << TargetDetail.toStdString();
  // The summary's round trip is the target's own, as its row shows it.
  EXPECT_EQ(LeadingMs(Ui.lbRoundTrip->text(), QStringLiteral("Round-trip time: ")), TargetMs)
      << Ui.lbRoundTrip->text().toStdString();
  EXPECT_EQ(Ui.lbHops->text().toStdString(), "Hops: 4");
}

}  // namespace
}  // namespace orbitrace
