#pragma once

#include "core/transcript_entry.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class HomeViewModel;
class QVBoxLayout;
class TokenLabel;
class ZovedBanner;
class ZovedEmptyState;
class ZovedSectionHeader;
class ZovedStatCard;
class ZovedTranscriptHistoryRow;

// The Home tab: banners for a missing permission, the greeting, the three
// statistics cards and the five newest transcripts, with delete and a link
// to the History tab. Texts and flags come from its HomeViewModel, the
// transcripts from the history store: it shows what the store holds when it
// opens and asks it to refresh, so it never waits on the database.
class HomeTabView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int lineLimit = 3;

  // Over the session, the permission coordinator and the history store;
  // "View all" shows only with `onViewAllHistory`.
  explicit HomeTabView(std::function<void()> onViewAllHistory = {}, QWidget* parent = nullptr);
  // Over a given model, which the view takes, and a fixed preview with no
  // store (the snapshot scenes' fixtures).
  HomeTabView(HomeViewModel* viewModel, QList<TranscriptEntry> fixedPreview, std::function<void()> onViewAllHistory,
              QWidget* parent = nullptr);
  ~HomeTabView() override;

  HomeViewModel& viewModel() const { return *vm_; }
  ZovedBanner* accessibilityBanner() const { return accessibilityBanner_; }
  // Why no desktop shortcut starts dictation, on a Wayland session.
  ZovedBanner* desktopShortcutsBanner() const { return desktopShortcutsBanner_; }
  // Why dictated text stays on the clipboard: the desktop refused to let
  // Zoved type.
  ZovedBanner* remoteDesktopBanner() const { return remoteDesktopBanner_; }
  ZovedBanner* microphoneBanner() const { return microphoneBanner_; }
  // The banners' column; hidden while both permissions are granted.
  QWidget* bannerBlock() const { return bannerBlock_; }
  TokenLabel* greetingText() const { return greeting_; }
  ZovedStatCard* wordsCard() const { return words_; }
  ZovedStatCard* timeSavedCard() const { return timeSaved_; }
  ZovedStatCard* speedCard() const { return speed_; }
  ZovedSectionHeader* recentHeader() const { return recentHeader_; }
  QList<ZovedTranscriptHistoryRow*> rows() const { return rows_; }
  ZovedEmptyState* emptyState() const { return emptyState_; }
  QMessageBox* confirmation() const { return confirmation_; }
  const std::optional<TranscriptEntry>& entryPendingDelete() const { return entryPendingDelete_; }

  // What a row's trash button does.
  void confirmDelete(const TranscriptEntry& entry);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  const QList<TranscriptEntry>& currentPreview() const;
  void followPermissions();
  void followTexts();
  void followPreview();

  HomeViewModel* vm_;
  std::optional<QList<TranscriptEntry>> fixedPreview_;
  std::function<void()> onViewAllHistory_;
  QWidget* bannerBlock_ = nullptr;
  QVBoxLayout* banners_ = nullptr;
  ZovedBanner* accessibilityBanner_ = nullptr;
  ZovedBanner* desktopShortcutsBanner_ = nullptr;
  ZovedBanner* remoteDesktopBanner_ = nullptr;
  ZovedBanner* microphoneBanner_ = nullptr;
  TokenLabel* greeting_ = nullptr;
  ZovedStatCard* words_ = nullptr;
  ZovedStatCard* timeSaved_ = nullptr;
  ZovedStatCard* speed_ = nullptr;
  QVBoxLayout* recent_ = nullptr;
  ZovedSectionHeader* recentHeader_ = nullptr;
  ZovedEmptyState* emptyState_ = nullptr;
  QWidget* list_ = nullptr;
  QList<ZovedTranscriptHistoryRow*> rows_;
  std::optional<TranscriptEntry> entryPendingDelete_;
  QPointer<QMessageBox> confirmation_;
};
