#pragma once

// The hop list's rows: a model of text, detail line and flag per row, and the delegate
// that paints them as one row of the list (image left, text, smaller detail under it).

#include "Core.Routing.Records.h"

#include <QAbstractListModel>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <vector>

namespace orbitrace {

class THopListModel : public QAbstractListModel {
  Q_OBJECT

public:
  enum TRole { DetailRole = Qt::UserRole + 1, WarningRole, NameRole, NetworkRole, MoreRole, HintRole };

  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  // DisplayRole: the text; DetailRole: the detail line, with what an unreachable hop
  // reported at its end ("!H host unreachable"); DecorationRole: the flag;
  // WarningRole: why the row's place cannot be true, or nothing; NameRole: the
  // address's host name, or nothing; NetworkRole: its network ("AS15169 Google LLC"),
  // or nothing; MoreRole: how many other addresses answered the hop, or nothing;
  // HintRole: why the place its host name gave was not used, or nothing; ToolTipRole:
  // both lines whole, for a row too narrow to show them, with the name, the network,
  // the warning, the refused hint and every address that answered.
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;

  void Clear();
  int Append(const QString& Text, const QString& Detail);
  const QString& Text(int Row) const { return FRows.at(Row).Text; }
  // The detail as set, without what SetUnreachable adds.
  const QString& Detail(int Row) const { return FRows.at(Row).Detail; }
  void SetDetail(int Row, const QString& Detail);
  // What the hop reported when it ended the route with an unreachable (None: nothing).
  void SetUnreachable(int Row, TUnreachable Kind);
  // "!H host unreachable": the command line's mark and its words; empty for None.
  static QString UnreachableText(TUnreachable Kind);
  void SetImage(int Row, const QPixmap& Image);
  void SetWarning(int Row, const QString& Warning);
  void SetName(int Row, const QString& Name);
  void SetNetwork(int Row, const QString& Network);
  void SetHint(int Row, const QString& Hint);
  // Every address that answered the hop on its flows, main first; fewer than two are
  // the row's own address and list nothing.
  void SetResponders(int Row, const std::vector<THopResponder>& Responders);
  // The rows of an address (a router may answer at more than one TTL).
  std::vector<int> RowsWithText(const QString& Text) const;

private:
  struct TRow {
    QString Text;
    QString Detail;
    QString Unreachable;  // UnreachableText of the hop's report
    QPixmap Image;
    QString Warning;
    QString Name;
    QString Network;
    QString Hint;
    QStringList Responders;  // a line each, when more than one answered
  };
  // " (+N)": the other addresses of a row with several.
  static QString MoreText(const TRow& Row);
  // The detail line as shown: the detail, then what the hop reported.
  static QString FullDetail(const TRow& Row);
  // Sets one of the tooltip's lines.
  void SetLine(int Row, QString TRow::*Line, int Role, const QString& Value);
  std::vector<TRow> FRows;
};

class THopItemDelegate : public QStyledItemDelegate {
  Q_OBJECT

public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;
  // Shows the row's tooltip wrapped at a readable width.
  bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                 const QModelIndex& Index) override;

  // A tooltip's plain lines as rich text, which a tooltip wraps (at about 80 average
  // characters) where plain text would run on as one line as wide as the screen.
  static QString WrappedToolTip(const QString& Plain);
  // A delegate's helpEvent that shows the index's ToolTipRole wrapped, and hides the
  // tooltip where the index has none; other help events go to Delegate's base.
  static bool WrappedHelpEvent(QAbstractItemDelegate& Delegate, QHelpEvent* Event, QAbstractItemView* View,
                               const QStyleOptionViewItem& Option, const QModelIndex& Index);

  // The detail line's font: the list's own, a step smaller.
  static QFont DetailFont(const QFont& Base);
};

}  // namespace orbitrace
