#pragma once

#include "meetings/store/meet_item.h"
#include "meetings/store/meet_transcript_document.h"
#include "meetings/store/meet_word_correction.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include "platform/base/notification_center.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class MeetAudioPlayer;
class Timer;
class MeetChatStore;

// The state and behaviour of one item's page: which pane shows, the item as
// last read back, the transcript prepared for display, the item's speaker
// names and word corrections, and the page's copy feedback. Widgets read it
// and call its actions; every change is announced by `changed`. Main thread.
class MeetItemPageModel : public QObject {
  Q_OBJECT

 public:
  enum class Pane { summary, transcript, chat };
  // "Summary", "Transcript", "Chat".
  static QString paneTitle(Pane pane);

  enum class CopyTarget { summary, transcript };

  // Where the transcript on show comes from.
  struct TranscriptSource {
    enum class Kind { none, saved, live };
    Kind kind = Kind::none;
    QString json;        // saved
    int summaryTry = 0;  // live

    bool operator==(const TranscriptSource&) const = default;
  };

  // A word correction being typed in a bubble's field.
  struct PendingCorrection {
    qint64 lineID = 0;
    QString heard;  // as first heard
    qsizetype places = 0;

    bool operator==(const PendingCorrection&) const = default;
  };

  // One line with every correction applied, and where they went.
  struct MarkedLine {
    QString text;
    QList<MeetCorrector::Mark> marks;

    bool operator==(const MarkedLine&) const = default;
  };

  MeetItemPageModel(MeetItem item, std::function<void()> onBack, QObject* parent = nullptr);
  ~MeetItemPageModel() override;

  // ---- state and derived values of the page ----
  const MeetItem& item() const { return item_; }
  // `current` when read back, else the item the page opened with.
  const MeetItem& shownItem() const { return current_ ? *current_ : item_; }
  const std::optional<MeetItem>& current() const { return current_; }
  Pane pane() const { return pane_; }
  MeetChatStore& chat() const { return *chat_; }
  const std::optional<CopyTarget>& copied() const { return copied_; }
  const MeetSpeakerNames& speakerNames() const { return speakerNames_; }
  const std::optional<qint64>& renamingLine() const { return renamingLine_; }
  bool isRenamingTitle() const { return isRenamingTitle_; }
  const QList<MeetWordCorrection>& corrections() const { return corrections_; }
  const MeetCorrector& corrector() const { return corrector_; }
  const QHash<qint64, MarkedLine>& correctedLines() const { return correctedLines_; }
  bool showsOriginal() const { return showsOriginal_; }
  bool showsCorrectionsList() const { return showsCorrectionsList_; }
  const std::optional<PendingCorrection>& pendingCorrection() const { return pendingCorrection_; }
  MeetAudioPlayer* player() const { return player_.get(); }
  const std::optional<MeetTranscriptDocument>& transcriptDocument() const { return transcriptDocument_; }
  const QDateTime& openedAt() const { return openedAt_; }
  bool barFinishing() const { return barFinishing_; }

  TranscriptSource transcriptSource() const;
  bool hasSavedTranscript() const;
  bool canRenameSpeakers() const;
  bool isWritingSummary() const;

  // ---- the page's life ----
  void goBack();
  // The page came on screen / left it.
  void appeared();
  void disappeared();
  void markTranscriptAsked(const QString& source);
  void selectPane(Pane pane);
  // The copy buttons: writes `text` to the clipboard and shows "Copied" on
  // `target` for 1.2 s.
  void copy(CopyTarget target, const QString& text);
  void setRenamingTitle(bool renaming);
  void commitTitle(const QString& text);

  // ---- word corrections ----
  void reloadCorrections();
  void refreshCorrectedLines();
  void setShowsOriginal(bool shows);
  void setShowsCorrectionsList(bool shows);

  // ---- word corrections and the transcript pane (transcript area) ----
  struct CorrectionHover {
    QString heard;  // as first heard
    qsizetype places = 0;

    bool operator==(const CorrectionHover&) const = default;
  };
  // Words may be corrected now: a saved transcript of a ready item, the
  // corrected view, and corrections switched on.
  bool canCorrect() const;
  // A heard text or replacement within the configured word and character
  // limits, with at least one letter or digit.
  bool fitsLimits(const QString& text) const;
  // Whole-word places of `heard` in the transcript on show.
  qsizetype places(const QString& heard) const;
  std::optional<CorrectionHover> hover(const QString& key) const;
  // A bubble asks to edit `word` of line `lineID` (`key`: the correction
  // under it); true opens its field.
  bool beginCorrection(qint64 lineID, const QString& word, const std::optional<QString>& key);
  void commitCorrection(const QString& typed);
  void endCorrection(qint64 lineID);
  // One correction by key, or all without one.
  void revert(std::optional<QString> key);
  // "1 correction", "3 corrections".
  QString correctionCount() const;
  // "Click a speaker's name to rename them." while it helps.
  std::optional<QString> speakerHint() const;
  // "Name: text" per utterance, as shown (original or corrected).
  QString transcriptCopyText() const;
  // Once per ask: MEET_TRANSCRIPT_SHOWN, written after the current update.
  void logTranscriptShown(qsizetype lines);
  // How often the chat was told to pack the transcript again.
  qint64 chatTranscriptInvalidations() const { return chatInvalidations_; }
  // Tests without the page's preparation: the document as if prepared and
  // the transcript as if just asked for.
  void setTranscriptDocumentForTesting(std::optional<MeetTranscriptDocument> document);

  // ---- speaker names ----
  void setRenamingLine(std::optional<qint64> line);
  // Closes the speaker's form; a trimmed name that differs from the
  // speaker's current one is stored, the names reloaded, the chat's packed
  // transcript dropped and the summary rewritten, in that order.
  void commitRename(const QString& key, const QString& name);

  // ---- page core: header, summary pane, transcript preparation ----
  // What the summary pane shows under its optional partial-result banner.
  enum class SummaryContent { live, missing, summary, empty };
  SummaryContent summaryContent() const;
  bool showsPartialBanner() const;
  // "Written as <style>", or empty without a style name.
  QString writtenAsTitle() const;
  // The shown summary with the word corrections applied; empty without one.
  QString correctedSummary() const;
  // The shown item with its summary corrected, for the PDF.
  MeetItem itemForExport() const;
  bool showsPlaybackRow() const;
  bool showsProgressBar() const;
  QDateTime progressStartedAt() const;
  // The play button: sends "meeting_audio_played" when it starts playback.
  void play();
  const std::optional<QDateTime>& transcriptAskedAt() const { return transcriptAskedAt_; }
  const QString& transcriptAskedSource() const { return transcriptAskedSource_; }
  qint64 decodesAtAsk() const { return decodesAtAsk_; }
  qint64 rowsAtAsk() const { return rowsAtAsk_; }
  // Runs on the decode worker before each decode (tests hold it there).
  static std::function<void()>& decodeGateForTesting();

 Q_SIGNALS:
  void changed();
  // A reload of the corrections finished (changed or not).
  void correctionsReloaded();

 private:
  // ---- speaker names (renames) ----
  static QCoro::Task<> runSpeakerRename(QPointer<MeetItemPageModel> self, std::shared_ptr<MeetChatStore> chat,
                                        QUuid itemID, QString key, QString name);

  MeetItem item_;
  std::function<void()> onBack_;
  Pane pane_ = Pane::summary;
  std::shared_ptr<MeetChatStore> chat_;
  std::optional<CopyTarget> copied_;
  MeetSpeakerNames speakerNames_;
  std::optional<qint64> renamingLine_;
  bool isRenamingTitle_ = false;
  QList<MeetWordCorrection> corrections_;
  MeetCorrector corrector_;
  QHash<qint64, MarkedLine> correctedLines_;
  bool showsOriginal_ = false;
  bool showsCorrectionsList_ = false;
  std::optional<PendingCorrection> pendingCorrection_;
  std::unique_ptr<MeetAudioPlayer> player_;  // made once its file is loaded
  bool playerLoading_ = false;
  std::optional<MeetItem> current_;
  std::optional<MeetTranscriptDocument> transcriptDocument_;
  std::optional<QString> undecodableJSON_;
  QDateTime openedAt_;
  bool barFinishing_ = false;
  std::optional<QDateTime> transcriptAskedAt_;
  QString transcriptAskedSource_ = QStringLiteral("open");
  qint64 decodesAtAsk_ = 0;
  qint64 rowsAtAsk_ = 0;

  // transcript area
  static QCoro::Task<> runCorrectionsReload(QPointer<MeetItemPageModel> self);
  static QCoro::Task<> runCorrectWord(QPointer<MeetItemPageModel> self, QUuid itemID, QString heard, QString to,
                                      int places);
  static QCoro::Task<> runRevert(QPointer<MeetItemPageModel> self, QUuid itemID, std::optional<QString> key);
  QStringList lineTexts() const;
  quint64 correctionsReloadGeneration_ = 0;
  qint64 chatInvalidations_ = 0;
  // ---- page core ----
  static QCoro::Task<> runAppearance(QPointer<MeetItemPageModel> self);
  static QCoro::Task<> runRefresh(QPointer<MeetItemPageModel> self);
  void setCurrent(std::optional<MeetItem> fresh);
  // The store's names, announced only when they differ from the shown ones.
  void setSpeakerNames(const QMap<QString, QString>& stored);
  void followSource();
  void prepareTranscript();
  void loadPlayer(const std::optional<QString>& path);
  void applyDecoded(quint64 generation, const QString& json, std::optional<MeetTranscriptDocument> document,
                    qint64 startedMs);
  void logPrepared(const QString& source, qint64 startedMs);
  bool shown_ = false;
  std::optional<TranscriptSource> preparedSource_;
  quint64 prepareGeneration_ = 0;
  ObserverToken historyObserver_;
  std::unique_ptr<Timer> barTimer_;
  std::vector<std::unique_ptr<Timer>> copyResets_;
};
