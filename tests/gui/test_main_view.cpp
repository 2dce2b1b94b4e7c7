// The main window driven as a user drives it: typing, Enter, selection, the context
// menu, resizing, closing. Probes come from a scripted echo service; the geolocation
// and map services are loopback servers that record what they were asked.

#include "GUI.ActivityIndicator.h"
#include "GUI.AppMarker.h"
#include "GUI.FitLabel.h"
#include "GUI.Flags.h"
#include "GUI.HopList.h"
#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "LoopbackServer.h"
#include "MainViewControls.h"
#include "ScriptedEcho.h"
#include "Trace.Services.h"
#include "WindowFixtures.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

struct TPlace {
  double Lat, Long;
  std::string City, Country, CountryCode, Continent, ContinentCode;
  uint32_t ASNumber = 0;  // the network, when the service knows it
  std::string ASOrganization;
};

// What the stand-in geolocation service knows.
const std::map<std::string, TPlace> kPlaces = {
    {"192.0.2.2", {-22.27, 166.44, "Noumea", "New Caledonia", "NC", "Oceania", "OC"}},
    {"198.51.100.2", {52.52, 13.40, "Berlin", "Germany", "DE", "Europe", "EU", 64500, "Example Net"}},
    {"198.51.100.6", {50.11, 8.68, "", "Germany", "DE", "Europe", "EU"}},
    {"203.0.113.10", {48.0, 11.0, "", "", "", "Europe", "EU"}},
    {"2001:db8:113::10", {40.71, -74.0, "New York", "United States", "US", "North America", "NA"}},
    // A service whose text would forge lines of a tooltip or a copied detail.
    {"198.51.100.9",
     {47.37, 8.54, "Z\u00fcrich\nforged", "Schweiz\x1b[31m", "CH", "Europe", "EU", 64501, "Net\r"}},
};

std::string GeoReply(const std::string& Request) {
  nlohmann::json Reply = nlohmann::json::array();
  const nlohmann::json Parsed = nlohmann::json::parse(Request);
  for (const auto& Item : Parsed.at("items")) {
    const auto Place = kPlaces.find(Item.get<std::string>());
    if (Place == kPlaces.end())
      continue;
    const TPlace& P = Place->second;
    nlohmann::json Info = {{"location", {{"latitude", P.Lat}, {"longitude", P.Long}}},
                           {"continent", {{"code", P.ContinentCode}, {"names", {{"en", P.Continent}}}}}};
    if (!P.Country.empty())
      Info["country"] = {{"iso_code", P.CountryCode}, {"names", {{"en", P.Country}}}};
    if (!P.City.empty())
      Info["city"] = {{"names", {{"en", P.City}}}};
    if (P.ASNumber != 0)
      Info["traits"] = {{"autonomous_system_number", P.ASNumber},
                        {"autonomous_system_organization", P.ASOrganization}};
    Reply.push_back({{"item", Item}, {"info", Info}});
  }
  return Reply.dump();
}

// The window with the scripted echo service in its routing threads.
class TScriptedView : public TfmMainView {
public:
  explicit TScriptedView(TEchoScript& Script) : TfmMainView(TQtOwnerThread::Instance()), FScript(Script) {}

protected:
  std::unique_ptr<TRoutingThread> NewRoutingThread(TOwnerThread& Owner) override {
    return std::make_unique<TScriptedRoutingThread>(Owner, FScript);
  }
  // Names from a table, never from a name server.
  std::function<bool(const TIPAddr&, std::string&)> NameResolver() const override {
    return [More = MoreNames](const TIPAddr& Address, std::string& Name) {
      if (const auto Found = More.find(Address.ToString()); Found != More.end()) {
        Name = Found->second;
        return true;
      }
      if (Address.ToString() == "198.51.100.9") {
        Name = "r9\x1b[2J\nforged";  // a resolver's name is outside text too
        return true;
      }
      if (Address.ToString() != "198.51.100.2")
        return false;
      Name = "r2.example.net";
      return true;
    };
  }

  // Places from names by a test's own table; none unless a test gives one.
  TNameHintReader NameHintReader() const override {
    return Hints ? Hints : TNameHintReader([](const std::string&) { return std::optional<TNameHint>(); });
  }

  // Names from a script, never from a name server: "dual.example" has an address in
  // each family, "no-answer.example" fails as a silent name server does, "held.example"
  // answers (as dual.example) only once released, and no other name under .example has
  // one. The families asked are kept.
  TTargetLookup::TLookUp TargetLookUp() const override {
    return [Script = FLookups](const std::string& Text, TAddrType AddrType) -> TTargetAnswer {
      const std::string Host = StripTargetText(Text);
      {
        std::unique_lock Lock(Script->Mutex);
        Script->FamiliesAsked.push_back(AddrType);
        if (Host == "held.example" &&
            !Script->Released.wait_for(Lock, std::chrono::seconds(10), [&] { return Script->Release; }))
          return {TTargetAnswer::taFailed, {}, "never released"};
      }
      if (Host == "no-answer.example")
        return {TTargetAnswer::taFailed, {}, "the name server did not answer"};
      if (Host == "dual.example" || Host == "held.example")
        return {TTargetAnswer::taFound,
                TIPAddr::Create(AddrType == atIPv6 ? "2001:db8:113::10" : "192.0.2.90"),
                {}};
      if (Host.ends_with(".example"))
        return {};
      return LookUpTarget(Text, AddrType);
    };
  }

public:
  std::map<std::string, std::string> MoreNames;  // address to name, before the table above
  TNameHintReader Hints;

  struct TLookupScript {
    std::mutex Mutex;
    std::condition_variable Released;
    bool Release = false;
    std::vector<TAddrType> FamiliesAsked;
  };
  std::vector<TAddrType> FamiliesAsked() const {
    std::lock_guard Lock(FLookups->Mutex);
    return FLookups->FamiliesAsked;
  }
  void ClearFamiliesAsked() {
    std::lock_guard Lock(FLookups->Mutex);
    FLookups->FamiliesAsked.clear();
  }
  void ReleaseHeldLookups() {
    {
      std::lock_guard Lock(FLookups->Mutex);
      FLookups->Release = true;
    }
    FLookups->Released.notify_all();
  }
  ~TScriptedView() override { ReleaseHeldLookups(); }

private:
  // Shared with lookups still running on their own threads.
  std::shared_ptr<TLookupScript> FLookups = std::make_shared<TLookupScript>();
  TEchoScript& FScript;
};

std::vector<TAnswer> FourHops() {
  return {{prExpired, "192.0.2.2", 3},
          {prNone, "", 0},
          {prExpired, "198.51.100.2", 23},
          {prExpired, "198.51.100.6", 0},
          {prSuccess, "203.0.113.10", 40}};
}

QStringList Column(const TfmMainView& View, int Role) {
  QStringList Values;
  for (int Row = 0; Row < View.Hops().rowCount(); ++Row)
    Values << View.Hops().index(Row).data(Role).toString();
  return Values;
}

// The query of a map request, split into its keys ("size", "markers", ...).
std::map<std::string, std::string> QueryKeys(const std::string& Query) {
  std::map<std::string, std::string> Keys;
  for (const QString& Pair : QString::fromStdString(Query).split('&', Qt::SkipEmptyParts)) {
    const qsizetype Equals = Pair.indexOf('=');
    Keys[Pair.left(Equals).toStdString()] = Pair.mid(Equals + 1).toStdString();
  }
  return Keys;
}

// The marker of a map request as (lat, long); (0, 0) when it has none.
QPointF Marker(const std::map<std::string, std::string>& Keys) {
  const auto Markers = Keys.find("markers");
  if (Markers == Keys.end())
    return {};
  const QStringList Parts = QString::fromStdString(Markers->second).split(QLatin1Char(','));
  return Parts.size() == 2 ? QPointF(Parts[0].toDouble(), Parts[1].toDouble()) : QPointF(-999, -999);
}

bool Near(const QPointF& A, const QPointF& B) {
  return qAbs(A.x() - B.x()) < 1e-4 && qAbs(A.y() - B.y()) < 1e-4;
}

}  // namespace

class TestMainView : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TLoopbackServer> FGeo;
  std::unique_ptr<TLoopbackServer> FMap;
  std::string FMapBytes;
  TEchoScript* FScript = nullptr;
  std::unique_ptr<TEchoScript> FScriptOwner;
  std::unique_ptr<TScriptedView> FView;
  std::unique_ptr<TMainViewControls> FControls;
  QTemporaryDir FSettingsDir;

  TScriptedView& NewView(std::vector<TAnswer> Answers = FourHops()) {
    FScriptOwner = std::make_unique<TEchoScript>();
    FScript = FScriptOwner.get();
    FScript->Answers = std::move(Answers);
    FControls.reset();
    FView = std::make_unique<TScriptedView>(*FScript);
    FControls = std::make_unique<TMainViewControls>(*FView);
    ShowWithControls(*FView, *FControls);
    // Showing the window is a resize: its map refresh, 100 ms on, would otherwise fall
    // inside or after the test's first trace, as the test's timing goes.
    if (const auto* ResizeDelay = FView->findChild<QTimer*>(QStringLiteral("tmResizeDelay")))
      if (!QTest::qWaitFor([ResizeDelay] { return !ResizeDelay->isActive(); }, kRunMs))
        qWarning("the resize delay never ended");
    return *FView;
  }

  const TMainViewControls& Controls() const { return *FControls; }

  void Type(const QString& Text, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    TypeAndEnter(Controls().edHostName, Text, Modifiers);
  }

  bool WaitIdle() { return test::WaitIdle(*FView); }

  void Trace(const QString& Text = QStringLiteral("203.0.113.10")) {
    Type(Text);
    QVERIFY(FView->Routing());
    QVERIFY(WaitIdle());
  }

  std::vector<std::map<std::string, std::string>> MapRequests() {
    std::vector<std::map<std::string, std::string>> Requests;
    for (const TReceived& R : FMap->Received())
      Requests.push_back(QueryKeys(R.Query));
    return Requests;
  }

  std::string ViewportSizeParam() {
    const TSize Size = TfmMainView::ImageSizeFor(QSizeF(Controls().ivMap->maximumViewportSize()));
    return std::to_string(Size.cx) + "x" + std::to_string(Size.cy);
  }

  void SelectRow(int Row) { Controls().lvHops->setCurrentIndex(FView->Hops().index(Row)); }

  // A click on the row already selected changes nothing, and Qt reports nothing; the
  // window must still take a report that keeps the row for no change, so one is sent by
  // hand.
  void ReportSelectedAgain() {
    QItemSelectionModel* Selection = Controls().lvHops->selectionModel();
    emit Selection->selectionChanged(Selection->selection(), QItemSelection());
  }

  QMessageBox* OpenMessage() { return test::OpenMessage(*FView); }

private Q_SLOTS:
  void initTestCase() {
    UseOwnSettings(FSettingsDir);
    FMapBytes = SmallPng();
    FGeo =
        std::make_unique<TLoopbackServer>([](const httplib::Request& Request, httplib::Response& Response) {
          Response.set_content(GeoReply(Request.body), "application/json");
        });
    FMap = std::make_unique<TLoopbackServer>([this](const httplib::Request&, httplib::Response& Response) {
      Response.set_content(FMapBytes, "image/png");
    });
    SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()});
  }

  void cleanup() {
    FControls.reset();
    FView.reset();
    FMapBytes = SmallPng();
  }

  void initialState() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    QCOMPARE(View.windowTitle(), QStringLiteral("Orbitrace"));
    QCOMPARE(View.size(), QSize(640, 480));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Ui.edHostName));
    QCOMPARE(Ui.edHostName->placeholderText(), QStringLiteral("Domain or IP address"));
    QVERIFY(Ui.aiActive->isHidden());
    QVERIFY(!Ui.aiActive->Animating());
    QCOMPARE(View.Hops().rowCount(), 0);
    QVERIFY(Ui.ivMapImage->pixmap().isNull());
    QCOMPARE(Ui.lbDistance->text(), QStringLiteral("Distance:"));
    QCOMPARE(Ui.lbHops->text(), QStringLiteral("Hops:"));
    QCOMPARE(Ui.lbRoundTrip->text(), QStringLiteral("Round-trip time:"));
    QCOMPARE(Ui.lbDistance->font().pixelSize(), 20);

    // Layout at the design size.
    QCOMPARE(Ui.pnLeft->width(), 201);
    QCOMPARE(Ui.pnInput->height(), 51);
    // The field, then the watch button at its right.
    QCOMPARE(Ui.edHostName->geometry(), QRect(10, 10, 146, 31));
    QCOMPARE(Ui.btWatch->geometry(), QRect(160, 10, 31, 31));
    QCOMPARE(Ui.btWatch->toolTip(), QStringLiteral("Watch (Ctrl+Enter)"));
    QVERIFY(Ui.tvWatch->isHidden() && Ui.lvHops->isVisible());
    QVERIFY(!Ui.acSaveReport->isEnabled());
    QCOMPARE(Ui.spMain->handleWidth(), 10);
    QCOMPARE(Ui.pnRight->width(), 429);
    QCOMPARE(Ui.gplOutput->height(), 66);
    QCOMPARE(Ui.ivMap->height(), 480 - 66);

    // At most 64 characters.
    QVERIFY(Ui.lbInputNote->isHidden());
    QTest::keyClicks(Ui.edHostName, QString(70, QLatin1Char('a')));
    QCOMPARE(Ui.edHostName->text().size(), 64);
    QVERIFY(Ui.lbInputNote->isVisible());

    // The menu: the two actions in order, disabled while no row is selected.
    const QList<QAction*> Actions = Ui.pmCopy->actions();
    QCOMPARE(Actions.size(), 2);
    QCOMPARE(Actions[0]->text(), QStringLiteral("Copy IP address"));
    QCOMPARE(Actions[1]->text(), QStringLiteral("Copy details"));
    QVERIFY(Actions[0]->shortcut().isEmpty() && Actions[1]->shortcut().isEmpty());
    QVERIFY(!Ui.acCopyIPAddress->isEnabled() && !Ui.acCopyDetails->isEnabled());
  }

  void outsideTextCannotForgeLines() {
    TScriptedView& View = NewView({{prExpired, "198.51.100.9", 5}, {prSuccess, "203.0.113.10", 9}});
    Trace();
    QTRY_COMPARE(View.Hops().index(0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("198.51.100.9\nr9\\x1b[2J\\x0aforged\n5ms Z\u00fcrich\\x0aforged, "
                                "Schweiz\\x1b[31m\nAS64501 Net\\x0d"));
  }

  // Each row shows its hop number, painted: the row's text stays the address (or "*").
  void rowsShowTheirHopNumber() {
    TScriptedView& View = NewView({{prNone, "", 0}, {prNone, "", 0}, {prSuccess, "203.0.113.10", 7}});
    Trace();
    QListView* List = Controls().lvHops;
    List->clearSelection();
    QCOMPARE(Column(View, Qt::DisplayRole), (QStringList{"*", "*", "203.0.113.10"}));
    // A silent hop's row has no image: left of its text there is only its number.
    const auto Strip = [List](int Row) {
      const QRect Rect = List->visualRect(List->model()->index(Row, 0));
      return List->viewport()->grab(Rect).toImage().copy(0, 0, 24, Rect.height());
    };
    for (const int Row : {0, 1}) {
      const QImage Shot = Strip(Row);
      const QColor Background = Shot.pixelColor(Shot.width() - 1, 0);
      int Ink = 0;
      for (int Y = 0; Y < Shot.height(); ++Y)
        for (int X = 0; X < Shot.width(); ++X)
          Ink += Shot.pixelColor(X, Y) != Background;
      QVERIFY2(Ink > 5, qPrintable(QString("row %1: %2 pixels").arg(Row).arg(Ink)));
    }
    QVERIFY(Strip(0) != Strip(1));  // "1" and "2"
  }

  // A tooltip wraps at a readable width: the impossible-place explanation is far
  // wider than that as one line. A silent hop's says it stayed silent.
  void tooltipsWrapAndNameASilentHop() {
    TScriptedView& View = NewView();
    Trace();
    QCOMPARE(View.Hops().index(1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("*\nNo reply from this hop within the time-out"));
    const QString Plain = View.Hops().index(0).data(Qt::ToolTipRole).toString();
    QVERIFY(Plain.contains("km apart"));
    QListView* List = Controls().lvHops;
    const QRect Rect = List->visualRect(View.Hops().index(0));
    QHelpEvent Help(QEvent::ToolTip, Rect.center(), List->viewport()->mapToGlobal(Rect.center()));
    QApplication::sendEvent(List->viewport(), &Help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().startsWith("<qt>"));
    QWidget* Tip = nullptr;
    for (QWidget* Widget : QApplication::topLevelWidgets())
      if (Widget->inherits("QTipLabel") && Widget->isVisible())
        Tip = Widget;
    QVERIFY(Tip);
    int Widest = 0;
    for (const QString& Line : Plain.split('\n'))
      Widest = std::max(Widest, QFontMetrics(QToolTip::font()).horizontalAdvance(Line));
    QVERIFY2(Tip->width() < Widest, qPrintable(QString("%1 of %2 px").arg(Tip->width()).arg(Widest)));
    QVERIFY2(Tip->width() <= 100 * QFontMetrics(QToolTip::font()).averageCharWidth(),
             qPrintable(QString::number(Tip->width())));
    QToolTip::hideText();
  }

  // At its smallest the window keeps the field wide enough to type in, and the summary
  // labels apart from each other.
  void smallestSizeKeepsEveryControlUsable() {
    TScriptedView& View = NewView();
    Trace();
    View.resize(1, 1);
    QCoreApplication::processEvents();
    const TMainViewControls& Ui = Controls();
    QVERIFY2(View.width() >= 400 && View.height() >= 200,
             qPrintable(QString("%1x%2").arg(View.width()).arg(View.height())));
    QVERIFY2(Ui.edHostName->width() >= 100, qPrintable(QString::number(Ui.edHostName->width())));
    QVERIFY(Ui.lvHops->height() >= 60);
    const auto Area = [](QWidget* W) { return QRect(W->mapTo(W->window(), QPoint(0, 0)), W->size()); };
    const QRect Distance = Area(Ui.lbDistance), Hops = Area(Ui.lbHops), Rtt = Area(Ui.lbRoundTrip);
    QVERIFY(!Distance.intersects(Hops) && !Distance.intersects(Rtt) && !Hops.intersects(Rtt));
    for (const QRect& Label : {Distance, Hops, Rtt})
      QVERIFY(Label.width() >= 80 && Label.height() >= 20);
  }

  // Size, position and divider come back in the next run.
  void layoutIsKeptBetweenRuns() {
    QSettings().remove(QStringLiteral("window"));
    QList<int> Sizes;
    QSize Size;
    {
      TScriptedView& View = NewView();
      View.resize(760, 520);
      QCoreApplication::processEvents();
      Controls().spMain->setSizes({260, 490});
      Sizes = Controls().spMain->sizes();
      Size = View.size();
      View.SaveLayout();
    }
    TScriptedView& View = NewView();
    QVERIFY(View.size() != Size);
    View.RestoreLayout();
    QCoreApplication::processEvents();
    QCOMPARE(View.size(), Size);
    QCOMPARE(Controls().spMain->sizes(), Sizes);
    QSettings().remove(QStringLiteral("window"));
  }

  // Noumea's router is named after Frankfurt, which Berlin's 23 ms allow: its row, the
  // map and the distance take Frankfurt, and say so. The router at 0 ms named after
  // Sydney is refused, and its tooltip says why.
  void placesFromHostNamesCheckedByTheTimes() {
    TScriptedView& View = NewView();
    View.MoreNames = {{"192.0.2.2", "ae-1.cr1.fra1.example.net"},
                      {"198.51.100.6", "be-2.cr1.syd1.example.net"}};
    View.Hints = [](const std::string& Name) -> std::optional<TNameHint> {
      if (Name.find(".fra1.") != std::string::npos)
        return TNameHint{"fra", THintKind::Iata, {{"Frankfurt am Main", "DE", 50.11, 8.68, 763380}}};
      if (Name.find(".syd1.") != std::string::npos)
        return TNameHint{"syd", THintKind::Iata, {{"Sydney", "AU", -33.87, 151.21, 4627345}}};
      return std::nullopt;
    };
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(WaitIdle());
    QCOMPARE(Column(View, THopListModel::DetailRole),
             (QStringList{"3ms Frankfurt am Main, DE (from its name)", "", "23ms Berlin, Germany",
                          "0ms Germany", "40ms Europe"}));
    QVERIFY(View.Hops().index(0).data(THopListModel::HintRole).isNull());
    const QString Refused = View.Hops().index(3).data(THopListModel::HintRole).toString();
    QVERIFY2(Refused.startsWith(QStringLiteral("Not placed by its name: syd (Sydney, AU) is ")),
             qPrintable(Refused));
    QVERIFY(Refused.contains(QStringLiteral("from hop 1 (Frankfurt am Main)")));
    QVERIFY(View.Hops().index(3).data(Qt::ToolTipRole).toString().endsWith(Refused));
    // Frankfurt and Berlin agree with their times: no warning now.
    for (int Row = 0; Row < View.Hops().rowCount(); ++Row)
      QVERIFY(View.Hops().index(Row).data(THopListModel::WarningRole).isNull());
    // Frankfurt, Berlin and the target: Germany's middle is no point of the route.
    QCOMPARE(Controls().lbDistance->text(), QStringLiteral("Distance: 954km [593mi]"));
    const auto Requests = MapRequests();
    QVERIFY(!Requests.empty());
    QCOMPARE(Requests.back().at("path"),
             std::string("color:0x0000ff%7Cweight:5%7C50.11,8.68%7C52.52,13.4%7C48,11"));
    // Selected, the hop placed by its name is pinned there, and Germany's middle nowhere.
    const struct {
      int Row;
      QPointF Marker;  // (0, 0): a map without marker
    } Selections[] = {{0, {50.11, 8.68}}, {3, {}}};
    for (const auto& Selection : Selections) {
      const size_t Asked = MapRequests().size();
      SelectRow(Selection.Row);
      QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
      QVERIFY(WaitIdle());
      const auto Keys = MapRequests().back();
      QVERIFY2(Near(Marker(Keys), Selection.Marker),
               Keys.count("markers") ? Keys.at("markers").c_str() : "none");
    }
  }

  void widerWindowWidensOnlyTheMap() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    View.resize(900, 600);
    QTRY_COMPARE(Ui.pnRight->width(), 900 - 201 - 10);
    QCOMPARE(Ui.pnLeft->width(), 201);
    Ui.spMain->setSizes({300, 590});
    QCOMPARE(Ui.pnLeft->width(), 300);
  }

  void traceFillsRowsPlacesFlagsAndSummary() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    QSignalSpy Rows(&View.Hops(), &QAbstractItemModel::rowsInserted);
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(View.Routing());
    QVERIFY(Ui.aiActive->isVisible() && Ui.aiActive->Animating());
    QVERIFY(WaitIdle());
    QVERIFY(Ui.aiActive->isHidden() && !Ui.aiActive->Animating());

    QCOMPARE(Rows.count(), 5);  // one row per hop, appended in order
    QCOMPARE(Column(View, Qt::DisplayRole),
             (QStringList{"192.0.2.2", "*", "198.51.100.2", "198.51.100.6", "203.0.113.10"}));
    QCOMPARE(
        Column(View, THopListModel::DetailRole),
        (QStringList{"3ms Noumea, New Caledonia", "", "23ms Berlin, Germany", "0ms Germany", "40ms Europe"}));
    // Flags: DE by country, EU by continent; none for NC (no image) and for "*".
    const QStringList Flagged = [&] {
      QStringList List;
      for (int Row = 0; Row < View.Hops().rowCount(); ++Row)
        List << (View.Hops().index(Row).data(Qt::DecorationRole).isNull() ? "-" : "flag");
      return List;
    }();
    QCOMPARE(Flagged, (QStringList{"-", "-", "flag", "flag", "flag"}));
    // Noumea 3 ms from the source and Berlin 23 ms: one of them cannot be true, and
    // the European hops outvote it (Berlin and the target; Germany's middle, known only
    // to the country, takes no part).
    QStringList Warned;
    for (int Row = 0; Row < View.Hops().rowCount(); ++Row)
      Warned << (View.Hops().index(Row).data(THopListModel::WarningRole).isNull() ? "-" : "warn");
    QCOMPARE(Warned, (QStringList{"warn", "-", "-", "-", "-"}));
    QVERIFY(View.Hops().index(0).data(Qt::ToolTipRole).toString().contains("km apart"));
    // The tooltip holds the whole row, for a detail too long for the column.
    // Its host name, looked up beside the trace, and its network show there too.
    QTRY_COMPARE(View.Hops().index(2).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("198.51.100.2\nr2.example.net\n23ms Berlin, Germany\nAS64500 Example Net"));
    QCOMPARE(View.Hops().index(2).data(Qt::DisplayRole).toString(), QStringLiteral("198.51.100.2"));

    // Grouped in the test's locale (en_US): Noumea to Europe is over 16,000 km.
    static const QRegularExpression Distance(R"(^Distance: (\d{1,3}(,\d{3})+)km \[(\d{1,3}(,\d{3})+)mi\]$)");
    const QRegularExpressionMatch Match = Distance.match(Ui.lbDistance->text());
    QVERIFY2(Match.hasMatch(), qPrintable(Ui.lbDistance->text()));
    const double Km = Match.captured(1).remove(',').toDouble(), Mi = Match.captured(3).remove(',').toDouble();
    QVERIFY(qAbs(Km / 1.609344 - Mi) <= 1);
    QCOMPARE(Ui.lbRoundTrip->text(), QStringLiteral("Round-trip time: 40ms"));
    QCOMPARE(Ui.lbHops->text(), QStringLiteral("Hops: 5"));
    // The whole distance is readable: the font shrinks rather than cut it.
    QVERIFY(QFontMetrics(Ui.lbDistance->font()).horizontalAdvance(Ui.lbDistance->text()) <=
            Ui.lbDistance->contentsRect().width());

    // The map came at the view's size, without marker, and is shown at its own size.
    const auto Requests = MapRequests();
    QVERIFY(!Requests.empty());
    QCOMPARE(Requests.back().at("size"), ViewportSizeParam());
    QVERIFY(!Requests.back().count("markers"));
    QCOMPARE(Ui.ivMapImage->size(), QSize(6, 4));

    // The window keeps the run's lists.
    QCOMPARE(View.ComputerList().Count(), 5u);
    QCOMPARE(View.LocationList().Count(), 4u);
  }

  void addressFamiliesAndWebAddresses() {
    NewView({{prSuccess, "2001:db8:113::10", 7}});
    struct TCase {
      QString Text;
      Qt::KeyboardModifiers Modifiers;
      std::string Target;
      bool Pasted = false;
    } Cases[] = {
        {"2001:db8:113::10", Qt::NoModifier, "2001:db8:113::10"},  // a literal keeps its family
        {"192.0.2.77", Qt::ShiftModifier, "192.0.2.77"},
        {"http://192.0.2.78/some/path", Qt::NoModifier, "192.0.2.78"},
        {"192.0.2.79:80", Qt::NoModifier, "192.0.2.79"},
        {"[2001:db8:113::10]:443", Qt::NoModifier, "2001:db8:113::10"},
        // A terminal's copy: white space around the address, and a line end.
        {" \t192.0.2.80 \n", Qt::NoModifier, "192.0.2.80", true},
    };
    for (const TCase& C : Cases) {
      const size_t Before = FGeo->Received().size();
      if (C.Pasted) {
        QLineEdit* Field = Controls().edHostName;
        Field->setFocus();
        Field->clear();
        QGuiApplication::clipboard()->setText(C.Text);
        Field->paste();
        QVERIFY(!Field->text().isEmpty());
        QTest::keyClick(Field, Qt::Key_Return, C.Modifiers);
      } else {
        Type(C.Text, C.Modifiers);
      }
      QVERIFY2(WaitIdle(), qPrintable(C.Text));
      const auto Received = FGeo->Received();
      QCOMPARE(Received.size(), Before + 1);
      QCOMPARE(nlohmann::json::parse(Received.back().Body).at("target").get<std::string>(), C.Target);
    }
  }

  // Shift+Enter looks a name up as IPv6 even when Shift is let go before Enter, as a
  // quick chord does.
  void shiftIsReadFromTheEnterPress() {
    TScriptedView& View = NewView({{prSuccess, "2001:db8:113::10", 7}});
    struct TCase {
      Qt::KeyboardModifiers AtPress, AtRelease;
      TAddrType Family;
    } Cases[] = {
        {Qt::ShiftModifier, Qt::NoModifier, atIPv6},
        {Qt::ShiftModifier, Qt::ShiftModifier, atIPv6},
        {Qt::NoModifier, Qt::NoModifier, atIPv4},
    };
    QLineEdit* Field = Controls().edHostName;
    for (const TCase& C : Cases) {
      Field->setFocus();
      Field->setText(QStringLiteral("dual.example"));
      View.ClearFamiliesAsked();
      QTest::keyPress(Field, Qt::Key_Return, C.AtPress);
      QTest::keyRelease(Field, Qt::Key_Return, C.AtRelease);
      QVERIFY(WaitIdle());
      QCOMPARE(View.FamiliesAsked(), std::vector<TAddrType>{C.Family});
    }
  }

  // A paste cut at 64 characters says so, and the unknown name it makes is then no
  // mystery; the note goes once the text is shorter.
  void cutPasteSaysSo() {
    NewView();
    const TMainViewControls& Ui = Controls();
    const QString Long =
        QStringLiteral("a-very-long-host-name-that-goes-on-and-on.") + QString(40, 'x') + ".example";
    Ui.edHostName->setFocus();
    QGuiApplication::clipboard()->setText(Long);
    Ui.edHostName->paste();
    QCOMPARE(Ui.edHostName->text(), Long.left(64));
    QVERIFY(Ui.lbInputNote->isVisible());
    QCOMPARE(Ui.lbInputNote->text(), QStringLiteral("Only the first 64 characters are kept"));
    QTest::keyClick(Ui.edHostName, Qt::Key_Return);
    QVERIFY(WaitIdle());
    QMessageBox* Box = OpenMessage();
    QVERIFY(Box);
    QCOMPARE(Box->text(), QStringLiteral("Unknown name: ") + Long.left(64));
    Box->accept();
    QVERIFY(Ui.lbInputNote->isVisible());
    Ui.edHostName->setFocus();
    QTest::keyClick(Ui.edHostName, Qt::Key_Backspace);
    QVERIFY(Ui.lbInputNote->isHidden());
    // A paste that fits says nothing.
    Ui.edHostName->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("203.0.113.10"));
    Ui.edHostName->paste();
    QVERIFY(Ui.lbInputNote->isHidden());
  }

  void unknownNameKeepsTheRoute() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    Trace();
    const QStringList Before = Column(View, Qt::DisplayRole);
    const QString Distance = Ui.lbDistance->text();
    for (const QString& Text : {QStringLiteral("/starts-with-a-slash"), QStringLiteral("http:///")}) {
      Type(Text);
      QVERIFY(WaitIdle());
      QMessageBox* Box = OpenMessage();
      QVERIFY(Box);
      QVERIFY(Box->isModal());
      QCOMPARE(Box->text(), QStringLiteral("Unknown name: ") + Text);
      Box->accept();
      QCOMPARE(Column(View, Qt::DisplayRole), Before);
      QCOMPARE(Ui.lbDistance->text(), Distance);
    }
    // An empty field, or one of white space alone, starts nothing and says nothing.
    for (const QString& Text : {QString(), QStringLiteral(" \t ")}) {
      Type(Text);
      QVERIFY(!View.Routing() && !OpenMessage());
    }
  }

  // A name is looked up off the window's thread: the window stays live and busy with the
  // spinner turning, Escape gives the lookup up (its late answer starts nothing), and a
  // resolver's failure is told apart from a name that does not exist.
  void nameLookupKeepsTheWindowLive() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    Trace();
    const QStringList Before = Column(View, Qt::DisplayRole);
    const int GeoRequests = static_cast<int>(FGeo->Received().size());

    Type(QStringLiteral("held.example"));
    QVERIFY(View.Routing());
    QVERIFY(Ui.aiActive->isVisible() && Ui.aiActive->Animating());
    // The event loop runs: a timer fires while the name is held.
    bool Fired = false;
    QTimer::singleShot(10, [&] { Fired = true; });
    QTRY_VERIFY(Fired);
    QVERIFY(View.Routing());
    QTest::keyClick(Ui.edHostName, Qt::Key_Escape);
    QVERIFY(!View.Routing());
    QVERIFY(Ui.aiActive->isHidden());
    View.ReleaseHeldLookups();
    QTest::qWait(200);
    QVERIFY(!View.Routing() && !OpenMessage());
    QCOMPARE(Column(View, Qt::DisplayRole), Before);
    QCOMPARE(static_cast<int>(FGeo->Received().size()), GeoRequests);

    // Released, a held name traces.
    Type(QStringLiteral("held.example"));
    QVERIFY(View.Routing());
    QVERIFY(WaitIdle());
    QCOMPARE(static_cast<int>(FGeo->Received().size()), GeoRequests + 1);

    Type(QStringLiteral("no-answer.example"));
    QVERIFY(WaitIdle());
    QMessageBox* Box = OpenMessage();
    QVERIFY(Box);
    QCOMPARE(Box->text(), QStringLiteral("Name lookup failed: the name server did not answer"));
    Box->accept();
  }

  void parallelProbesFromTheSettings() {
    TScriptedView& View = NewView();
    QSettings().setValue(QStringLiteral("trace/parallel"), 8);
    Trace();
    QSettings().remove(QStringLiteral("trace"));
    // The same rows as one probe at a time; probes went out beyond the route's end.
    QCOMPARE(Column(View, Qt::DisplayRole),
             (QStringList{"192.0.2.2", "*", "198.51.100.2", "198.51.100.6", "203.0.113.10"}));
    std::vector<int> Sent = FScript->Sent();
    QCOMPARE(*std::max_element(Sent.begin(), Sent.end()), 12);
    Trace();  // and without the setting, one at a time again
    Sent = FScript->Sent();
    QCOMPARE(std::vector<int>(Sent.end() - 5, Sent.end()), (std::vector<int>{1, 2, 3, 4, 5}));
  }

  void enterIgnoredWhileBusy() {
    TScriptedView& View = NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QTRY_COMPARE(View.Hops().rowCount(), 1);
    Type(QStringLiteral("198.51.100.99"));
    QCOMPARE(View.Hops().rowCount(), 1);  // not cleared: no second trace
    FScript->OpenGate();
    QVERIFY(WaitIdle());
    QCOMPARE(View.Hops().rowCount(), 5);
    QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2, 3, 4, 5}));
  }

  // Escape, or a click on the spinner, stops a trace: the probe under way finishes,
  // no other leaves, the rows found stay and the window is idle as after an end.
  void escapeOrTheSpinnerStopsATrace() {
    struct TCase {
      const char* Name;
      bool Click;
    } Cases[] = {{"Escape", false}, {"spinner", true}};
    for (const TCase& C : Cases) {
      TScriptedView& View = NewView();
      const TMainViewControls& Ui = Controls();
      FScript->GateTtl = 3;
      const size_t GeoBefore = FGeo->Received().size();
      Type(QStringLiteral("203.0.113.10"));
      QVERIFY2(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs), C.Name);
      QTRY_COMPARE(View.Hops().rowCount(), 2);
      QCOMPARE(Ui.aiActive->toolTip(), QStringLiteral("Stop (Esc)"));
      if (C.Click)
        QTest::mouseClick(Ui.aiActive, Qt::LeftButton);
      else
        QTest::keyClick(Ui.edHostName, Qt::Key_Escape);
      QVERIFY2(View.Routing(), C.Name);  // the probe under way is let finish
      FScript->OpenGate();
      QVERIFY2(WaitIdle(), C.Name);
      QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2, 3}));
      QCOMPARE(Column(View, Qt::DisplayRole), (QStringList{"192.0.2.2", "*", "198.51.100.2"}));
      QVERIFY(Ui.aiActive->isHidden());
      QVERIFY(!OpenMessage());
      QCOMPARE(FGeo->Received().size(), GeoBefore);  // a stopped trace looks nothing up
      // Idle, Escape does nothing, and the field starts the next trace.
      QTest::keyClick(Ui.edHostName, Qt::Key_Escape);
      FScript->GateTtl = 0;
      Trace();
      QCOMPARE(View.Hops().rowCount(), 5);
    }
  }

  // The list follows the newest row, unless the user has selected a row meanwhile.
  void listFollowsTheNewestRowUntilARowIsSelected() {
    std::vector<TAnswer> Long;
    for (int Ttl = 1; Ttl < 25; ++Ttl)
      Long.push_back({prExpired, "198.51.100." + std::to_string(Ttl), 1});
    Long.push_back({prSuccess, "203.0.113.10", 2});
    for (const bool Select : {false, true}) {
      TScriptedView& View = NewView(Long);
      const TMainViewControls& Ui = Controls();
      FScript->GateTtl = 3;
      Type(QStringLiteral("203.0.113.10"));
      QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
      QTRY_COMPARE(View.Hops().rowCount(), 2);
      if (Select)
        SelectRow(0);
      FScript->OpenGate();
      QVERIFY(WaitIdle());
      QCOMPARE(View.Hops().rowCount(), 25);
      const QScrollBar* Bar = Ui.lvHops->verticalScrollBar();
      QVERIFY(Bar->maximum() > 0);
      if (Select)
        QCOMPARE(Bar->value(), 0);
      else
        QCOMPARE(Bar->value(), Bar->maximum());
    }
  }

  void resizeAndSelectionRefreshTheMap() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    const size_t Before = FMap->Received().size();
    QTest::qWait(150);  // the start-up tick of the delay timer finds no route
    QCOMPARE(FMap->Received().size(), Before);
    Trace();
    size_t Asked = MapRequests().size();

    // A resize: one new map of the new size, after the delay.
    View.resize(760, 520);
    View.resize(780, 540);
    QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
    QVERIFY(WaitIdle());
    QCOMPARE(MapRequests().back().at("size"), ViewportSizeParam());
    QTest::qWait(150);
    QCOMPARE(MapRequests().size(), Asked + 1);  // one refresh for the burst
    Asked = MapRequests().size();

    // Tab reaches the list; the arrow keys select as a click does.
    Ui.edHostName->setFocus();
    QTest::keyClick(Ui.edHostName, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Ui.lvHops));
    enum TAction { Select, SelectedAgain, ArrowDown };
    struct TStep {
      TAction Action;
      int Row;  // the row selected after the step
      bool Refresh;
      QPointF Marker;  // (0, 0): a map without marker
    } Steps[] = {
        {Select, 2, true, {52.52, 13.40}},  // Berlin
        {Select, 1, true, {}},              // a "*" row: no marker, and the remembered address is forgotten
        {SelectedAgain, 1, false, {}},      // the same "*" row again: no change, though it has no address
        {Select, 2, true, {52.52, 13.40}},  // so Berlin again is marked again
        {SelectedAgain, 2, false, {}},      // the same row again: no change
        {ArrowDown, 3, true, {}},           // arrow down to the next row, known only to its country: unpinned
    };
    for (const TStep& Step : Steps) {
      switch (Step.Action) {
        case Select:
          SelectRow(Step.Row);
          break;
        case SelectedAgain:
          ReportSelectedAgain();
          break;
        case ArrowDown:
          QTest::keyClick(Ui.lvHops, Qt::Key_Down);
          break;
      }
      QCOMPARE(Ui.lvHops->selectionModel()->selectedRows(), QModelIndexList{View.Hops().index(Step.Row)});
      if (!Step.Refresh) {
        // A refresh starts its worker at once, and the busy state with it.
        QVERIFY2(!View.Routing(), qPrintable(QStringLiteral("row %1").arg(Step.Row)));
        QTest::qWait(50);
        QCOMPARE(MapRequests().size(), Asked);
        continue;
      }
      QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
      QVERIFY(WaitIdle());
      Asked = MapRequests().size();
      const auto Keys = MapRequests().back();
      QVERIFY2(Near(Marker(Keys), Step.Marker), Keys.count("markers") ? Keys.at("markers").c_str() : "none");
      QCOMPARE(Keys.at("size"), ViewportSizeParam());
    }
  }

  // A route with no hop placed ends on the world map with a note over it that says
  // why, and a refresh for a resize or a selection gives the same; the next trace takes
  // the note away as it starts, and a route with a placed hop leaves it away.
  void noHopPlacedSaysWhyOverTheWorldMap() {
    const std::string NoPoints = "color:0x0000ff%7Cweight:5";
    struct TCase {
      const char* Name;
      std::vector<TAnswer> Answers;
      QString Note;
    } Cases[] = {
        {"documentation addresses",
         {{prExpired, "192.0.2.50", 2}, {prNone, "", 0}, {prSuccess, "203.0.113.99", 9}},
         QStringLiteral("No hop could be placed: their addresses are private or reserved")},
        {"no hop answered", {}, QStringLiteral("No hop could be placed: none of them answered")},
        // An ordinary address, which only the window classifies: the echo is scripted
        // and the geolocation service a stand-in on loopback.
        {"an ordinary address",
         {{prExpired, "192.0.2.50", 2}, {prSuccess, "100.128.0.1", 9}},
         QStringLiteral("No hop could be placed: none of their addresses is in the database")},
    };
    for (const TCase& C : Cases) {
      const QByteArray Name(C.Name);
      TScriptedView& View = NewView(C.Answers);
      const TMainViewControls& Ui = Controls();
      QVERIFY(Ui.lbMapNote->isHidden());
      size_t Asked = MapRequests().size();
      Trace(QStringLiteral("203.0.113.99"));
      QVERIFY2(WaitIdle(), Name);
      // One map, of the whole world, whether the trace fetched it or the window did.
      QCOMPARE(MapRequests().size(), Asked + 1);
      QCOMPARE(MapRequests().back().at("path"), NoPoints);
      QVERIFY2(!Ui.ivMapImage->pixmap().isNull(), Name);
      QCOMPARE(Ui.lbMapNote->text(), C.Note);
      QVERIFY2(Ui.lbMapNote->isVisible(), Name);
      QVERIFY(Ui.ivMap->geometry().contains(Ui.lbMapNote->geometry()));
      QVERIFY(Ui.lbMapNote->height() > 0);
      Asked = MapRequests().size();

      View.resize(780, 540);
      QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
      QVERIFY(WaitIdle());
      QCOMPARE(MapRequests().back().at("size"), ViewportSizeParam());
      QCOMPARE(MapRequests().back().at("path"), NoPoints);
      QCOMPARE(Ui.lbMapNote->text(), C.Note);
      QVERIFY2(Ui.lbMapNote->isVisible(), Name);
      // Still along the top of the map, now wider.
      QVERIFY(Ui.ivMap->geometry().contains(Ui.lbMapNote->geometry()));
      QVERIFY(Ui.lbMapNote->width() > Ui.ivMap->viewport()->width() - 20);
      Asked = MapRequests().size();

      if (View.Hops().rowCount() > 0) {
        SelectRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
        QVERIFY(WaitIdle());
        QCOMPARE(MapRequests().back().at("path"), NoPoints);
        QVERIFY2(Ui.lbMapNote->isVisible(), Name);
      }

      // A route with placed hops, held at its second probe meanwhile.
      FScript->Answers = FourHops();
      FScript->GateTtl = 2;
      Type(QStringLiteral("203.0.113.10"));
      QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
      QVERIFY2(Ui.lbMapNote->isHidden(), Name);
      FScript->OpenGate();
      QVERIFY(WaitIdle());
      QVERIFY2(Ui.lbMapNote->isHidden(), Name);
      QVERIFY(MapRequests().back().at("path") != NoPoints);
    }
  }

  // A stopped trace looked nothing up: nothing is said about its places.
  void stoppedTraceSaysNothingOverTheMap() {
    NewView({{prExpired, "192.0.2.50", 2}, {prExpired, "192.0.2.51", 2}, {prSuccess, "203.0.113.99", 9}});
    const TMainViewControls& Ui = Controls();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.99"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QTest::keyClick(Ui.edHostName, Qt::Key_Escape);
    FScript->OpenGate();
    QVERIFY(WaitIdle());
    QVERIFY(Ui.lbMapNote->isHidden());
  }

  // One placed hop, drawn by the program's own map service: a dot of the path's colour
  // where the hop projects, the middle of a map fitted to it (no row is selected, so
  // there is no pin).
  void loneHopIsADotOnTheMap() {
    std::string OwnUrl;
    const std::shared_ptr<void> Own = StartLocalServices(TMapData::Preload, -1, OwnUrl);
    SetServiceEndpoints({FGeo->BaseUrl(), OwnUrl});
    const auto Restore = qScopeGuard([this] { SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()}); });
    NewView({{prExpired, "192.0.2.50", 2}, {prSuccess, "198.51.100.2", 23}});  // Berlin
    const TMainViewControls& Ui = Controls();
    Trace(QStringLiteral("198.51.100.2"));
    QVERIFY(Ui.lbMapNote->isHidden());
    const QImage Image = Ui.ivMapImage->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    QVERIFY(!Image.isNull());
    QCOMPARE(Image.size(), Ui.ivMapImage->size() * Ui.ivMapImage->pixmap().devicePixelRatio());
    const auto PathColour = [&Image](int X, int Y) {
      const QColor C = Image.pixelColor(X, Y);
      return C.red() < 40 && C.green() < 40 && C.blue() > 215;
    };
    // The default weight of 5 at the image's scale: a dot some 5 pixels across.
    const int Scale = static_cast<int>(Ui.ivMapImage->pixmap().devicePixelRatio());
    const QPoint Middle(Image.width() / 2, Image.height() / 2);
    int Near = 0, Far = 0;
    for (int Dy = -12 * Scale; Dy <= 12 * Scale; ++Dy)
      for (int Dx = -12 * Scale; Dx <= 12 * Scale; ++Dx) {
        if (!PathColour(Middle.x() + Dx, Middle.y() + Dy))
          continue;
        (Dx * Dx + Dy * Dy <= 9 * Scale * Scale ? Near : Far)++;
      }
    QVERIFY2(Near >= 9 * Scale * Scale, qPrintable(QString::number(Near)));
    QCOMPARE(Far, 0);
  }

  // A router that answers at two TTLs is one hop in two rows: moving from one row to the
  // other is a change of row but not of hop, and keeps the map as it is.
  void sameHopInAnotherRowKeepsTheMap() {
    TScriptedView& View = NewView({{prExpired, "192.0.2.2", 3},
                                   {prExpired, "198.51.100.2", 23},
                                   {prExpired, "198.51.100.2", 24},
                                   {prSuccess, "203.0.113.10", 40}});
    const TMainViewControls& Ui = Controls();
    Trace();
    size_t Asked = MapRequests().size();
    QSignalSpy Changes(Ui.lvHops->selectionModel(), &QItemSelectionModel::selectionChanged);
    struct TStep {
      int Row;
      bool Refresh;
      QPointF Marker;
    } Steps[] = {
        {1, true, {52.52, 13.40}},  // Berlin
        {2, false, {}},             // Berlin in the next row
        {3, true, {48.0, 11.0}},    // the target
    };
    for (const TStep& Step : Steps) {
      const qsizetype Reported = Changes.count();
      SelectRow(Step.Row);
      QCOMPARE(Changes.count(), Reported + 1);
      if (!Step.Refresh) {
        QVERIFY(!View.Routing());
        QTest::qWait(50);
        QCOMPARE(MapRequests().size(), Asked);
        continue;
      }
      QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 1, kRunMs);
      QVERIFY(WaitIdle());
      Asked = MapRequests().size();
      QVERIFY(Near(Marker(MapRequests().back()), Step.Marker));
    }
  }

  void refreshAskedWhileBusyRunsAfterwards() {
    TScriptedView& View = NewView();
    Trace();
    // A trace held at its second probe: the previous route's lists are in the window.
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QTRY_COMPARE(View.Hops().rowCount(), 1);
    const size_t Asked = MapRequests().size();
    SelectRow(0);  // Noumea, selected while busy
    QTest::qWait(50);
    QCOMPARE(MapRequests().size(), Asked);
    FScript->OpenGate();
    QVERIFY(WaitIdle());
    // The trace's own map, then the refresh that marks the selected hop.
    QTRY_COMPARE_WITH_TIMEOUT(MapRequests().size(), Asked + 2, kRunMs);
    QVERIFY(WaitIdle());
    QVERIFY(!MapRequests()[Asked].count("markers"));
    QVERIFY(Near(Marker(MapRequests()[Asked + 1]), {-22.27, 166.44}));
  }

  void copyActionsAndTheirMenu() {
    NewView();
    const TMainViewControls& Ui = Controls();
    Trace();
    struct TCase {
      int Row;
      QString Address, Details;
    } Cases[] = {{2, "198.51.100.2", "23ms Berlin, Germany"}, {1, "*", ""}};
    for (const TCase& C : Cases) {
      SelectRow(C.Row);
      QVERIFY(WaitIdle());
      // The menu opens from the keyboard too, with both actions enabled.
      Ui.lvHops->setFocus();
      for (const auto& [key, modifiers] :
           {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(Ui.lvHops, key, modifiers);
        QTRY_VERIFY(Ui.pmCopy->isVisible());
        QVERIFY(Ui.acCopyIPAddress->isEnabled() && Ui.acCopyDetails->isEnabled());
        Ui.pmCopy->close();
      }
      Ui.acCopyIPAddress->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), C.Address);
      QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
      Ui.acCopyDetails->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), C.Details);
    }
  }

  void workerErrorIsShown() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    FScript->FailTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(WaitIdle());
    QTRY_VERIFY(OpenMessage());
    QMessageBox* Box = OpenMessage();
    QCOMPARE(Box->text(), QStringLiteral("The trace stopped because of an error."));
    QVERIFY2(Box->informativeText().contains("Operation not permitted"), qPrintable(Box->informativeText()));
    Box->accept();
    // The rows that came stay; no summary followed.
    QCOMPARE(Column(View, Qt::DisplayRole), QStringList{"192.0.2.2"});
    QCOMPARE(Ui.lbHops->text(), QStringLiteral("Hops: "));
  }

  // Enter on a box closes it on its press; its release reaches the field, which must
  // not start the same lookup (or trace) again.
  void enterThatDismissesABoxStartsNothing() {
    struct TCase {
      const char* Name;
      QString Text;
      int FailTtl;
    } Cases[] = {{"unknown name", QStringLiteral("/starts-with-a-slash"), 0},
                 {"worker error", QStringLiteral("203.0.113.10"), 2}};
    for (const TCase& C : Cases) {
      NewView();
      const TMainViewControls& Ui = Controls();
      FScript->FailTtl = C.FailTtl;
      Type(C.Text);
      QVERIFY(WaitIdle());
      QTRY_VERIFY2(OpenMessage(), C.Name);
      QMessageBox* Box = OpenMessage();
      QTest::keyPress(Box, Qt::Key_Return);
      QTRY_VERIFY2(!OpenMessage(), C.Name);
      // A map refresh may follow the failed trace; no probe and no box may.
      QVERIFY(WaitIdle());
      const size_t Sent = FScript->Sent().size();
      QTest::keyRelease(Ui.edHostName, Qt::Key_Return);
      QTest::qWait(50);
      QVERIFY(WaitIdle());
      QVERIFY2(!OpenMessage(), C.Name);
      QCOMPARE(FScript->Sent().size(), Sent);
      // The field still takes the next Enter.
      FScript->FailTtl = 0;
      Trace();
      QCOMPARE(Ui.lbHops->text(), QStringLiteral("Hops: 5"));
    }
  }

  void undecodableMapEndsTheRunWithAMessage() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    FMapBytes = "not an image";
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(WaitIdle());
    QTRY_VERIFY(OpenMessage());
    QVERIFY(OpenMessage()->informativeText().contains("could not be decoded"));
    OpenMessage()->accept();
    QVERIFY(Ui.ivMapImage->pixmap().isNull());
    QCOMPARE(View.Hops().rowCount(), 5);
  }

  void closingMidTraceEndsTheWorker() {
    NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    // The probe under way ends a little later, as a real one would.
    std::thread Answer([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      FScript->OpenGate();
    });
    QElapsedTimer Closing;
    Closing.start();
    FView.reset();
    Answer.join();
    QVERIFY2(Closing.elapsed() < 1500, qPrintable(QString::number(Closing.elapsed())));
    QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2}));  // nothing probed after the stop
    QTest::qWait(100);
  }

  void workerThatOutlivesTheWindowReachesNothing() {
    NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QElapsedTimer Closing;
    Closing.start();
    FView.reset();  // the probe is still held: the window gives up waiting
    QVERIFY(Closing.elapsed() < 1500);
    // The worker goes on: its events are served and reach no window.
    FScript->OpenGate();
    QTest::qWait(300);
    QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2}));
  }

  void flagsByCodeWithoutRegardToCase() {
    InitResources();
    // Each code at 32x32 and, for screens of pixel ratio 2, at 64x64.
    QCOMPARE(QDir(QStringLiteral(":/flags")).entryList().size(), 2 * 229);
    struct TCase {
      QString Code;
      bool Found;
    } Cases[] = {{"DE", true}, {"de", true},  {"Eu", true}, {"uk", true},  {"an", true},
                 {"ti", true}, {"NC", false}, {"", false},  {"XX", false}, {"../flags/FLAG_DE", false}};
    for (const TCase& C : Cases)
      for (const qreal Ratio : {1.0, 2.0}) {
        QPixmap Image;
        QCOMPARE(LoadFlag(C.Code, Image, Ratio), C.Found);
        QCOMPARE(Image.size(), C.Found ? QSize(32, 32) * Ratio : QSize(0, 0));
        if (!C.Found)
          continue;
        QVERIFY(Image.hasAlphaChannel());
        // Drawn at the same size on either screen, the sharp one with its own pixels.
        QCOMPARE(Image.deviceIndependentSize(), QSizeF(32, 32));
      }
  }

  void runningMarkersAreHeldShared() {
    QTemporaryDir Runtime;
    const QByteArray Saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", Runtime.path().toUtf8());
    const std::string Name = "Orbitrace Marker Test " + std::to_string(getpid());
    CreateAppMarker(Name);
    CreateAppMarker(Name);  // a second instance holds them too
    qputenv("XDG_RUNTIME_DIR", Saved);
    const std::string Global = "/tmp/Global " + Name + ".lock";
    for (const std::string& Path : {Runtime.path().toStdString() + "/" + Name + ".lock", Global}) {
      const int Fd = open(Path.c_str(), O_RDONLY);
      QVERIFY2(Fd >= 0, Path.c_str());
      // Held shared: a second shared lock is granted, an exclusive one is not.
      QCOMPARE(flock(Fd, LOCK_SH | LOCK_NB), 0);
      QCOMPARE(flock(Fd, LOCK_EX | LOCK_NB), -1);
      QCOMPARE(errno, EWOULDBLOCK);
      close(Fd);
    }
    unlink(Global.c_str());
  }

  // Runs as it is and again under QT_SCALE_FACTOR=2 (test_main_view_hidpi).
  void mapAndFlagsSharpAtTheScreensPixelRatio() {
    TScriptedView& View = NewView();
    const TMainViewControls& Ui = Controls();
    const int Ratio = View.devicePixelRatioF() >= 2 ? 2 : 1;
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
      QCOMPARE(Ratio, 2);
    const TSize Size = TfmMainView::ImageSizeFor(QSizeF(Ui.ivMap->maximumViewportSize()));
    const QSize Logical(Size.cx, Size.cy);
    FMapBytes = Png(Logical * Ratio);  // what a map service gives at that scale
    Trace();
    QCOMPARE(MapRequests().back().at("size"), ViewportSizeParam());
    QCOMPARE(MapRequests().back().at("scale"), std::to_string(Ratio));
    // Shown at the size asked for with every pixel it came with: not stretched.
    QCOMPARE(Ui.ivMapImage->size(), Logical);
    QCOMPARE(Ui.ivMapImage->pixmap().size(), Logical * Ratio);
    QCOMPARE(Ui.ivMapImage->pixmap().devicePixelRatio(), qreal(Ratio));
    // Berlin's flag, drawn in a 32x32 box from as many pixels as the screen has there.
    const QPixmap Flag = View.Hops().index(2).data(Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(Flag.size(), QSize(32, 32) * Ratio);
  }

  void imageSizeRoundsHalvesToEven() {
    struct TCase {
      QSizeF Area;
      int Width, Height;
    } Cases[] = {
        {{425.5, 410.5}, 426, 410}, {{425, 410}, 425, 410}, {{0.5, 1.5}, 0, 2}, {{100.4, 99.6}, 100, 100}};
    for (const TCase& C : Cases) {
      const TSize Size = TfmMainView::ImageSizeFor(C.Area);
      QCOMPARE(Size.cx, C.Width);
      QCOMPARE(Size.cy, C.Height);
    }
  }
};

QTEST_MAIN(TestMainView)
#include "test_main_view.moc"
