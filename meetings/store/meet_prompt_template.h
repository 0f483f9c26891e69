#pragma once

#include "meetings/config/meet_config_snapshot.h"

#include <QString>

// One summary template: a named prompt. Built-in ones come with the meeting
// configuration and can be neither changed nor deleted; the user's own are
// rows of the meetings database, identified by an upper-case UUID text.
struct MeetPromptTemplate {
  QString id;
  QString name;
  QString prompt;
  bool isBuiltin = false;

  // Defined with the template store.
  static MeetPromptTemplate fromBuiltin(const MeetConfigSnapshot::BuiltinTemplate& builtin);

  bool operator==(const MeetPromptTemplate&) const = default;
};
