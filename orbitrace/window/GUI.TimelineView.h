#pragma once

// A target's history in the window: the last hour, day or week on a timeline, and the
// hops' figures for the minutes around a moment clicked on it. Every read of the file
// runs on a thread of its own, never the window's: a week of rounds is many rows.

#include "Core.Watch.State.h"
#include "History.Timeline.h"

#include <QWidget>

#include <future>
#include <locale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QTableView;
class QTimer;

namespace orbitrace {

class TTimeline;
class TWatchTableModel;

class TTimelineView : public QWidget {
  Q_OBJECT

public:
  enum TSpan { spHour, spDay, spWeek };
  // The minutes either side of a moment clicked that its table sums.
  static constexpr int kMinutesAround = 2;

  // Target: the address or name the history keeps it under; Path: the history file.
  TTimelineView(std::string Target, std::string Path, const std::locale& Locale, QWidget* Parent = nullptr);
  ~TTimelineView() override;

  void SetSpan(TSpan Span);
  // The moment's minutes in the table (as a click on the timeline does).
  void ShowAround(int64_t Ms);
  // A read of the file is under way.
  bool Loading() const { return FTimelineRead.valid() || FAroundRead.valid(); }
  TTimeline* Timeline() const { return FTimeline; }
  // The minutes around the last moment chosen; null before one is, or with none kept.
  const TRouteState* Around() const { return FAround.get(); }

private:
  void Poll();

  std::string FTarget;
  std::string FPath;
  TTimeline* FTimeline;
  QButtonGroup* FSpans;
  QLabel* FStatus;
  QTableView* FTable;
  TWatchTableModel* FModel;
  QTimer* FPoll;
  int64_t FFrom = 0, FTo = 0;  // the period being read
  std::future<std::vector<TTimelineMinute>> FTimelineRead;
  std::future<std::optional<TRouteState>> FAroundRead;
  // Reads whose answer is no longer wanted, kept until they end: a future of std::async
  // waits for its read when dropped, and the window's thread must not.
  std::vector<std::future<std::vector<TTimelineMinute>>> FStaleTimelines;
  std::vector<std::future<std::optional<TRouteState>>> FStaleArounds;
  std::unique_ptr<TRouteState> FAround;
};

}  // namespace orbitrace
