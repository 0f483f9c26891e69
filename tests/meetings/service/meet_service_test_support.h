#pragma once

#include "meetings/service/meet_api_error.h"
#include "tests/support/coro.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <utility>

inline void PrintTo(const MeetAPIError& error, std::ostream* os) { *os << error.logCode().toStdString(); }

// Runs two tasks side by side on the event loop and gives both results.
template <class A, class B>
std::pair<A, B> runBoth(QCoro::Task<A> first, QCoro::Task<B> second) {
  auto a = std::make_shared<std::optional<A>>();
  auto b = std::make_shared<std::optional<B>>();
  auto firstDone = first.then([a](A value) { a->emplace(std::move(value)); });
  auto secondDone = second.then([b](B value) { b->emplace(std::move(value)); });
  const bool finished = TestEnvironment::waitUntil([&] { return a->has_value() && b->has_value(); });
  if (!finished) {
    ADD_FAILURE() << "the tasks did not finish";
    throw std::runtime_error("tasks did not finish");
  }
  return {std::move(**a), std::move(**b)};
}

// The error of a failed result, or a test failure when it succeeded.
template <class T>
MeetAPIError errorOf(const MeetAPIResult<T>& result) {
  if (result) {
    ADD_FAILURE() << "expected a failure";
    return MeetAPIError::transient();
  }
  return result.error();
}
