#pragma once

#include <QString>

// The dictation application's state as onboarding and the tray show it.
enum class AppState { loading, ready, recording, processing, initializationFailed };

QString appStateName(AppState state);
