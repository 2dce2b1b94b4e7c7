// The window's watch driven as a user drives it: Ctrl+Enter or the watch button, the hop
// table filling round by round, Escape, a trace afterwards, and the saved reports. Probes
// come from scripted echo services; places and maps from loopback servers.

#include "GUI.HopHistory.h"
#include "GUI.HopList.h"
#include "GUI.MainView.h"
#include "GUI.MapLegend.h"
#include "GUI.OwnerThread.h"
#include "GUI.Timeline.h"
#include "GUI.TimelineView.h"
#include "GUI.WatchTable.h"
#include "GUI.WatchTabs.h"
#include "History.Query.h"
#include "History.Store.h"
#include "LoopbackServer.h"
#include "MainViewControls.h"
#include "ScriptedEcho.h"
#include "ScriptedWatch.h"
#include "Trace.Services.h"
#include "Trace.WatchReport.h"
#include "WindowFixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStorageInfo>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

constexpr auto kScriptedInterval = std::chrono::milliseconds(100);
// Short, so that a few seconds of watching show whether the bound holds.
constexpr auto kWatchMapInterval = std::chrono::milliseconds(600);
// Every hop of WatchedRoute is fast: its segments are all bluish green.
const std::string kFastPath = "path=color:0x009e73";

// What the map service was asked, and when.
struct TMapRequests {
  struct TRequest {
    std::chrono::steady_clock::time_point At;
    std::string Target;
  };
  std::mutex Lock;
  std::vector<TRequest> Requests;

  void Add(const std::string& Target) {
    const std::lock_guard Guard(Lock);
    Requests.push_back({std::chrono::steady_clock::now(), Target});
  }
  size_t Count() {
    const std::lock_guard Guard(Lock);
    return Requests.size();
  }
  std::vector<TRequest> Taken() {
    const std::lock_guard Guard(Lock);
    return std::exchange(Requests, {});
  }
};

struct TPlace {
  double Lat, Long;
  std::string City, Country, CountryCode;
};

const std::map<std::string, TPlace> kPlaces = {
    {"192.0.2.2", {52.52, 13.40, "Berlin", "Germany", "DE"}},
    {"198.51.100.2", {48.14, 11.58, "Munich", "Germany", "DE"}},
    {"203.0.113.10", {48.21, 16.37, "Vienna", "Austria", "AT"}},
};

std::string GeoReply(const std::string& Request) {
  nlohmann::json Reply = nlohmann::json::array();
  const nlohmann::json Asked = nlohmann::json::parse(Request);
  for (const auto& Item : Asked.at("items")) {
    const auto Place = kPlaces.find(Item.get<std::string>());
    if (Place == kPlaces.end())
      continue;
    const TPlace& P = Place->second;
    nlohmann::json Info = {{"location", {{"latitude", P.Lat}, {"longitude", P.Long}}},
                           {"continent", {{"code", "EU"}, {"names", {{"en", "Europe"}}}}},
                           {"country", {{"iso_code", P.CountryCode}, {"names", {{"en", P.Country}}}}},
                           {"city", {{"names", {{"en", P.City}}}}}};
    Reply.push_back({{"item", Item}, {"info", Info}});
  }
  return Reply.dump();
}

// Four hops, the second silent, the last the target.
std::vector<TWatchAnswer> WatchedRoute() {
  return {{prExpired, "192.0.2.2", 3}, {}, {prExpired, "198.51.100.2", 23}, {prSuccess, "203.0.113.10", 40}};
}

std::vector<TAnswer> TracedRoute() {
  return {{prExpired, "192.0.2.2", 3}, {prNone, "", 0}, {prSuccess, "203.0.113.10", 40}};
}

// Watch threads not yet freed: a closed tab's must go.
std::atomic<int> GLiveWatchThreads{0};

class TCountedWatchThread : public TScriptedWatchThread {
public:
  TCountedWatchThread(TOwnerThread& Owner, TWatchScript& Script) : TScriptedWatchThread(Owner, Script) {
    ++GLiveWatchThreads;
  }
  ~TCountedWatchThread() override { --GLiveWatchThreads; }
};

// The window with scripted echo services in its trace and its watch, names from a
// table, and the report's path given by the test.
class TWatchView : public TfmMainView {
public:
  TWatchView(TEchoScript& Trace, TWatchScript& Watch)
      : TfmMainView(TQtOwnerThread::Instance()), FTrace(Trace), FWatch(Watch) {}

  QString NextReportPath;
  // What the window told of its alerts, title and text.
  QStringList Told;
  // The window's own save dialog rather than NextReportPath.
  bool RealDialog = false;

protected:
  std::unique_ptr<TRoutingThread> NewRoutingThread(TOwnerThread& Owner) override {
    return std::make_unique<TScriptedRoutingThread>(Owner, FTrace);
  }
  std::unique_ptr<TWatchThread> NewWatchThread(TOwnerThread& Owner) override {
    auto Thread = std::make_unique<TCountedWatchThread>(Owner, FWatch);
    Thread->SetInterval(kScriptedInterval);
    return Thread;
  }
  std::function<bool(const TIPAddr&, std::string&)> NameResolver() const override {
    return [](const TIPAddr& Address, std::string& Name) {
      if (Address.ToString() != "198.51.100.2")
        return false;
      Name = "r2.example.net";
      return true;
    };
  }
  QString ReportPath() override { return RealDialog ? TfmMainView::ReportPath() : NextReportPath; }
  std::chrono::milliseconds WatchMapInterval() const override { return kWatchMapInterval; }
  void Notify(const QString& Title, const QString& Text) override {
    Told << Title + QStringLiteral(" | ") + Text;
  }
  // One name, never a name server.
  TTargetLookup::TLookUp TargetLookUp() const override {
    return [](const std::string& Text, TAddrType) -> TTargetAnswer {
      if (Text == "watch.example")
        return {TTargetAnswer::taFound, TIPAddr::Create("203.0.113.10"), {}};
      return {};
    };
  }

private:
  TEchoScript& FTrace;
  TWatchScript& FWatch;
};

// A 64 KiB tmpfs on Path, mounted in a mount namespace of this thread's own (the window's
// thread, which writes the reports): nothing else on the machine sees it, and a test
// that dies leaves no mount behind. Reason says why not when it could not be mounted.
class TSmallDisk {
public:
  explicit TSmallDisk(const QString& Path) : FCurrent(QDir::currentPath()) {
    if (geteuid() != 0) {
      Reason = QStringLiteral("mounting a tmpfs needs root");
      return;
    }
    FHome = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (FHome < 0 || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      Reason = QStringLiteral("no mount namespace of its own: %1").arg(std::strerror(errno));
      return;
    }
    if (mount("tmpfs", qPrintable(Path), "tmpfs", 0, "size=64k") != 0) {
      Reason = QStringLiteral("mount -t tmpfs on %1: %2").arg(Path, std::strerror(errno));
      return;
    }
    FPath = Path;
  }
  ~TSmallDisk() {
    if (!FPath.isEmpty())
      umount2(qPrintable(FPath), MNT_DETACH);
    if (FHome < 0)
      return;
    // Back in the machine's namespace, which also sets the working folder to its root.
    setns(FHome, CLONE_NEWNS);
    close(FHome);
    QDir::setCurrent(FCurrent);
  }
  TSmallDisk(const TSmallDisk&) = delete;
  TSmallDisk& operator=(const TSmallDisk&) = delete;

  QString Reason;

private:
  int FHome = -1;
  QString FPath;
  QString FCurrent;
};

// Answers the window's save dialog and the questions after it from a timer, as a user
// would while the dialog runs its own loop: the dialog gets Typed in the form Filter (and
// is cancelled if it comes back), each question Answer. What was asked is kept.
class TDialogAnswers {
public:
  TDialogAnswers(const QString& Filter, const QString& Typed, QMessageBox::StandardButton Answer) {
    FTimer.setInterval(20);
    QObject::connect(&FTimer, &QTimer::timeout, [this, Filter, Typed, Answer] {
      QWidget* Modal = QApplication::activeModalWidget();
      if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
        if (FTyped) {
          Dialog->reject();
          return;
        }
        FTyped = true;
        Dialog->selectNameFilter(Filter);
        Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(Typed);
        // Queued: a question the dialog itself asks runs a loop of its own.
        QMetaObject::invokeMethod(Dialog, &QDialog::accept, Qt::QueuedConnection);
      } else if (auto* Box = qobject_cast<QMessageBox*>(Modal)) {
        Asked << Box->text();
        if (QAbstractButton* Button = Box->button(Answer))
          Button->click();
        else
          Box->close();
      }
    });
    FTimer.start();
  }

  QStringList Asked;

private:
  QTimer FTimer;
  bool FTyped = false;
};

QByteArray Contents(const QString& Path) {
  QFile File(Path);
  return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

bool WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile File(Path);
  return File.open(QIODevice::WriteOnly) && File.write(Bytes) == Bytes.size() && File.flush();
}

}  // namespace

class TestWatchView : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TLoopbackServer> FGeo;
  std::unique_ptr<TLoopbackServer> FMap;
  TMapRequests FMapRequests;
  std::unique_ptr<TEchoScript> FTrace;
  std::unique_ptr<TWatchScript> FWatch;
  std::unique_ptr<TWatchView> FView;
  std::unique_ptr<TMainViewControls> FControls;
  QTemporaryDir FDir;

  TWatchView& NewView() {
    FTrace = std::make_unique<TEchoScript>();
    FTrace->Answers = TracedRoute();
    FWatch = std::make_unique<TWatchScript>();
    FWatch->SetAnswers(WatchedRoute());
    FControls.reset();
    FView = std::make_unique<TWatchView>(*FTrace, *FWatch);
    FControls = std::make_unique<TMainViewControls>(*FView);
    ShowWithControls(*FView, *FControls);
    return *FView;
  }

  const TMainViewControls& Ui() const { return *FControls; }

  void Type(const QString& Text, Qt::KeyboardModifiers Modifiers) {
    TypeAndEnter(Ui().edHostName, Text, Modifiers);
  }

  bool WaitRounds(uint64_t Rounds) {
    return QTest::qWaitFor([&] { return FView->WatchState() && FView->WatchState()->Rounds() >= Rounds; },
                           kRunMs);
  }

  bool WaitIdle() { return test::WaitIdle(*FView); }

  QString Cell(int Row, int Column, int Role = Qt::DisplayRole) const {
    return Ui().tvWatch->model()->index(Row, Column).data(Role).toString();
  }

  // A watch of a few rounds, stopped, its table kept.
  void WatchAndStop(uint64_t Rounds = 3) {
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(FView->Watching());
    QVERIFY(WaitRounds(Rounds));
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());
  }

  QMessageBox* OpenMessage() const { return test::OpenMessage(*FView); }

private Q_SLOTS:
  void initTestCase() {
    UseOwnSettings(FDir);
    FGeo =
        std::make_unique<TLoopbackServer>([](const httplib::Request& Request, httplib::Response& Response) {
          Response.set_content(GeoReply(Request.body), "application/json");
        });
    FMap = std::make_unique<TLoopbackServer>(
        [this](const httplib::Request& Request, httplib::Response& Response) {
          FMapRequests.Add(Request.target);
          Response.set_content(SmallPng(), "image/png");
        });
    SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()});
  }

  void cleanup() {
    FControls.reset();
    FView.reset();
  }

  // Ctrl+Enter or the button starts; Escape or the button again stops, with the table
  // and figures kept; Enter afterwards traces into the usual list.
  void startAndStopByKeysOrButton() {
    struct TCase {
      const char* Name;
      bool Button;
    } Cases[] = {{"keys", false}, {"button", true}};
    for (const TCase& C : Cases) {
      TWatchView& View = NewView();
      const TMainViewControls& Controls = Ui();
      Controls.edHostName->setText(QStringLiteral("203.0.113.10"));
      if (C.Button)
        QTest::mouseClick(Controls.btWatch, Qt::LeftButton);
      else
        Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
      QVERIFY2(View.Watching() && View.Routing(), C.Name);
      QVERIFY(Controls.aiActive->isVisible() && Controls.aiActive->Animating());
      QVERIFY(Controls.tvWatch->isVisible() && Controls.lvHops->isHidden());
      // The table widens the left column to show its columns.
      QVERIFY(Controls.pnLeft->width() > 201);
      QCOMPARE(Controls.btWatch->toolTip(), QStringLiteral("Stop watching (Esc)"));
      QVERIFY(WaitRounds(2));
      // Enter while watching starts nothing.
      QTest::keyClick(Controls.edHostName, Qt::Key_Return);
      QCOMPARE(FTrace->Sent(), std::vector<int>{});

      if (C.Button)
        QTest::mouseClick(Controls.btWatch, Qt::LeftButton);
      else
        QTest::keyClick(Controls.edHostName, Qt::Key_Escape);
      QVERIFY2(WaitIdle(), C.Name);
      QVERIFY(!View.Watching() && Controls.aiActive->isHidden());
      QCOMPARE(Controls.btWatch->toolTip(), QStringLiteral("Watch (Ctrl+Enter)"));
      const uint64_t Rounds = View.WatchState()->Rounds();
      QTest::qWait(3 * kScriptedInterval.count());
      QCOMPARE(View.WatchState()->Rounds(), Rounds);  // no round after the stop
      QVERIFY(Controls.tvWatch->isVisible());
      QCOMPARE(Controls.tvWatch->model()->rowCount(), 4);
      QCOMPARE(Controls.lbHops->text(), QStringLiteral("Hops: 4"));

      Type(QStringLiteral("203.0.113.10"), Qt::NoModifier);
      QVERIFY(WaitIdle());
      QVERIFY(Controls.lvHops->isVisible() && Controls.tvWatch->isHidden());
      QCOMPARE(Controls.pnLeft->width(), 201);
      QCOMPARE(View.Hops().rowCount(), 3);
      QCOMPARE(View.Hops().index(0).data().toString(), QStringLiteral("192.0.2.2"));
      QCOMPARE(Controls.lbHops->text(), QStringLiteral("Hops: 3"));
      QVERIFY(!View.WatchState());
      QVERIFY(!Controls.acSaveReport->isEnabled());
    }
  }

  // A name is looked up as for a trace, then watched; the button stops the watch.
  void nameIsLookedUpThenWatched() {
    TWatchView& View = NewView();
    Type(QStringLiteral("watch.example"), Qt::ControlModifier);
    QVERIFY(View.Routing());
    QTRY_VERIFY(View.Watching());
    QVERIFY(WaitRounds(1));
    QCOMPARE(Cell(3, TWatchTableModel::Host), QStringLiteral("203.0.113.10"));
    QTest::mouseClick(Ui().btWatch, Qt::LeftButton);
    QVERIFY(WaitIdle());
    QVERIFY(!View.Watching());
  }

  // The window's rounds go to the history file as the command line's do, with the name
  // typed for the target; with history/enabled off none are kept, and a file that cannot
  // be opened leaves the watch going on without it.
  void roundsAreKeptInTheHistory() {
    struct TCase {
      const char* Name;
      bool Enabled;
      bool Openable;
    } Cases[] = {{"kept", true, true}, {"setting off", false, true}, {"cannot open", true, false}};
    const QByteArray Before = qgetenv("ORBITRACE_HISTORY");
    const auto Restore = qScopeGuard([&Before] {
      qputenv("ORBITRACE_HISTORY", Before);
      QSettings().remove(QStringLiteral("history/enabled"));
    });
    for (const TCase& C : Cases) {
      QTemporaryDir Dir;
      // Under a plain file no folder can be made for it.
      QFile Blocker(Dir.filePath(QStringLiteral("plain")));
      QVERIFY(Blocker.open(QIODevice::WriteOnly));
      const QString Path = Dir.filePath(C.Openable ? QStringLiteral("history.sqlite")
                                                   : QStringLiteral("plain/history.sqlite"));
      qputenv("ORBITRACE_HISTORY", Path.toUtf8());
      QSettings().setValue(QStringLiteral("history/enabled"), C.Enabled);
      const auto From = TWallClock::now() - std::chrono::minutes(1);

      TWatchView& View = NewView();
      Type(QStringLiteral("watch.example"), Qt::ControlModifier);
      QTRY_VERIFY2(View.Watching(), C.Name);
      QVERIFY2(WaitRounds(4), C.Name);
      QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
      QVERIFY2(WaitIdle(), C.Name);
      QTRY_VERIFY(!View.Watching());
      const TRouteState& Shown = *View.WatchState();
      if (!C.Enabled || !C.Openable) {
        QVERIFY2(!QFile::exists(Path), C.Name);
        continue;
      }
      // Every round is on disk once the watch has stopped: its writer wrote what it held.
      THistoryStore Store(Path.toStdString(), false);
      const auto To = TWallClock::now() + std::chrono::minutes(1);
      for (const char* Target : {"203.0.113.10", "watch.example"}) {
        const std::optional<TRouteState> Kept = ReadHistory(Store.Db(), Target, From, To);
        QVERIFY2(Kept, Target);
        QCOMPARE(Kept->Rounds(), Shown.Rounds());
        QCOMPARE(Kept->Length(), Shown.Length());
        for (int32_t Ttl = 1; Ttl <= Shown.Length(); ++Ttl) {
          const THopStats& Hop = Kept->Hops()[static_cast<size_t>(Ttl - 1)];
          const THopStats& Want = Shown.Hops()[static_cast<size_t>(Ttl - 1)];
          QCOMPARE(Hop.MainResponder() != nullptr, Want.MainResponder() != nullptr);
          if (Want.MainResponder())
            QCOMPARE(Hop.MainResponder()->ToString(), Want.MainResponder()->ToString());
        }
      }
    }
  }

  QTabBar* Tabs() const { return FView->findChild<QTabBar*>(QStringLiteral("tbWatches")); }

  // Ctrl+Enter while a tab holds a watch opens a tab beside it; both watch on, the table
  // and the map show the chosen tab's route, and closing a tab ends its watch's thread.
  void watchesInTabs() {
    TWatchView& View = NewView();
    QTabBar* Bar = Tabs();
    QVERIFY(Bar && Bar->isHidden());  // a lone watch needs no tabs
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitRounds(2));
    QTRY_VERIFY(FMapRequests.Count() > 0);
    // The second route's first hop has no place: its map draws no Berlin.
    FWatch->SetAnswer(1, {prExpired, "192.0.2.99", 3});
    const uint64_t Parked = View.WatchState()->Rounds();
    Type(QStringLiteral("198.51.100.7"), Qt::ControlModifier);
    QVERIFY(Bar->isVisible());
    QCOMPARE(Bar->count(), 2);
    QCOMPARE(Bar->currentIndex(), 1);
    QCOMPARE(Bar->tabText(0), QStringLiteral("203.0.113.10"));
    QCOMPARE(Bar->tabText(1), QStringLiteral("198.51.100.7"));
    QCOMPARE(View.WatchedTargets(),
             (QStringList{QStringLiteral("203.0.113.10"), QStringLiteral("198.51.100.7")}));
    QCOMPARE(GLiveWatchThreads.load(), 2);
    QVERIFY(WaitRounds(4));
    QCOMPARE(View.WatchState()->Target().ToString(), std::string("198.51.100.7"));
    QCOMPARE(Cell(0, TWatchTableModel::Host), QStringLiteral("192.0.2.99"));

    // The first tab's watch went on while parked, and shows again when chosen.
    Bar->setCurrentIndex(0);
    QCOMPARE(View.WatchState()->Target().ToString(), std::string("203.0.113.10"));
    QVERIFY(View.Watching());
    QVERIFY(View.WatchState()->Rounds() >= Parked + 2);
    QTRY_VERIFY(FMapRequests.Count() > 0);
    FMapRequests.Taken();
    QVERIFY(WaitRounds(View.WatchState()->Rounds() + 1));
    QTRY_VERIFY_WITH_TIMEOUT(FMapRequests.Count() > 0, kRunMs);
    for (const TMapRequests::TRequest& Request : FMapRequests.Taken())
      QVERIFY2(Request.Target.find("52.52") != std::string::npos, Request.Target.c_str());

    // Closing the shown tab shows its neighbour; its thread ends, the other's runs on.
    Bar->tabCloseRequested(0);
    QCOMPARE(Bar->count(), 1);
    QCOMPARE(View.WatchState()->Target().ToString(), std::string("198.51.100.7"));
    QTRY_COMPARE(GLiveWatchThreads.load(), 1);
    QVERIFY(View.Watching());
    QCOMPARE(View.WatchedTargets(), QStringList{QStringLiteral("198.51.100.7")});
    QVERIFY(Bar->isHidden());
  }

  // A tab closed while its round is under way (every probe slow) ends without a crash,
  // and the window closed with watches in two tabs leaves no thread behind.
  void tabsClosedMidRound() {
    TWatchView& View = NewView();
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitRounds(1));
    FWatch->SetAnswer(3, {prExpired, "198.51.100.2", 23, std::chrono::milliseconds(300)});
    Type(QStringLiteral("198.51.100.7"), Qt::ControlModifier);
    QTRY_VERIFY(FWatch->Sent(3) > 0);
    Tabs()->tabCloseRequested(1);
    QTRY_COMPARE(GLiveWatchThreads.load(), 1);
    Type(QStringLiteral("192.0.2.50"), Qt::ControlModifier);
    QCOMPARE(GLiveWatchThreads.load(), 2);
    QVERIFY(View.Watching());
    FControls.reset();
    FView.reset();
    QTRY_COMPARE(GLiveWatchThreads.load(), 0);
  }

  // Each tab's mark has the colour the table gives the worst of its route's verdicts.
  void tabMarkHasTheRoutesColour() {
    struct TCase {
      const char* Name;
      std::vector<TWatchAnswer> Route;
      TVerdict Mark;
    } Cases[] = {
        {"clean", WatchedRoute(), TVerdict::Ok},
        {"unreachable", {{prExpired, "192.0.2.2", 3}, {prOther, "198.51.100.2", 9}}, TVerdict::Unreachable},
    };
    for (const TCase& C : Cases) {
      TWatchView& View = NewView();
      FWatch->SetAnswers(C.Route);
      Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
      QVERIFY2(WaitRounds(3), C.Name);
      auto* Bar = qobject_cast<TWatchTabs*>(Tabs());
      QVERIFY(Bar);
      QCOMPARE(Bar->Mark(0), std::optional<TVerdict>(C.Mark));
      const QImage Icon = Bar->tabIcon(0).pixmap(12, 12).toImage();
      QCOMPARE(QColor(Icon.pixel(6, 6)), TWatchItemDelegate::MarkFill(C.Mark));
      QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
      QVERIFY(WaitIdle());
      Q_UNUSED(View);
    }
  }

  // With watch/restore set, the watches running at close come back in their tabs at the
  // next start; without it, none does.
  void watchesRestoredWhenAsked() {
    const auto Restore = qScopeGuard([] {
      QSettings().remove(QStringLiteral("watch/restore"));
      QSettings().remove(QStringLiteral("watch/targets"));
    });
    for (const bool Asked : {true, false}) {
      QSettings().setValue(QStringLiteral("watch/restore"), Asked);
      QSettings().remove(QStringLiteral("watch/targets"));
      TWatchView& First = NewView();
      Type(QStringLiteral("watch.example"), Qt::ControlModifier);
      QTRY_VERIFY(First.Watching());
      Type(QStringLiteral("198.51.100.7"), Qt::ControlModifier);
      QVERIFY(First.Watching());
      First.SaveLayout();
      cleanup();

      TWatchView& Next = NewView();
      Next.RestoreWatches();
      const QStringList Want =
          Asked ? QStringList{QStringLiteral("watch.example"), QStringLiteral("198.51.100.7")}
                : QStringList{};
      QTRY_COMPARE(Next.WatchedTargets(), Want);
      if (Asked)
        QCOMPARE(Tabs()->count(), 2);
    }
  }

  // "History timeline..." shows the shown tab's target over the last hour, read from the
  // rounds this window's watch kept.
  void timelineOfTheShownTab() {
    const QByteArray Before = qgetenv("ORBITRACE_HISTORY");
    const auto Restore = qScopeGuard([&Before] { qputenv("ORBITRACE_HISTORY", Before); });
    QTemporaryDir Dir;
    qputenv("ORBITRACE_HISTORY", Dir.filePath(QStringLiteral("history.sqlite")).toUtf8());
    TWatchView& View = NewView();
    auto* Timeline = View.findChild<QAction*>(QStringLiteral("acTimeline"));
    QVERIFY(Timeline && !Timeline->isEnabled());
    WatchAndStop(3);
    Type(QStringLiteral("198.51.100.7"), Qt::ControlModifier);
    QVERIFY(WaitRounds(1));
    Tabs()->setCurrentIndex(0);
    const uint64_t Rounds = View.WatchState()->Rounds();
    QVERIFY(Timeline->isEnabled());
    Timeline->trigger();
    auto* Dialog = View.findChild<QWidget*>(QStringLiteral("dlTimeline"));
    QVERIFY(Dialog && Dialog->isVisible());
    QCOMPARE(Dialog->windowTitle(), QStringLiteral("History of 203.0.113.10"));
    auto* Panel = Dialog->findChild<TTimelineView*>();
    QVERIFY(Panel);
    QTRY_VERIFY_WITH_TIMEOUT(!Panel->Loading(), kRunMs);
    uint64_t Kept = 0;
    for (const TTimelineMinute& Minute : Panel->Timeline()->Minutes())
      Kept += static_cast<uint64_t>(Minute.Rounds);
    QCOMPARE(Kept, Rounds);
    Dialog->close();
  }

  // An alert of the setting's rules is told once when it fires and once when it ends;
  // while it fires the tab shows (even alone) with its name in red and the rule in its
  // tooltip.
  void alertMarksTheTabAndIsToldOnce() {
    const auto Restore = qScopeGuard([] { QSettings().remove(QStringLiteral("alerts/rules")); });
    QSettings().setValue(QStringLiteral("alerts/rules"), QStringList{QStringLiteral("unreachable/1s")});
    TWatchView& View = NewView();
    FWatch->SetAnswer(4, {});
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    auto* Bar = qobject_cast<TWatchTabs*>(Tabs());
    QVERIFY(Bar);
    QTRY_VERIFY_WITH_TIMEOUT(!View.Told.isEmpty(), kRunMs);
    QCOMPARE(View.Told.size(), 1);
    QVERIFY2(View.Told[0].startsWith(QStringLiteral("Alert: 203.0.113.10 | unreachable/1s")),
             qPrintable(View.Told[0]));
    QVERIFY(Bar->isVisible());
    QCOMPARE(Bar->Alerts(0), QStringList{QStringLiteral("unreachable/1s")});
    QCOMPARE(Bar->tabTextColor(0), QColor(0xd0, 0x30, 0x30));
    QVERIFY(Bar->tabToolTip(0).contains(QStringLiteral("Alert: unreachable/1s")));
    // Still unreachable: told no more.
    QVERIFY(WaitRounds(View.WatchState()->Rounds() + 5));
    QCOMPARE(View.Told.size(), 1);

    FWatch->SetAnswer(4, {prSuccess, "203.0.113.10", 40});
    QTRY_COMPARE_WITH_TIMEOUT(View.Told.size(), 2, kRunMs);
    QVERIFY2(View.Told[1].startsWith(QStringLiteral("Alert over: 203.0.113.10 | unreachable/1s")),
             qPrintable(View.Told[1]));
    QVERIFY(Bar->Alerts(0).isEmpty());
    QVERIFY(Bar->isHidden());
    QVERIFY(WaitRounds(View.WatchState()->Rounds() + 5));
    QCOMPARE(View.Told.size(), 2);
  }

  void tableFillsPerRound() {
    TWatchView& View = NewView();
    WatchAndStop();
    const QAbstractItemModel& Model = *Ui().tvWatch->model();
    QStringList Headers;
    for (int Column = 0; Column < Model.columnCount(); ++Column)
      Headers << Model.headerData(Column, Qt::Horizontal).toString();
    QCOMPARE(Headers, (QStringList{"#", "Host", "Loss%", "Snt", "Last", "Avg", "Best", "Wrst", "StDev",
                                   "Jitter", "Recent", "Verdict"}));

    const QString Sent = QString::number(View.WatchState()->Rounds());
    struct TRowCase {
      int Row;
      QStringList Cells;  // # to Jitter, then the verdict
    } Rows[] = {
        {0, {"1", "192.0.2.2", "0.0", Sent, "3.0", "3.0", "3.0", "3.0", "0.0", "0.0", "ok"}},
        {1, {"2", "*", "100.0", Sent, "-", "-", "-", "-", "-", "-", "silent"}},
        {3, {"4", "203.0.113.10", "0.0", Sent, "40.0", "40.0", "40.0", "40.0", "0.0", "0.0", "ok"}},
    };
    for (const TRowCase& R : Rows) {
      QStringList Cells;
      for (int Column = TWatchTableModel::Ttl; Column <= TWatchTableModel::Jitter; ++Column)
        Cells << Cell(R.Row, Column);
      Cells << Cell(R.Row, TWatchTableModel::Verdict);
      QCOMPARE(Cells, R.Cells);
    }
    // The menu's copy of a row: its cells, tab-separated.
    QVERIFY(!Ui().acCopyRow->isEnabled());
    Ui().tvWatch->selectRow(3);
    QVERIFY(Ui().acCopyRow->isEnabled());
    Ui().acCopyRow->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("4\t203.0.113.10\t0.0\t%1\t40.0\t40.0\t40.0\t40.0\t0.0\t0.0\tok").arg(Sent));

    // The name found beside the watch joins its address.
    QTRY_COMPARE(Cell(2, TWatchTableModel::Host), QStringLiteral("198.51.100.2 (r2.example.net)"));

    // The sparkline's times: one per reply, in microseconds.
    const auto Recent =
        Model.index(0, TWatchTableModel::Recent).data(TWatchTableModel::RecentRole).value<QList<uint>>();
    QCOMPARE(Recent, QList<uint>(static_cast<qsizetype>(View.WatchState()->Rounds()), 3000u));
    QVERIFY(Model.index(0, TWatchTableModel::Host).data(TWatchTableModel::RecentRole).isNull());

    // The verdict's reason in the mark's tooltip, the place in the row's.
    QVERIFY(Cell(1, TWatchTableModel::Verdict, Qt::ToolTipRole).startsWith(QStringLiteral("silent\n")));
    QVERIFY(Cell(1, TWatchTableModel::Verdict, Qt::ToolTipRole).size() > QStringLiteral("silent\n").size());
    QVERIFY(Cell(3, TWatchTableModel::Verdict, Qt::ToolTipRole).startsWith(QStringLiteral("ok\n")));
    QTRY_VERIFY(Cell(3, TWatchTableModel::Host, Qt::ToolTipRole).contains(QStringLiteral("Vienna, Austria")));
    // Shown wrapped, as the list's are: a reason is a long sentence.
    QTableView* Table = Ui().tvWatch;
    const QModelIndex Mark = Model.index(1, TWatchTableModel::Verdict);
    Table->scrollTo(Mark);
    const QRect Rect = Table->visualRect(Mark);
    QHelpEvent Help(QEvent::ToolTip, Rect.center(), Table->viewport()->mapToGlobal(Rect.center()));
    QApplication::sendEvent(Table->viewport(), &Help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().startsWith(QStringLiteral("<qt>silent<br>")), qPrintable(QToolTip::text()));

    // The summary: the target's average, the hops, the distance over the places.
    QCOMPARE(Ui().lbRoundTrip->text(), QStringLiteral("Round-trip time: 40ms"));
    QCOMPARE(Ui().lbHops->text(), QStringLiteral("Hops: 4"));
    static const QRegularExpression Distance(R"(^Distance: \d[\d,]*km \[\d[\d,]*mi\]$)");
    QTRY_VERIFY2(Distance.match(Ui().lbDistance->text()).hasMatch(), qPrintable(Ui().lbDistance->text()));

    // Once stopped, the route's main responders go on the map.
    QTRY_VERIFY(!Ui().ivMapImage->pixmap().isNull());
  }

  // While watching, the map comes in the route's colours, no more often than the bound
  // allows, and once more when the watch stops; its legend stays until a trace's map.
  void watchMapIsColouredAndBounded() {
    TWatchView& View = NewView();
    const TMainViewControls& Controls = Ui();
    auto* Legend = View.findChild<TMapLegend*>(QStringLiteral("pnMapLegend"));
    QVERIFY(Legend && Legend->isHidden());
    // A map with room for its legend beside the table.
    View.resize(1240, 840);
    QTRY_COMPARE(View.size(), QSize(1240, 840));
    FMapRequests.Taken();
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    const auto Started = std::chrono::steady_clock::now();
    QTRY_VERIFY(Legend->isVisible());
    QVERIFY(!Controls.ivMapImage->pixmap().isNull());
    // The legend over the map's lower corner, inside its visible area.
    QVERIFY(Controls.ivMap->geometry().contains(Legend->geometry()));
    QVERIFY(!Legend->Compact());
    // A smaller map takes the short form; a small one shows no legend over its route.
    struct TSizeCase {
      QSize Window;
      bool Shown, Compact;
    } SizeCases[] = {{{800, 560}, true, true},
                     {{640, 480}, false, false},
                     {View.minimumSize(), false, false},
                     {{1240, 840}, true, false}};
    for (const TSizeCase& C : SizeCases) {
      View.resize(C.Window);
      QTRY_COMPARE(View.size(), C.Window);
      QTRY_VERIFY2(Legend->isVisible() == C.Shown,
                   qPrintable(QString("%1x%2: map %3x%4, legend %5x%6 or %7x%8")
                                  .arg(C.Window.width())
                                  .arg(C.Window.height())
                                  .arg(Controls.ivMap->viewport()->width())
                                  .arg(Controls.ivMap->viewport()->height())
                                  .arg(Legend->SizeFor(false).width())
                                  .arg(Legend->SizeFor(false).height())
                                  .arg(Legend->SizeFor(true).width())
                                  .arg(Legend->SizeFor(true).height())));
      if (C.Shown) {
        QCOMPARE(Legend->Compact(), C.Compact);
        QVERIFY(Controls.ivMap->geometry().contains(Legend->geometry()));
        const QSize Map = Controls.ivMap->viewport()->size();
        QVERIFY(Legend->width() * 2 <= Map.width() && Legend->height() * 3 <= Map.height());
      }
    }
    QTest::qWait(4 * static_cast<int>(kWatchMapInterval.count()));
    QVERIFY(View.Watching());
    const auto Watched = std::chrono::steady_clock::now() - Started;
    const std::vector<TMapRequests::TRequest> During = FMapRequests.Taken();

    QVERIFY2(During.size() >= 3, qPrintable(QString::number(During.size())));
    QVERIFY(During.size() <= static_cast<size_t>(Watched / kWatchMapInterval) + 1);
    for (size_t I = 0; I < During.size(); ++I) {
      QVERIFY2(During[I].Target.find(kFastPath) != std::string::npos, During[I].Target.c_str());
      // Some slack for the hand-over to the worker; a doubled request would be far closer.
      if (I > 0)
        QVERIFY2(During[I].At - During[I - 1].At >= kWatchMapInterval * 3 / 4,
                 qPrintable(QString::number(
                     std::chrono::duration_cast<std::chrono::milliseconds>(During[I].At - During[I - 1].At)
                         .count())));
    }

    // Stopping asks at once, however recently the last map came. A periodic request may be on
    // its way to the service right now; stop just after one has arrived, so that the next
    // periodic one is a whole interval off and the only request after this point is the stop's.
    QTRY_VERIFY(FMapRequests.Count() > 0);
    FMapRequests.Taken();
    QTest::keyClick(Controls.edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());
    QTRY_VERIFY(FMapRequests.Count() > 0);
    QVERIFY(WaitIdle());
    const std::vector<TMapRequests::TRequest> After = FMapRequests.Taken();
    QCOMPARE(After.size(), size_t{1});
    QVERIFY(After[0].Target.find(kFastPath) != std::string::npos);
    QVERIFY(Legend->isVisible());
    QTest::qWait(2 * static_cast<int>(kWatchMapInterval.count()));
    QVERIFY(FMapRequests.Taken().empty());  // none after the watch's last

    // A trace's map is the plain one, without the legend.
    Type(QStringLiteral("203.0.113.10"), Qt::NoModifier);
    QVERIFY(WaitIdle());
    QTRY_VERIFY(FMapRequests.Count() > 0);
    QVERIFY(WaitIdle());
    for (const TMapRequests::TRequest& Request : FMapRequests.Taken())
      QVERIFY2(Request.Target.find("path=color:0x0000ff") != std::string::npos, Request.Target.c_str());
    QVERIFY(Legend->isHidden());
  }

  // A selected row's history under the table, titled with the hop, kept up round by
  // round; no selection, or the list back, hides it.
  void selectedHopShowsItsHistory() {
    TWatchView& View = NewView();
    auto* Chart = View.findChild<THopHistory*>(QStringLiteral("chHopHistory"));
    QVERIFY(Chart && Chart->isHidden());
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitRounds(2));
    QVERIFY(Chart->isHidden());

    struct TCase {
      int Row;
      QString Title;
    } Cases[] = {{2, QStringLiteral("3. 198.51.100.2")}, {1, QStringLiteral("2. *")}};
    for (const TCase& C : Cases) {
      Ui().tvWatch->selectRow(C.Row);
      QVERIFY(Chart->isVisible());
      QCOMPARE(Chart->Title(), C.Title);
      QCOMPARE(Chart->accessibleName(), C.Title);
    }
    Ui().tvWatch->selectRow(2);
    const size_t Drawn = Chart->Rounds();
    QVERIFY(Drawn >= 2);
    QVERIFY(WaitRounds(View.WatchState()->Rounds() + 2));
    QTRY_VERIFY(Chart->Rounds() >= Drawn + 2);
    // Under the table, in the same column.
    QVERIFY(Chart->geometry().top() >= Ui().tvWatch->geometry().bottom());
    QCOMPARE(Chart->parentWidget(), Ui().tvWatch->parentWidget());
    // At the window's smallest, the table keeps rows to choose from beside the chart.
    View.resize(View.minimumSize());
    QTRY_COMPARE(View.size(), View.minimumSize());
    QTRY_VERIFY(Chart->geometry().top() >= Ui().tvWatch->geometry().bottom());
    QTableView* Table = Ui().tvWatch;
    QVERIFY(Table->viewport()->height() >= 2 * Table->rowHeight(0));
    QVERIFY(Chart->height() >= Chart->minimumSizeHint().height());
    QVERIFY(Chart->geometry().bottom() < Ui().pnLeft->height());

    Ui().tvWatch->clearSelection();
    QVERIFY(Chart->isHidden());
    Ui().tvWatch->selectRow(0);
    QVERIFY(Chart->isVisible());
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());
    QVERIFY(Chart->isVisible());  // the stopped watch's table is still there

    Type(QStringLiteral("203.0.113.10"), Qt::NoModifier);
    QVERIFY(Chart->isHidden());
    QVERIFY(WaitIdle());
  }

  // A watch that cannot probe says why; the window is idle again.
  void watchErrorIsShown() {
    TWatchView& View = NewView();
    FWatch->SetFailTtl(1);
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitIdle());
    QTRY_VERIFY(OpenMessage());
    QCOMPARE(OpenMessage()->text(), QStringLiteral("The watch stopped because of an error."));
    QVERIFY(OpenMessage()->informativeText().contains(QStringLiteral("Operation not permitted")));
    QVERIFY(!View.Watching() && Ui().aiActive->isHidden());
    QCOMPARE(Ui().btWatch->toolTip(), QStringLiteral("Watch (Ctrl+Enter)"));
  }

  // A geolocation service that fails is named over the map, during the watch and after,
  // rather than taken for one that knows none of the hops.
  void failedPlacesSayWhy() {
    TLoopbackServer Failing(
        [](const httplib::Request&, httplib::Response& Response) { Response.status = 500; });
    SetServiceEndpoints({Failing.BaseUrl(), FMap->BaseUrl()});
    const auto Restore = qScopeGuard([this] { SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()}); });
    NewView();
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QTRY_VERIFY(Ui().lbMapNote->isVisible());
    QVERIFY2(Ui().lbMapNote->text().startsWith(QStringLiteral("The hops' places could not be looked up: ")),
             qPrintable(Ui().lbMapNote->text()));
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());
    QVERIFY(Ui().lbMapNote->text().startsWith(QStringLiteral("The hops' places could not be looked up: ")));
  }

  // A TTL answered by two routers lists both, with their counts, in the row's tooltip;
  // a hop whose loss the target does not share is rate-limited, not the route's loss.
  void respondersAndVerdictsOfAChangingRoute() {
    TWatchView& View = NewView();
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitRounds(2));
    FWatch->SetAnswer(1, {prExpired, "192.0.2.3", 5});
    FWatch->SetAnswer(3, {});
    QVERIFY(WaitRounds(View.WatchState()->Rounds() + 12));
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());

    const QStringList Lines = Cell(0, TWatchTableModel::Host, Qt::ToolTipRole).split('\n');
    static const QRegularExpression Count(R"(^192\.0\.2\.[23]: \d+ of \d+ replies$)");
    QVERIFY2(Lines.size() >= 2 && Count.match(Lines[0]).hasMatch() && Count.match(Lines[1]).hasMatch(),
             qPrintable(Lines.join(" | ")));
    // The row's own address first: the later router answered most of the rounds.
    QVERIFY2(Lines[0].startsWith(Cell(0, TWatchTableModel::Host)), qPrintable(Lines.join(" | ")));
    QCOMPARE(Cell(2, TWatchTableModel::Verdict), QStringLiteral("rate-limited"));
    QCOMPARE(Cell(3, TWatchTableModel::Verdict), QStringLiteral("ok"));
  }

  void saveReportWritesJsonCsvAndPng() {
    TWatchView& View = NewView();
    QVERIFY(!Ui().acSaveReport->isEnabled());
    WatchAndStop();
    QVERIFY(Ui().acSaveReport->isEnabled());
    QVERIFY(Ui().pmWatch->actions().contains(Ui().acSaveReport));
    QCOMPARE(Ui().acSaveReport->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    const QString Dir = FDir.path();

    // JSON, by the shortcut.
    View.NextReportPath = Dir + "/report.json";
    Ui().edHostName->setFocus();
    QTest::keyClick(Ui().edHostName, Qt::Key_S, Qt::ControlModifier);
    QFile Json(View.NextReportPath);
    QVERIFY(Json.open(QIODevice::ReadOnly));
    const nlohmann::json Document = nlohmann::json::parse(Json.readAll().toStdString());
    QCOMPARE(Document.at("version").get<int>(), kWatchReportVersion);
    QCOMPARE(Document.at("rounds").get<uint64_t>(), View.WatchState()->Rounds());
    QCOMPARE(Document.at("hops").size(), size_t{4});
    QCOMPARE(Document.at("hops")[0].at("address").get<std::string>(), std::string("192.0.2.2"));
    QCOMPARE(Document.at("hops")[1].at("verdict").get<std::string>(), std::string("unresponsive"));
    QCOMPARE(Document.at("hops")[3].at("avg").get<double>(), 40.0);
    // What the watch sent (ICMP here, or UDP where this machine allows no echo).
    QCOMPARE(Document.at("probe").at("flows").get<int>(), 1);
    QVERIFY(Document.at("probe").at("protocol").is_string());

    // CSV, from the menu's action.
    View.NextReportPath = Dir + "/report.csv";
    Ui().acSaveReport->trigger();
    QFile Csv(View.NextReportPath);
    QVERIFY(Csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> CsvLines = Csv.readAll().split('\n');
    std::string Header;
    for (const std::string& Column : WatchCsvColumns())
      Header += (Header.empty() ? "" : ",") + Column;
    QCOMPARE(CsvLines.value(0).trimmed().toStdString(), Header);
    QCOMPARE(CsvLines.size(), 4 + 2);  // header, a row per hop, the empty rest after the last CRLF

    // PNG: the table and the map side by side.
    View.NextReportPath = Dir + "/report.png";
    Ui().acSaveReport->trigger();
    const QImage Image(View.NextReportPath);
    QVERIFY(!Image.isNull());
    QVERIFY(Image.width() >= Ui().tvWatch->width() + Ui().ivMap->width());
    // A heading above the table and the map: text where the window has none.
    const int Below = std::max(Ui().ivMap->height(), Ui().tvWatch->horizontalHeader()->length() > 0
                                                         ? Ui().tvWatch->horizontalHeader()->height()
                                                         : 0);
    QVERIFY2(Image.height() > Below + 2 * Ui().tvWatch->fontMetrics().height(),
             qPrintable(QString("%1 high").arg(Image.height())));
    const QColor Window = View.palette().color(QPalette::Window);
    int Inked = 0;
    for (int Y = 0; Y < 2 * Ui().tvWatch->fontMetrics().height(); ++Y)
      for (int X = 0; X < Image.width() / 2; ++X)
        Inked += Image.pixelColor(X, Y) != Window;
    QVERIFY2(Inked > 50, qPrintable(QString("%1 pixels inked").arg(Inked)));
    // The legend of the coloured map: its loss swatch, a colour nothing else draws here.
    const QColor Lossy = SegmentQColor(TSegmentClass::Lossy);
    bool Swatch = false;
    for (int Y = 0; Y < Image.height() && !Swatch; ++Y)
      for (int X = 0; X < Image.width() && !Swatch; ++X)
        Swatch = Image.pixelColor(X, Y) == Lossy;
    QVERIFY(Swatch);

    QVERIFY(!OpenMessage());
  }

  // A file that cannot be written says why; no half file is left behind.
  void saveReportErrorsAreShown() {
    struct TCase {
      const char* Name;
      QString Path;
    } Cases[] = {{"missing folder", FDir.path() + "/missing/report.json"},
                 {"unknown form", FDir.path() + "/report.txt"}};
    TWatchView& View = NewView();
    WatchAndStop(1);
    for (const TCase& C : Cases) {
      View.NextReportPath = C.Path;
      Ui().acSaveReport->trigger();
      QMessageBox* Box = OpenMessage();
      QVERIFY2(Box, C.Name);
      QVERIFY2(Box->text().contains(C.Path), C.Name);
      QVERIFY2(!Box->informativeText().isEmpty(), C.Name);
      QVERIFY2(!QFile::exists(C.Path), C.Name);
      Box->close();
    }
  }

  // Saving over a report on a file system with no room left fails with the system's
  // reason, and the older report stays as it was, in every form; nothing of the failed
  // save is left behind.
  void saveReportOnAFullDiskKeepsTheOldOne() {
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const TSmallDisk Disk(Dir.path());
    if (!Disk.Reason.isEmpty())
      QSKIP(qPrintable(Disk.Reason));
    const QByteArray Old = "old report\n";
    const QString Forms[] = {QStringLiteral("json"), QStringLiteral("csv"), QStringLiteral("png")};
    QStringList Files{QStringLiteral("filler")};
    for (const QString& Form : Forms) {
      QVERIFY(WriteFile(Dir.filePath("report." + Form), Old));
      Files << "report." + Form;
    }
    Files.sort();
    // The rest of the disk taken, page by page (bounded: it holds 16).
    QFile Filler(Dir.filePath(QStringLiteral("filler")));
    QVERIFY(Filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray Page(4096, 'x');
    for (int Pages = 0; Pages < 64 && Filler.write(Page) == Page.size(); ++Pages) {
    }
    Filler.close();
    QCOMPARE(QStorageInfo(Dir.path()).bytesAvailable(), 0);

    TWatchView& View = NewView();
    WatchAndStop();
    for (const QString& Form : Forms) {
      const QString Path = Dir.filePath("report." + Form);
      View.NextReportPath = Path;
      Ui().acSaveReport->trigger();
      // The old report is meant to be replaced.
      for (QMessageBox* Question : View.findChildren<QMessageBox*>(QStringLiteral("mbReplaceReport")))
        if (Question->isVisible())
          Question->button(QMessageBox::Yes)->click();
      QCOMPARE(Contents(Path), Old);
      QMessageBox* Box = OpenMessage();
      QVERIFY2(Box, qPrintable(Form));
      QVERIFY2(Box->text().contains(Path), qPrintable(Box->text()));
      QCOMPARE(Box->informativeText(), qt_error_string(ENOSPC));
      Box->close();
      QDir Listed(Dir.path());
      QCOMPARE(Listed.entryList(QDir::Files, QDir::Name), Files);
    }
  }

  // The save dialog's name is confirmed as it will be written: a name typed without a
  // suffix asks before it replaces the file of the chosen form's suffix, "No" keeps that
  // file, and a file of the name as typed is not the one asked about.
  void saveReportAsksBeforeReplacing() {
    const QString Json = QStringLiteral("JSON (*.json)");
    const QString Csv = QStringLiteral("CSV (*.csv)");
    struct TCase {
      const char* Name;
      QString Filter;
      QString Typed;     // in the test's folder
      QString Existing;  // there before the save
      QMessageBox::StandardButton Answer;
      QString Written;  // where the report goes
      bool Asked;
    } Cases[] = {
        {"no suffix, kept", Json, "NAME", "NAME.json", QMessageBox::No, "NAME.json", true},
        {"no suffix, replaced", Json, "NAME", "NAME.json", QMessageBox::Yes, "NAME.json", true},
        {"no suffix, CSV", Csv, "NAME", "NAME.csv", QMessageBox::No, "NAME.csv", true},
        {"suffix typed, asked once", Json, "NAME.json", "NAME.json", QMessageBox::No, "NAME.json", true},
        {"only the typed name there", Json, "NAME", "NAME", QMessageBox::No, "NAME.json", false},
    };
    TWatchView& View = NewView();
    WatchAndStop(1);
    View.RealDialog = true;
    const QByteArray Old = "old report\n";
    for (const TCase& C : Cases) {
      QTemporaryDir Dir;
      QVERIFY(Dir.isValid());
      const QString Existing = Dir.filePath(C.Existing);
      const QString Written = Dir.filePath(C.Written);
      QVERIFY(WriteFile(Existing, Old));
      TDialogAnswers Answers(C.Filter, Dir.filePath(C.Typed), C.Answer);
      Ui().acSaveReport->trigger();
      if (C.Asked)
        QTRY_VERIFY2(!Answers.Asked.isEmpty(), C.Name);
      // Time for a second question, which must not come.
      QTest::qWait(200);
      QCOMPARE(Answers.Asked.size(), C.Asked ? 1 : 0);
      if (C.Asked)
        QVERIFY2(Answers.Asked.first().contains(C.Written), qPrintable(Answers.Asked.first()));
      const bool Replaced = !C.Asked || C.Answer == QMessageBox::Yes;
      if (Existing != Written || !Replaced)
        QVERIFY2(Contents(Existing) == Old, C.Name);
      if (Replaced)
        QVERIFY2(Contents(Written).contains("\"version\""), C.Name);
      else
        QCOMPARE(QDir(Dir.path()).entryList(QDir::Files), QStringList{C.Existing});
    }
  }
  // At each starting size a watch's table shows every column without a horizontal
  // scroll bar (the smallest window may scroll); a wider window keeps the table's width and
  // gives the rest to the map. The summary stays whole beside any map.
  void tableShowsEveryColumn() {
    struct TCase {
      QSize Size;
      bool AllColumns;
    } Cases[] = {{{640, 480}, true}, {{800, 560}, true}, {{1240, 840}, true}, {{490, 240}, false}};
    for (const TCase& C : Cases) {
      const QSize Size = C.Size;
      TWatchView& View = NewView();
      QCOMPARE(View.minimumSize().boundedTo(Size), View.minimumSize());
      View.resize(Size);
      QTRY_COMPARE(View.size(), Size);
      Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
      QVERIFY(WaitRounds(3));
      // The name found for hop 3 widens the host column.
      QTRY_COMPARE(Cell(2, TWatchTableModel::Host), QStringLiteral("198.51.100.2 (r2.example.net)"));
      QTableView* Table = Ui().tvWatch;
      const QHeaderView* Header = Table->horizontalHeader();
      QString Name = QString("%1x%2").arg(Size.width()).arg(Size.height());
      for (int Column = 0; Column < 12; ++Column)
        Name += QString(" %1").arg(Table->horizontalHeader()->sectionSize(Column));
      Name += QString(" left %1 map %2").arg(Ui().pnLeft->width()).arg(Ui().pnRight->width());
      const auto Fits = [&] {
        return !C.AllColumns || (Header->length() <= Table->viewport()->width() &&
                                 Table->horizontalScrollBar()->maximum() == 0);
      };
      QTRY_VERIFY2(Fits(), qPrintable(QString("%1: columns %2 wide in %3")
                                          .arg(Name)
                                          .arg(Header->length())
                                          .arg(Table->viewport()->width())));
      // Every column shows its contents; the host at least its address.
      for (int Column = 0; C.AllColumns && Column < Table->model()->columnCount(); ++Column)
        if (Column != TWatchTableModel::Host)
          QVERIFY2(Header->sectionSize(Column) >= Header->sectionSizeHint(Column), qPrintable(Name));
      QVERIFY2(!C.AllColumns || Header->sectionSize(TWatchTableModel::Host) >=
                                    Table->fontMetrics().horizontalAdvance(QStringLiteral("198.51.100.2")),
               qPrintable(Name));
      // The summary's labels apart, each text whole in its label.
      QTRY_VERIFY(Ui().lbRoundTrip->text().endsWith(QStringLiteral("ms")));
      const TFitLabel* Labels[] = {Ui().lbDistance, Ui().lbRoundTrip, Ui().lbHops};
      for (const TFitLabel* Label : Labels) {
        const int Text = QFontMetrics(Label->font()).horizontalAdvance(Label->text());
        QVERIFY2(Text + Label->indent() <= Label->contentsRect().width(),
                 qPrintable(QString("%1: %2 in %3").arg(Name, Label->text()).arg(Label->width())));
        for (const TFitLabel* Other : Labels)
          QVERIFY2(Other == Label || !Other->geometry().intersects(Label->geometry()), qPrintable(Name));
      }
      const int Left = Ui().pnLeft->width(), Map = Ui().ivMap->width();
      View.resize(Size.width() + 200, Size.height());
      QTRY_COMPARE(View.width(), Size.width() + 200);
      QVERIFY2(Ui().pnLeft->width() >= Left, qPrintable(Name));
      // A table short of its width takes the new room first; the map grows after.
      if (C.AllColumns)
        QTRY_VERIFY2(Ui().ivMap->width() > Map, qPrintable(Name));
      else
        QTRY_VERIFY2(Ui().pnLeft->width() > Left, qPrintable(Name));
      QVERIFY2(Fits(), qPrintable(Name));
      QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
      QVERIFY(WaitIdle());
    }
  }

  // A round that misses the target keeps the last round-trip time in the summary, in
  // the same place: the label neither blanks nor moves.
  void summaryKeepsTheLastTime() {
    TWatchView& View = NewView();
    Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(WaitRounds(2));
    QTRY_COMPARE(Ui().lbRoundTrip->text(), QStringLiteral("Round-trip time: 40ms"));
    const QFont Font = Ui().lbRoundTrip->font();
    FWatch->SetAnswer(4, {});
    const uint64_t Rounds = View.WatchState()->Rounds();
    QVERIFY(WaitRounds(Rounds + 3));
    // Rounds that missed the target's reply came in.
    const THopStats& Target = View.WatchState()->Hops()[3];
    QVERIFY(Target.Received() + 2 <= Target.Sent());
    QCOMPARE(Ui().lbRoundTrip->text(), QStringLiteral("Round-trip time: 40ms"));
    QCOMPARE(Ui().lbRoundTrip->font(), Font);
    QVERIFY(Ui().lbRoundTrip->alignment() & Qt::AlignLeft);
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle());
  }

  // With one hop placed the map colours nothing, and shows no legend; with none placed it
  // says so while the watch runs.
  void legendOnlyForAColouredMap() {
    struct TCase {
      const char* Name;
      std::vector<std::string> Known;  // the addresses the service places
      bool Note;
    } Cases[] = {{"one placed", {"203.0.113.10"}, false}, {"none placed", {}, true}};
    for (const TCase& C : Cases) {
      TLoopbackServer Geo([&C](const httplib::Request& Request, httplib::Response& Response) {
        nlohmann::json Asked = nlohmann::json::parse(Request.body);
        nlohmann::json Kept = {{"items", nlohmann::json::array()}};
        for (const auto& Item : Asked.at("items"))
          if (std::find(C.Known.begin(), C.Known.end(), Item.get<std::string>()) != C.Known.end())
            Kept["items"].push_back(Item);
        Response.set_content(GeoReply(Kept.dump()), "application/json");
      });
      SetServiceEndpoints({Geo.BaseUrl(), FMap->BaseUrl()});
      const auto Restore = qScopeGuard([this] { SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()}); });
      TWatchView& View = NewView();
      View.resize(1240, 840);
      QTRY_COMPARE(View.size(), QSize(1240, 840));
      auto* Legend = View.findChild<TMapLegend*>(QStringLiteral("pnMapLegend"));
      Type(QStringLiteral("203.0.113.10"), Qt::ControlModifier);
      QVERIFY(WaitRounds(5));
      if (C.Note) {
        QTRY_VERIFY2(Ui().lbMapNote->isVisible(), C.Name);
        QVERIFY2(View.Watching(), C.Name);
        QVERIFY2(Ui().lbMapNote->text().startsWith(QStringLiteral("No hop could be placed")),
                 qPrintable(Ui().lbMapNote->text()));
      } else {
        QTRY_VERIFY2(!Ui().ivMapImage->pixmap().isNull(), C.Name);
        QVERIFY2(Ui().lbMapNote->isHidden(), C.Name);
      }
      QVERIFY2(Legend->isHidden(), C.Name);
      QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
      QVERIFY(WaitIdle());
      QVERIFY2(Legend->isHidden(), C.Name);
    }
  }
};

QTEST_MAIN(TestWatchView)
#include "test_watch_view.moc"
