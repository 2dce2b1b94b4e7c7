// orbitrace: the window. Marks the program as running, starts the embedded services
// for any endpoint not set in the environment (they load their data in the background),
// then shows the main window until it is closed.

#include "Core.Routing.Threads.h"
#include "Core.Watch.Thread.h"
#include "GUI.AppMarker.h"
#include "GUI.Flags.h"
#include "GUI.MainView.h"
#include "GUI.OwnerThread.h"
#include "IPUtil.Linux.Privilege.h"
#include "Trace.Services.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kExitError = 1;
const char* const kAppName = "Kestrix Orbitrace";

// Qt ends the program on its own when no display can be opened, with a screenful of
// advice about platform plugins. Until the window is up, its messages are held back and
// a fatal one becomes the single line below.
bool gStarting = true;

void StartupMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message) {
  if (Type == QtFatalMsg && gStarting) {
    std::fprintf(stderr, "orbitrace: cannot open a window: no display could be reached%s%s\n",
                 std::getenv("DISPLAY") ? " at DISPLAY=" : " (DISPLAY is not set)",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    std::_Exit(kExitError);
  }
  if (gStarting && Type != QtCriticalMsg)
    return;
  std::fprintf(stderr, "%s\n", qPrintable(Message));
}

bool HasDisplay() {
  const auto Set = [](const char* Name) { return std::getenv(Name) && std::getenv(Name)[0] != '\0'; };
  return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

QIcon AppIcon() {
  QIcon Icon;
  for (int Side : {16, 24, 32, 48, 64, 128, 256})
    Icon.addFile(QStringLiteral(":/icons/orbitrace-%1.png").arg(Side), QSize(Side, Side));
  return Icon;
}

// Milliseconds since the kernel started this process (its start time in
// /proc/self/stat, in clock ticks since boot), so that loading the program counts too.
double MillisecondsSinceProcessStart() {
  std::ifstream Stat("/proc/self/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  const size_t End = Text.rfind(')');  // the command name may hold spaces
  if (End == std::string::npos)
    return -1;
  std::istringstream Fields(Text.substr(End + 2));
  std::string Field;
  for (int I = 3; I < 22 && Fields >> Field; ++I) {
  }
  unsigned long long StartTicks = 0;
  if (!(Fields >> StartTicks))
    return -1;
  timespec Now{};
  clock_gettime(CLOCK_BOOTTIME, &Now);
  return (Now.tv_sec + Now.tv_nsec / 1e9) * 1000.0 - StartTicks * 1000.0 / sysconf(_SC_CLK_TCK);
}

// With ORBITRACE_TIMING set, says on standard error when the window was first painted
// (for bench/window.sh).
class TFirstPaintReporter : public QObject {
public:
  explicit TFirstPaintReporter(QWidget& Window) : QObject(&Window) { Window.installEventFilter(this); }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) {
      Watched->removeEventFilter(this);
      // After the paint event has been handled and the frame flushed.
      QTimer::singleShot(0, [] {
        std::fprintf(stderr, "orbitrace: first paint %.1f ms after start\n", MillisecondsSinceProcessStart());
      });
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Before Qt, the services or any thread: what may ever hold CAP_NET_RAW is this.
  try {
    orbitrace::ReserveEchoSocketsAndDropPrivileges(orbitrace::kMaxWatchProbesInFlight);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "orbitrace: will not run with capabilities it cannot give up: %s\n", E.what());
    return kExitError;
  }
  orbitrace::CreateAppMarker(kAppName);
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "orbitrace: cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set); "
                 "orbitrace-trace traces from a terminal\n");
    return kExitError;
  }
  qInstallMessageHandler(StartupMessages);
  QApplication App(argc, argv);
  gStarting = false;
  qInstallMessageHandler(nullptr);
  QApplication::setApplicationName(QStringLiteral("Orbitrace"));
  QApplication::setOrganizationName(QStringLiteral("Kestrix"));
  QApplication::setApplicationVersion(QStringLiteral(ORBITRACE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("orbitrace"));
  orbitrace::InitResources();
  QApplication::setWindowIcon(AppIcon());

  orbitrace::TServiceHandle Services;
  try {
    Services = orbitrace::ResolveServiceEndpoints();
  } catch (const std::exception& E) {
    // The window still traces; lookups and maps fail with this reason.
    std::fprintf(stderr, "orbitrace: %s\n", E.what());
  }
  orbitrace::SetServiceEndpoints(Services.Endpoints);

  orbitrace::TQtOwnerThread& Owner = orbitrace::TQtOwnerThread::Instance();
  int Result = 0;
  {
    orbitrace::TfmMainView Window(Owner);
    Window.RestoreLayout();
    if (std::getenv("ORBITRACE_TIMING"))
      new TFirstPaintReporter(Window);
    Window.show();
    Window.RestoreWatches();
    Result = QApplication::exec();
    Window.SaveLayout();
  }
  // A worker cut off at close may still hand something over: it waits, unserved.
  Owner.Close();
  return Result;
}
