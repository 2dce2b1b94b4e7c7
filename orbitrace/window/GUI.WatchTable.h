#pragma once

// The hop table of a watch: a row per TTL of the route as it stands, with the hop's
// counts, times, recent times and verdict, read from the route state the window owns;
// the silent TTLs at which the watch stopped looking further share one row. And the
// delegate that paints the recent times as a sparkline and the verdict as a mark and word.

#include "Core.Watch.State.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <cstdint>
#include <locale>
#include <vector>

namespace orbitrace {

class TWatchTableModel : public QAbstractTableModel {
  Q_OBJECT

public:
  enum TColumn {
    Ttl,
    Host,
    Loss,
    Sent,
    Last,
    Average,
    Best,
    Worst,
    StdDev,
    Jitter,
    Recent,
    Verdict,
    ColumnCount
  };
  // RecentRole: the Recent column's times (microseconds, oldest first) as QList<uint>;
  // ScaleRole: the Recent column's top of scale (microseconds), the same in every row;
  // VerdictRole: the Verdict column's TVerdict as an int.
  enum TRole { RecentRole = Qt::UserRole + 1, ScaleRole, VerdictRole };

  TWatchTableModel(const std::locale& Locale, QObject* Parent);

  // The state read from here on; null empties the table. It must outlive its use here.
  void SetState(const TRouteState* State);
  // Re-reads the state after a round, a place or a name.
  void Refresh();
  const TRouteState* State() const { return FState; }
  // Rows that are one TTL each (TTL = row + 1); after them, at most the silent row.
  int HopRows() const { return FHopRows; }
  bool IsSilentRow(int Row) const { return Row >= FHopRows && Row < FRows; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

private:
  // The rows as the state stands: its hops less the silent run, and the run's row.
  int RowsOfState() const;
  // The verdict a row shows, and why.
  THopVerdict RowVerdict(int Row) const;
  // The route ends at Row with an unreachable report.
  bool UnreachableRow(int Row) const;
  QString Cell(int Row, int Column) const;
  // The row's responders, name, place and network, one a line.
  QString RowToolTip(int Row) const;
  QString HostText(const TIPAddr& Address) const;
  QString Ms(double Us) const;

  const TRouteState* FState = nullptr;
  std::locale FLocale;
  int FRows = 0;
  int FHopRows = 0;
  // Judged once per refresh rather than per cell painted.
  std::vector<THopVerdict> FVerdicts;
  uint32_t FScaleUs = 0;
};

class TWatchItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  // Shows a cell's tooltip wrapped, as the hop list does: a verdict's reason is long.
  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override;

  // The verdict's mark: its fill (transparent for a hollow mark) and its outline. Each
  // is of a middle lightness, so that it reads on light and dark palettes alike.
  static QColor MarkFill(TVerdict Verdict);
  static QColor MarkOutline(TVerdict Verdict);
  // The recent times from 0 at the bottom of Area to ScaleUs at its top, the newest at
  // the right.
  static void PaintSparkline(QPainter* Painter, const QRect& Area, const QList<uint>& Times, uint32_t ScaleUs,
                             const QColor& Colour);

private:
  void PaintVerdict(QPainter* Painter, const QStyleOptionViewItem& Option, const QRect& Area,
                    TVerdict Verdict, const QString& Word) const;
};

}  // namespace orbitrace
