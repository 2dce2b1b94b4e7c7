/*
 * Shows a target's history with every file read run through std::async. SetSpan and ShowAround
 * each start a read and the 50 ms poll timer. Poll takes each finished answer into the timeline or
 * the table. A read overtaken by a newer one is parked in a stale list until it ends, so that
 * dropping its future never blocks the window. The timer stops only when no read, current or
 * stale, is left.
 */
#include "GUI.TimelineView.h"

#include "GUI.Timeline.h"
#include "GUI.WatchTable.h"
#include "History.Query.h"
#include "History.Store.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace orbitrace {

namespace {

constexpr std::chrono::milliseconds kPollEvery{50};

int64_t SpanMs(TTimelineView::TSpan Span) {
  constexpr int64_t kHourMs = 3600 * 1000LL;
  switch (Span) {
    case TTimelineView::spHour:
      return kHourMs;
    case TTimelineView::spDay:
      return 24 * kHourMs;
    case TTimelineView::spWeek:
      return 7 * 24 * kHourMs;
  }
  // Reached only by an integer outside the enum, which reads as an hour.
  return kHourMs;
}

// On a reader's thread: a file it cannot read reads as nothing kept.
std::vector<TTimelineMinute> ReadMinutes(const std::string& Path, const std::string& Target, int64_t From,
                                         int64_t To) {
  try {
    THistoryStore Store(Path, false);
    return ReadTimeline(Store.Db(), Target, HistoryTime(From), HistoryTime(To));
  } catch (const THistoryError&) {
    // Other exceptions are kept by the future and come out of get() in Poll.
    return {};
  }
}

std::optional<TRouteState> ReadAround(const std::string& Path, const std::string& Target, int64_t From,
                                      int64_t To) {
  try {
    THistoryStore Store(Path, false);
    return ReadHistory(Store.Db(), Target, HistoryTime(From), HistoryTime(To));
  } catch (const THistoryError&) {
    return std::nullopt;
  }
}

template <typename T>
bool Ready(const std::future<T>& Future) {
  // A future never started or already read by get() is not valid, so it never counts as ready. The
  // zero wait never blocks.
  return Future.valid() && Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

TTimelineView::TTimelineView(std::string Target, std::string Path, const std::locale& Locale, QWidget* Parent)
    : QWidget(Parent), FTarget(std::move(Target)), FPath(std::move(Path)) {
  setObjectName(QStringLiteral("pnTimeline"));
  auto* Layout = new QVBoxLayout(this);
  auto* Choice = new QHBoxLayout();
  FSpans = new QButtonGroup(this);
  FSpans->setExclusive(true);
  // Each button's id is its TSpan value, so idClicked maps straight back to the span.
  const std::pair<TSpan, QString> Spans[] = {{spHour, tr("Hour")}, {spDay, tr("Day")}, {spWeek, tr("Week")}};
  for (const auto& [Span, Text] : Spans) {
    auto* Button = new QToolButton(this);
    Button->setText(Text);
    Button->setCheckable(true);
    Button->setAutoRaise(false);
    Button->setObjectName(QStringLiteral("btSpan") + Text);
    FSpans->addButton(Button, Span);
    Choice->addWidget(Button);
  }
  Choice->setSpacing(0);
  FStatus = new QLabel(this);
  FStatus->setObjectName(QStringLiteral("lbTimelineStatus"));
  Choice->addSpacing(8);
  Choice->addWidget(FStatus, 1);
  Layout->addLayout(Choice);
  FTimeline = new TTimeline(this);
  Layout->addWidget(FTimeline, 1);
  FModel = new TWatchTableModel(Locale, this);
  FTable = new QTableView(this);
  FTable->setObjectName(QStringLiteral("tvAround"));
  FTable->setModel(FModel);
  FTable->setItemDelegate(new TWatchItemDelegate(FTable));
  FTable->verticalHeader()->hide();
  FTable->setWordWrap(false);
  FTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FTable->hide();
  Layout->addWidget(FTable, 1);
  FPoll = new QTimer(this);
  FPoll->setInterval(static_cast<int>(kPollEvery.count()));
  connect(FPoll, &QTimer::timeout, this, [this] { Poll(); });
  connect(FSpans, &QButtonGroup::idClicked, this, [this](int Id) { SetSpan(static_cast<TSpan>(Id)); });
  connect(FTimeline, &TTimeline::MomentChosen, this, [this](qint64 Ms) { ShowAround(Ms); });
  // The hour is read as soon as the view is built.
  SetSpan(spHour);
}

// FAround is the last member, so it is freed first. The model belongs to the widget and lives
// until QWidget's destructor, so it must stop pointing at the state here.
TTimelineView::~TTimelineView() {
  // The table lets go of the minutes before they go; a read under way is waited for.
  FModel->SetState(nullptr);
}

void TTimelineView::SetSpan(TSpan Span) {
  FSpans->button(Span)->setChecked(true);
  // The period always ends at the moment the span is chosen, so choosing the same span again reads
  // up to the present.
  FTo = QDateTime::currentMSecsSinceEpoch();
  FFrom = FTo - SpanMs(Span);
  // A read still under way for another span is let finish and its answer dropped.
  if (FTimelineRead.valid())
    FStaleTimelines.push_back(std::move(FTimelineRead));
  // std::async copies the path, target and bounds, so the reader's thread never touches this
  // object's members.
  FTimelineRead = std::async(std::launch::async, ReadMinutes, FPath, FTarget, FFrom, FTo);
  FStatus->setText(tr("Reading the history..."));
  FPoll->start();
}

void TTimelineView::ShowAround(int64_t Ms) {
  constexpr int64_t kMinuteMs = 60000;
  // The moment is rounded down to its minute. For example, 125000 ms becomes 120000, and the read
  // covers 0 to 300000 ms: two minutes before, the minute itself, and two after.
  const int64_t Minute = Ms / kMinuteMs * kMinuteMs;
  if (FAroundRead.valid())
    FStaleArounds.push_back(std::move(FAroundRead));
  FAroundRead = std::async(std::launch::async, ReadAround, FPath, FTarget,
                           Minute - kMinutesAround * kMinuteMs, Minute + (kMinutesAround + 1) * kMinuteMs);
  const QString From =
      QDateTime::fromMSecsSinceEpoch(Minute - kMinutesAround * kMinuteMs).toString(QStringLiteral("HH:mm"));
  const QString To = QDateTime::fromMSecsSinceEpoch(Minute + (kMinutesAround + 1) * kMinuteMs)
                         .toString(QStringLiteral("HH:mm"));
  FStatus->setText(tr("The hops from %1 to %2").arg(From, To));
  FPoll->start();
}

void TTimelineView::Poll() {
  if (Ready(FTimelineRead)) {
    // get() leaves the future invalid, so Loading turns false and the same answer is never taken
    // twice.
    std::vector<TTimelineMinute> Minutes = FTimelineRead.get();
    FStatus->setText(Minutes.empty() ? tr("Nothing kept for this period") : QString());
    FTimeline->SetMinutes(std::move(Minutes), FFrom, FTo);
  }
  if (Ready(FAroundRead)) {
    std::optional<TRouteState> Read = FAroundRead.get();
    // The model lets go of the old state before it is freed on the next line.
    FModel->SetState(nullptr);
    FAround = Read ? std::make_unique<TRouteState>(std::move(*Read)) : nullptr;
    FModel->SetState(FAround.get());
    // A failed read gives no state, and the table is hidden.
    FTable->setVisible(FAround != nullptr);
    FTable->resizeColumnsToContents();
  }
  // Only finished reads are dropped from the stale lists, so destroying their futures returns at
  // once.
  std::erase_if(FStaleTimelines, [](const auto& Read) { return Ready(Read); });
  std::erase_if(FStaleArounds, [](const auto& Read) { return Ready(Read); });
  if (!Loading() && FStaleTimelines.empty() && FStaleArounds.empty())
    FPoll->stop();
}

}  // namespace orbitrace
