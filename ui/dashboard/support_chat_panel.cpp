/*
 * Builds the floating chat card in two layers: the panel paints the shadow and background itself,
 * and child widgets supply the header, the chat view and the outline on top. The view is borrowed,
 * so the host puts it in its layout and detaches it again before anything could delete it along
 * with the panel. The controller drives the content: its signal makes the panel fetch the current
 * view again, and the close button only asks the controller to hide. Card geometry is worked out
 * from the same `Spacing::lg` margin in the layout, the resize handler and the painting, so a
 * change to one must be made to all.
 */
#include "ui/dashboard/support_chat_panel.h"

#include "platform/base/bundle.h"
#include "ui/dashboard/support_chat_controller.h"
#include "ui/kit/controls.h"
#include "ui/kit/labels.h"
#include "ui/kit/painting.h"
#include "ui/kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr qreal supportChatPanelShadowOpacity = 0.18;
constexpr qreal supportChatPanelShadowBlur = 18;
constexpr qreal supportChatPanelShadowDown = 6;

// The logo mark in its own colours, fitted and clipped to rounded corners.
class SupportChatLogoMark : public QWidget {
 public:
  explicit SupportChatLogoMark(QWidget* parent) : QWidget(parent) {
    // The size is fixed before the image is read, so a missing resource leaves an empty square and
    // the header keeps its layout.
    setFixedSize(qCeil(SupportChatPanel::logoSize), qCeil(SupportChatPanel::logoSize));
    if (const std::optional<QString> path = Bundle::main().pathForResource("ZovedLogoMark", "png")) {
      image_ = QImageReader(*path).read();
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (image_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipPath(Painting::squircle(rect(), Radius::logoMark));
    // Scales to fit without distortion, then centres: a 200 by 100 image in the 28 by 28 widget
    // becomes 28 by 14, with 7 free above and below.
    QRectF target(QPointF(0, 0), QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio));
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, image_);
  }

 private:
  QImage image_;
};

// The 0.5 pt line under the header.
class SupportChatHairline : public QWidget {
 public:
  explicit SupportChatHairline(QWidget* parent) : QWidget(parent) {
    // Widget heights are whole numbers, so the widget takes 1 and the painting fills only the
    // upper half.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 0.5), Theme::shared().color(ColorToken::border));
  }
};

// The card's hairline outline, drawn over the card's content (the web
// view reaches its edges); clicks go through.
class SupportChatCardOutline : public QWidget {
 public:
  explicit SupportChatCardOutline(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Painting::strokeInside(painter, rect(), Radius::lg, Theme::shared().color(ColorToken::border), 0.5);
  }
};

}  // namespace

// --- host ---

SupportChatWebViewHost::SupportChatWebViewHost(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Must run before the QWidget destructor, which deletes all remaining children and would take the
// borrowed view with them.
SupportChatWebViewHost::~SupportChatWebViewHost() { release(); }

// The parent check matters because another host may have adopted the view, or its owner detached
// it, since it was shown here. In that case the view is only forgotten; hiding or unparenting it
// would pull it out of its new place.
void SupportChatWebViewHost::release() {
  // Handed back, not deleted: the controller keeps the chat loaded.
  if (view_ && view_->parentWidget() == this) {
    layout()->removeWidget(view_);
    view_->hide();
    view_->setParent(nullptr);
  }
  view_.clear();
}

void SupportChatWebViewHost::setWebView(QWidget* view) {
  // Being remembered is not enough: a view that has since moved to another parent falls through
  // and is adopted again.
  if (view && view == view_ && view->parentWidget() == this) return;
  release();
  if (!view) return;
  view_ = view;
  view->setParent(this);
  layout()->addWidget(view);
  // Changing the parent hides a widget, so it has to be shown explicitly.
  view->show();
}

// --- panel ---

SupportChatPanel::SupportChatPanel(SupportChatController* chat, QWidget* parent)
    : QWidget(parent), chat_(chat ? chat : &SupportChatController::shared()) {
  setAccessibleName(tr("Zoved support chat"));
  setAttribute(Qt::WA_TranslucentBackground);
  const int padding = int(Spacing::lg);
  // Room for the shadow around the card.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(padding, padding, padding, padding);
  outer->setSpacing(0);
  auto* card = new QWidget(this);
  card->setFixedWidth(int(panelWidth));
  outer->addWidget(card);

  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(int(Spacing::lg), int(Spacing::md), int(Spacing::lg), int(Spacing::md));
  header->setSpacing(int(Spacing::md));
  header->addWidget(new SupportChatLogoMark(card), 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(int(Spacing::navStackSpacing));
  titles->addWidget(
      new TokenLabel(tr("Zoved support"), TypeToken::bodyMedium, colorSpec(ColorToken::textPrimary), -0.1, card));
  titles->addWidget(
      new TokenLabel(tr("We reply here or by email"), TypeToken::micro, colorSpec(ColorToken::textTertiary), 0, card));
  header->addLayout(titles);
  header->addStretch(1);
  auto* close = new SymbolButton("xmark", 12, colorSpec(ColorToken::textSecondary), card);
  close->setFixedSize(qCeil(logoSize), qCeil(logoSize));
  close->setFocusPolicy(Qt::StrongFocus);
  close->setAccessibleName(tr("Close chat"));
  close->setToolTip(tr("Close chat"));
  makeClickable(close);
  connect(close, &QAbstractButton::clicked, this, [this] {
    if (chat_) chat_->hide();
  });
  close_ = close;
  header->addWidget(close, 0, Qt::AlignVCenter);
  column->addLayout(header);
  column->addWidget(new SupportChatHairline(card));

  host_ = new SupportChatWebViewHost(card);
  column->addWidget(host_, 1);

  if (chat_) {
    host_->setWebView(chat_->webView());
    // The view is read again at each signal, and a null one empties the host.
    connect(chat_, &SupportChatController::webViewChanged, this, [this] {
      if (chat_) host_->setWebView(chat_->webView());
    });
  }
  card_ = card;
  // A child of the panel, not of the card, so the card's mask does not cut it. It is in no layout;
  // `resizeEvent` places it.
  outline_ = new SupportChatCardOutline(this);
  outline_->raise();
  connect(&Theme::shared(), &Theme::appearanceChanged, this, [this] {
    update();
    outline_->update();
  });
}

void SupportChatPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QRect card = rect().adjusted(int(Spacing::lg), int(Spacing::lg), -int(Spacing::lg), -int(Spacing::lg));
  // Uses panel coordinates, while the mask below starts at (0, 0) because a mask is relative to
  // its own widget.
  outline_->setGeometry(card);
  // The web view is clipped to the card's rounded corners.
  card_->setMask(QRegion(Painting::squircle(QRectF(QPointF(0, 0), card.size()), Radius::lg).toFillPolygon().toPolygon()));
}

// Adds the margin on both sides of the card, matching the outer layout's left and right margins.
int SupportChatPanel::outerWidth() { return int(panelWidth + 2 * Spacing::lg); }

void SupportChatPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(Spacing::lg, Spacing::lg, -Spacing::lg, -Spacing::lg);
  // Painted before the fill, which covers the part under the card. The opacity becomes an alpha of
  // 46, from 255 * 0.18 = 45.9.
  Painting::paintShadow(painter, card, Radius::lg,
                        {QColor(0, 0, 0, qRound(255 * supportChatPanelShadowOpacity)), supportChatPanelShadowBlur,
                         QPointF(0, supportChatPanelShadowDown)});
  Painting::fillSquircle(painter, card, Radius::lg, Theme::shared().color(ColorToken::cardBackground));
}
