#pragma once

#include <QByteArrayList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// Block devices and their file systems as UDisks2 on the system bus reports
// them, and the two steps of taking an opened image away: unmounting its
// file system and detaching its loop device. Calls block (each bounded by a
// time-out); any thread, one object per thread.
class RemovableMedia {
 public:
  // What UDisks reports of one object.
  struct Device {
    QString path;  // the object path
    bool hasFilesystem = false;
    bool hasLoop = false;
    QByteArrayList mountPoints;  // as UDisks sends them, NUL-terminated
    bool operator==(const Device&) const = default;
  };

  virtual ~RemovableMedia() = default;

  // The UDisks2 backend on the system bus.
  static std::unique_ptr<RemovableMedia> makeSystem();

  // Every object UDisks manages; none when it cannot be asked.
  virtual std::optional<std::vector<Device>> devices() = 0;
  // Unmounts the file system of the object at `devicePath`; true when done.
  virtual bool unmount(const QString& devicePath) = 0;
  // Detaches the loop device at `devicePath`; true when done.
  virtual bool deleteLoop(const QString& devicePath) = 0;
};
