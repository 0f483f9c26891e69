#include "dictation/paste_context.h"

#include "platform/base/serial_queue.h"

namespace PasteContext {

SerialQueue& queue() {
  // Never destroyed: work may still run on it while the process exits.
  static SerialQueue* const instance = new SerialQueue(QStringLiteral("zoved.paste.context"));
  return *instance;
}

}  // namespace PasteContext
