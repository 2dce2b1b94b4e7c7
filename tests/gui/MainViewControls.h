#pragma once

// The main window's controls as a user's tools reach them: by object name and class,
// never through the window's members. A control that is missing, or of another class,
// is named in Missing and its pointer stays null.

#include "GUI.ActivityIndicator.h"
#include "GUI.FitLabel.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QStringList>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

namespace orbitrace::test {

class TMainViewControls {
  // First of the members: the finders below read it as they are initialised.
  const QWidget& FView;

public:
  explicit TMainViewControls(const QWidget& View) : FView(View) {}

  QStringList Missing;

  QWidget* const pnLeft = Find<QWidget>("pnLeft");
  QWidget* const pnInput = Find<QWidget>("pnInput");
  QLineEdit* const edHostName = Find<QLineEdit>("edHostName");
  QLabel* const lbInputNote = Find<QLabel>("lbInputNote");
  QLabel* const lbProbeNote = Find<QLabel>("lbProbeNote");
  TActivityIndicator* const aiActive = Find<TActivityIndicator>("aiActive");
  QToolButton* const btWatch = Find<QToolButton>("btWatch");
  QListView* const lvHops = Find<QListView>("lvHops");
  QTableView* const tvWatch = Find<QTableView>("tvWatch");
  QWidget* const pnRight = Find<QWidget>("pnRight");
  QScrollArea* const ivMap = Find<QScrollArea>("ivMap");
  QLabel* const ivMapImage = Find<QLabel>("ivMapImage");
  QLabel* const lbMapNote = Find<QLabel>("lbMapNote");
  QWidget* const gplOutput = Find<QWidget>("gplOutput");
  TFitLabel* const lbDistance = Find<TFitLabel>("lbDistance");
  TFitLabel* const lbHops = Find<TFitLabel>("lbHops");
  TFitLabel* const lbRoundTrip = Find<TFitLabel>("lbRoundTrip");
  QSplitter* const spMain = Find<QSplitter>("spMain");
  QMenu* const pmCopy = Find<QMenu>("pmCopy");
  QAction* const acCopyIPAddress = Find<QAction>("acCopyIPAddress");
  QAction* const acCopyDetails = Find<QAction>("acCopyDetails");
  QMenu* const pmWatch = Find<QMenu>("pmWatch");
  QAction* const acSaveReport = Find<QAction>("acSaveReport");
  QAction* const acCopyRow = Find<QAction>("acCopyRow");

private:
  template <typename T>
  T* Find(const char* Name) {
    T* Control = FView.findChild<T*>(QLatin1String(Name));
    if (!Control)
      Missing << QLatin1String(Name);
    return Control;
  }
};

}  // namespace orbitrace::test
