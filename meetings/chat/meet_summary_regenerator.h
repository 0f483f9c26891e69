#pragma once

#include "meetings/chat/meet_language_model.h"
#include "meetings/config/meet_config_snapshot.h"
#include "meetings/store/meet_item.h"
#include "meetings/store/meet_prompt_template.h"
#include "meetings/store/meet_raw_value.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

// Rewrites a finished item's summary through the language model: in
// another summary style the user picked, or after a speaker rename so the
// summary uses the new name. At most one rewrite per item runs; renames
// during it lead to exactly one more afterwards. Keeps, in memory, which
// items are being rewritten and why each item's last rewrite failed.
// Main thread only.
class MeetSummaryRegenerator : public QObject {
  Q_OBJECT

 public:
  enum class Trigger { templatePick, rename };

  MeetSummaryRegenerator();
  ~MeetSummaryRegenerator() override;
  static MeetSummaryRegenerator& shared();

  const QSet<QUuid>& inFlight() const { return inFlight_; }
  const QHash<QUuid, QString>& failures() const { return failures_; }
  bool isRegenerating(const QUuid& itemID) const { return inFlight_.contains(itemID); }
  // The reason code of the item's last failed rewrite.
  std::optional<QString> lastFailure(const QUuid& itemID) const;

  // Returns at once. While the item's rewrite runs, a rename is queued and
  // a style pick ignored; an unknown template does nothing.
  void regenerate(const QUuid& itemID, const QString& templateID, Trigger trigger);
  // Rewrites in the item's current style when it has a summary and that
  // style still exists; during a rewrite, queues one more.
  void rewriteAfterRename(const QUuid& itemID);

  // "network", "meet_auth" or "meet_llm_failed".
  static QString reason(MeetLLMError error);
  // One utterance without speaker or times from the item's plain transcript.
  static std::optional<MeetTranscript> transcriptFromPlainText(const MeetItem& item);

 Q_SIGNALS:
  void inFlightChanged();
  void failuresChanged();

 private:
  struct Rewrite {
    QUuid itemID;
    MeetPromptTemplate style;
    Trigger trigger = Trigger::templatePick;
    MeetLLMOptions options;
    MeetConfigSnapshot::Chat chat;
    MeetLanguageModel* model = nullptr;
  };

  static QCoro::Task<> run(QPointer<MeetSummaryRegenerator> self, Rewrite rewrite);
  static QCoro::Task<> rewriteBody(QPointer<MeetSummaryRegenerator> self, Rewrite rewrite);
  static QCoro::Task<> runAfterRename(QPointer<MeetSummaryRegenerator> self, QUuid itemID);
  void setFailure(const QUuid& itemID, std::optional<QString> reason);

  QSet<QUuid> inFlight_;
  QHash<QUuid, QString> failures_;
  QSet<QUuid> renamedWhileRewriting_;
};

QString rawValue(MeetSummaryRegenerator::Trigger trigger);  // "template" or "rename"
template <>
std::optional<MeetSummaryRegenerator::Trigger> fromRawValue<MeetSummaryRegenerator::Trigger>(const QString& raw);
