#pragma once

#include <QPointer>
#include <QWidget>

class SupportChatController;

// Puts the support chat's long-lived web view into a panel without owning
// it: adopting takes the view from wherever it is, and the host hands it
// back (unparented, still loaded) when it goes or gets another view.
class SupportChatWebViewHost : public QWidget {
  Q_OBJECT

 public:
  explicit SupportChatWebViewHost(QWidget* parent = nullptr);
  ~SupportChatWebViewHost() override;

  // Shows `view` filling the host; none leaves the host empty. A view
  // already shown here is left in place (no flicker, no reload).
  void setWebView(QWidget* view);
  QWidget* webView() const { return view_; }

 private:
  void release();

  QPointer<QWidget> view_;
};

// The floating card that shows the support chat over the dashboard's
// content: the logo mark, "Zoved support" with its promise, a close button,
// a hairline and the chat's web view. Follows the controller's web view.
class SupportChatPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal logoSize = 28;
  static constexpr qreal panelWidth = 400;

  // The shared controller unless given one.
  explicit SupportChatPanel(SupportChatController* chat = nullptr, QWidget* parent = nullptr);

  // The card's width with its padding: the room the panel takes.
  static int outerWidth();

  SupportChatWebViewHost* host() const { return host_; }
  QWidget* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPointer<SupportChatController> chat_;
  QWidget* card_ = nullptr;
  QWidget* outline_ = nullptr;
  SupportChatWebViewHost* host_ = nullptr;
  QWidget* close_ = nullptr;
};
