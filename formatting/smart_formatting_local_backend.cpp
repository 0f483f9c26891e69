// The manager's reach into the on-device backend.
#include "formatting/smart_formatting_manager_internal.h"

namespace SmartFormattingCall {

void prepareLocalBackend() {}

SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> makeLocalFormatter() {
  return std::unexpected(SmartFormattingError::unavailable(QStringLiteral("bundled model not available")));
}

}  // namespace SmartFormattingCall
