#pragma once

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

// The desktop's file manager: a window with the given items selected,
// through org.freedesktop.FileManager1 on the session bus. Main thread.
class FileManager {
 public:
  virtual ~FileManager() = default;

  static FileManager& shared();
  static std::unique_ptr<FileManager> makeShared();

  // Asks the file manager to show `items`; `fallback` runs (on the main
  // thread) when no file manager answers or it refuses.
  virtual void showItems(const QList<QUrl>& items, std::function<void()> fallback);
};
