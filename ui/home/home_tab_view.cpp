#include "ui/home/home_tab_view.h"

#include "core/error_message_catalog.h"
#include "platform/portal/global_shortcuts_portal.h"
#include "platform/portal/remote_desktop_keys.h"

#include "history/transcript_history_store.h"
#include "ui/history/history_tab_view.h"
#include "ui/home/home_view_model.h"
#include "ui/kit/banner.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/kit/rows.h"
#include "ui/kit/tab_page.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace {

constexpr int kEmptyStateMinHeight = 160;

}  // namespace

HomeTabView::HomeTabView(std::function<void()> onViewAllHistory, QWidget* parent)
    : QWidget(parent), vm_(new HomeViewModel(this)), onViewAllHistory_(std::move(onViewAllHistory)) {
  build();
  connect(&TranscriptHistoryStore::shared(), &TranscriptHistoryStore::homePreviewChanged, this,
          &HomeTabView::followPreview);
  followPreview();
}

HomeTabView::HomeTabView(HomeViewModel* viewModel, QList<TranscriptEntry> fixedPreview,
                         std::function<void()> onViewAllHistory, QWidget* parent)
    : QWidget(parent),
      vm_(viewModel),
      fixedPreview_(std::move(fixedPreview)),
      onViewAllHistory_(std::move(onViewAllHistory)) {
  vm_->setParent(this);
  build();
  followPreview();
}

HomeTabView::~HomeTabView() {
  if (confirmation_) confirmation_->deleteLater();
}

const QList<TranscriptEntry>& HomeTabView::currentPreview() const {
  return fixedPreview_ ? *fixedPreview_ : TranscriptHistoryStore::shared().homePreview();
}

void HomeTabView::build() {
  QVBoxLayout* content = makeTabScrollPage(this, Spacing::sectionGap);

  bannerBlock_ = new QWidget;
  banners_ = new QVBoxLayout(bannerBlock_);
  banners_->setContentsMargins(0, 0, 0, 0);
  banners_->setSpacing(Spacing::md);
  content->addWidget(bannerBlock_);

  auto* header = new QVBoxLayout;
  header->setSpacing(Spacing::xxs);
  greeting_ = new TokenLabel(QString(), TypeToken::title, colorSpec(ColorToken::textPrimary), -0.5);
  header->addWidget(greeting_);
  header->addWidget(new TokenLabel(QStringLiteral("Your dictation at a glance"), TypeToken::caption,
                                   colorSpec(ColorToken::textSecondary), 0.1));
  content->addLayout(header);

  auto* stats = new QHBoxLayout;
  stats->setSpacing(Spacing::cardGap);
  words_ = new ZovedStatCard(SymbolName("waveform"), colorSpec(ColorToken::brandTint),
                             colorSpec(ColorToken::badgePremiumBackground), QStringLiteral("Dictated Words"), QString());
  timeSaved_ = new ZovedStatCard(SymbolName("clock"), colorSpec(ColorToken::statBlueTint),
                                 colorSpec(ColorToken::statBlue), QStringLiteral("Time Saved"), QString());
  speed_ = new ZovedStatCard(SymbolName("bolt"), colorSpec(ColorToken::statPurpleTint),
                             colorSpec(ColorToken::statPurple), QStringLiteral("Dictation Speed"), QString());
  for (ZovedStatCard* card : {words_, timeSaved_, speed_}) stats->addWidget(card, 1);
  content->addLayout(stats);

  recent_ = new QVBoxLayout;
  recent_->setContentsMargins(0, 0, 0, 0);
  recent_->setSpacing(Spacing::cardGap);
  content->addLayout(recent_);
  content->addStretch();

  for (auto signal : {&HomeViewModel::isMicrophoneAuthorizedChanged, &HomeViewModel::isAccessibilityAuthorizedChanged})
    connect(vm_, signal, this, &HomeTabView::followPermissions);
  for (auto signal : {&HomeViewModel::dictatedWordsChanged, &HomeViewModel::savedMinutesChanged,
                      &HomeViewModel::wpmChanged, &HomeViewModel::userFirstNameChanged})
    connect(vm_, signal, this, &HomeTabView::followTexts);
  // The desktop's shortcuts are the keys on a Wayland session.
  connect(&GlobalShortcutsPortal::shared(), &GlobalShortcutsPortal::stateChanged, this, &HomeTabView::followPermissions);
  connect(&RemoteDesktopSession::shared(), &RemoteDesktopSession::stateChanged, this, &HomeTabView::followPermissions);
  followPermissions();
  followTexts();
}

void HomeTabView::followPermissions() {
  clearLayoutLater(banners_);
  accessibilityBanner_ = nullptr;
  microphoneBanner_ = nullptr;
  QPointer<HomeViewModel> vm = vm_;
  if (!vm_->isAccessibilityAuthorized()) {
    ZovedBanner::Content banner;
    banner.severity = ZovedBannerSeverity::warning;
    banner.icon = SymbolName("figure.walk.motion");
    banner.message = QStringLiteral("Zoved needs accessibility access to type dictated text into other apps. ") +
                     ErrorMessageCatalog::shared().message(QStringLiteral("x_input_required"));
    banner.primaryTitle = QStringLiteral("Allow access");
    banner.primaryAction = [vm] {
      if (vm) vm->requestAccessibilityAccess();
    };
    accessibilityBanner_ = new ZovedBanner(std::move(banner));
    banners_->addWidget(accessibilityBanner_);
  }
  if (!vm_->isMicrophoneAuthorized()) {
    ZovedBanner::Content banner;
    banner.severity = ZovedBannerSeverity::warning;
    banner.icon = SymbolName("mic.fill");
    banner.message = QStringLiteral("Microphone access is required to capture your voice for dictation.");
    banner.primaryTitle = QStringLiteral("Allow microphone");
    banner.primaryAction = [vm] {
      if (vm) vm->requestMicrophoneAccess();
    };
    microphoneBanner_ = new ZovedBanner(std::move(banner));
    banners_->addWidget(microphoneBanner_);
  }
  desktopShortcutsBanner_ = nullptr;
  const GlobalShortcutsPortal& portal = GlobalShortcutsPortal::shared();
  const bool declined = portal.state() == GlobalShortcutsPortal::State::declined;
  const bool unset = portal.state() == GlobalShortcutsPortal::State::bound && !portal.isBound(QStringLiteral("push-to-talk"));
  if (declined || unset || portal.unanswered()) {
    ZovedBanner::Content banner;
    banner.severity = ZovedBannerSeverity::warning;
    banner.icon = SymbolName("keyboard");
    banner.message = ErrorMessageCatalog::shared().message(declined ? QStringLiteral("shortcuts_declined")
                                                           : unset  ? QStringLiteral("shortcut_unset")
                                                                    : QStringLiteral("shortcuts_no_answer"));
    if (portal.canConfigure()) {
      banner.primaryTitle = QStringLiteral("Choose shortcuts");
      banner.primaryAction = [] { GlobalShortcutsPortal::shared().configure(); };
    }
    desktopShortcutsBanner_ = new ZovedBanner(std::move(banner));
    banners_->addWidget(desktopShortcutsBanner_);
  }
  remoteDesktopBanner_ = nullptr;
  const QString refusal = RemoteDesktopSession::shared().refusalReason();
  if (!refusal.isEmpty()) {
    ZovedBanner::Content banner;
    banner.severity = ZovedBannerSeverity::warning;
    banner.icon = SymbolName("keyboard");
    banner.message = ErrorMessageCatalog::shared().message(refusal);
    remoteDesktopBanner_ = new ZovedBanner(std::move(banner));
    banners_->addWidget(remoteDesktopBanner_);
  }
  bannerBlock_->setVisible(accessibilityBanner_ || microphoneBanner_ || desktopShortcutsBanner_ || remoteDesktopBanner_);
}

void HomeTabView::followTexts() {
  greeting_->setText(vm_->greeting());
  words_->valueText()->setText(vm_->formattedWords());
  timeSaved_->valueText()->setText(vm_->formattedTimeSaved());
  speed_->valueText()->setText(vm_->formattedWPM());
}

void HomeTabView::followPreview() {
  clearLayoutLater(recent_);
  rows_.clear();
  emptyState_ = nullptr;
  list_ = nullptr;

  const QList<TranscriptEntry>& preview = currentPreview();
  // The action shows only with both a label and an action.
  const bool linked = !preview.isEmpty() && onViewAllHistory_;
  recentHeader_ = new ZovedSectionHeader(QStringLiteral("Recent transcripts"),
                                         linked ? std::optional(QStringLiteral("View all")) : std::nullopt,
                                         linked ? onViewAllHistory_ : std::function<void()>{});
  recent_->addWidget(recentHeader_);

  if (preview.isEmpty()) {
    emptyState_ = new ZovedEmptyState(SymbolName("doc.text"), QStringLiteral("Your recent dictation sessions will appear here"),
                                      QStringLiteral("Start dictating to see your transcripts"));
    emptyState_->setMinimumHeight(kEmptyStateMinHeight);
    recent_->addWidget(emptyState_);
    return;
  }
  list_ = new QWidget;
  auto* column = new QVBoxLayout(list_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(Spacing::sm);
  QPointer<HomeTabView> self(this);
  for (const TranscriptEntry& entry : preview) {
    auto* row = new ZovedTranscriptHistoryRow(entry, lineLimit, [self, entry] {
      if (self) self->confirmDelete(entry);
    });
    column->addWidget(row);
    rows_.append(row);
  }
  recent_->addWidget(list_);
}

void HomeTabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // The hour may have moved on since the page was made.
  greeting_->setText(vm_->greeting());
  // Catches a change notice missed while the tab was away; fire and forget.
  if (!fixedPreview_) TranscriptHistoryStore::shared().refreshHomePreview();
}

void HomeTabView::confirmDelete(const TranscriptEntry& entry) {
  if (confirmation_) return;
  entryPendingDelete_ = entry;
  QPointer<HomeTabView> self(this);
  const bool fixed = fixedPreview_.has_value();
  confirmation_ = askToDeleteTranscript(this, [self, fixed](bool confirmed) {
    if (!self) return;
    const std::optional<TranscriptEntry> pending = std::exchange(self->entryPendingDelete_, std::nullopt);
    if (confirmed && pending && !fixed) TranscriptHistoryStore::shared().deleteEntry(pending->id);
  });
}
