#include "platform/base/log.h"

#include "platform/base/app_paths.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace {

struct Sinks {
  std::mutex mutex;
  std::map<int, Log::Sink> sinks;
  int nextId = 1;
};

// Never destroyed: threads of libraries (the speech engine's workers) may
// still log while the process runs its exit handlers.
Sinks& sinks() {
  static Sinks& s = *new Sinks;
  return s;
}

Log::Level initialPrintLevel() {
  return qEnvironmentVariable("ZOVED_LOG_LEVEL") == QLatin1String("debug") ? Log::Level::Debug
                                                                           : Log::Level::Info;
}

std::atomic<Log::Level>& printLevel() {
  static std::atomic<Log::Level> level{initialPrintLevel()};
  return level;
}

// C0, DEL, C1 and the Unicode line and paragraph separators: each could
// start what reads as a line of its own.
bool isControl(QChar c) {
  const char16_t u = c.unicode();
  return u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029;
}

}  // namespace

QString Log::escapeControls(const QString& text) {
  if (std::none_of(text.begin(), text.end(), isControl)) return text;
  QString escaped;
  escaped.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (!isControl(c)) {
      escaped += c;
    } else if (c == u'\n') {
      escaped += QLatin1String("\\n");
    } else if (c == u'\r') {
      escaped += QLatin1String("\\r");
    } else if (c == u'\t') {
      escaped += QLatin1String("\\t");
    } else {
      escaped += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
    }
  }
  return escaped;
}

QString Log::field(const QString& value) {
  const auto endsField = [](QChar c) { return c.isSpace() || c == u'=' || c == u'"' || c == u'\\' || isControl(c); };
  if (!value.isEmpty() && std::none_of(value.begin(), value.end(), endsField)) return value;
  // Control characters are left to escapeControls, which writes every
  // message: inside the quotes \\ is a backslash, \" a quote and \n, \t,
  // \uXXXX what escapeControls wrote.
  QString quoted;
  quoted.reserve(value.size() + 4);
  quoted += u'"';
  for (const QChar c : value) {
    if (c == u'"' || c == u'\\') quoted += u'\\';
    quoted += c;
  }
  quoted += u'"';
  return quoted;
}

Log::Log(QString subsystem, QString category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Log::Log(QString category) : Log(logSubsystem(), std::move(category)) {}

const char* Log::levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Default: return "default";
    case Level::Error: return "error";
    case Level::Fault: return "fault";
  }
  return "default";
}

void Log::write(Level level, const QString& rawMessage) const {
  // Messages carry values from files and servers: one record stays one line.
  const QString message = escapeControls(rawMessage);
  {
    Sinks& s = sinks();
    std::lock_guard lock(s.mutex);
    Record record{level, subsystem_, category_, message};
    for (auto& [id, sink] : s.sinks) sink(record);
  }
  if (level < printLevel().load()) return;
  const QByteArray line =
      QStringLiteral("%1 %2 %3[%4] %5\n")
          .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(levelName(level)),
               subsystem_, category_, message)
          .toUtf8();
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
}

void Log::setPrintLevel(Level level) { printLevel().store(level); }

int Log::addSink(Sink sink) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  int id = s.nextId++;
  s.sinks.emplace(id, std::move(sink));
  return id;
}

void Log::removeSink(int id) {
  Sinks& s = sinks();
  std::lock_guard lock(s.mutex);
  s.sinks.erase(id);
}

QString logSubsystem() { return AppPaths::bundleIdentifier(); }
