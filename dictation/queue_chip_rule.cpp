/*
 * Turns the number of coming dictations into the chip's count and label: a single one shows while
 * recording, but not otherwise.
 */
#include "dictation/queue_chip_rule.h"

namespace QueueChipRule {

std::optional<int> count(bool recording, int coming) {
  if (recording) return coming > 0 ? std::optional(coming) : std::nullopt;
  return coming >= 2 ? std::optional(coming) : std::nullopt;
}

QString accessibilityLabel(int count) {
  if (count == 1) return QStringLiteral("1 dictation still coming");
  return QString::number(count) + QStringLiteral(" dictations still coming");
}

}  // namespace QueueChipRule
