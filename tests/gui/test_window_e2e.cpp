// The window end to end: real probes through the testbed, the program's own
// geolocation and map services on the host namespace's loopback, Qt's offscreen
// platform. The testbed's documentation addresses are in no database, so the hops
// stay unplaced and the map shows the whole world.

#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "GUI.FitLabel.h"
#include "GUI.HopList.h"
#include "Testbed.h"
#include "Trace.Services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orbitrace {
namespace {

class WindowAllAnswer : public TestbedTest {
protected:
  WindowAllAnswer() : TestbedTest("all-answer") {}
};

TEST_F(WindowAllAnswer, TracesTheRouteWithTheEmbeddedServices) {
  ASSERT_TRUE(InHostNamespace()) << "refusing to send probes outside the testbed";
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "test_window_e2e";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  // The test's own settings: no reverse lookups, whose queries would go to the
  // machine's name server from inside the testbed.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  QCoreApplication::setOrganizationName(QStringLiteral("Orbitrace Tests"));
  QSettings().setValue(QStringLiteral("trace/names"), false);

  // Started inside the host namespace: its loopback is the testbed's.
  const TServiceHandle services = ResolveServiceEndpoints();
  SetServiceEndpoints(services.Endpoints);
  TfmMainView view(TQtOwnerThread::Instance());
  view.show();

  view.edHostName->setText(QStringLiteral("203.0.113.10"));
  QTest::keyClick(view.edHostName, Qt::Key_Return);
  ASSERT_TRUE(view.Routing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view.Routing(); }, 60000));

  QStringList rows;
  for (int row = 0; row < view.Hops().rowCount(); ++row) rows << view.Hops().Text(row);
  EXPECT_EQ(rows, (QStringList{TestbedHopV4[0], TestbedHopV4[1], TestbedHopV4[2], TestbedHopV4[3]}));
  for (int row = 0; row < view.Hops().rowCount(); ++row)
    EXPECT_TRUE(view.Hops().Detail(row).endsWith(QStringLiteral("ms"))) << view.Hops().Detail(row).toStdString();
  EXPECT_EQ(view.lbHops->text().toStdString(), "Hops: 4");
  EXPECT_TRUE(view.lbRoundTrip->text().startsWith(QStringLiteral("Round-trip time: ")));
  // The real map service drew the whole world at the view's size.
  const TSize size = TfmMainView::ImageSizeFor(QSizeF(view.ivMap->maximumViewportSize()));
  EXPECT_EQ(view.ivMapImage->size(), QSize(size.cx, size.cy));
}

}  // namespace
}  // namespace orbitrace
