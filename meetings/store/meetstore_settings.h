#pragma once

#include "meetings/store/meet_item.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

// The meeting data store's user-defaults keys: the summary template picked
// last per job kind, the Transcriber tab's last speaker-identification
// choice, and whether the user has ever named a speaker. Reads go to the
// user defaults at each call; setters write only what changed.
class MeetStoreSettings : public QObject {
  Q_OBJECT

 public:
  MeetStoreSettings();
  static MeetStoreSettings& shared();

  // The id stored for the kind, when a string is stored.
  static std::optional<QString> lastTemplateID(MeetJobKind kind);
  // False when the stored id already equals `id`.
  bool setLastTemplateID(MeetJobKind kind, const QString& id);
  void removeLastTemplateID(MeetJobKind kind);

  // Any stored value, read as a Boolean; none while nothing is stored.
  static std::optional<bool> diarizeChoice();
  // The stored value as it is (invalid when unset), for the app-state report.
  static QVariant storedDiarizeValue();
  void setDiarizeChoice(bool on);

  // False when unset.
  static bool hasNamedASpeaker();
  // Stores true; never cleared.
  void setHasNamedASpeaker();

 Q_SIGNALS:
  void lastTemplateIDChanged(MeetJobKind kind);
  void diarizeChoiceChanged();
  void hasNamedASpeakerChanged();
};
