/*
 * Builds a refused reply's error in two parallel texts, one quoting the excerpt and one giving
 * only the reply's byte count.
 */
#include "formatting/smart_formatting_types.h"

SmartFormattingError SmartFormattingError::refusedReply(const QString& prefix, const QString& excerpt,
                                                        qsizetype replyBytes) {
  return SmartFormattingError{prefix + excerpt, prefix + withheldReply(replyBytes)};
}

QString withheldReply(qsizetype replyBytes) {
  return QStringLiteral("<reply of %1 bytes withheld>").arg(replyBytes);
}
