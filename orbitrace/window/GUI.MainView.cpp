#include "GUI.MainView.h"

#include "ui_GUI.MainView.h"

#include "Core.HostNames.h"
#include "Core.PrintableText.h"
#include "GUI.ActivityIndicator.h"
#include "GUI.FitLabel.h"
#include "GUI.Flags.h"
#include "GUI.HopList.h"
#include "Trace.Format.h"
#include "Trace.Target.h"

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>


namespace orbitrace {

namespace {

constexpr int kResizeDelayMs = 100;
// Design sizes of the window and its left column.
constexpr QSize kInitialClientSize{640, 480};
constexpr int kLeftColumnWidth = 201;

// Outside text (a service's place or network, a resolver's name, an error that quotes
// them) for a row, its tooltip and the copied details, where a line break would forge a
// line: with its control characters made visible, as the command line prints them.
QString Shown(const std::string& Outside) { return QString::fromStdString(PrintableText(Outside)); }

}  // namespace

TfmMainView::TfmMainView(TOwnerThread& Owner, QWidget* Parent)
    : QWidget(Parent),
      FUi(std::make_unique<Ui::TfmMainView>()),
      FOwner(Owner),
      FLocale(UserLocale()),
      FSelf(std::make_shared<TfmMainView*>(this)) {
  InitResources();
  FUi->setupUi(this);

  // FormCreate: the window's own lists.
  FComputerList = std::make_unique<TComputerList>();
  FLocationList = std::make_unique<TLocationList>();

  FHops = new THopListModel(this);
  FUi->lvHops->setModel(FHops);
  FUi->lvHops->setItemDelegate(new THopItemDelegate(FUi->lvHops));
  connect(FUi->lvHops->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // Only a move to another row is a change; clearing the list resets the row first.
    const int row = SelectedRow();
    if (row == FSelectedRow) return;
    FSelectedRow = row;
    lvHopsChange();
  });
  FUi->lvHops->installEventFilter(this);
  FUi->lvHops->viewport()->installEventFilter(this);
  FUi->edHostName->installEventFilter(this);
  FUi->ivMap->installEventFilter(this);

  // The left column keeps its width; the map column takes the rest.
  FUi->spMain->setStretchFactor(0, 0);
  FUi->spMain->setStretchFactor(1, 1);
  FUi->spMain->setSizes({kLeftColumnWidth, kInitialClientSize.width() - kLeftColumnWidth - FUi->spMain->handleWidth()});

  connect(FUi->acCopyIPAddress, &QAction::triggered, this, &TfmMainView::acCopyIPAddressExecute);
  connect(FUi->acCopyDetails, &QAction::triggered, this, &TfmMainView::acCopyDetailsExecute);
  connect(FUi->pmCopy, &QMenu::aboutToShow, this, &TfmMainView::UpdateActions);
  // The actions follow the selection whenever the program is idle.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TfmMainView::UpdateActions);
  UpdateActions();

  FResizeDelay = new QTimer(this);
  FResizeDelay->setObjectName(QStringLiteral("tmResizeDelay"));
  FResizeDelay->setInterval(kResizeDelayMs);
  connect(FResizeDelay, &QTimer::timeout, this, &TfmMainView::tmResizeDelayTimer);
  FResizeDelay->start();

  resize(kInitialClientSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  FUi->edHostName->setFocus();
}

TfmMainView::~TfmMainView() {
  StopWorker();
  *FSelf = nullptr;
  // FormDestroy: the lists go with their owner.
}

std::unique_ptr<TRoutingThread> TfmMainView::NewRoutingThread(TOwnerThread& Owner) {
  return std::make_unique<TRoutingThread>(Owner);
}

std::unique_ptr<TMappingThread> TfmMainView::NewMappingThread(TOwnerThread& Owner) {
  return std::make_unique<TMappingThread>(Owner);
}

// ---- events of the controls ------------------------------------------------------

bool TfmMainView::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == FUi->edHostName && (Event->type() == QEvent::KeyPress || Event->type() == QEvent::KeyRelease)) {
    // A trace starts on the release of an Enter pressed in the field itself: the
    // release of the Enter that dismissed a message box reaches the field too, and
    // must not start the same lookup again.
    const auto* key = static_cast<QKeyEvent*>(Event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (enter && !key->isAutoRepeat()) {
      if (Event->type() == QEvent::KeyPress) {
        FEnterPressed = true;
      } else if (std::exchange(FEnterPressed, false)) {
        edHostNameKeyUp(key->key(), key->modifiers());
      }
    }
  } else if (Watched == FUi->edHostName && Event->type() == QEvent::FocusOut) {
    FEnterPressed = false;
  } else if (Watched == FUi->lvHops && Event->type() == QEvent::KeyPress) {
    // The menu keys, on platforms that do not turn them into a menu request themselves.
    const auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
      ShowContextMenu(RowMenuPosition());
      return true;
    }
  } else if ((Watched == FUi->lvHops || Watched == FUi->lvHops->viewport()) && Event->type() == QEvent::ContextMenu) {
    const auto* menu = static_cast<QContextMenuEvent*>(Event);
    ShowContextMenu(menu->reason() == QContextMenuEvent::Keyboard ? RowMenuPosition() : menu->globalPos());
    return true;
  } else if (Watched == FUi->ivMap && Event->type() == QEvent::Resize) {
    // Dragging the splitter resizes the map as surely as resizing the window does.
    FormResize();
  }
  return QWidget::eventFilter(Watched, Event);
}

void TfmMainView::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  FormResize();
}

QPoint TfmMainView::RowMenuPosition() const {
  // From the keyboard the menu opens at the current row, where the user looks.
  const QRect row = FUi->lvHops->visualRect(FUi->lvHops->currentIndex());
  return FUi->lvHops->viewport()->mapToGlobal(row.isValid() ? row.center() : QPoint(0, 0));
}

void TfmMainView::ShowContextMenu(const QPoint& Position) {
  UpdateActions();
  FUi->pmCopy->popup(Position);
}

void TfmMainView::UpdateActions() {
  WhenItemSelected(FUi->acCopyIPAddress);
  WhenItemSelected(FUi->acCopyDetails);
}

// ---- trace control and hop list ----------------------------------------------------

void TfmMainView::edHostNameKeyUp(int Key, Qt::KeyboardModifiers Shift) {
  if ((Key != Qt::Key_Return && Key != Qt::Key_Enter) || FRouting) return;
  const QString text = FUi->edHostName->text();
  if (text.isEmpty()) {
    FUi->edHostName->setFocus();
    return;
  }
  const TAddrType family = (Shift & Qt::ShiftModifier) ? atIPv6 : atIPv4;
  TIPAddr target;
  if (!ResolveTarget(text, family, target)) {
    ShowMessage(tr("Unknown name: %1").arg(text));
    return;
  }
  // Clearing drops the selection without a selection change.
  FSelectedRow = -1;
  FHops->Clear();
  FUi->ivMapImage->clear();
  FUi->ivMapImage->resize(0, 0);
  WhenRouteSum(nullptr, 0, 0, 0);
  // The cleared map shows no marker, and nothing asked for while the last worker ran
  // is wanted any more.
  FLastAddr = TIPAddr();
  FRefreshPending = false;
  FShownSize = {};
  FShownMarker = {};
  // The last trace's lookups are let go; this one's names come as they are found.
  FNames.reset();
  if (QSettings().value(QStringLiteral("trace/names"), true).toBool())
    FNames = std::make_unique<THostNames>(
        FOwner,
        [this](const TIPAddr& Address, const std::string& Name) {
          for (const int row : FHops->RowsWithText(QString::fromStdString(Address.ToString())))
            FHops->SetName(row, Shown(Name));
        },
        NameResolver());

  std::unique_ptr<TRoutingThread> thread = NewRoutingThread(FOwner);
  thread->SetTarget(target);
  // The fast trace, when the user's configuration asks for it: the same hops, sooner.
  thread->SetParallel(QSettings().value(QStringLiteral("trace/parallel"), 1).toInt());
  thread->SetFreeOnTerminate(true);
  thread->SetOnComputer(Handler(&TfmMainView::WhenComputer));
  thread->SetOnLocation(Handler(&TfmMainView::WhenLocation));
  thread->SetOnGetImage(Handler(&TfmMainView::WhenGetImage));
  thread->SetOnMapImage(Handler(&TfmMainView::WhenMapImage));
  thread->SetOnRouteSum(Handler(&TfmMainView::WhenRouteSum));
  thread->SetOnTerminate(Handler(&TfmMainView::WhenThreadTerminate));
  FWorkerMarker = {};
  StartWorker(std::move(thread));
}

bool TfmMainView::ResolveTarget(const QString& Text, TAddrType AddrType, TIPAddr& IPAddr) {
  try {
    return orbitrace::ResolveTarget(Text.toStdString(), AddrType, IPAddr);
  } catch (const std::exception&) {
    return false;  // a name the resolver cannot even take (bad IDNA, NUL) is unknown too
  }
}

void TfmMainView::StartWorker(std::unique_ptr<TMappingThread> Thread) {
  // A sharp map on a screen with two or more device pixels to a unit.
  Thread->SetPixelRatio(devicePixelRatioF() >= 2 ? 2 : 1);
  Thread->Start();
  // From here the worker owns itself; the pointer serves only to stop it on close.
  FWorker = Thread.release();
  BeginActivity();
}

void TfmMainView::BeginActivity() {
  FRouting = true;
  FUi->aiActive->setVisible(true);
  FUi->aiActive->setEnabled(true);
}

void TfmMainView::EndActivity() {
  FRouting = false;
  FUi->aiActive->setEnabled(false);
  FUi->aiActive->setVisible(false);
}

void TfmMainView::WhenComputer(TThread*, int32_t, const TComputerItem& ComputerItem) {
  if (FClosing) return;
  if (ComputerItem.Result() == prNone)
    FHops->Append(QStringLiteral("*"), QString());
  else {
    const int row = FHops->Append(QString::fromStdString(ComputerItem.IPAddr().ToString()),
                                  QString::number(ComputerItem.RTT()) + QStringLiteral("ms"));
    if (FNames) {
      std::string name;
      // A router seen at an earlier TTL has its name already.
      if (FNames->State(ComputerItem.IPAddr(), &name) == THostNames::nsNamed)
        FHops->SetName(row, Shown(name));
      FNames->Lookup(ComputerItem.IPAddr());
    }
  }
}

void TfmMainView::WhenLocation(TThread*, const TIPAddr& IPAddr, const TLocationItem& LocationItem) {
  if (FClosing) return;
  const std::string placeText = PlaceText(LocationItem);
  const QString place = placeText.empty() ? QString() : QStringLiteral(" ") + Shown(placeText);
  const std::string& code =
      !LocationItem.CountryCode().empty() ? LocationItem.CountryCode() : LocationItem.ContinentCode();
  QPixmap flag;
  const bool hasFlag = !code.empty() && LoadFlag(QString::fromStdString(code), flag, devicePixelRatioF());
  const QString network = Shown(NetworkText(LocationItem));

  for (const int row : FHops->RowsWithText(QString::fromStdString(IPAddr.ToString()))) {
    if (!place.isEmpty()) FHops->SetDetail(row, FHops->Detail(row) + place);
    if (hasFlag) FHops->SetImage(row, flag);
    if (!network.isEmpty()) FHops->SetNetwork(row, network);
  }
}

void TfmMainView::WhenThreadTerminate(TThread* Sender) {
  FWorker = nullptr;
  if (FClosing) return;
  auto* worker = static_cast<TMappingThread*>(Sender);
  const bool trace = dynamic_cast<TRoutingThread*>(worker) != nullptr;
  EndActivity();
  FComputerList->CloneFrom(worker->ComputerList());
  FLocationList->CloneFrom(worker->LocationList());
  // A trace's rows are its hops in order; the places that cannot be true get a mark.
  if (trace)
    for (const TImplausibleHop& hop : FindImplausibleHops(*FComputerList, *FLocationList))
      if (hop.Index < static_cast<size_t>(FHops->rowCount()))
        FHops->SetWarning(static_cast<int>(hop.Index), Shown(hop.Reason));

  if (!worker->FatalError().empty()) {
    // Shown once the worker's hand-over has returned, so that it can end meanwhile.
    const QString text = trace ? tr("The trace stopped because of an error.")
                               : tr("The map could not be fetched because of an error.");
    const QString details = Shown(worker->FatalError());
    QTimer::singleShot(0, this, [this, text, details] { ShowMessage(text, details); });
  }
  if (FRefreshPending) {
    FRefreshPending = false;
    if (MapOutOfDate()) RefreshMap();
  }
}

void TfmMainView::StopWorker() {
  if (!FWorker) return;
  // Closing ends the run: the probe under way finishes, nothing after it starts. The
  // worker's events are served meanwhile and do nothing; one that is still busy after
  // the wait (a lookup that waits for its service) is left to end on its own, cut off
  // from the window.
  constexpr std::chrono::milliseconds kCloseWait{1300};
  constexpr std::chrono::milliseconds kPoll{20};
  FClosing = true;
  FWorker->Terminate();
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (FWorker && std::chrono::steady_clock::now() < deadline) FOwner.ServePosted(kPoll);
  FWorker = nullptr;
}

// ---- summary labels and copy actions ---------------------------------------------

void TfmMainView::WhenRouteSum(TThread* Sender, uint32_t Distance, uint32_t Rtt, uint32_t Hops) {
  if (FClosing) return;
  // No sender: the labels are being cleared.
  const bool answered = Sender && TargetAnswered(static_cast<TRoutingThread*>(Sender)->ComputerList());
  FUi->lbDistance->SetFittedText(QString::fromStdString(DistanceLabel(Distance, FLocale)));
  FUi->lbRoundTrip->SetFittedText(QString::fromStdString(RoundTripLabel(Rtt, answered)));
  FUi->lbHops->SetFittedText(QString::fromStdString(HopsLabel(Hops)));
}

void TfmMainView::WhenItemSelected(QAction* Sender) {
  Sender->setEnabled(SelectedRow() >= 0 && QGuiApplication::clipboard() != nullptr);
}

void TfmMainView::acCopyIPAddressExecute() {
  const int row = SelectedRow();
  if (row >= 0) CopyToClipboard(FHops->Text(row));
}

void TfmMainView::acCopyDetailsExecute() {
  const int row = SelectedRow();
  if (row >= 0) CopyToClipboard(FHops->Detail(row));
}

void TfmMainView::CopyToClipboard(const QString& Text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(Text);
}

int TfmMainView::SelectedRow() const {
  const QModelIndexList rows = FUi->lvHops->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

// ---- messages ----------------------------------------------------------------------

void TfmMainView::ShowMessage(const QString& Text, const QString& Details) {
  // Modal, but not a nested event loop: the window's workers go on being served.
  if (FMessage) FMessage->close();
  auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), Text, QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  if (!Details.isEmpty()) box->setInformativeText(Details);
  FMessage = box;
  box->show();
}

}  // namespace orbitrace
