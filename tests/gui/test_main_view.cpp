// The main window driven as a user drives it: typing, Enter, selection, the context
// menu, resizing, closing. Probes come from a scripted echo service; the geolocation
// and map services are loopback servers that record what they were asked.

#include "GUI.ActivityIndicator.h"
#include "GUI.AppMarker.h"
#include "GUI.Flags.h"
#include "GUI.FitLabel.h"
#include "GUI.HopList.h"
#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "LoopbackServer.h"
#include "MainViewControls.h"
#include "ScriptedEcho.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

constexpr int kRunMs = 10000;  // far beyond any scripted run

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
    {"198.51.100.9", {47.37, 8.54, "Z\u00fcrich\nforged", "Schweiz\x1b[31m", "CH", "Europe", "EU", 64501, "Net\r"}},
};

std::string GeoReply(const std::string& Request) {
  nlohmann::json reply = nlohmann::json::array();
  const nlohmann::json request = nlohmann::json::parse(Request);
  for (const auto& item : request.at("items")) {
    const auto place = kPlaces.find(item.get<std::string>());
    if (place == kPlaces.end()) continue;
    const TPlace& p = place->second;
    nlohmann::json info = {{"location", {{"latitude", p.Lat}, {"longitude", p.Long}}},
                           {"continent", {{"code", p.ContinentCode}, {"names", {{"en", p.Continent}}}}}};
    if (!p.Country.empty())
      info["country"] = {{"iso_code", p.CountryCode}, {"names", {{"en", p.Country}}}};
    if (!p.City.empty()) info["city"] = {{"names", {{"en", p.City}}}};
    if (p.ASNumber != 0)
      info["traits"] = {{"autonomous_system_number", p.ASNumber}, {"autonomous_system_organization", p.ASOrganization}};
    reply.push_back({{"item", item}, {"info", info}});
  }
  return reply.dump();
}

std::string Png(const QSize& Size) {
  QImage image(Size, QImage::Format_ARGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

std::string SmallPng() { return Png(QSize(6, 4)); }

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
    return [](const TIPAddr& Address, std::string& Name) {
      if (Address.ToString() == "198.51.100.9") {
        Name = "r9\x1b[2J\nforged";  // a resolver's name is outside text too
        return true;
      }
      if (Address.ToString() != "198.51.100.2") return false;
      Name = "r2.example.net";
      return true;
    };
  }

private:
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
  QStringList values;
  for (int row = 0; row < View.Hops().rowCount(); ++row)
    values << View.Hops().index(row).data(Role).toString();
  return values;
}

// The query of a map request, split into its keys ("size", "markers", ...).
std::map<std::string, std::string> QueryKeys(const std::string& Query) {
  std::map<std::string, std::string> keys;
  for (const QString& pair : QString::fromStdString(Query).split('&', Qt::SkipEmptyParts)) {
    const qsizetype equals = pair.indexOf('=');
    keys[pair.left(equals).toStdString()] = pair.mid(equals + 1).toStdString();
  }
  return keys;
}

// The marker of a map request as (lat, long); (0, 0) when it has none.
QPointF Marker(const std::map<std::string, std::string>& Keys) {
  const auto markers = Keys.find("markers");
  if (markers == Keys.end()) return {};
  const QStringList parts = QString::fromStdString(markers->second).split(QLatin1Char(','));
  return parts.size() == 2 ? QPointF(parts[0].toDouble(), parts[1].toDouble()) : QPointF(-999, -999);
}

bool Near(const QPointF& A, const QPointF& B) { return qAbs(A.x() - B.x()) < 1e-4 && qAbs(A.y() - B.y()) < 1e-4; }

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
    // Every test drives the window through these; without one it cannot go on.
    if (!FControls->Missing.isEmpty())
      qFatal("controls not found by name: %s", qPrintable(FControls->Missing.join(QStringLiteral(", "))));
    FView->show();
    if (!QTest::qWaitForWindowExposed(FView.get())) qWarning("window not exposed");
    return *FView;
  }

  const TMainViewControls& Controls() const { return *FControls; }

  void Type(const QString& Text, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QLineEdit* field = Controls().edHostName;
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, Text);
    QTest::keyClick(field, Qt::Key_Return, Modifiers);
  }

  bool WaitIdle() {
    return QTest::qWaitFor([this] { return !FView->Routing(); }, kRunMs);
  }

  void Trace(const QString& Text = QStringLiteral("203.0.113.10")) {
    Type(Text);
    QVERIFY(FView->Routing());
    QVERIFY(WaitIdle());
  }

  std::vector<std::map<std::string, std::string>> MapRequests() {
    std::vector<std::map<std::string, std::string>> requests;
    for (const TReceived& r : FMap->Received()) requests.push_back(QueryKeys(r.Query));
    return requests;
  }

  std::string ViewportSizeParam() {
    const TSize size = TfmMainView::ImageSizeFor(QSizeF(Controls().ivMap->maximumViewportSize()));
    return std::to_string(size.cx) + "x" + std::to_string(size.cy);
  }

  void SelectRow(int Row) {
    Controls().lvHops->setCurrentIndex(FView->Hops().index(Row));
  }

  // A click on the row already selected changes nothing, and Qt reports nothing; the
  // window must still take a report that keeps the row for no change, so one is sent by
  // hand.
  void ReportSelectedAgain() {
    QItemSelectionModel* selection = Controls().lvHops->selectionModel();
    emit selection->selectionChanged(selection->selection(), QItemSelection());
  }

  QMessageBox* OpenMessage() {
    for (QMessageBox* box : FView->findChildren<QMessageBox*>())
      if (box->isVisible()) return box;
    return nullptr;
  }

private Q_SLOTS:
  void initTestCase() {
    // The test's own settings file, never the user's.
    QCoreApplication::setOrganizationName(QStringLiteral("Orbitrace Tests"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FSettingsDir.path());
    FMapBytes = SmallPng();
    FGeo = std::make_unique<TLoopbackServer>([](const httplib::Request& Request, httplib::Response& Response) {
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
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    QCOMPARE(view.windowTitle(), QStringLiteral("Orbitrace"));
    QCOMPARE(view.size(), QSize(640, 480));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui.edHostName));
    QCOMPARE(ui.edHostName->placeholderText(), QStringLiteral("Domain or IP address"));
    QVERIFY(ui.aiActive->isHidden());
    QVERIFY(!ui.aiActive->Animating());
    QCOMPARE(view.Hops().rowCount(), 0);
    QVERIFY(ui.ivMapImage->pixmap().isNull());
    QCOMPARE(ui.lbDistance->text(), QStringLiteral("Distance:"));
    QCOMPARE(ui.lbHops->text(), QStringLiteral("Hops:"));
    QCOMPARE(ui.lbRoundTrip->text(), QStringLiteral("Round-trip time:"));
    QCOMPARE(ui.lbDistance->font().pixelSize(), 20);

    // Layout at the design size.
    QCOMPARE(ui.pnLeft->width(), 201);
    QCOMPARE(ui.pnInput->height(), 51);
    QCOMPARE(ui.edHostName->geometry(), QRect(10, 10, 181, 31));
    QCOMPARE(ui.spMain->handleWidth(), 10);
    QCOMPARE(ui.pnRight->width(), 429);
    QCOMPARE(ui.gplOutput->height(), 66);
    QCOMPARE(ui.ivMap->height(), 480 - 66);

    // At most 64 characters.
    QTest::keyClicks(ui.edHostName, QString(70, QLatin1Char('a')));
    QCOMPARE(ui.edHostName->text().size(), 64);

    // The menu: the two actions in order, disabled while no row is selected.
    const QList<QAction*> actions = ui.pmCopy->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("Copy IP address"));
    QCOMPARE(actions[1]->text(), QStringLiteral("Copy details"));
    QVERIFY(actions[0]->shortcut().isEmpty() && actions[1]->shortcut().isEmpty());
    QVERIFY(!ui.acCopyIPAddress->isEnabled() && !ui.acCopyDetails->isEnabled());
  }

  void outsideTextCannotForgeLines() {
    TScriptedView& view = NewView({{prExpired, "198.51.100.9", 5}, {prSuccess, "203.0.113.10", 9}});
    Trace();
    QTRY_COMPARE(view.Hops().index(0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("198.51.100.9\nr9\\x1b[2J\\x0aforged\n5ms Z\u00fcrich\\x0aforged, "
                                "Schweiz\\x1b[31m\nAS64501 Net\\x0d"));
  }

  void widerWindowWidensOnlyTheMap() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    view.resize(900, 600);
    QTRY_COMPARE(ui.pnRight->width(), 900 - 201 - 10);
    QCOMPARE(ui.pnLeft->width(), 201);
    ui.spMain->setSizes({300, 590});
    QCOMPARE(ui.pnLeft->width(), 300);
  }

  void traceFillsRowsPlacesFlagsAndSummary() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    QSignalSpy rows(&view.Hops(), &QAbstractItemModel::rowsInserted);
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(view.Routing());
    QVERIFY(ui.aiActive->isVisible() && ui.aiActive->Animating());
    QVERIFY(WaitIdle());
    QVERIFY(ui.aiActive->isHidden() && !ui.aiActive->Animating());

    QCOMPARE(rows.count(), 5);  // one row per hop, appended in order
    QCOMPARE(Column(view, Qt::DisplayRole),
             (QStringList{"192.0.2.2", "*", "198.51.100.2", "198.51.100.6", "203.0.113.10"}));
    QCOMPARE(Column(view, THopListModel::DetailRole),
             (QStringList{"3ms Noumea, New Caledonia", "", "23ms Berlin, Germany", "0ms Germany", "40ms Europe"}));
    // Flags: DE by country, EU by continent; none for NC (no image) and for "*".
    const QStringList flagged = [&] {
      QStringList list;
      for (int row = 0; row < view.Hops().rowCount(); ++row)
        list << (view.Hops().index(row).data(Qt::DecorationRole).isNull() ? "-" : "flag");
      return list;
    }();
    QCOMPARE(flagged, (QStringList{"-", "-", "flag", "flag", "flag"}));
    // Noumea 3 ms from the source and Berlin 23 ms: one of them cannot be true, and
    // the three European hops outvote it.
    QStringList warned;
    for (int row = 0; row < view.Hops().rowCount(); ++row)
      warned << (view.Hops().index(row).data(THopListModel::WarningRole).isNull() ? "-" : "warn");
    QCOMPARE(warned, (QStringList{"warn", "-", "-", "-", "-"}));
    QVERIFY(view.Hops().index(0).data(Qt::ToolTipRole).toString().contains("km apart"));
    // The tooltip holds the whole row, for a detail too long for the column.
    // Its host name, looked up beside the trace, and its network show there too.
    QTRY_COMPARE(view.Hops().index(2).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("198.51.100.2\nr2.example.net\n23ms Berlin, Germany\nAS64500 Example Net"));
    QCOMPARE(view.Hops().index(2).data(Qt::DisplayRole).toString(), QStringLiteral("198.51.100.2"));

    // Grouped in the test's locale (en_US): Noumea to Europe is over 16,000 km.
    static const QRegularExpression distance(R"(^Distance: (\d{1,3}(,\d{3})+)km \[(\d{1,3}(,\d{3})+)mi\]$)");
    const QRegularExpressionMatch match = distance.match(ui.lbDistance->text());
    QVERIFY2(match.hasMatch(), qPrintable(ui.lbDistance->text()));
    const double km = match.captured(1).remove(',').toDouble(), mi = match.captured(3).remove(',').toDouble();
    QVERIFY(qAbs(km / 1.609344 - mi) <= 1);
    QCOMPARE(ui.lbRoundTrip->text(), QStringLiteral("Round-trip time: 40ms"));
    QCOMPARE(ui.lbHops->text(), QStringLiteral("Hops: 5"));
    // The whole distance is readable: the font shrinks rather than cut it.
    QVERIFY(QFontMetrics(ui.lbDistance->font()).horizontalAdvance(ui.lbDistance->text()) <=
            ui.lbDistance->contentsRect().width());

    // The map came at the view's size, without marker, and is shown at its own size.
    const auto requests = MapRequests();
    QVERIFY(!requests.empty());
    QCOMPARE(requests.back().at("size"), ViewportSizeParam());
    QVERIFY(!requests.back().count("markers"));
    QCOMPARE(ui.ivMapImage->size(), QSize(6, 4));

    // The window keeps the run's lists.
    QCOMPARE(view.ComputerList().Count(), 5u);
    QCOMPARE(view.LocationList().Count(), 4u);
  }

  void addressFamiliesAndWebAddresses() {
    NewView({{prSuccess, "2001:db8:113::10", 7}});
    struct TCase {
      QString Text;
      Qt::KeyboardModifiers Modifiers;
      std::string Target;
    } cases[] = {
        {"2001:db8:113::10", Qt::NoModifier, "2001:db8:113::10"},  // a literal keeps its family
        {"192.0.2.77", Qt::ShiftModifier, "192.0.2.77"},
        {"http://192.0.2.78/some/path", Qt::NoModifier, "192.0.2.78"},
    };
    for (const TCase& c : cases) {
      const size_t before = FGeo->Received().size();
      Type(c.Text, c.Modifiers);
      QVERIFY2(WaitIdle(), qPrintable(c.Text));
      const auto received = FGeo->Received();
      QCOMPARE(received.size(), before + 1);
      QCOMPARE(nlohmann::json::parse(received.back().Body).at("target").get<std::string>(), c.Target);
    }
  }

  void unknownNameKeepsTheRoute() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    Trace();
    const QStringList before = Column(view, Qt::DisplayRole);
    const QString distance = ui.lbDistance->text();
    for (const QString& text : {QStringLiteral("/starts-with-a-slash"), QStringLiteral("http:///")}) {
      Type(text);
      QVERIFY(!view.Routing());
      QMessageBox* box = OpenMessage();
      QVERIFY(box);
      QVERIFY(box->isModal());
      QCOMPARE(box->text(), QStringLiteral("Unknown name: ") + text);
      box->accept();
      QCOMPARE(Column(view, Qt::DisplayRole), before);
      QCOMPARE(ui.lbDistance->text(), distance);
    }
    // An empty field starts nothing and says nothing.
    Type(QString());
    QVERIFY(!view.Routing() && !OpenMessage());
  }

  void parallelProbesFromTheSettings() {
    TScriptedView& view = NewView();
    QSettings().setValue(QStringLiteral("trace/parallel"), 8);
    Trace();
    QSettings().remove(QStringLiteral("trace"));
    // The same rows as one probe at a time; probes went out beyond the route's end.
    QCOMPARE(Column(view, Qt::DisplayRole),
             (QStringList{"192.0.2.2", "*", "198.51.100.2", "198.51.100.6", "203.0.113.10"}));
    std::vector<int> sent = FScript->Sent();
    QCOMPARE(*std::max_element(sent.begin(), sent.end()), 12);
    Trace();  // and without the setting, one at a time again
    sent = FScript->Sent();
    QCOMPARE(std::vector<int>(sent.end() - 5, sent.end()), (std::vector<int>{1, 2, 3, 4, 5}));
  }

  void enterIgnoredWhileBusy() {
    TScriptedView& view = NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QTRY_COMPARE(view.Hops().rowCount(), 1);
    Type(QStringLiteral("198.51.100.99"));
    QCOMPARE(view.Hops().rowCount(), 1);  // not cleared: no second trace
    FScript->OpenGate();
    QVERIFY(WaitIdle());
    QCOMPARE(view.Hops().rowCount(), 5);
    QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2, 3, 4, 5}));
  }

  void resizeAndSelectionRefreshTheMap() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    const size_t before = FMap->Received().size();
    QTest::qWait(150);  // the start-up tick of the delay timer finds no route
    QCOMPARE(FMap->Received().size(), before);
    Trace();
    size_t asked = MapRequests().size();

    // A resize: one new map of the new size, after the delay.
    view.resize(760, 520);
    view.resize(780, 540);
    QTRY_COMPARE(MapRequests().size(), asked + 1);
    QVERIFY(WaitIdle());
    QCOMPARE(MapRequests().back().at("size"), ViewportSizeParam());
    QTest::qWait(150);
    QCOMPARE(MapRequests().size(), asked + 1);  // one refresh for the burst
    asked = MapRequests().size();

    // Tab reaches the list; the arrow keys select as a click does.
    ui.edHostName->setFocus();
    QTest::keyClick(ui.edHostName, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ui.lvHops));
    enum TAction { Select, SelectedAgain, ArrowDown };
    struct TStep {
      TAction Action;
      int Row;  // the row selected after the step
      bool Refresh;
      QPointF Marker;  // (0, 0): a map without marker
    } steps[] = {
        {Select, 2, true, {52.52, 13.40}},    // Berlin
        {Select, 1, true, {}},                // a "*" row: no marker, and the remembered address is forgotten
        {SelectedAgain, 1, false, {}},        // the same "*" row again: no change, though it has no address
        {Select, 2, true, {52.52, 13.40}},    // so Berlin again is marked again
        {SelectedAgain, 2, false, {}},        // the same row again: no change
        {ArrowDown, 3, true, {50.11, 8.68}},  // arrow down to the next row
    };
    for (const TStep& step : steps) {
      switch (step.Action) {
        case Select:
          SelectRow(step.Row);
          break;
        case SelectedAgain:
          ReportSelectedAgain();
          break;
        case ArrowDown:
          QTest::keyClick(ui.lvHops, Qt::Key_Down);
          break;
      }
      QCOMPARE(ui.lvHops->selectionModel()->selectedRows(), QModelIndexList{view.Hops().index(step.Row)});
      if (!step.Refresh) {
        // A refresh starts its worker at once, and the busy state with it.
        QVERIFY2(!view.Routing(), qPrintable(QStringLiteral("row %1").arg(step.Row)));
        QTest::qWait(50);
        QCOMPARE(MapRequests().size(), asked);
        continue;
      }
      QTRY_COMPARE(MapRequests().size(), asked + 1);
      QVERIFY(WaitIdle());
      asked = MapRequests().size();
      const auto keys = MapRequests().back();
      QVERIFY2(Near(Marker(keys), step.Marker), keys.count("markers") ? keys.at("markers").c_str() : "none");
      QCOMPARE(keys.at("size"), ViewportSizeParam());
    }
  }

  // A router that answers at two TTLs is one hop in two rows: moving from one row to the
  // other is a change of row but not of hop, and keeps the map as it is.
  void sameHopInAnotherRowKeepsTheMap() {
    TScriptedView& view = NewView({{prExpired, "192.0.2.2", 3},
                                   {prExpired, "198.51.100.2", 23},
                                   {prExpired, "198.51.100.2", 24},
                                   {prSuccess, "203.0.113.10", 40}});
    const TMainViewControls& ui = Controls();
    Trace();
    size_t asked = MapRequests().size();
    QSignalSpy changes(ui.lvHops->selectionModel(), &QItemSelectionModel::selectionChanged);
    struct TStep {
      int Row;
      bool Refresh;
      QPointF Marker;
    } steps[] = {
        {1, true, {52.52, 13.40}},  // Berlin
        {2, false, {}},             // Berlin in the next row
        {3, true, {48.0, 11.0}},    // the target
    };
    for (const TStep& step : steps) {
      const qsizetype reported = changes.count();
      SelectRow(step.Row);
      QCOMPARE(changes.count(), reported + 1);
      if (!step.Refresh) {
        QVERIFY(!view.Routing());
        QTest::qWait(50);
        QCOMPARE(MapRequests().size(), asked);
        continue;
      }
      QTRY_COMPARE(MapRequests().size(), asked + 1);
      QVERIFY(WaitIdle());
      asked = MapRequests().size();
      QVERIFY(Near(Marker(MapRequests().back()), step.Marker));
    }
  }

  void refreshAskedWhileBusyRunsAfterwards() {
    TScriptedView& view = NewView();
    Trace();
    // A trace held at its second probe: the previous route's lists are in the window.
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QTRY_COMPARE(view.Hops().rowCount(), 1);
    const size_t asked = MapRequests().size();
    SelectRow(0);  // Noumea, selected while busy
    QTest::qWait(50);
    QCOMPARE(MapRequests().size(), asked);
    FScript->OpenGate();
    QVERIFY(WaitIdle());
    // The trace's own map, then the refresh that marks the selected hop.
    QTRY_COMPARE(MapRequests().size(), asked + 2);
    QVERIFY(WaitIdle());
    QVERIFY(!MapRequests()[asked].count("markers"));
    QVERIFY(Near(Marker(MapRequests()[asked + 1]), {-22.27, 166.44}));
  }

  void copyActionsAndTheirMenu() {
    NewView();
    const TMainViewControls& ui = Controls();
    Trace();
    struct TCase {
      int Row;
      QString Address, Details;
    } cases[] = {{2, "198.51.100.2", "23ms Berlin, Germany"}, {1, "*", ""}};
    for (const TCase& c : cases) {
      SelectRow(c.Row);
      QVERIFY(WaitIdle());
      // The menu opens from the keyboard too, with both actions enabled.
      ui.lvHops->setFocus();
      for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(ui.lvHops, key, modifiers);
        QTRY_VERIFY(ui.pmCopy->isVisible());
        QVERIFY(ui.acCopyIPAddress->isEnabled() && ui.acCopyDetails->isEnabled());
        ui.pmCopy->close();
      }
      ui.acCopyIPAddress->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), c.Address);
      QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
      ui.acCopyDetails->trigger();
      QCOMPARE(QGuiApplication::clipboard()->text(), c.Details);
    }
  }

  void workerErrorIsShown() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    FScript->FailTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(WaitIdle());
    QTRY_VERIFY(OpenMessage());
    QMessageBox* box = OpenMessage();
    QCOMPARE(box->text(), QStringLiteral("The trace stopped because of an error."));
    QVERIFY2(box->informativeText().contains("Operation not permitted"), qPrintable(box->informativeText()));
    box->accept();
    // The rows that came stay; no summary followed.
    QCOMPARE(Column(view, Qt::DisplayRole), QStringList{"192.0.2.2"});
    QCOMPARE(ui.lbHops->text(), QStringLiteral("Hops: "));
  }

  // Enter on a box closes it on its press; its release reaches the field, which must
  // not start the same lookup (or trace) again.
  void enterThatDismissesABoxStartsNothing() {
    struct TCase {
      const char* Name;
      QString Text;
      int FailTtl;
    } cases[] = {{"unknown name", QStringLiteral("/starts-with-a-slash"), 0},
                 {"worker error", QStringLiteral("203.0.113.10"), 2}};
    for (const TCase& c : cases) {
      NewView();
      const TMainViewControls& ui = Controls();
      FScript->FailTtl = c.FailTtl;
      Type(c.Text);
      QVERIFY(WaitIdle());
      QTRY_VERIFY2(OpenMessage(), c.Name);
      QMessageBox* box = OpenMessage();
      QTest::keyPress(box, Qt::Key_Return);
      QTRY_VERIFY2(!OpenMessage(), c.Name);
      // A map refresh may follow the failed trace; no probe and no box may.
      QVERIFY(WaitIdle());
      const size_t sent = FScript->Sent().size();
      QTest::keyRelease(ui.edHostName, Qt::Key_Return);
      QTest::qWait(50);
      QVERIFY(WaitIdle());
      QVERIFY2(!OpenMessage(), c.Name);
      QCOMPARE(FScript->Sent().size(), sent);
      // The field still takes the next Enter.
      FScript->FailTtl = 0;
      Trace();
      QCOMPARE(ui.lbHops->text(), QStringLiteral("Hops: 5"));
    }
  }

  void undecodableMapEndsTheRunWithAMessage() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    FMapBytes = "not an image";
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(WaitIdle());
    QTRY_VERIFY(OpenMessage());
    QVERIFY(OpenMessage()->informativeText().contains("could not be decoded"));
    OpenMessage()->accept();
    QVERIFY(ui.ivMapImage->pixmap().isNull());
    QCOMPARE(view.Hops().rowCount(), 5);
  }

  void closingMidTraceEndsTheWorker() {
    NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    // The probe under way ends a little later, as a real one would.
    std::thread answer([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      FScript->OpenGate();
    });
    QElapsedTimer closing;
    closing.start();
    FView.reset();
    answer.join();
    QVERIFY2(closing.elapsed() < 1500, qPrintable(QString::number(closing.elapsed())));
    QCOMPARE(FScript->Sent(), (std::vector<int>{1, 2}));  // nothing probed after the stop
    QTest::qWait(100);
  }

  void workerThatOutlivesTheWindowReachesNothing() {
    NewView();
    FScript->GateTtl = 2;
    Type(QStringLiteral("203.0.113.10"));
    QVERIFY(QTest::qWaitFor([this] { return FScript->GateReached(); }, kRunMs));
    QElapsedTimer closing;
    closing.start();
    FView.reset();  // the probe is still held: the window gives up waiting
    QVERIFY(closing.elapsed() < 1500);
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
    } cases[] = {{"DE", true}, {"de", true}, {"Eu", true}, {"uk", true}, {"an", true}, {"ti", true},
                 {"NC", false}, {"", false}, {"XX", false}, {"../flags/FLAG_DE", false}};
    for (const TCase& c : cases)
      for (const qreal ratio : {1.0, 2.0}) {
        QPixmap image;
        QCOMPARE(LoadFlag(c.Code, image, ratio), c.Found);
        QCOMPARE(image.size(), c.Found ? QSize(32, 32) * ratio : QSize(0, 0));
        if (!c.Found) continue;
        QVERIFY(image.hasAlphaChannel());
        // Drawn at the same size on either screen, the sharp one with its own pixels.
        QCOMPARE(image.deviceIndependentSize(), QSizeF(32, 32));
      }
  }

  void runningMarkersAreHeldShared() {
    QTemporaryDir runtime;
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const std::string name = "Orbitrace Marker Test " + std::to_string(getpid());
    CreateAppMarker(name);
    CreateAppMarker(name);  // a second instance holds them too
    qputenv("XDG_RUNTIME_DIR", saved);
    const std::string global = "/tmp/Global " + name + ".lock";
    for (const std::string& path : {runtime.path().toStdString() + "/" + name + ".lock", global}) {
      const int fd = open(path.c_str(), O_RDONLY);
      QVERIFY2(fd >= 0, path.c_str());
      // Held shared: a second shared lock is granted, an exclusive one is not.
      QCOMPARE(flock(fd, LOCK_SH | LOCK_NB), 0);
      QCOMPARE(flock(fd, LOCK_EX | LOCK_NB), -1);
      QCOMPARE(errno, EWOULDBLOCK);
      close(fd);
    }
    unlink(global.c_str());
  }

  // Runs as it is and again under QT_SCALE_FACTOR=2 (test_main_view_hidpi).
  void mapAndFlagsSharpAtTheScreensPixelRatio() {
    TScriptedView& view = NewView();
    const TMainViewControls& ui = Controls();
    const int ratio = view.devicePixelRatioF() >= 2 ? 2 : 1;
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) QCOMPARE(ratio, 2);
    const TSize size = TfmMainView::ImageSizeFor(QSizeF(ui.ivMap->maximumViewportSize()));
    const QSize logical(size.cx, size.cy);
    FMapBytes = Png(logical * ratio);  // what a map service gives at that scale
    Trace();
    QCOMPARE(MapRequests().back().at("size"), ViewportSizeParam());
    QCOMPARE(MapRequests().back().at("scale"), std::to_string(ratio));
    // Shown at the size asked for with every pixel it came with: not stretched.
    QCOMPARE(ui.ivMapImage->size(), logical);
    QCOMPARE(ui.ivMapImage->pixmap().size(), logical * ratio);
    QCOMPARE(ui.ivMapImage->pixmap().devicePixelRatio(), qreal(ratio));
    // Berlin's flag, drawn in a 32x32 box from as many pixels as the screen has there.
    const QPixmap flag = view.Hops().index(2).data(Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(flag.size(), QSize(32, 32) * ratio);
  }

  void imageSizeRoundsHalvesToEven() {
    struct TCase {
      QSizeF Area;
      int Width, Height;
    } cases[] = {{{425.5, 410.5}, 426, 410}, {{425, 410}, 425, 410}, {{0.5, 1.5}, 0, 2}, {{100.4, 99.6}, 100, 100}};
    for (const TCase& c : cases) {
      const TSize size = TfmMainView::ImageSizeFor(c.Area);
      QCOMPARE(size.cx, c.Width);
      QCOMPARE(size.cy, c.Height);
    }
  }
};

QTEST_MAIN(TestMainView)
#include "test_main_view.moc"
