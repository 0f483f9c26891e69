#pragma once

#include <QString>

#include <optional>

// The three ways a dictation is driven.
enum class DictationMode { pushToTalk, handsFree, continuous };

QString dictationModeRawValue(DictationMode mode);
// Exactly the three raw values, in their own letter case; none otherwise.
std::optional<DictationMode> dictationModeFromRawValue(const QString& raw);
