#pragma once

#include <QString>

#include <atomic>
#include <functional>

// Copying a file the user hands over when its size is only known once read:
// a file may grow while it is copied, so the cap holds for the bytes read,
// not for the size the file had when asked. Runs on the calling thread (a
// worker's; a large file takes seconds).
namespace CappedFileCopy {

enum class Result {
  copied,
  tooLarge,  // more than the cap was read
  noSpace,   // the disk or the user's quota is full
  failed,    // another read, write or open error
  stopped,   // `stop` was set
};

struct Outcome {
  Result result = Result::failed;
  qint64 bytes = 0;  // read so far
  QString error;     // the system's words for a failure, for the log
};

// Creates `target` (owner-only; it must not exist yet) and copies `source`
// into it in chunks, calling `progress` with the bytes copied after each.
// Any outcome but `copied` removes what was written.
Outcome copy(const QString& source, const QString& target, qint64 limitBytes,
             const std::function<void(qint64 copied)>& progress, const std::atomic_bool* stop = nullptr);

}  // namespace CappedFileCopy
