/*
 * Keeps one row per hop and paints it. The model stores each row's address text, detail, image,
 * warning, name, network, hint, unreachable text and responder lines, and returns each under its
 * own role; the tooltip and accessible roles combine several of these fields. Append adds a row
 * and returns its index, which the setters then use to change one field and emit dataChanged for
 * every role that field feeds. The delegate reads only those roles: it paints the hop number,
 * image, address, responder count, warning sign and a smaller detail line, and shows the tooltip
 * as escaped rich text.
 */
#include "GUI.HopList.h"

#include "Core.Routing.Threads.h"
#include "IPUtil.Unreachable.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace orbitrace {

namespace {

// The square the image is drawn in; it is also the least content height a row gets in sizeHint.
constexpr int kImageSide = 32;
constexpr int kPadding = 4;
// The detail line and the hop number use this fraction of the row's font size.
constexpr double kDetailScale = 0.85;
constexpr int kWarningSide = 14;

}  // namespace

// ---- THopListModel -----------------------------------------------------------------

int THopListModel::rowCount(const QModelIndex& Parent) const {
  // A flat list: a valid parent has no children.
  return Parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

QVariant THopListModel::data(const QModelIndex& Index, int Role) const {
  // A row past the end gives an empty QVariant, like an unknown role.
  if (!Index.isValid() || Index.row() >= rowCount())
    return {};
  const TRow& Row = FRows[static_cast<size_t>(Index.row())];
  switch (Role) {
    case Qt::DisplayRole:
      return Row.Text;
    case Qt::AccessibleTextRole:
      // The "(+n)" count is added only when the row has responder lines, as it is when painted.
      return Row.Responders.isEmpty() ? Row.Text : Row.Text + MoreText(Row);
    case DetailRole:
    case Qt::AccessibleDescriptionRole:
      return FullDetail(Row);
    case Qt::DecorationRole:
      // Optional roles return a null QVariant when their field is empty, so the delegate can test
      // isNull (as it does for WarningRole) instead of comparing strings.
      return Row.Image.isNull() ? QVariant() : QVariant(Row.Image);
    case WarningRole:
      return Row.Warning.isEmpty() ? QVariant() : QVariant(Row.Warning);
    case NameRole:
      return Row.Name.isEmpty() ? QVariant() : QVariant(Row.Name);
    case NetworkRole:
      return Row.Network.isEmpty() ? QVariant() : QVariant(Row.Network);
    case MoreRole:
      return Row.Responders.isEmpty() ? QVariant() : QVariant(MoreText(Row));
    case HintRole:
      return Row.Hint.isEmpty() ? QVariant() : QVariant(Row.Hint);
    case Qt::ToolTipRole: {
      QStringList Lines{Row.Text};
      // "*" is the row text for a hop that gave no reply, so the tooltip explains it.
      if (Row.Text == QLatin1String("*"))
        Lines << tr("No reply from this hop within the time-out");
      const QString Detail = FullDetail(Row);
      for (const QString* Line : {&Row.Name, &Detail, &Row.Network, &Row.Warning, &Row.Hint})
        if (!Line->isEmpty())
          Lines << *Line;
      // Responders is filled only when more than one address answered (see SetResponders), so this
      // count is always two or more.
      if (!Row.Responders.isEmpty())
        Lines << tr("%1 addresses answered this hop:").arg(Row.Responders.size()) << Row.Responders;
      return Lines.join('\n');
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
  const int Row = rowCount();
  beginInsertRows(QModelIndex(), Row, Row);
  // Only Text and Detail are set here; every other field of the row starts empty.
  FRows.push_back({Text, Detail});
  endInsertRows();
  return Row;
}

void THopListModel::SetDetail(int Row, const QString& Detail) {
  // at() throws std::out_of_range for a row that Append never returned. FullDetail also feeds the
  // tooltip and accessible description, so those roles are signalled too.
  FRows.at(static_cast<size_t>(Row)).Detail = Detail;
  const QModelIndex At = index(Row);
  emit dataChanged(At, At, {DetailRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

void THopListModel::SetUnreachable(int Row, TUnreachable Kind) {
  // The text is built when it is set; None gives an empty string, which FullDetail treats as no
  // unreachable state.
  FRows.at(static_cast<size_t>(Row)).Unreachable = UnreachableText(Kind);
  const QModelIndex At = index(Row);
  emit dataChanged(At, At, {DetailRole, Qt::ToolTipRole, Qt::AccessibleDescriptionRole});
}

QString THopListModel::UnreachableText(TUnreachable Kind) {
  QString Words;
  switch (Kind) {
    case TUnreachable::None:
      return {};
    case TUnreachable::Network:
      Words = tr("network unreachable");
      break;
    case TUnreachable::Host:
      Words = tr("host unreachable");
      break;
    case TUnreachable::Protocol:
      Words = tr("protocol unreachable");
      break;
    case TUnreachable::Port:
      Words = tr("port unreachable");
      break;
    case TUnreachable::Prohibited:
      Words = tr("administratively prohibited");
      break;
    case TUnreachable::FragmentationNeeded:
      Words = tr("fragmentation needed");
      break;
    case TUnreachable::Other:
      Words = tr("unreachable");
      break;
  }
  // The result is the kind's mark, a space, and then the translated words.
  return QString::fromLatin1(UnreachableMark(Kind).data(),
                             static_cast<qsizetype>(UnreachableMark(Kind).size())) +
         QLatin1Char(' ') + Words;
}

QString THopListModel::FullDetail(const TRow& Row) {
  if (Row.Unreachable.isEmpty())
    return Row.Detail;
  // The unreachable text follows the detail after two spaces, e.g. "Berlin" and a "host
  // unreachable" text become "Berlin" + "  " + that text, or the text alone when there is no
  // detail.
  return Row.Detail.isEmpty() ? Row.Unreachable : Row.Detail + QStringLiteral("  ") + Row.Unreachable;
}

void THopListModel::SetImage(int Row, const QPixmap& Image) {
  FRows.at(static_cast<size_t>(Row)).Image = Image;
  const QModelIndex At = index(Row);
  emit dataChanged(At, At, {Qt::DecorationRole});
}

void THopListModel::SetWarning(int Row, const QString& Warning) {
  SetLine(Row, &TRow::Warning, WarningRole, Warning);
}

void THopListModel::SetHint(int Row, const QString& Hint) {
  SetLine(Row, &TRow::Hint, HintRole, Hint);
}

void THopListModel::SetName(int Row, const QString& Name) {
  SetLine(Row, &TRow::Name, NameRole, Name);
}

void THopListModel::SetNetwork(int Row, const QString& Network) {
  SetLine(Row, &TRow::Network, NetworkRole, Network);
}

// A pointer to member lets the four text setters share one body; only the field's own role and the
// tooltip are signalled.
void THopListModel::SetLine(int Row, QString TRow::*Line, int Role, const QString& Value) {
  FRows.at(static_cast<size_t>(Row)).*Line = Value;
  const QModelIndex At = index(Row);
  emit dataChanged(At, At, {Role, Qt::ToolTipRole});
}

void THopListModel::SetResponders(int Row, const std::vector<THopResponder>& Responders) {
  QStringList Lines;
  // With a single responder the list stays empty, so the row shows no count and its tooltip lists
  // no addresses.
  if (Responders.size() > 1)
    for (const THopResponder& Responder : Responders) {
      const QString Address = QString::fromStdString(Responder.Address.ToString());
      Lines << (Responder.Flows == 1
                    ? tr("%1: %2ms, 1 flow").arg(Address).arg(Responder.RTT)
                    : tr("%1: %2ms, %3 flows").arg(Address).arg(Responder.RTT).arg(Responder.Flows));
    }
  FRows.at(static_cast<size_t>(Row)).Responders = Lines;
  const QModelIndex At = index(Row);
  emit dataChanged(At, At, {MoreRole, Qt::ToolTipRole, Qt::AccessibleTextRole});
}

QString THopListModel::MoreText(const TRow& Row) {
  // One address is left out of the count: three responder lines give " (+2)".
  return QStringLiteral(" (+%1)").arg(Row.Responders.size() - 1);
}

// Every matching row is returned in ascending order, so a repeated address yields several rows.
std::vector<int> THopListModel::RowsWithText(const QString& Text) const {
  std::vector<int> Rows;
  for (int Row = 0; Row < rowCount(); ++Row)
    if (FRows[static_cast<size_t>(Row)].Text == Text)
      Rows.push_back(Row);
  return Rows;
}

// ---- THopItemDelegate --------------------------------------------------------------

QFont THopItemDelegate::DetailFont(const QFont& Base) {
  QFont Font = Base;
  // Pixel-sized fonts get a floor of 9 px: 10 px * 0.85 = 8.5, truncated to 8, becomes 9. Point
  // sizes are scaled with no floor.
  if (Base.pixelSize() > 0)
    Font.setPixelSize(std::max(9, static_cast<int>(Base.pixelSize() * kDetailScale)));
  else
    Font.setPointSizeF(Base.pointSizeF() * kDetailScale);
  return Font;
}

QSize THopItemDelegate::sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const {
  const QFontMetrics Text(Option.font);
  const QFontMetrics Detail(DetailFont(Option.font));
  const int Lines = Text.height() + Detail.height();
  // The height is the larger of the image and the two text lines, plus padding above and below;
  // the width follows the view.
  return {Option.rect.width(), std::max(kImageSide, Lines) + 2 * kPadding};
}

void THopItemDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                             const QModelIndex& Index) const {
  QStyleOptionViewItem Styled = Option;
  // initStyleOption fills in the model's text and icon, which are cleared so the style draws only
  // the row's background, selection and focus.
  initStyleOption(&Styled, Index);
  // The style draws the row's background, selection and focus; the content is ours.
  Styled.text.clear();
  Styled.icon = QIcon();
  const QWidget* Widget = Option.widget;
  QStyle* Style = Widget ? Widget->style() : QApplication::style();
  Style->drawControl(QStyle::CE_ItemViewItem, &Styled, Painter, Widget);

  const QRect Whole = Option.rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  // The hop number, right-aligned in a column as wide as the widest a route can have;
  // painted only, so that the row's text (what the copy action takes) stays the address.
  const QFont SmallFont = DetailFont(Option.font);
  const QFontMetrics DetailMetrics(SmallFont);
  // The column is as wide as kMaxTtl's digits in the small font, so every row's number lines up.
  const int NumberWidth = DetailMetrics.horizontalAdvance(QString::number(kMaxTtl));
  const QRect NumberRect(Whole.left(), Whole.top(), NumberWidth, Whole.height());
  const QRect Area = Whole.adjusted(NumberWidth + kPadding, 0, 0, 0);
  const QRect ImageRect(Area.left(), Area.top() + (Area.height() - kImageSide) / 2, kImageSide, kImageSide);
  const QVariant Image = Index.data(Qt::DecorationRole);
  if (Image.canConvert<QPixmap>())
    Painter->drawPixmap(ImageRect, Image.value<QPixmap>());

  const bool Selected = Option.state & QStyle::State_Selected;
  // Disabled takes precedence; otherwise the view's active state picks the group, so selected text
  // matches the highlight the style drew.
  const QPalette::ColorGroup Group = !(Option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (Option.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
  const QColor TextColor = Option.palette.color(Group, Selected ? QPalette::HighlightedText : QPalette::Text);
  // Secondary text: the palette's own muted colour, readable on light and dark alike.
  QColor DetailColor = Selected ? TextColor : Option.palette.color(Group, QPalette::PlaceholderText);

  const QRect TextArea = Area.adjusted(kImageSide + 2 * kPadding, 0, 0, 0);
  // Only this rect's left edge and width are used; its top comes from Top below.
  QRect AddressArea(TextArea.left(), 0, TextArea.width(), 0);
  const QFontMetrics TextMetrics(Option.font);
  // Centres the address line and the detail line together in the text area.
  const int Top = TextArea.top() + (TextArea.height() - TextMetrics.height() - DetailMetrics.height()) / 2;
  if (!Index.data(THopListModel::WarningRole).isNull()) {
    // A warning sign at the end of the address line: this place cannot be true (the
    // tooltip says why).
    const QRect Sign(TextArea.right() - kWarningSide + 1, Top + (TextMetrics.height() - kWarningSide) / 2,
                     kWarningSide, kWarningSide);
    Style->standardIcon(QStyle::SP_MessageBoxWarning, &Option, Widget).paint(Painter, Sign);
    // The address is narrowed to keep clear of the sign; the detail line below keeps the full
    // width.
    AddressArea.setRight(Sign.left() - kPadding);
  }

  Painter->save();
  Painter->setPen(DetailColor);
  Painter->setFont(SmallFont);
  // Rows are numbered from 1.
  Painter->drawText(NumberRect, Qt::AlignRight | Qt::AlignVCenter, QString::number(Index.row() + 1));
  Painter->setPen(TextColor);
  Painter->setFont(Option.font);
  // An address keeps both ends in view, and the count of the hop's other addresses
  // stays whole after it; the tooltip holds the whole row.
  const QString More = Index.data(THopListModel::MoreRole).toString();
  const int MoreWidth = More.isEmpty() ? 0 : TextMetrics.horizontalAdvance(More);
  const QString Text = TextMetrics.elidedText(Index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                              std::max(0, AddressArea.width() - MoreWidth));
  const QRect TextRect(AddressArea.left(), Top, AddressArea.width(), TextMetrics.height());
  Painter->drawText(TextRect, Qt::AlignLeft | Qt::AlignVCenter, Text);
  if (!More.isEmpty())
    Painter->drawText(TextRect.adjusted(TextMetrics.horizontalAdvance(Text), 0, 0, 0),
                      Qt::AlignLeft | Qt::AlignVCenter, More);
  Painter->setPen(DetailColor);
  Painter->setFont(SmallFont);
  const QString Detail = DetailMetrics.elidedText(Index.data(THopListModel::DetailRole).toString(),
                                                  Qt::ElideRight, TextArea.width());
  Painter->drawText(
      QRect(TextArea.left(), Top + TextMetrics.height(), TextArea.width(), DetailMetrics.height()),
      Qt::AlignLeft | Qt::AlignVCenter, Detail);
  Painter->restore();
}

bool THopItemDelegate::helpEvent(QHelpEvent* Event, QAbstractItemView* View,
                                 const QStyleOptionViewItem& Option, const QModelIndex& Index) {
  return WrappedHelpEvent(*this, Event, View, Option, Index);
}

bool THopItemDelegate::WrappedHelpEvent(QAbstractItemDelegate& Delegate, QHelpEvent* Event,
                                        QAbstractItemView* View, const QStyleOptionViewItem& Option,
                                        const QModelIndex& Index) {
  // Other events go to the base class by qualified call, which reaches QAbstractItemDelegate's own
  // code instead of any override on Delegate.
  if (Event->type() != QEvent::ToolTip || !View)
    return Delegate.QAbstractItemDelegate::helpEvent(Event, View, Option, Index);
  const QString Plain = Index.data(Qt::ToolTipRole).toString();
  if (Plain.isEmpty()) {
    // With nothing to show, any open tooltip is hidden and the event is left to others.
    QToolTip::hideText();
    Event->ignore();
    return false;
  }
  // Passing the item's rect lets the tooltip close once the pointer leaves that row.
  QToolTip::showText(Event->globalPos(), WrappedToolTip(Plain), View->viewport(), Option.rect);
  return true;
}

QString THopItemDelegate::WrappedToolTip(const QString& Plain) {
  // The text is escaped first, so an address or name is never read as markup; newlines become
  // <br>, and the <qt> wrapper makes Qt treat it as rich text.
  return QStringLiteral("<qt>") + Plain.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>")) +
         QStringLiteral("</qt>");
}

}  // namespace orbitrace
