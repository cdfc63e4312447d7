// The main window: one command that chooses an executable, extracts its
// forms and reports, and the button that opens the about box.
#pragma once

#include <QCoreApplication>
#include <QWidget>

class QAction;
class QFileDialog;
class QLabel;
class QPushButton;

namespace formdig {

class TForm1 : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(TForm1)

 public:
  explicit TForm1(QWidget* parent = nullptr);

  QLabel* Label1;
  QPushButton* Button1;
  QFileDialog* OpenDialog1;
  QLabel* Image1;
  QLabel* Image2;
  QLabel* Image3;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QPushButton* Button2;
  QLabel* Label6;

  void Button1Click();
  void FormCreate();
  void Button2Click();

  // Beyond the one-click extraction: the window's context menu (and
  // Ctrl+B) opens the recovery browser on the program extracted last.
  QAction* BrowseAction;
  QString LastExtracted;
  void BrowseActionExecute();
};

}  // namespace formdig
