/*
 * Hands out the shared clipboard backend and tells whether a snapshot carries a given text, byte
 * for byte in UTF-8.
 */
#include "platform/pasteboard.h"

#include "platform/base/shared_instances.h"

Pasteboard& Pasteboard::shared() { return SharedInstances::get<Pasteboard>(); }

bool holdsText(const PasteboardSnapshot& items, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  for (const PasteboardItem& item : items) {
    for (const auto& [format, data] : item.formats) {
      // The prefix also admits parameters, as in text/plain;charset=utf-8.
      const bool plain = format.startsWith(QLatin1String("text/plain")) || format == QLatin1String("UTF8_STRING") ||
                         format == QLatin1String("TEXT") || format == QLatin1String("STRING");
      // One matching format in one item is enough; an added trailing newline already makes the
      // text differ.
      if (plain && data == bytes) return true;
    }
  }
  return false;
}
