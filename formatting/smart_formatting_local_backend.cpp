// The manager's reach into the on-device backend.
#include "formatting/smart_formatting_manager_internal.h"

#include "formatting/local_smart_formatter.h"
#include "formatting/smart_formatting_config.h"
#include "formatting/smart_formatting_model_manager.h"
#include "formatting/smart_formatting_server.h"

namespace SmartFormattingCall {

void prepareLocalBackend() {
  SmartFormattingModelManager::shared().ensureModelAvailable(QStringLiteral("dictation_fallback"));
  SmartFormattingServer::shared().startIfNeeded();
}

SmartFormattingResult<std::shared_ptr<SmartFormatterBackendProtocol>> makeLocalFormatter() {
  if (!SmartFormattingConfigLoader::isBundledModelAvailable()) {
    return std::unexpected(SmartFormattingError::unavailable(QStringLiteral("bundled model not available")));
  }
  return std::make_shared<LocalSmartFormatter>();
}

}  // namespace SmartFormattingCall
