#pragma once

#include "core/json_value.h"
#include "core/remote_config_payload.h"
#include "core/smart_formatting_prompt_config.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class HttpCancellation;
class Timer;

// The process-wide remote configuration: the built-in document, replaced by
// the cached copy of the last successful fetch and by every later fetch.
// A missing or unusable value reads as absent; callers keep their own
// defaults. Main thread only.
class RemoteConfig : public QObject {
  Q_OBJECT

 public:
  enum class WebLink { cloudFormatting };

  // A fetched document longer than this (flags, settings, prompts and the
  // dictionary) is refused before it is read whole.
  static constexpr qint64 maxPayloadBytes = 16 * 1024 * 1024;

  RemoteConfig();
  ~RemoteConfig() override;

  static RemoteConfig& shared();

  const RemoteConfigPayload& payload() const { return payload_; }
  // A cached document was loaded and decoded when this object was made.
  bool hasCachedPayload() const { return hasCachedPayload_; }

  std::optional<bool> flag(const QString& name) const;
  std::optional<JSONValue> setting(const QString& name) const;
  std::optional<QString> settingString(const QString& name) const;
  std::optional<qint64> settingInt(const QString& name) const;
  std::optional<double> settingDouble(const QString& name) const;
  const SmartFormattingPromptConfig& smartFormattingPrompts() const;
  const WebAppLabel::KeywordTable& webAppLabelKeywords() const;
  QUrl webLink(WebLink link) const;

  // Starts a fetch now, cancelling the one in flight; returns at once.
  void refresh();
  // Starts a fetch and waits for it; true when that fetch succeeded.
  QCoro::Task<bool> awaitRefresh();
  // Starts the hourly refresh once.
  void startPeriodicRefresh();

  bool hasPeriodicRefresh() const { return refreshTimer_ != nullptr; }

  static QString webLinkRawValue(WebLink link);
  static QUrl webLinkPlaceholder(WebLink link);

  // `settingInt`'s conversion of a double: halves away from zero; none when
  // not finite or outside the 64-bit range.
  static std::optional<qint64> roundedInteger(double value);

 Q_SIGNALS:
  // The document changed (not sent when a fetch brings the same document).
  void payloadChanged();

 private:
  class Fetch;
  static QCoro::Task<> runFetch(QPointer<RemoteConfig> self, std::shared_ptr<Fetch> fetch);
  bool applyFetched(const QByteArray& body, const RemoteConfigPayload& decoded);

  RemoteConfigPayload payload_;
  bool hasCachedPayload_ = false;
  std::shared_ptr<Fetch> refreshTask_;
  std::unique_ptr<Timer> refreshTimer_;
};
