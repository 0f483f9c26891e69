#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"
#include "ui/kit/card.h"
#include "ui/kit/labels.h"
#include "ui/meetings/meet_item_row_list.h"
#include "ui/meetings/meetings_tab_model.h"

#include <QAbstractButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MeetActivityIndicator;
class MeetItemRow;
class QGraphicsOpacityEffect;
class QScrollArea;
class QStackedLayout;
class QStackedWidget;
class QVariantAnimation;
class QVBoxLayout;
class SummaryStylePicker;
class Timer;
class ZovedBanner;
class ZovedDivider;
class ZovedSettingsRow;

// A filled button of the record card and header: a symbol and a title on a
// rounded background of the given colours.
class MeetFilledButton : public QAbstractButton {
  Q_OBJECT

 public:
  MeetFilledButton(SymbolName symbol, const QString& title, QWidget* parent = nullptr);

  // Background, foreground and (for the header's buttons) a hairline.
  void setColors(ColorToken background, ColorToken foreground, bool outlined = false);
  void setForegroundColor(const QColor& color) { fixedForeground_ = color; update(); }
  ColorToken backgroundToken() const { return background_; }
  ColorToken foregroundToken() const { return foreground_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolName symbol_;
  ColorToken background_ = ColorToken::brand;
  ColorToken foreground_ = ColorToken::badgePremiumText;
  std::optional<QColor> fixedForeground_;
  bool outlined_ = false;
};

// The record card: start (with the reason it cannot), the running clock
// and Stop, or the finishing line; and the summary style of the next
// meeting.
class MeetRecordCard : public ZovedCard {
  Q_OBJECT

 public:
  explicit MeetRecordCard(QWidget* parent = nullptr);
  ~MeetRecordCard() override;

  void setSession(const MeetingSessionState& state, const MeetingStartCheck& check);
  // The templates in store order and the current default's name.
  void setTemplates(const QList<MeetPromptTemplate>& templates, const std::optional<QString>& defaultName);

  std::function<void()> onStart;
  std::function<void()> onStop;
  std::function<void(QString)> onChooseTemplate;

  // The face on show: 0 idle, 1 recording, 2 mixing.
  int faceIndex() const;
  ZovedSettingsRow* startRow() const { return startRow_; }
  MeetFilledButton* startButton() const { return start_; }
  MeetFilledButton* stopButton() const { return stop_; }
  TokenLabel* clockText() const { return clock_; }
  TokenLabel* mixingText() const { return mixingText_; }
  SummaryStylePicker* templatePicker() const { return picker_; }
  // The read-only name while a meeting records or finishes.
  TokenLabel* templateName() const { return templateName_; }
  QString hintText() const;

 private:
  void tick();

  MeetingSessionState state_ = MeetingSessionState::idle();
  QList<QWidget*> faces_;  // idle, recording, mixing
  int face_ = 0;
  ZovedSettingsRow* startRow_ = nullptr;
  MeetFilledButton* start_ = nullptr;
  MeetFilledButton* stop_ = nullptr;
  TokenLabel* clock_ = nullptr;
  TokenLabel* mixingText_ = nullptr;
  QStackedWidget* templateControl_ = nullptr;
  SummaryStylePicker* picker_ = nullptr;
  TokenLabel* templateName_ = nullptr;
  std::unique_ptr<Timer> clockTimer_;
};

// "We've got your recording": how many recordings are still being written
// up. Fades and slides in at the first one and out after the last.
class MeetProcessingBanner : public QWidget {
  Q_OBJECT

 public:
  explicit MeetProcessingBanner(QWidget* parent = nullptr);

  void setCount(int count);
  // Where the banner is heading: shown while the count is at least 1.
  bool isShowing() const { return showing_; }
  TokenLabel* titleText() const { return title_; }
  TokenLabel* lineText() const { return line_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void animateTo(bool showing);

  bool showing_ = false;
  TokenLabel* title_;
  TokenLabel* line_;
  QGraphicsOpacityEffect* opacity_;
  QVariantAnimation* animation_;
};

// The dashboard's Meetings tab: the header, the system-audio banner, the
// processing banner, the record card, the live-voice notice and the past
// meetings newest first, page by page; a row's page replaces the list.
class MeetingsTabView : public QWidget {
  Q_OBJECT

 public:
  // What the snapshot scenes show without stores or controller.
  struct Fixture {
    QList<MeetItem> rows;
    MeetingSessionState sessionState = MeetingSessionState::idle();
    MeetingStartCheck startCheck = MeetingStartCheck::ok();
    QList<MeetPromptTemplate> templates;
    std::optional<QString> defaultTemplateName;
    bool mcpAvailable = false;
    std::optional<QString> liveVoiceNotice;
  };

  explicit MeetingsTabView(QWidget* parent = nullptr);
  // Over scripted session state and start check (the shared stores still).
  explicit MeetingsTabView(MeetingsTabModel::Sources sources, QWidget* parent = nullptr);
  explicit MeetingsTabView(Fixture fixture, QWidget* parent = nullptr);
  ~MeetingsTabView() override;

  // The sheets of the header's buttons, made by the meeting settings once
  // they exist; while unset the buttons do nothing.
  static std::function<QWidget*(QWidget* parent)>& settingsSheetFactory();
  static std::function<QWidget*(QWidget* parent)>& mcpSheetFactory();

  MeetingsTabModel& model() const { return *model_; }

  QAbstractButton* settingsButton() const { return settings_; }
  QAbstractButton* mcpButton() const { return mcp_; }
  ZovedBanner* systemAudioBanner() const { return audioBanner_; }
  MeetProcessingBanner* processingBanner() const { return processing_; }
  MeetRecordCard* recordCard() const { return recordCard_; }
  QWidget* liveVoiceNotice() const { return liveNotice_; }
  ZovedEmptyState* emptyState() const { return list_->emptyState(); }
  QWidget* listCard() const { return list_->card(); }
  // The past items' list: what it holds and the rows in or near the view.
  const MeetItemRowList& rowList() const { return *list_; }
  // The rows that exist now, in list order.
  QList<MeetItemRow*> rows() const { return list_->rows(); }
  // The line after built row `index`; none after the last.
  ZovedDivider* dividerAfter(qsizetype index) const;
  QScrollArea* scrollArea() const { return scroll_; }
  QMessageBox* confirmation() const { return confirmation_; }
  QWidget* detailPage() const { return detailPage_; }
  QWidget* listPage() const { return listPage_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  QWidget* buildHeader();
  void followRows();
  void followSession();
  void followTemplates();
  void followLiveNotice();
  void followOpenItem();
  void followPendingDelete();
  void presentSheets();
  void appeared();

  std::optional<Fixture> fixture_;
  std::unique_ptr<MeetingsTabModel> model_;
  QStackedLayout* pages_ = nullptr;
  QWidget* listPage_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QAbstractButton* settings_ = nullptr;
  QAbstractButton* mcp_ = nullptr;
  ZovedBanner* audioBanner_ = nullptr;
  MeetProcessingBanner* processing_ = nullptr;
  MeetRecordCard* recordCard_ = nullptr;
  QVBoxLayout* noticeSlot_ = nullptr;
  QWidget* liveNotice_ = nullptr;
  QVBoxLayout* pastBody_ = nullptr;
  std::unique_ptr<MeetItemRowList> list_;
  QPointer<QMessageBox> confirmation_;
  QPointer<QWidget> detailPage_;
  std::optional<QUuid> shownPageID_;
  QPointer<QWidget> settingsSheet_;
  QPointer<QWidget> mcpSheet_;
};
