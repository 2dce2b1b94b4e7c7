/*
 * Opens and writes the SQLite history file. Open refuses a file with a newer user_version,
 * switches it to WAL and creates the schema in an empty file. The constructor renames a file that
 * Open reports as corrupt, with its journal files, and opens a fresh one. Write stores a batch of
 * rounds, probes and route changes in one transaction; target and responder ids come from caches
 * that are cleared when a write fails.
 */
#include "History.Store.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace orbitrace {

namespace {

// The minutes key is the conflict target that thinning merges into.
constexpr const char* kSchema = R"(
CREATE TABLE targets(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
                     interval_ms INTEGER NOT NULL);
CREATE TABLE responders(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE);
CREATE TABLE rounds(id INTEGER PRIMARY KEY, target INTEGER NOT NULL, at_ms INTEGER NOT NULL,
                    silent_run INTEGER NOT NULL);
CREATE INDEX rounds_by_time ON rounds(target, at_ms);
CREATE TABLE probes(round INTEGER NOT NULL, ttl INTEGER NOT NULL, flow INTEGER NOT NULL,
                    result INTEGER NOT NULL, responder INTEGER NOT NULL, rtt_us INTEGER,
                    PRIMARY KEY(round, ttl, flow)) WITHOUT ROWID;
CREATE TABLE route_changes(target INTEGER NOT NULL, at_ms INTEGER NOT NULL, ttl INTEGER NOT NULL,
                           from_responder INTEGER NOT NULL, to_responder INTEGER NOT NULL);
CREATE INDEX route_changes_by_time ON route_changes(target, at_ms);
CREATE TABLE minutes(target INTEGER NOT NULL, minute_ms INTEGER NOT NULL, ttl INTEGER NOT NULL,
                     result INTEGER NOT NULL, responder INTEGER NOT NULL, rounds INTEGER NOT NULL,
                     sent INTEGER NOT NULL, received INTEGER NOT NULL, rtt_sum INTEGER NOT NULL,
                     rtt_min INTEGER, rtt_max INTEGER, rtt_sumsq INTEGER NOT NULL,
                     PRIMARY KEY(target, minute_ms, ttl, result, responder)) WITHOUT ROWID;
)";

// Result must be below 4 for the readers' % 4 and / 4 to split it back; kind 1 with unreachable
// code 2 is stored as 9.
int64_t ResultCode(TPingResult Result, TUnreachable Unreachable) {
  return static_cast<int64_t>(Result) + 4 * static_cast<int64_t>(Unreachable);
}

// "2026-12-14T01:02:03Z" in a file name's characters.
std::string CorruptSuffix() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  char Text[32];
  // The 32-byte buffer holds the 16 characters this format produces.
  std::strftime(Text, sizeof Text, "%Y%m%dT%H%M%SZ", &Utc);
  return Text;
}

// Moves the file and its journal aside; its name for the message.
std::string MoveAside(const std::string& Path) {
  const std::string Aside = Path + ".corrupt-" + CorruptSuffix();
  std::error_code Error;
  std::filesystem::rename(Path, Aside, Error);
  // If the main file cannot be moved, the error is thrown as SQLITE_CANTOPEN, so the constructor
  // never reopens over the damaged file.
  if (Error)
    throw THistoryError("cannot move the damaged " + Path + " aside: " + Error.message(), SQLITE_CANTOPEN);
  // The -wal and -shm files may not exist, so errors from renaming them are not checked.
  for (const char* Journal : {"-wal", "-shm"}) {
    std::filesystem::rename(Path + Journal, Aside + Journal, Error);
  }
  return Aside;
}

}  // namespace

int64_t HistoryMs(TWallClock::time_point At) {
  // duration_cast truncates toward zero, so any part below a millisecond is dropped.
  return std::chrono::duration_cast<std::chrono::milliseconds>(At.time_since_epoch()).count();
}

TWallClock::time_point HistoryTime(int64_t Ms) {
  return TWallClock::time_point(
      std::chrono::duration_cast<TWallClock::duration>(std::chrono::milliseconds(Ms)));
}

THistoryStore::THistoryStore(const std::string& Path, bool Create, std::string* Notice) {
  if (Create) {
    std::error_code Error;
    const std::filesystem::path Folder = std::filesystem::path(Path).parent_path();
    if (!Folder.empty())
      std::filesystem::create_directories(Folder, Error);
  }
  try {
    Open(Path, Create);
  } catch (const THistoryError& Error) {
    // Only corruption is handled here; every other error goes to the caller.
    if (!Error.Corrupt())
      throw;
    // The handle is closed before the file is renamed.
    FDb.reset();
    const std::string Aside = MoveAside(Path);
    if (Notice)
      *Notice =
          Path + " was damaged (" + Error.what() + "); moved aside as " + Aside + ", a new history begins";
    // Create is forced on because the damaged file has been moved away; an error at this point
    // goes to the caller.
    Open(Path, true);
  }
}

THistoryStore::~THistoryStore() = default;

void THistoryStore::Open(const std::string& Path, bool Create) {
  FDb = std::make_unique<THistoryDb>(Path, Create);
  sqlite3_busy_timeout(FDb->Handle(), kHistoryBusyTimeoutMs);
  // Read before anything is written: a newer file is left exactly as it was.
  const int64_t Version = FDb->Number("PRAGMA user_version");
  if (Version > kHistorySchemaVersion)
    throw THistoryNewer(Path + " was written by a newer Orbitrace (history version " +
                            std::to_string(Version) + ", this one reads " +
                            std::to_string(kHistorySchemaVersion) + "); it is left as it is",
                        SQLITE_CANTOPEN);
  // Reading sqlite_master makes SQLite parse the schema, so a damaged file fails here, inside the
  // constructor's try.
  FDb->Number("SELECT count(*) FROM sqlite_master");
  // WAL with NORMAL: a commit is one append to the log, and a crash loses at most the
  // commits since the last checkpoint's sync, never what was checkpointed.
  // Turning WAL on takes the file for a moment, and a second program opening it then may
  // be told "locked" at once, without the busy wait: it tries again within that bound.
  const auto GiveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHistoryBusyTimeoutMs);
  // Retries every 10 ms while the error is busy or locked, and rethrows once kHistoryBusyTimeoutMs
  // has passed.
  for (;;) {
    try {
      FDb->Exec("PRAGMA journal_mode=WAL");
      break;
    } catch (const THistoryError& E) {
      if ((E.Code() != SQLITE_BUSY && E.Code() != SQLITE_LOCKED) ||
          std::chrono::steady_clock::now() >= GiveUp)
        throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  FDb->Exec("PRAGMA synchronous=NORMAL");
  // Version 0 is a file with no schema yet, such as one just created.
  if (Version == 0) {
    TTransaction Schema(*FDb);
    // Two programs may both find version 0: the second sees the first's schema here.
    if (FDb->Number("PRAGMA user_version") == 0) {
      FDb->Exec(kSchema);
      // Setting the version in the same transaction as the schema means a commit makes both or
      // neither.
      FDb->Exec("PRAGMA user_version=" + std::to_string(kHistorySchemaVersion));
    }
    Schema.Commit();
  }
  // Migrations from older versions go here, one step each, when there are any.
}

int64_t THistoryStore::TargetId(const THistoryRound& Round) {
  if (auto It = FTargets.find(Round.Target); It != FTargets.end())
    return It->second;
  // The upsert refreshes the interval and keeps the stored name when the new one is empty. The id
  // is then read back by address, because the insert may have updated an existing row instead of
  // adding one.
  TStatement Insert(*FDb,
                    "INSERT INTO targets(address, name, interval_ms) VALUES(?, ?, ?) "
                    "ON CONFLICT(address) DO UPDATE SET interval_ms = excluded.interval_ms, "
                    "name = CASE excluded.name WHEN '' THEN name ELSE excluded.name END");
  Insert.Bind(1, Round.Target).Bind(2, Round.Name).Bind(3, Round.IntervalMs).Run();
  TStatement Select(*FDb, "SELECT id FROM targets WHERE address = ?");
  Select.Bind(1, Round.Target);
  Select.Step();
  return FTargets[Round.Target] = Select.Int(0);
}

int64_t THistoryStore::ResponderId(const TIPAddr& Address) {
  const std::string Text = Address.ToString();
  if (auto It = FResponders.find(Text); It != FResponders.end())
    return It->second;
  // INSERT OR IGNORE keeps one row per address text, so the select returns either the existing id
  // or the new one.
  TStatement Insert(*FDb, "INSERT OR IGNORE INTO responders(address) VALUES(?)");
  Insert.Bind(1, Text).Run();
  TStatement Select(*FDb, "SELECT id FROM responders WHERE address = ?");
  Select.Bind(1, Text);
  Select.Step();
  return FResponders[Text] = Select.Int(0);
}

void THistoryStore::Write(const std::vector<THistoryRound>& Rounds) {
  try {
    TTransaction Batch(*FDb);
    TStatement Round(*FDb, "INSERT INTO rounds(target, at_ms, silent_run) VALUES(?, ?, ?)");
    TStatement Probe(
        *FDb, "INSERT INTO probes(round, ttl, flow, result, responder, rtt_us) VALUES(?, ?, ?, ?, ?, ?)");
    TStatement Change(*FDb,
                      "INSERT INTO route_changes(target, at_ms, ttl, from_responder, to_responder) "
                      "VALUES(?, ?, ?, ?, ?)");
    const auto AddProbe = [&](int64_t RoundId, int32_t Ttl, int64_t Flow, TPingResult Result,
                              const TIPAddr& Source, uint32_t RttUs, TUnreachable Unreachable) {
      Probe.Bind(1, RoundId).Bind(2, Ttl).Bind(3, Flow).Bind(4, ResultCode(Result, Unreachable));
      // A lost probe stores responder 0 and a NULL time, and thinning leaves such a probe out of
      // received.
      if (Result == prNone)
        Probe.Bind(5, int64_t{0}).BindNull(6);
      else
        Probe.Bind(5, ResponderId(Source)).Bind(6, int64_t{RttUs});
      Probe.Run();
    };
    for (const THistoryRound& Item : Rounds) {
      const int64_t Target = TargetId(Item);
      Round.Bind(1, Target).Bind(2, HistoryMs(Item.Round.Started)).Bind(3, Item.Round.SilentRun).Run();
      // Read right after the round's insert, because the ResponderId and TargetId calls that
      // follow may insert rows and change the last rowid.
      const int64_t RoundId = sqlite3_last_insert_rowid(FDb->Handle());
      for (const TRoundProbe& P : Item.Round.Probes) {
        AddProbe(RoundId, P.Ttl, 0, P.Result, P.Source, P.RttUs, P.Unreachable);
        // Other flows are numbered from 1, after main flow 0, which is the order RawRounds reads
        // them back in.
        for (size_t Flow = 0; Flow < P.OtherFlows.size(); ++Flow) {
          const TFlowAnswer& Other = P.OtherFlows[Flow];
          AddProbe(RoundId, P.Ttl, static_cast<int64_t>(Flow) + 1, Other.Result, Other.Source, Other.RttUs,
                   Other.Unreachable);
        }
      }
      for (const TRouteChange& C : Item.Changes)
        Change.Bind(1, Target)
            .Bind(2, HistoryMs(C.At))
            .Bind(3, C.Ttl)
            .Bind(4, ResponderId(C.From))
            .Bind(5, ResponderId(C.To))
            .Run();
    }
    Batch.Commit();
  } catch (const THistoryError&) {
    // Ids made in the rolled-back transaction are gone with it.
    FTargets.clear();
    FResponders.clear();
    throw;
  }
}

}  // namespace orbitrace
