#pragma once

#include <QString>

#include <functional>

// The system log: one logger per component, named by subsystem and category.
// Never pass a token, key, password or dictated or meeting text; log lengths
// and codes instead.
class Log {
 public:
  enum class Level { Debug, Info, Default, Error, Fault };

  struct Record {
    Level level;
    QString subsystem;
    QString category;
    QString message;
  };
  using Sink = std::function<void(const Record&)>;

  Log(QString subsystem, QString category);
  // A logger of the application's subsystem (`logSubsystem`).
  explicit Log(QString category);

  void debug(const QString& message) const { write(Level::Debug, message); }
  void info(const QString& message) const { write(Level::Info, message); }
  void notice(const QString& message) const { write(Level::Default, message); }
  void error(const QString& message) const { write(Level::Error, message); }
  void fault(const QString& message) const { write(Level::Fault, message); }
  void write(Level level, const QString& message) const;

  const QString& subsystem() const { return subsystem_; }
  const QString& category() const { return category_; }

  static const char* levelName(Level level);

  // `text` with every control character (line breaks included) written as
  // an escape: \n, \r, \t or \uXXXX. Every message goes through it.
  static QString escapeControls(const QString& text);

  // A value from outside (a server, a file, another program) for a
  // `key=value` field: as it is when it holds no space, "=", quote,
  // backslash or control character, else in double quotes with its quotes
  // and backslashes escaped, so it can never end its field early or add one
  // of its own. The empty value is "".
  static QString field(const QString& value);

  // Lines below this level are not printed (the sink sees every line).
  // Debug lines print when ZOVED_LOG_LEVEL=debug.
  static void setPrintLevel(Level level);

  // Adds an observer of every record (tests capture output with it);
  // returns an id for removeSink.
  static int addSink(Sink sink);
  static void removeSink(int id);

 private:
  QString subsystem_;
  QString category_;
};

// The log subsystem of every component: the bundle identifier, or
// "com.zoved.radodar" when the bundle has none.
QString logSubsystem();
