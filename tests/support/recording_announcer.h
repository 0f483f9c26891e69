#pragma once

#include "platform/base/shared_instances.h"
#include "platform/desktop/announcer.h"

#include <QStringList>

// Keeps what the code asked to be spoken, in order. install() makes it the
// shared announcer for the current test.
class RecordingAnnouncer : public Announcer {
 public:
  static RecordingAnnouncer& install() {
    Announcer& installed = SharedInstances::install<Announcer>(std::make_unique<RecordingAnnouncer>());
    return static_cast<RecordingAnnouncer&>(installed);
  }

  void announce(const QString& text, QWidget*) override { texts << text; }

  QStringList texts;
};
