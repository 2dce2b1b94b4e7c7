/*
 * Connects the command line to the history on disk. EnableHistory fills one process-wide recorder
 * before a watch starts. RecordRound then opens a writer for each target the first time that
 * target has a round. RunHistory is separate: it turns --since and --until into a window back from
 * now, reads the stored rounds, and prints them in the format the options pick. Messages from any
 * thread go through Say.
 */
#include "Trace.HistoryRun.h"

#include "Core.PrintableText.h"
#include "History.Duration.h"
#include "History.Path.h"
#include "History.Query.h"
#include "History.Writer.h"
#include "Trace.Format.h"
#include "Trace.WatchReport.h"
#include "Trace.WatchTable.h"

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>

namespace orbitrace {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitUsage = 2;

// One writer per watched target, each its own connection to the one file; they live
// until the program exits, when each writes what it still holds.
struct THistoryRecorder {
  bool Enabled = false;
  bool Failed = false;  // the file could not be opened: said once, nothing more tried
  std::string Path;
  THistoryRetention Retention;
  std::string Name;  // what the user typed, when one target is watched; empty otherwise
  std::map<std::string, std::unique_ptr<THistoryWriter>> Writers;
};

// A function-local static, built on first use and shared by EnableHistory, RecordRound and,
// through Say, the writers' callbacks.
THistoryRecorder& Recorder() {
  static THistoryRecorder Instance;
  return Instance;
}

void Say(const std::string& Text) {
  // From the writers' threads too: one line in one write.
  static std::mutex Lock;
  std::lock_guard Guard(Lock);
  std::cerr << ("orbitrace-trace: " + PrintableText(Text) + "\n") << std::flush;
}

THistoryWriter* WriterFor(THistoryRecorder& Rec, const TRouteState& State) {
  // Writers are keyed by the target's text, so each address gets its own writer and its own
  // connection to the file.
  const std::string Target = State.Target().ToString();
  if (auto It = Rec.Writers.find(Target); It != Rec.Writers.end())
    return It->second.get();
  // After one failed open, no new target tries again; targets that already have writers keep them.
  if (Rec.Failed)
    return nullptr;
  try {
    std::string Notice;
    // Notice carries what the store says on opening; it is passed on to the user, not treated as
    // an error.
    auto Store = std::make_unique<THistoryStore>(Rec.Path, true, &Notice);
    if (!Notice.empty())
      Say(Notice);
    auto Writer = std::make_unique<THistoryWriter>(
        std::move(Store), Rec.Name,
        [](const std::string& Why) { Say("history stopped: " + Why + "; the watch goes on without it"); },
        kHistoryFlushInterval, Rec.Retention);
    // Stored in the map before it is returned, so later rounds of this target find it above.
    return (Rec.Writers[Target] = std::move(Writer)).get();
  } catch (const THistoryError& Error) {
    Rec.Failed = true;
    Say(std::string("no history kept: ") + Error.what());
    return nullptr;
  }
}

}  // namespace

std::string EnableHistory(const TTraceOptions& Options) {
  THistoryRecorder& Rec = Recorder();
  // The retention is checked even when history is off, so a bad --history-keep is reported either
  // way.
  if (!Options.HistoryKeep.empty()) {
    const auto Retention = ParseHistoryRetention(Options.HistoryKeep);
    if (!Retention)
      return "--history-keep needs ROUNDS,MINUTES, two periods (90s, 30m, 2h, 7d) with MINUTES no shorter, "
             "not '" +
             Options.HistoryKeep + "'";
    Rec.Retention = *Retention;
  }
  Rec.Enabled = Options.Watching() && !Options.NoHistory;
  if (!Rec.Enabled)
    return {};
  Rec.Path = HistoryPath();
  // A missing path turns history off with a warning; it is no options error, so an empty string is
  // still returned.
  if (Rec.Path.empty()) {
    Rec.Enabled = false;
    Say("no history kept: no HOME, XDG_DATA_HOME or ORBITRACE_HISTORY to keep it under");
  }
  // With several targets the rounds do not say which text was typed for which address.
  if (Options.Targets.size() <= 1)
    Rec.Name = Options.Target;
  return {};
}

void RecordRound(const TRouteState& State, const TRound& Round) {
  THistoryRecorder& Rec = Recorder();
  if (!Rec.Enabled)
    return;
  if (THistoryWriter* Writer = WriterFor(Rec, State))
    Writer->Add(State, Round);
}

int RunHistory(const TTraceOptions& Options) {
  const auto Since = ParseHistoryDuration(Options.Since);
  // An empty --until means now: zero seconds back.
  const auto Until = Options.Until.empty() ? std::optional<std::chrono::seconds>(std::chrono::seconds(0))
                                           : ParseHistoryDuration(Options.Until);
  for (const auto& [Given, Parsed] :
       {std::pair{Options.Since, Since.has_value()}, std::pair{Options.Until, Until.has_value()}})
    if (!Parsed) {
      Say("a period back from now is a whole number and s, m, h or d (90s, 30m, 2h, 7d), up to 3650d, not '" +
          Given + "'");
      return kExitUsage;
    }
  // Both count back from now, so the window is valid only when --until is smaller: --since 2h
  // --until 30m passes, --since 30m --until 2h fails.
  if (*Until >= *Since) {
    Say("--until " + Options.Until + " is not after --since " + Options.Since + ": both count back from now");
    return kExitUsage;
  }
  const std::string Path = HistoryPath();
  const auto Now = TWallClock::now();
  if (!std::filesystem::exists(Path)) {
    Say("no history kept yet: " + Path + " does not exist");
    return kExitError;
  }
  std::optional<TRouteState> State;
  try {
    THistoryStore Store(Path, false);
    // Now - Since is the earlier bound and Now - Until the later one.
    State = ReadHistory(Store.Db(), Options.History, Now - *Since, Now - *Until);
  } catch (const THistoryError& Error) {
    Say(std::string("cannot read the history: ") + Error.what());
    return kExitError;
  }
  if (!State) {
    Say("no history of " + Options.History + " in " + Path);
    return kExitError;
  }
  if (Options.Json)
    std::cout << WatchReportJson(*State, false) << "\n";
  else if (Options.Csv)
    std::cout << WatchReportCsv(*State);
  else
    for (const std::string& Line : WatchTableLines(*State, UserLocale()))
      std::cout << Line << "\n";
  // A failed flush, such as a closed pipe, exits 1 even though the report was built.
  if (!std::cout.flush()) {
    Say("cannot write the output");
    return kExitError;
  }
  return kExitOk;
}

}  // namespace orbitrace
