/*
 * Turns an application state into fixed text spelled like its enumerator; a value outside the
 * enumeration gives a null string.
 */
#include "dictation/app_state.h"

QString appStateName(AppState state) {
  switch (state) {
    case AppState::loading: return QStringLiteral("loading");
    case AppState::ready: return QStringLiteral("ready");
    case AppState::recording: return QStringLiteral("recording");
    case AppState::processing: return QStringLiteral("processing");
    case AppState::initializationFailed: return QStringLiteral("initializationFailed");
  }
  return {};
}
