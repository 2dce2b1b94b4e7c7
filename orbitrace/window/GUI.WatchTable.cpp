/*
 * Turns a route's state into table rows and paints the Recent and Verdict cells. The model shows
 * one row per hop and folds any trailing silent run into a single row. SetState resets the model,
 * and Refresh adds or removes rows at the end, then marks every cell changed. The delegate reads
 * the recent times, the shared scale and the verdict through custom roles and draws a sparkline or
 * a mark followed by the word.
 */
#include "GUI.WatchTable.h"

#include "Core.PrintableText.h"
#include "GUI.HopList.h"
#include "IPUtil.Unreachable.h"
#include "Trace.Format.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orbitrace {

namespace {

constexpr int kSparklineWidth = 36;
constexpr int kMarkSide = 10;
constexpr int kMarkGap = 4;
constexpr int kCellPadding = 3;
// The sparklines' scale never tops out below this: a wobble of a tenth of a millisecond
// on a fast route is noise, not a spike.
constexpr uint32_t kSparklineFloorUs = 5000;

QString Shown(const std::string& Outside) {
  return QString::fromStdString(PrintableText(Outside));
}

QString Word(TVerdict Verdict) {
  const std::string_view Word = VerdictWord(Verdict);
  return QString::fromUtf8(Word.data(), static_cast<qsizetype>(Word.size()));
}

}  // namespace

// ---- TWatchTableModel --------------------------------------------------------------

TWatchTableModel::TWatchTableModel(const std::locale& Locale, QObject* Parent)
    : QAbstractTableModel(Parent), FLocale(Locale) {}

// For example, a route of 12 hops ending in 4 silent ones gives 8 hop rows plus 1 for the run, 9
// in all. With no silent run it gives 12.
int TWatchTableModel::RowsOfState() const {
  if (!FState)
    return 0;
  return FState->Length() - FState->SilentRun() + (FState->SilentRun() > 0 ? 1 : 0);
}

// Resets the whole model, so views drop any selection. The verdicts are copied into the model, and
// the scale goes back to the floor until Refresh computes it.
void TWatchTableModel::SetState(const TRouteState* State) {
  beginResetModel();
  FState = State;
  FRows = RowsOfState();
  FHopRows = State ? State->Length() - State->SilentRun() : 0;
  FVerdicts = State ? State->Verdicts() : std::vector<THopVerdict>{};
  FScaleUs = kSparklineFloorUs;
  endResetModel();
}

void TWatchTableModel::Refresh() {
  if (!FState)
    return;
  // Rows come and go at the end as the route's length changes; the others keep their
  // selection.
  const int Rows = RowsOfState();
  // Only the end of the table grows or shrinks. For example, going from 9 rows to 11 inserts rows
  // 9 and 10, and the rows before them keep their selection.
  if (Rows > FRows) {
    beginInsertRows(QModelIndex(), FRows, Rows - 1);
    FRows = Rows;
    endInsertRows();
  } else if (Rows < FRows) {
    beginRemoveRows(QModelIndex(), Rows, FRows - 1);
    FRows = Rows;
    endRemoveRows();
  }
  FHopRows = FState->Length() - FState->SilentRun();
  FVerdicts = FState->Verdicts();
  // One scale for every row, so that rows compare at a glance.
  FScaleUs = kSparklineFloorUs;
  // Only hop rows add to the scale, since the silent row has no times.
  for (int Row = 0; Row < FHopRows; ++Row)
    for (const uint32_t Us : FState->Hops()[static_cast<size_t>(Row)].RecentUs())
      FScaleUs = std::max(FScaleUs, Us);
  // Every cell is marked changed, since any hop's figures or the shared scale may have moved.
  if (FRows > 0)
    emit dataChanged(index(0, 0), index(FRows - 1, ColumnCount - 1));
}

// Only the route's last hop qualifies, and only when no silent run follows it and the route's end
// reports it unreachable.
bool TWatchTableModel::UnreachableRow(int Row) const {
  return FState->SilentRun() == 0 && Row == FState->Length() - 1 &&
         FState->End().Unreachable != TUnreachable::None;
}

THopVerdict TWatchTableModel::RowVerdict(int Row) const {
  if (IsSilentRow(Row)) {
    // TTLs are 1-based. With 12 hops and a silent run of 4, FHopRows is 8, and the text reads from
    // TTL 9 to 12.
    const int32_t First = FHopRows + 1;
    return {TVerdict::Unresponsive, tr("No reply from TTL %1 to %2: the watch stopped looking further")
                                        .arg(First)
                                        .arg(FState->Length())
                                        .toStdString()};
  }
  // A row with no verdict yet, because the list is shorter, gets a default THopVerdict.
  THopVerdict Judged =
      static_cast<size_t>(Row) < FVerdicts.size() ? FVerdicts[static_cast<size_t>(Row)] : THopVerdict{};
  // The route ends here, whatever the loss says.
  if (UnreachableRow(Row) && Judged.Verdict != TVerdict::Unreachable)
    Judged = {TVerdict::Unreachable, tr("This hop reported the destination unreachable").toStdString()};
  return Judged;
}

int TWatchTableModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FRows;
}

int TWatchTableModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TWatchTableModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal)
    return {};
  // The # and Host columns have no tooltip.
  if (Role == Qt::ToolTipRole) {
    switch (Section) {
      case Loss:
        return tr("Probes lost, in percent");
      case Sent:
        return tr("Probes sent");
      case Last:
        return tr("The last round-trip time, in milliseconds");
      case Average:
        return tr("The average round-trip time, in milliseconds");
      case Best:
        return tr("The best round-trip time, in milliseconds");
      case Worst:
        return tr("The worst round-trip time, in milliseconds");
      case StdDev:
        return tr("The standard deviation of the round-trip times, in milliseconds");
      case Jitter:
        return tr("The smoothed jitter of successive round-trip times, in milliseconds");
      case Recent:
        return tr("The recent round-trip times");
      case Verdict:
        return tr("Whether the hop's loss is its own or carried on to the target");
      default:
        return {};
    }
  }
  if (Role != Qt::DisplayRole)
    return {};
  switch (Section) {
    case Ttl:
      return tr("#");
    case Host:
      return tr("Host");
    case Loss:
      return tr("Loss%");
    case Sent:
      return tr("Snt");
    case Last:
      return tr("Last");
    case Average:
      return tr("Avg");
    case Best:
      return tr("Best");
    case Worst:
      return tr("Wrst");
    case StdDev:
      return tr("StDev");
    case Jitter:
      return tr("Jitter");
    case Recent:
      return tr("Recent");
    case Verdict:
      return tr("Verdict");
    default:
      return {};
  }
}

QVariant TWatchTableModel::data(const QModelIndex& Index, int Role) const {
  // Without a state, or with an index out of range, every role is empty.
  if (!FState || !Index.isValid() || Index.row() >= FRows || Index.column() >= ColumnCount)
    return {};
  const int Row = Index.row();
  const int Column = Index.column();
  switch (Role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return Cell(Row, Column);
    case Qt::TextAlignmentRole:
      return Column == Host || Column == Verdict ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                                 : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ToolTipRole: {
      const THopVerdict Judged = RowVerdict(Row);
      if (Column == Verdict)
        return Word(Judged.Verdict) + QLatin1Char('\n') + Shown(Judged.Reason);
      if (IsSilentRow(Row))
        return Shown(Judged.Reason);
      return RowToolTip(Row);
    }
    // The delegate draws this list as the sparkline, so the silent row and the other columns give
    // nothing.
    case RecentRole: {
      if (Column != Recent || IsSilentRow(Row))
        return {};
      QList<uint> Times;
      for (const uint32_t Us : FState->Hops()[static_cast<size_t>(Row)].RecentUs())
        Times << Us;
      return QVariant::fromValue(Times);
    }
    // Every row reports the same scale, so the sparklines share their heights.
    case ScaleRole:
      return Column == Recent ? QVariant(FScaleUs) : QVariant();
    case VerdictRole:
      // The verdict is passed as an int, which the delegate casts back to pick the mark's colours.
      return Column == Verdict ? QVariant(static_cast<int>(RowVerdict(Row).Verdict)) : QVariant();
    default:
      return {};
  }
}

QString TWatchTableModel::Ms(double Us) const {
  // Microseconds are shown as milliseconds with one decimal in the model's locale, so 12345 µs is
  // 12.345 ms shown to one place.
  return QString::fromStdString(FormatFixed(Us / 1000, 1, FLocale));
}

QString TWatchTableModel::HostText(const TIPAddr& Address) const {
  QString Text = QString::fromStdString(Address.ToString());
  // With no name known, only the address is shown.
  if (const std::string* Name = FState->Name(Address))
    Text += QStringLiteral(" (") + Shown(*Name) + QLatin1Char(')');
  return Text;
}

QString TWatchTableModel::Cell(int Row, int Column) const {
  if (IsSilentRow(Row)) {
    // One row for the run, with nothing to measure.
    const int Silent = FState->SilentRun();
    if (Column == Host)
      return Silent == 1 ? tr("1 silent hop") : tr("%1 silent hops").arg(Silent);
    if (Column == Verdict)
      return Word(TVerdict::Unresponsive);
    return {};
  }
  const THopStats& Hop = FState->Hops()[static_cast<size_t>(Row)];
  const bool Answered = Hop.Received() > 0;
  // A hop that never answered shows a dash in every time column, not a zero.
  const auto Time = [&](double Us) { return Answered ? Ms(Us) : QStringLiteral("-"); };
  switch (Column) {
    case Ttl:
      return QString::number(Row + 1);
    case Host: {
      const TIPAddr* Main = Hop.MainResponder();
      // "*" stands for a hop with no main responder.
      if (!Main)
        return QStringLiteral("*");
      if (UnreachableRow(Row)) {
        // The mark right after the address, before any name.
        const std::string_view Mark = UnreachableMark(
            Hop.Unreachable() != TUnreachable::None ? Hop.Unreachable() : FState->End().Unreachable);
        const QString Address = QString::fromStdString(Main->ToString());
        // The mark is inserted between the address and the rest of HostText, which is the "
        // (name)" part if there is one.
        return Address + QLatin1Char(' ') +
               QString::fromUtf8(Mark.data(), static_cast<qsizetype>(Mark.size())) +
               HostText(*Main).mid(Address.size());
      }
      return HostText(*Main);
    }
    case Loss:
      return QString::fromStdString(FormatFixed(Hop.LossPercent(), 1, FLocale));
    case Sent:
      // The count is grouped in the locale, with its thousands separators.
      return QString::fromStdString(FormatGrouped(static_cast<double>(Hop.Sent()), FLocale));
    case Last:
      return Time(Hop.LastUs());
    case Average:
      return Time(Hop.AverageUs());
    case Best:
      return Time(Hop.BestUs());
    case Worst:
      return Time(Hop.WorstUs());
    case StdDev:
      return Time(Hop.StdDevUs());
    case Jitter:
      return Time(Hop.JitterUs());
    case Verdict:
      return Word(RowVerdict(Row).Verdict);
    default:
      return {};
  }
}

QString TWatchTableModel::RowToolTip(int Row) const {
  const THopStats& Hop = FState->Hops()[static_cast<size_t>(Row)];
  const TIPAddr* Main = Hop.MainResponder();
  if (!Main)
    return tr("No reply from this hop within the time-out");
  QStringList Lines;
  if (Hop.Responders().size() > 1) {
    // Several routers answer at this TTL (load balancing, or a route change): the one
    // the row names first, then the others by how often they answered.
    std::vector<TResponderCount> Responders = Hop.Responders();
    // Sorted by replies, most first. stable_sort keeps responders with equal counts in their
    // existing order.
    std::stable_sort(
        Responders.begin(), Responders.end(),
        [](const TResponderCount& A, const TResponderCount& B) { return A.Received > B.Received; });
    for (const TResponderCount& Responder : Responders)
      Lines << tr("%1: %2 of %3 replies")
                   .arg(HostText(Responder.Address),
                        QString::fromStdString(
                            FormatGrouped(static_cast<double>(Responder.Received), FLocale)),
                        QString::fromStdString(FormatGrouped(static_cast<double>(Hop.Received()), FLocale)));
  } else {
    Lines << HostText(*Main);
  }
  TLocationItem* Location = nullptr;
  // A place line is added only when a location is known for the main responder and its text is not
  // empty.
  if (FState->Locations().TryGetValue(*Main, Location)) {
    const std::string Place = PlaceAndNetworkText(*Location);
    if (!Place.empty())
      Lines << QString::fromStdString(Place);
  }
  return Lines.join(QLatin1Char('\n'));
}

// ---- TWatchItemDelegate ------------------------------------------------------------

QColor TWatchItemDelegate::MarkFill(TVerdict Verdict) {
  // Each verdict maps to a fill colour. Unresponsive is transparent, so only its outline shows.
  switch (Verdict) {
    case TVerdict::Ok:
      return QColor(0x2e, 0xa0, 0x43);
    case TVerdict::RateLimited:
      return QColor(0xd9, 0x9a, 0x1e);
    case TVerdict::ForwardLoss:
      return QColor(0xd0, 0x30, 0x30);
    case TVerdict::Undecided:
      return QColor(0x8a, 0x7c, 0xc8);
    case TVerdict::Unreachable:
      return QColor(0xc0, 0x3c, 0x9c);
    case TVerdict::Unresponsive:
      return Qt::transparent;
  }
  return Qt::transparent;
}

QColor TWatchItemDelegate::MarkOutline(TVerdict Verdict) {
  // Outlines are the fill darkened to 130%, except Unresponsive, whose transparent fill has no
  // colour to darken and gets a fixed grey.
  return Verdict == TVerdict::Unresponsive ? QColor(0x88, 0x88, 0x88) : MarkFill(Verdict).darker(130);
}

void TWatchItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                               const QModelIndex& Index) const {
  const int Column = Index.column();
  // Every column other than Recent and Verdict is drawn by the default delegate.
  if (Column != TWatchTableModel::Recent && Column != TWatchTableModel::Verdict) {
    QStyledItemDelegate::paint(Painter, Option, Index);
    return;
  }
  // The cell's background and selection as the style draws them, without its text.
  QStyleOptionViewItem Plain = Option;
  // initStyleOption fills in the text from DisplayRole. That text is kept for the verdict word and
  // cleared, so the style draws only the background and selection.
  initStyleOption(&Plain, Index);
  const QString Text = Plain.text;
  Plain.text.clear();
  const QWidget* Widget = Option.widget;
  // Without a widget there is no style, and no background is drawn.
  QStyle* Style = Widget ? Widget->style() : nullptr;
  if (Style)
    Style->drawControl(QStyle::CE_ItemViewItem, &Plain, Painter, Widget);
  const QRect Area = Option.rect.adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
  // save and restore keep the antialiasing, pens and brushes set here from reaching the next cell.
  Painter->save();
  Painter->setRenderHint(QPainter::Antialiasing);
  if (Column == TWatchTableModel::Recent) {
    // A selected row uses the highlighted text colour, so the line stays visible on the selection.
    const QColor Line = (Option.state & QStyle::State_Selected)
                            ? Option.palette.color(QPalette::HighlightedText)
                            : QColor(0x30, 0x80, 0xd0);
    PaintSparkline(Painter, Area, Index.data(TWatchTableModel::RecentRole).value<QList<uint>>(),
                   Index.data(TWatchTableModel::ScaleRole).toUInt(), Line);
  } else if (const QVariant Verdict = Index.data(TWatchTableModel::VerdictRole); Verdict.isValid()) {
    PaintVerdict(Painter, Plain, Area, static_cast<TVerdict>(Verdict.toInt()), Text);
  }
  Painter->restore();
}

void TWatchItemDelegate::PaintSparkline(QPainter* Painter, const QRect& Area, const QList<uint>& Times,
                                        uint32_t ScaleUs, const QColor& Colour) {
  // Nothing is drawn with no times or in a cell under 2 px either way.
  if (Times.isEmpty() || Area.width() < 2 || Area.height() < 2)
    return;
  // The newest times at the right, as many as the cell has pixels for, on the rows'
  // shared scale: a hop's line sits as high as its times are long.
  const qsizetype Count = std::min<qsizetype>(Times.size(), Area.width());
  const auto First = Times.end() - Count;
  // The scale is at least the shared one and at least the largest time shown, and never below 1,
  // so the division never divides by zero.
  const double Scale = std::max(
      {1.0, static_cast<double>(ScaleUs), static_cast<double>(*std::max_element(First, Times.end()))});
  // With 30 times over 30 px, the step is 29/29 = 1 px. A lone time has no step and is centred.
  const double Step = Count > 1 ? static_cast<double>(Area.width() - 1) / static_cast<double>(Count - 1) : 0;
  QPainterPath Path;
  for (qsizetype I = 0; I < Count; ++I) {
    const double X = Area.left() + Step * static_cast<double>(I) + (Count > 1 ? 0 : Area.width() / 2.0);
    // A time equal to the scale is drawn on the top row, and a time of zero on the bottom row.
    const double Y = Area.bottom() - static_cast<double>(First[I]) / Scale * (Area.height() - 1);
    if (I == 0)
      Path.moveTo(X, Y);
    else
      Path.lineTo(X, Y);
  }
  Painter->setPen(QPen(Colour, 1.2));
  // A path holding only a moveTo has no line to draw, so a lone time is drawn as a point.
  if (Count == 1)
    Painter->drawPoint(Path.currentPosition());
  else
    Painter->drawPath(Path);
}

void TWatchItemDelegate::PaintVerdict(QPainter* Painter, const QStyleOptionViewItem& Option,
                                      const QRect& Area, TVerdict Verdict, const QString& Word) const {
  // The mark, then the word: the colour for a glance, the word for a reader.
  const int Side = std::min({kMarkSide, Area.width(), Area.height()});
  const QRectF Mark(Area.left() + 0.5, Area.center().y() - Side / 2.0 + 0.5, Side, Side);
  Painter->setPen(QPen(MarkOutline(Verdict), 1.5));
  Painter->setBrush(MarkFill(Verdict));
  Painter->drawEllipse(Mark);
  // The word starts after the mark and the gap.
  const QRect TextArea = Area.adjusted(Side + kMarkGap, 0, 0, 0);
  Painter->setPen(Option.palette.color((Option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                               : QPalette::Text));
  Painter->setFont(Option.font);
  Painter->drawText(TextArea, Qt::AlignLeft | Qt::AlignVCenter,
                    Option.fontMetrics.elidedText(Word, Qt::ElideRight, TextArea.width()));
}

QSize TWatchItemDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const {
  const QSize Size = QStyledItemDelegate::sizeHint(Option, Index);
  // Recent is a fixed width. Verdict is as wide as its word plus the mark, the gap, the padding on
  // both sides and 2 px more.
  if (Index.column() == TWatchTableModel::Recent)
    return {kSparklineWidth + 2 * kCellPadding, Size.height()};
  if (Index.column() == TWatchTableModel::Verdict)
    return {Option.fontMetrics.horizontalAdvance(Index.data().toString()) + kMarkSide + kMarkGap +
                2 * kCellPadding + 2,
            Size.height()};
  return Size;
}

bool TWatchItemDelegate::helpEvent(QHelpEvent* Event, QAbstractItemView* View,
                                   const QStyleOptionViewItem& Option, const QModelIndex& Index) {
  // Help events are handled the same way THopItemDelegate::WrappedHelpEvent handles them.
  return THopItemDelegate::WrappedHelpEvent(*this, Event, View, Option, Index);
}

}  // namespace orbitrace
