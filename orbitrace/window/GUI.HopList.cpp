#include "GUI.HopList.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace orbitrace {

namespace {

constexpr int kImageSide = 32;
constexpr int kPadding = 4;
constexpr double kDetailScale = 0.85;
constexpr int kWarningSide = 14;

}  // namespace

// ---- THopListModel -----------------------------------------------------------------

int THopListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant THopListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= rowCount()) return {};
  const TRow& row = FRows[static_cast<size_t>(Index.row())];
  switch (Role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.Text;
    case DetailRole:
    case Qt::AccessibleDescriptionRole:
      return row.Detail;
    case Qt::DecorationRole:
      return row.Image.isNull() ? QVariant() : QVariant(row.Image);
    case WarningRole:
      return row.Warning.isEmpty() ? QVariant() : QVariant(row.Warning);
    case NameRole:
      return row.Name.isEmpty() ? QVariant() : QVariant(row.Name);
    case NetworkRole:
      return row.Network.isEmpty() ? QVariant() : QVariant(row.Network);
    case Qt::ToolTipRole: {
      QStringList lines{row.Text};
      for (const QString* line : {&row.Name, &row.Detail, &row.Network, &row.Warning})
        if (!line->isEmpty()) lines << *line;
      return lines.join('\n');
    }
    default:
      return {};
  }
}

void THopListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

int THopListModel::Append(const QString& Text, const QString& Detail) {
  const int row = rowCount();
  beginInsertRows(QModelIndex(), row, row);
  FRows.push_back({Text, Detail});
  endInsertRows();
  return row;
}

void THopListModel::SetDetail(int Row, const QString& Detail) {
  FRows.at(static_cast<size_t>(Row)).Detail = Detail;
  const QModelIndex at = index(Row);
  emit dataChanged(at, at, {DetailRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

void THopListModel::SetImage(int Row, const QPixmap& Image) {
  FRows.at(static_cast<size_t>(Row)).Image = Image;
  const QModelIndex at = index(Row);
  emit dataChanged(at, at, {Qt::DecorationRole});
}

void THopListModel::SetWarning(int Row, const QString& Warning) { SetLine(Row, &TRow::Warning, WarningRole, Warning); }

void THopListModel::SetName(int Row, const QString& Name) { SetLine(Row, &TRow::Name, NameRole, Name); }

void THopListModel::SetNetwork(int Row, const QString& Network) { SetLine(Row, &TRow::Network, NetworkRole, Network); }

void THopListModel::SetLine(int Row, QString TRow::*Line, int Role, const QString& Value) {
  FRows.at(static_cast<size_t>(Row)).*Line = Value;
  const QModelIndex at = index(Row);
  emit dataChanged(at, at, {Role, Qt::ToolTipRole});
}

std::vector<int> THopListModel::RowsWithText(const QString& Text) const {
  std::vector<int> rows;
  for (int row = 0; row < rowCount(); ++row)
    if (FRows[static_cast<size_t>(row)].Text == Text) rows.push_back(row);
  return rows;
}

// ---- THopItemDelegate --------------------------------------------------------------

QFont THopItemDelegate::DetailFont(const QFont& Base) {
  QFont font = Base;
  if (Base.pixelSize() > 0)
    font.setPixelSize(std::max(9, static_cast<int>(Base.pixelSize() * kDetailScale)));
  else
    font.setPointSizeF(Base.pointSizeF() * kDetailScale);
  return font;
}

QSize THopItemDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const {
  const QFontMetrics text(Option.font);
  const QFontMetrics detail(DetailFont(Option.font));
  const int lines = text.height() + detail.height();
  return {Option.rect.width(), std::max(kImageSide, lines) + 2 * kPadding};
}

void THopItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                             const QModelIndex& Index) const {
  QStyleOptionViewItem option = Option;
  initStyleOption(&option, Index);
  // The style draws the row's background, selection and focus; the content is ours.
  option.text.clear();
  option.icon = QIcon();
  const QWidget* widget = Option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &option, Painter, widget);

  const QRect area = Option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const QRect imageRect(area.left(), area.top() + (area.height() - kImageSide) / 2, kImageSide, kImageSide);
  const QVariant image = Index.data(Qt::DecorationRole);
  if (image.canConvert<QPixmap>()) Painter->drawPixmap(imageRect, image.value<QPixmap>());

  const bool selected = Option.state & QStyle::State_Selected;
  const QPalette::ColorGroup group =
      !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
      : (Option.state & QStyle::State_Active) ? QPalette::Active
                                              : QPalette::Inactive;
  const QColor textColor = Option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
  // Secondary text: the palette's own muted colour, readable on light and dark alike.
  QColor detailColor = selected ? textColor : Option.palette.color(group, QPalette::PlaceholderText);

  const QRect textArea = area.adjusted(kImageSide + 2 * kPadding, 0, 0, 0);
  QRect addressArea(textArea.left(), 0, textArea.width(), 0);
  const QFont detailFont = DetailFont(Option.font);
  const QFontMetrics textMetrics(Option.font), detailMetrics(detailFont);
  const int top = textArea.top() + (textArea.height() - textMetrics.height() - detailMetrics.height()) / 2;
  if (!Index.data(THopListModel::WarningRole).isNull()) {
    // A warning sign at the end of the address line: this place cannot be true (the
    // tooltip says why).
    const QRect sign(textArea.right() - kWarningSide + 1, top + (textMetrics.height() - kWarningSide) / 2,
                     kWarningSide, kWarningSide);
    style->standardIcon(QStyle::SP_MessageBoxWarning, &option, widget).paint(Painter, sign);
    addressArea.setRight(sign.left() - kPadding);
  }

  Painter->save();
  Painter->setPen(textColor);
  Painter->setFont(Option.font);
  // An address keeps both ends in view; the tooltip holds the whole row.
  const QString text = textMetrics.elidedText(Index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                              addressArea.width());
  Painter->drawText(QRect(addressArea.left(), top, addressArea.width(), textMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, text);
  Painter->setPen(detailColor);
  Painter->setFont(detailFont);
  const QString detail = detailMetrics.elidedText(Index.data(THopListModel::DetailRole).toString(),
                                                  Qt::ElideRight, textArea.width());
  Painter->drawText(QRect(textArea.left(), top + textMetrics.height(), textArea.width(), detailMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, detail);
  Painter->restore();
}

}  // namespace orbitrace
