#pragma once

#include "formatting/smart_formatting_types.h"

#include <QString>

#include <functional>
#include <vector>

// A formatter that answers from a script, in order (the last answer
// repeating), and counts what it was asked.
class ScriptedFormatter : public SmartFormatterBackendProtocol {
 public:
  std::vector<SmartFormattingResult<QString>> answers;
  std::vector<QString> texts;
  int calls = 0;
  std::function<void()> onCall;  // at the moment of each request

  QCoro::Task<SmartFormattingResult<QString>> format(QString text, AppContext) override {
    texts.push_back(text);
    if (onCall) onCall();
    const size_t index = std::min(static_cast<size_t>(calls), answers.size() - 1);
    ++calls;
    co_return answers.at(index);
  }
};
