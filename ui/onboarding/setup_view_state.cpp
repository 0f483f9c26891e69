/*
 * Each setter passes its value to one compare-and-store helper and emits changed() only when the
 * stored value differs, so writing the same value again sends nothing.
 */
#include "ui/onboarding/setup_view_state.h"

namespace {

template <class T>
bool assign(T& field, T value) {
  // NaN never equals itself, so a NaN progress counts as a change on every write.
  if (field == value) return false;
  field = std::move(value);
  return true;
}

}  // namespace

void SetupViewState::setProgress(double progress) {
  if (assign(progress_, progress)) Q_EMIT changed();
}

void SetupViewState::setCompleted(bool completed) {
  if (assign(isCompleted_, completed)) Q_EMIT changed();
}

void SetupViewState::setFailedMessage(std::optional<QString> message) {
  if (assign(failedMessage_, std::move(message))) Q_EMIT changed();
}

void SetupViewState::setFailedModelId(std::optional<QString> modelId) {
  if (assign(failedModelId_, std::move(modelId))) Q_EMIT changed();
}

void SetupViewState::setFailedReason(std::optional<QString> reason) {
  if (assign(failedReason_, std::move(reason))) Q_EMIT changed();
}
