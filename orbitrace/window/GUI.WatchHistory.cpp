/*
 * Keeps a watch's rounds in the history file. The file and its writer are opened only with the
 * first Add, every round after that goes to the writer, and a failure to open is remembered so it
 * is reported once. Every message goes to standard error through Say.
 */
#include "GUI.WatchHistory.h"

#include "Core.PrintableText.h"
#include "History.Path.h"
#include "History.Writer.h"

#include <QSettings>
#include <QString>

#include <cstdio>

namespace orbitrace {

namespace {

// The window has no line of its own for these; the writer's thread says them too, and
// one fprintf is one line.
void Say(const std::string& Text) {
  std::fprintf(stderr, "orbitrace: %s\n", PrintableText(Text).c_str());
}

}  // namespace

TWatchHistory::TWatchHistory(std::string Path, std::string Name)
    : FPath(std::move(Path)), FName(std::move(Name)) {}

TWatchHistory::~TWatchHistory() = default;

void TWatchHistory::Add(const TRouteState& State, const TRound& Round) {
  // Opened only once the first round arrives. After a failure, FFailed stops any further attempt,
  // so the error is printed once.
  if (!FWriter && !FFailed) {
    try {
      std::string Notice;
      auto Store = std::make_unique<THistoryStore>(FPath, true, &Notice);
      if (!Notice.empty())
        Say(Notice);
      // The writer calls this if writing stops later. Rounds after that are still handed to it.
      FWriter = std::make_unique<THistoryWriter>(std::move(Store), FName, [](const std::string& Why) {
        Say("history stopped: " + Why + "; the watch goes on without it");
      });
    } catch (const THistoryError& Error) {
      FFailed = true;
      Say(std::string("no history kept: ") + Error.what());
    }
  }
  if (FWriter)
    FWriter->Add(State, Round);
}

std::unique_ptr<TWatchHistory> NewWatchHistory(const QString& Typed) {
  // The setting defaults to on, so a missing key keeps history.
  if (!QSettings().value(QStringLiteral("history/enabled"), true).toBool())
    return nullptr;
  std::string Path = HistoryPath();
  if (Path.empty()) {
    Say("no history kept: no HOME, XDG_DATA_HOME or ORBITRACE_HISTORY to keep it under");
    return nullptr;
  }
  // The name kept is what the user typed, not the resolved address.
  return std::make_unique<TWatchHistory>(std::move(Path), Typed.toStdString());
}

}  // namespace orbitrace
