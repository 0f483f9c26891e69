#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>

// The meeting configuration's user defaults: the last served document, kept
// byte for byte as it arrived, and the two debug switches, which the
// application only reads (absent reads as false). The debug reads are
// static and safe from any thread.
class MeetConfigSettings : public QObject {
  Q_OBJECT

 public:
  MeetConfigSettings();
  static MeetConfigSettings& shared();

  // None when nothing, or something other than bytes, is stored.
  std::optional<QByteArray> cachedPayload() const;
  void setCachedPayload(const QByteArray& body);

  static bool meetDebugEnabled();
  static bool transcriberDebugEnabled();

 Q_SIGNALS:
  void cachedPayloadChanged();
};
