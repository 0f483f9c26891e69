#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>

// A sheet: a dialog shown over one of our windows that ends through its own
// buttons or when the user presses the left button in any other window of
// the application (the press still reaches its target). It is not modal: a
// window-modal dialog would keep those presses from the application, and a
// press on the parent ends the sheet anyway.
//
// Owners keep the sheet (a QPointer, or a child of the parent window) until
// the completion runs and release it there with deleteLater(), since the
// completion runs inside the sheet's own call stack. Return, Enter and Escape
// reaching the sheet itself do nothing: no button is a default button and no
// key cancels. Main thread only.
class ZovedSheet : public QDialog {
  Q_OBJECT

 public:
  explicit ZovedSheet(QWidget* parent = nullptr);
  ~ZovedSheet() override;

  // Shows the sheet over `parentWindow` (its top-level window) and runs
  // `completion` once the sheet has ended, however it ends. Without a parent
  // window nothing happens and the completion is not run. Presenting again
  // first drops an earlier outside-click watch.
  void present(QWidget* parentWindow, std::function<void()> completion = {});
  // Ends the sheet with `response` (1 OK, 0 cancel) while it is presented;
  // otherwise nothing.
  void endSheet(int response);
  bool isPresented() const { return presented_; }
  // The window given to present(), while presented.
  QWidget* sheetParent() const;

  void done(int response) override;

 protected:
  // A left press in another window of the application while presented.
  // Ends the sheet with 0; subclasses add what a cancel does.
  virtual void outsideClick();

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool isInside(QObject* target, const QPoint& globalPosition) const;
  void removeMonitor();

  QPointer<QWidget> parentWindow_;
  std::function<void()> completion_;
  bool presented_ = false;
  bool monitoring_ = false;
};
