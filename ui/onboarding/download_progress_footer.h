#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <variant>

class TokenLabel;

// The strip along the bottom of the onboarding window for a model download.
// The coordinator installs it hidden and only ever hides it; the setup screen
// shows the download instead.
class DownloadProgressFooter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int height = 44;

  struct Downloading {
    double progress = 0;
    QString modelName;
  };
  struct Completed {
    QString modelName;
  };
  struct Failed {
    QString message;
  };
  struct Hidden {};
  using State = std::variant<Downloading, Completed, Failed, Hidden>;

  explicit DownloadProgressFooter(QWidget* parent = nullptr);

  const State& currentState() const { return state_; }
  bool isStateHidden() const { return std::holds_alternative<Hidden>(state_); }

  // Fades out over 0.25 s; nothing when already hidden.
  void hideFooter();

  std::function<void()> onRetrySelected;
  std::function<void()> onFallbackSelected;

 private:
  State state_ = Hidden{};
  TokenLabel* message_;
};
