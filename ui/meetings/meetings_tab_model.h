#pragma once

#include "meetings/store/meet_item.h"
#include "platform/base/notification_center.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The line under "Start a meeting" for each outcome of the start check.
QString meetingsStartHint(const MeetingStartCheck& check);

// Recordings still being written up: queued, uploading, processing or
// waiting for the network, and mixing ones unless the session itself is
// still mixing (that one is the record card's).
int meetingsInFlightCount(const QList<MeetItem>& rows, const MeetingSessionState& sessionState);

// The processing banner's title for `count` recordings in flight.
QString meetingsProcessingTitle(int count);

// The Meetings tab's state and what its controls do, without widgets. Over
// the shared stores and session controller, or over fixed rows (snapshot
// scenes), where no action reaches a store. Main thread only.
class MeetingsTabModel : public QObject {
  Q_OBJECT

 public:
  // Where the session state and the start check are read; the shared
  // session controller unless a test scripts them.
  struct Sources {
    std::function<MeetingSessionState()> sessionState;
    std::function<MeetingStartCheck()> startCheck;
  };
  static Sources controllerSources();

  explicit MeetingsTabModel(Sources sources = controllerSources(), QObject* parent = nullptr);
  // Fixed content: no store, controller or notification is followed.
  MeetingsTabModel(QList<MeetItem> rows, MeetingSessionState sessionState, MeetingStartCheck startCheck,
                   bool mcpAvailable, QObject* parent = nullptr);
  ~MeetingsTabModel() override;

  bool isFixed() const { return fixedRows_.has_value(); }
  const QList<MeetItem>& rows() const;
  const MeetingSessionState& sessionState() const { return sessionState_; }
  const MeetingStartCheck& startCheck() const { return startCheck_; }
  int inFlightCount() const { return meetingsInFlightCount(rows(), sessionState_); }
  bool mcpAvailable() const { return mcpAvailable_; }
  const std::optional<MeetItem>& itemPendingDelete() const { return itemPendingDelete_; }
  const std::optional<MeetItem>& openItem() const { return openItem_; }
  bool showingSettings() const { return showingSettings_; }
  bool showingMCP() const { return showingMCP_; }

  // The list came on screen: session state, start check, balance, the first
  // page of meetings, then a pending deep link.
  QCoro::Task<> listAppeared();
  // Session state and start check again, as after a session-state notice.
  void refreshSession();
  void refreshStartCheck();
  // Whether the list-only observers act (false while a page is open).
  void setListShown(bool shown) { listShown_ = shown; }

  void open(const MeetItem& item);
  void closePage();
  // Takes a pending deep link for this tab and opens its meeting.
  QCoro::Task<> openDeepLinkedItem();

  // The delete flow: a row asks, the dialog answers. Every close of the
  // dialog ends in cancel or confirm; confirm clears the pending item before
  // the store is asked, and deletes at most once.
  void requestDelete(const MeetItem& item);
  void cancelDelete();
  QCoro::Task<> confirmDelete();

  void retry(const MeetItem& item);
  void startMeeting();
  void stopMeeting();
  void chooseTemplate(const QString& id);
  // "Allow access": asks for system audio, then checks again whatever the answer.
  void requestSystemAudioAccess();

  void setShowingSettings(bool showing);
  void setShowingMCP(bool showing);

 Q_SIGNALS:
  void rowsChanged();
  void sessionChanged();  // session state or start check
  void mcpAvailableChanged();
  void pendingDeleteChanged();
  void openItemChanged();
  void sheetsChanged();

 private:
  static QCoro::Task<> runDeepLink(QPointer<MeetingsTabModel> self);

  Sources sources_;
  std::optional<QList<MeetItem>> fixedRows_;
  MeetingSessionState sessionState_ = MeetingSessionState::idle();
  MeetingStartCheck startCheck_ = MeetingStartCheck::featureDisabled();
  bool mcpAvailable_ = false;
  bool listShown_ = false;
  std::optional<MeetItem> itemPendingDelete_;
  std::optional<MeetItem> openItem_;
  bool showingSettings_ = false;
  bool showingMCP_ = false;
  ObserverToken deepLinkObserver_;
  ObserverToken sessionObserver_;
  ObserverToken permissionObserver_;
  ObserverToken historyObserver_;
  ObserverToken configObserver_;
};
