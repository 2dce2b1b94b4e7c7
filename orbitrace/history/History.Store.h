#pragma once

// The history file: opened (a corrupt one moved aside, a newer one refused), its schema
// made or checked, and rounds written a batch per transaction.
//
// Schema 1 (PRAGMA user_version):
//   targets(id, address, name, interval_ms)   a watched address, the name typed for it
//   responders(id, address)                   every address that answered, once
//   rounds(id, target, at_ms, silent_run)     one row per round, its start in ms since 1970
//   probes(round, ttl, flow, result, responder, rtt_us)
//                                             flow 0 is the main flow; result is the
//                                             answer's kind plus its unreachable code
//                                             times 4; rtt_us NULL when lost
//   route_changes(target, at_ms, ttl, from_responder, to_responder)
//   minutes(target, minute_ms, ttl, result, responder, rounds, sent, received,
//           rtt_sum, rtt_min, rtt_max, rtt_sumsq)
//                                             what thinning keeps of older rounds
// Responder 0 stands for none (a lost probe).

#include "Core.Watch.State.h"
#include "History.Db.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orbitrace {

inline constexpr int kHistorySchemaVersion = 1;
// A second writer (another watch) holds the file at most for one batch.
inline constexpr int kHistoryBusyTimeoutMs = 5000;

// Refused without touching the file: written by a later version of the program.
class THistoryNewer : public THistoryError {
public:
  using THistoryError::THistoryError;
};

// One round of one target, as the watch hands it over.
struct THistoryRound {
  std::string Target;  // the address, as text
  std::string Name;    // what the user typed for it
  int64_t IntervalMs = 0;
  TRound Round;
  std::vector<TRouteChange> Changes;  // those this round made
};

int64_t HistoryMs(TWallClock::time_point At);
TWallClock::time_point HistoryTime(int64_t Ms);

class THistoryStore {
public:
  // Opens Path, creating it and its folder when missing and Create is set. A corrupt
  // file is renamed to Path.corrupt-<time> and a new one started, with Notice saying
  // so; a newer one throws THistoryNewer; other failures throw THistoryError.
  THistoryStore(const std::string& Path, bool Create, std::string* Notice = nullptr);
  ~THistoryStore();

  // All of Rounds in one transaction; throws THistoryError (and keeps nothing of them).
  void Write(const std::vector<THistoryRound>& Rounds);

  THistoryDb& Db() noexcept { return *FDb; }

private:
  void Open(const std::string& Path, bool Create);
  int64_t TargetId(const THistoryRound& Round);
  int64_t ResponderId(const TIPAddr& Address);

  std::unique_ptr<THistoryDb> FDb;
  // Ids already read or written: rows of these two tables are never deleted.
  std::map<std::string, int64_t> FTargets;
  std::map<std::string, int64_t> FResponders;
};

}  // namespace orbitrace
