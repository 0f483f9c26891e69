#pragma once

#include "tests/support/test_environment.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Running a coroutine to completion from a test: the task runs on the event
// loop (TestEnvironment::waitUntil) until it finishes or `timeout` passes.
// The result lands in shared storage, so a task that finishes after a time-out
// writes nowhere dangerous.

// The task's result, or none when it did not finish in time.
template <class T>
std::optional<T> tryRunTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto result = std::make_shared<std::optional<T>>();
  auto finished = task.then([result](T value) { result->emplace(std::move(value)); });
  TestEnvironment::waitUntil([&] { return result->has_value(); }, timeout);
  return std::move(*result);
}

// The task's result; a task still running after `timeout` fails the test
// (the exception ends the test body).
template <class T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  std::optional<T> result = tryRunTask(std::move(task), timeout);
  if (!result) {
    ADD_FAILURE() << "the task did not finish within " << timeout.count() << " ms";
    throw std::runtime_error("task did not finish");
  }
  return std::move(*result);
}

// Whether a task without a result finished in time.
inline bool runTask(QCoro::Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto done = std::make_shared<bool>(false);
  auto finished = task.then([done] { *done = true; });
  return TestEnvironment::waitUntil([&] { return *done; }, timeout);
}
