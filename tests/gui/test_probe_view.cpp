// The window's probes: the kind, port and flows that the settings name, UDP where ICMP
// echo may not be sent, and a hop that several addresses answered, in its row, its
// tooltip and on the map. Probes come from scripted echo services; places and maps
// from loopback servers.

#include "GUI.HopList.h"
#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "LoopbackServer.h"
#include "MainViewControls.h"
#include "ScriptedEcho.h"
#include "ScriptedWatch.h"
#include "Trace.Services.h"
#include "WindowFixtures.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

using namespace orbitrace;
using namespace orbitrace::test;

namespace {

const std::map<std::string, std::pair<double, double>> kPlaces = {
    {"192.0.2.2", {-22.25, 166.5}},
    {"192.0.2.12", {-20.5, 164.75}},
    {"198.51.100.2", {52.5, 13.25}},
    {"203.0.113.10", {48.5, 11.25}},
};

std::string GeoReply(const std::string& Request) {
  nlohmann::json Reply = nlohmann::json::array();
  const nlohmann::json Asked = nlohmann::json::parse(Request);
  for (const auto& Item : Asked.at("items")) {
    const auto Place = kPlaces.find(Item.get<std::string>());
    if (Place == kPlaces.end())
      continue;
    Reply.push_back({{"item", Item},
                     {"info",
                      {{"location", {{"latitude", Place->second.first}, {"longitude", Place->second.second}}},
                       {"continent", {{"code", "EU"}, {"names", {{"en", "Europe"}}}}}}}});
  }
  return Reply.dump();
}

std::vector<TAnswer> Route() {
  return {{prExpired, "192.0.2.2", 3},
          {prNone, "", 0},
          {prExpired, "198.51.100.2", 23},
          {prSuccess, "203.0.113.10", 40}};
}

// What the window's traces were told to send, in order.
struct TProbesSent {
  std::mutex Mutex;
  std::vector<std::pair<TProbeSpec, int32_t>> Traces;  // the probe and its flows

  std::optional<std::pair<TProbeSpec, int32_t>> Last() {
    std::lock_guard Lock(Mutex);
    return Traces.empty() ? std::nullopt : std::optional(Traces.back());
  }
};

// The scripted trace, which records what it was told to send, and gives the hops the
// test names the responders that flows found, as the engine hands them over: on the
// hop's record before the window sees it, every address among those to be placed.
class TProbedThread : public TScriptedRoutingThread {
public:
  using TResponders = std::map<int32_t, std::vector<THopResponder>>;  // by TTL
  TProbedThread(TOwnerThread& Owner, TEchoScript& Script, TProbesSent& Sent, TResponders Responders)
      : TScriptedRoutingThread(Owner, Script), FSent(Sent), FResponders(std::move(Responders)) {}

protected:
  void Execute() override {
    {
      std::lock_guard Lock(FSent.Mutex);
      FSent.Traces.emplace_back(Probe(), Flows());
    }
    if (!FResponders.empty())
      SetOnComputer([this, Window = OnComputer()](TThread* Sender, int32_t Ttl, const TComputerItem&) {
        TComputerItem& Hop = ComputerList().Items(static_cast<size_t>(Ttl - 1));
        if (const auto Found = FResponders.find(Ttl); Found != FResponders.end()) {
          Hop.SetResponders(Found->second);
          for (const THopResponder& Responder : Found->second)
            if (!LocationList().ContainsKey(Responder.Address))
              LocationList().Add(Responder.Address, std::make_unique<TLocationItem>());
        }
        Window(Sender, Ttl, Hop);
      });
    TRoutingThread::Execute();
  }

private:
  TProbesSent& FSent;
  TResponders FResponders;
};

class TProbeView : public TfmMainView {
public:
  TProbeView(TEchoScript& Trace, TWatchScript& Watch)
      : TfmMainView(TQtOwnerThread::Instance()), FTrace(Trace), FWatchScript(Watch) {}

  TProbesSent Sent;
  TProbedThread::TResponders Responders;
  // Which families may send ICMP echo here: both unless a test says.
  std::function<bool(TAddrType)> IcmpAllowedHere = [](TAddrType) { return true; };
  // The last watch, alive while it runs.
  TWatchThread* LastWatch = nullptr;

protected:
  std::unique_ptr<TRoutingThread> NewRoutingThread(TOwnerThread& Owner) override {
    return std::make_unique<TProbedThread>(Owner, FTrace, Sent, Responders);
  }
  std::unique_ptr<TWatchThread> NewWatchThread(TOwnerThread& Owner) override {
    auto Thread = std::make_unique<TScriptedWatchThread>(Owner, FWatchScript);
    Thread->SetInterval(std::chrono::milliseconds(100));
    LastWatch = Thread.get();
    return Thread;
  }
  bool IcmpAllowed(TAddrType Family) const override { return IcmpAllowedHere(Family); }
  std::function<bool(const TIPAddr&, std::string&)> NameResolver() const override {
    return [](const TIPAddr&, std::string&) { return false; };
  }

private:
  TEchoScript& FTrace;
  TWatchScript& FWatchScript;
};

const QString kFallbackNote = QStringLiteral("ICMP echo is not allowed here; tracing with UDP to port 33434");

}  // namespace

class TestProbeView : public QObject {
  Q_OBJECT

private:
  std::unique_ptr<TLoopbackServer> FGeo;
  std::unique_ptr<TLoopbackServer> FMap;
  std::unique_ptr<TEchoScript> FTrace;
  std::unique_ptr<TWatchScript> FWatch;
  std::unique_ptr<TProbeView> FView;
  std::unique_ptr<TMainViewControls> FControls;
  QTemporaryDir FDir;

  TProbeView& NewView() {
    FTrace = std::make_unique<TEchoScript>();
    FTrace->Answers = Route();
    FWatch = std::make_unique<TWatchScript>();
    FWatch->SetAnswers({{prExpired, "192.0.2.2", 3}, {prSuccess, "203.0.113.10", 40}});
    FControls.reset();
    FView = std::make_unique<TProbeView>(*FTrace, *FWatch);
    FControls = std::make_unique<TMainViewControls>(*FView);
    ShowWithControls(*FView, *FControls);
    return *FView;
  }

  const TMainViewControls& Ui() const { return *FControls; }

  // Traces Target to its end; false when it did not end or said anything in a box.
  bool Trace(const QString& Target = QStringLiteral("203.0.113.10")) {
    TypeAndEnter(Ui().edHostName, Target, Qt::NoModifier);
    return WaitIdle(*FView) && !OpenMessage(*FView) && FView->Hops().rowCount() == 4;
  }

  static void SetSetting(const char* Key, const QVariant& Value) {
    if (Value.isValid())
      QSettings().setValue(QLatin1String(Key), Value);
    else
      QSettings().remove(QLatin1String(Key));
  }

private Q_SLOTS:
  void initTestCase() {
    UseOwnSettings(FDir);
    FGeo =
        std::make_unique<TLoopbackServer>([](const httplib::Request& Request, httplib::Response& Response) {
          Response.set_content(GeoReply(Request.body), "application/json");
        });
    FMap = std::make_unique<TLoopbackServer>([](const httplib::Request&, httplib::Response& Response) {
      Response.set_content(SmallPng(), "image/png");
    });
    SetServiceEndpoints({FGeo->BaseUrl(), FMap->BaseUrl()});
  }

  void cleanup() {
    FControls.reset();
    FView.reset();
    QSettings().remove(QStringLiteral("trace"));
  }

  // A value that is not valid traces as if it were absent.
  void probeFromTheSettings() {
    struct TCase {
      const char* Name;
      QVariant Protocol, Port, Flows;
      TProbeSpec Probe;
      int32_t ExpectedFlows;
    } Cases[] = {
        {"nothing set", {}, {}, {}, {pkICMP, 0}, 1},
        {"UDP to a port", "udp", 53, {}, {pkUDP, 53}, 1},
        {"any case, the kind's own port", " TCP", {}, {}, {pkTCP, 0}, 1},
        {"a port that is not a number", "tcp", "https", {}, {pkTCP, 0}, 1},
        {"a port past the last", "udp", 65536, {}, {pkUDP, 0}, 1},
        {"a negative port", "udp", -53, {}, {pkUDP, 0}, 1},
        {"an unknown kind", "smoke", 53, {}, {pkICMP, 0}, 1},
        {"ICMP has no port", "icmp", 53, {}, {pkICMP, 0}, 1},
        {"flows", "udp", {}, 4, {pkUDP, 0}, 4},
        {"more flows than a trace sends", "udp", {}, 1000, {pkUDP, 0}, kMaxFlows},
        {"flows that are not a number", {}, {}, "many", {pkICMP, 0}, 1},
        {"no flow", {}, {}, 0, {pkICMP, 0}, 1},
        {"ICMP has no flows to vary", "icmp", {}, 4, {pkICMP, 0}, 1},
    };
    TProbeView& View = NewView();
    for (const TCase& C : Cases) {
      SetSetting("trace/protocol", C.Protocol);
      SetSetting("trace/port", C.Port);
      SetSetting("trace/flows", C.Flows);
      QVERIFY2(Trace(), C.Name);
      const auto Sent = View.Sent.Last();
      QVERIFY2(Sent, C.Name);
      QVERIFY2(Sent->first == C.Probe, C.Name);
      QCOMPARE(Sent->second, C.ExpectedFlows);
      QVERIFY2(Ui().lbProbeNote->isHidden(), C.Name);
    }
  }

  // Where ICMP echo may not be sent to the target's family, the trace goes with UDP and
  // says so under the field, with the remedies in its tooltip; a trace that can send
  // what is set hides the note again.
  void icmpNotAllowedTracesWithUdp() {
    const auto Nowhere = [](TAddrType) { return false; };
    const auto IPv4Only = [](TAddrType Family) { return Family == atIPv4; };
    struct TCase {
      const char* Name;
      QVariant Protocol;
      std::function<bool(TAddrType)> Allowed;
      QString Target;
      TProbeSpec Probe;
      bool Note;
    } Cases[] = {
        {"ICMP by default, allowed nowhere", {}, Nowhere, "203.0.113.10", {pkUDP, 0}, true},
        {"allowed for the family", "icmp", IPv4Only, "203.0.113.10", {pkICMP, 0}, false},
        {"not for the target's family", "icmp", IPv4Only, "2001:db8:113::10", {pkUDP, 0}, true},
        {"TCP set: sent as set", "tcp", Nowhere, "203.0.113.10", {pkTCP, 0}, false},
    };
    TProbeView& View = NewView();
    for (const TCase& C : Cases) {
      SetSetting("trace/protocol", C.Protocol);
      View.IcmpAllowedHere = C.Allowed;
      QVERIFY2(Trace(C.Target), C.Name);
      const auto Sent = View.Sent.Last();
      QVERIFY2(Sent && Sent->first == C.Probe, C.Name);
      QCOMPARE(Ui().lbProbeNote->isVisible(), C.Note);
      if (C.Note) {
        QCOMPARE(Ui().lbProbeNote->text(), kFallbackNote);
        QVERIFY(Ui().lbProbeNote->toolTip().contains(QStringLiteral("setcap cap_net_raw+ep")));
        QVERIFY(Ui().lbProbeNote->toolTip().contains(QStringLiteral("ping_group_range")));
      }
    }
  }

  void watchFallsBackToUdpToo() {
    TProbeView& View = NewView();
    View.IcmpAllowedHere = [](TAddrType) { return false; };
    TypeAndEnter(Ui().edHostName, QStringLiteral("203.0.113.10"), Qt::ControlModifier);
    QVERIFY(View.Watching() && View.LastWatch);
    QVERIFY(View.LastWatch->Probe() == (TProbeSpec{pkUDP, 0}));
    QCOMPARE(Ui().lbProbeNote->text(), kFallbackNote);
    QVERIFY(Ui().lbProbeNote->isVisible());
    QVERIFY(QTest::qWaitFor([&View] { return View.WatchState()->Rounds() >= 1; }, kRunMs));
    QTest::keyClick(Ui().edHostName, Qt::Key_Escape);
    QVERIFY(WaitIdle(View));
  }

  // A hop that ends the route with an unreachable says what it reported at the end of
  // its detail line (after its time, in the window's form, and its place) and in its
  // tooltip; the hops before it say nothing of the kind.
  void unreachableHopSaysWhatItReported() {
    TProbeView& View = NewView();
    FTrace->Answers = {
        {prExpired, "192.0.2.2", 3}, {prNone, "", 0}, {prOther, "198.51.100.2", 23, TUnreachable::Host}};
    TypeAndEnter(Ui().edHostName, QStringLiteral("203.0.113.10"), Qt::NoModifier);
    QVERIFY(WaitIdle(View) && !OpenMessage(View));
    QCOMPARE(View.Hops().rowCount(), 3);
    const QModelIndex Rejecting = View.Hops().index(2);
    QCOMPARE(Rejecting.data(THopListModel::DetailRole).toString(),
             QStringLiteral("23ms Europe  !H host unreachable"));
    QVERIFY(Rejecting.data(Qt::ToolTipRole)
                .toString()
                .split('\n')
                .contains(QStringLiteral("23ms Europe  !H host unreachable")));
    QCOMPARE(View.Hops().index(0).data(THopListModel::DetailRole).toString(), QStringLiteral("3ms Europe"));

    struct TCase {
      TUnreachable Kind;
      const char* Expected;
    } Cases[] = {{TUnreachable::None, ""},
                 {TUnreachable::Network, "!N network unreachable"},
                 {TUnreachable::Prohibited, "!X administratively prohibited"},
                 {TUnreachable::FragmentationNeeded, "!F fragmentation needed"},
                 {TUnreachable::Other, "!? unreachable"}};
    for (const TCase& C : Cases)
      QCOMPARE(THopListModel::UnreachableText(C.Kind), QString::fromLatin1(C.Expected));
  }

  // The row keeps its address (what the copy takes) and shows how many more answered;
  // the tooltip lists each with its time and flows; the map draws a thinner line through
  // the other one's place, from the hop before (none here) to the placed hop after.
  void hopWithSeveralResponders() {
    TProbeView& View = NewView();
    View.Responders = {{1, {{TIPAddr::Create("192.0.2.2"), 3, 3}, {TIPAddr::Create("192.0.2.12"), 5, 1}}},
                       {3, {{TIPAddr::Create("198.51.100.2"), 23, 4}}}};
    const size_t Asked = FMap->Received().size();
    QVERIFY(Trace());

    const QModelIndex Fanned = View.Hops().index(0);
    QCOMPARE(Fanned.data(Qt::DisplayRole).toString(), QStringLiteral("192.0.2.2"));
    QCOMPARE(Fanned.data(THopListModel::MoreRole).toString(), QStringLiteral(" (+1)"));
    QCOMPARE(Fanned.data(Qt::AccessibleTextRole).toString(), QStringLiteral("192.0.2.2 (+1)"));
    const QStringList Lines = Fanned.data(Qt::ToolTipRole).toString().split('\n');
    QVERIFY2(Lines.size() >= 3 && Lines.mid(Lines.size() - 3) ==
                                      (QStringList{"2 addresses answered this hop:",
                                                   "192.0.2.2: 3ms, 3 flows", "192.0.2.12: 5ms, 1 flow"}),
             qPrintable(Lines.join(" | ")));
    // One address on every flow is a row like any other.
    const QModelIndex Single = View.Hops().index(2);
    QVERIFY(Single.data(THopListModel::MoreRole).isNull());
    QVERIFY(!Single.data(Qt::ToolTipRole).toString().contains(QStringLiteral("answered this hop")));

    // The count is painted beside the address.
    QListView* List = Ui().lvHops;
    List->clearSelection();
    const auto Shot = [List] {
      return List->viewport()->grab(List->visualRect(List->model()->index(0, 0))).toImage();
    };
    const QImage WithCount = Shot();
    View.Hops().SetResponders(0, {});
    QVERIFY(Shot() != WithCount);

    // The trace's map: the window's own refresh after showing may come before it.
    const std::string Line = "path=color:0x0000ff%7Cweight:5%7C-22.25,166.5%7C52.5,13.25%7C48.5,11.25";
    const std::string Fan = "&path=color:0x0000ff%7Cweight:3%7C-20.5,164.75%7C52.5,13.25";
    const auto TraceMap = [&] {
      const std::vector<TReceived> Received = FMap->Received();
      for (size_t I = Asked; I < Received.size(); ++I)
        if (Received[I].Query.find(Line) != std::string::npos)
          return Received[I].Query;
      return std::string();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!TraceMap().empty(), kRunMs);
    QVERIFY2(TraceMap().ends_with(Line + Fan), TraceMap().c_str());
  }
};

QTEST_MAIN(TestProbeView)
#include "test_probe_view.moc"
