#pragma once

#include "meetings/record/meet_track_reader.h"
#include "meetings/record/track_file_writer.h"
#include "platform/base/clock.h"
#include "tests/support/coro.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <vector>

// Helpers of the track writer and mixer tests: signals, whole-file reads,
// ffprobe's view of a file and the diagnostics lines.
namespace track_test {

constexpr int rate = 16000;

inline std::vector<float> tone(double seconds, double amplitude = 0.5, double hz = 440) {
  std::vector<float> samples(size_t(std::llround(seconds * rate)));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  }
  return samples;
}

inline std::vector<float> silence(double seconds) { return std::vector<float>(size_t(std::llround(seconds * rate))); }

// The whole file as the mixer reads it; fails the test on a reading error.
inline std::vector<float> decode(const QString& path, int64_t seekTo = 0) {
  auto reader = MeetTrackReader::open(path);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().toStdString());
  if (!reader) return {};
  if (seekTo > 0) {
    EXPECT_TRUE((*reader)->seek(seekTo));
  }
  std::vector<float> all;
  std::vector<float> block(4096);
  for (;;) {
    auto n = (*reader)->read(block);
    EXPECT_TRUE(n) << (n ? "" : n.error().toStdString());
    if (!n || *n == 0) break;
    all.insert(all.end(), block.begin(), block.begin() + *n);
  }
  return all;
}

inline double rms(std::span<const float> samples) { return std::sqrt(TrackFileWriter::meanSquare(samples)); }

inline int64_t loudestSample(const std::vector<float>& samples) {
  int64_t best = -1;
  float peak = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > peak) {
      peak = std::abs(samples[i]);
      best = int64_t(i);
    }
  }
  return best;
}

inline TrackFileWriter::Parameters parameters(const QString& path, QString label = QStringLiteral("mic")) {
  TrackFileWriter::Parameters p;
  p.path = path;
  p.label = std::move(label);
  p.fragmentSeconds = 1;
  p.sessionStart = Clock::shared().monotonicNow();
  return p;
}

// A finished track holding `samples`, written faster than real time. The
// blocks after the first follow it without a gap whatever the clock says:
// on a loaded machine the writing may take longer than the audio lasts,
// which a capture's clock-timed blocks would take for a gap.
inline TrackFileWriter::Outcome writeTrack(const QString& path, std::span<const float> samples) {
  auto writer = TrackFileWriter::open(parameters(path));
  EXPECT_TRUE(writer);
  if (!writer) return {};
  for (size_t at = 0; at < samples.size(); at += 1600) {
    const auto block = samples.subspan(at, std::min<size_t>(1600, samples.size() - at));
    if (at == 0) {
      (*writer)->append(block);
    } else {
      (*writer)->appendAfterGap(block, std::chrono::microseconds(0));
    }
  }
  return runTask((*writer)->finish(), std::chrono::seconds(60));
}

// A small file system (tmpfs) mounted over `folder` while it lives, to fill
// up; the folder's own contents are back once it goes. Mounting needs the
// right to (root in the test session): isMounted() says whether it worked.
// Mount it before anything opens a file there: an open file stays on the
// disk beneath, while what is opened by path later lands on the volume.
class SmallVolume {
 public:
  SmallVolume(const QString& folder, int kilobytes) : folder_(QFile::encodeName(folder)) {
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
    mounted_ = ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.constData()) == 0;
  }
  ~SmallVolume() {
    if (mounted_) ::umount2(folder_.constData(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool isMounted() const { return mounted_; }

 private:
  QByteArray folder_;
  bool mounted_ = false;
};

// An ext4 file system in an image file beside `folder`, loop-mounted over
// it while it lives, to fail the way a real disk does. Needs mkfs.ext4 and
// the right to mount (root in the test session): isMounted() says whether
// it worked.
class LoopVolume {
 public:
  LoopVolume(const QString& folder, int megabytes)
      : folder_(folder), image_(QDir::cleanPath(folder) + QStringLiteral(".img")) {
    QDir().mkpath(folder);
    QFile::remove(image_);
    QFile image(image_);
    if (!image.open(QIODevice::WriteOnly) || !image.resize(qint64(megabytes) * 1024 * 1024)) return;
    image.close();
    mounted_ = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image_}) && mount();
  }
  ~LoopVolume() {
    if (mounted_) ::umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
    QFile::remove(image_);
  }
  LoopVolume(const LoopVolume&) = delete;
  LoopVolume& operator=(const LoopVolume&) = delete;

  bool isMounted() const { return mounted_; }

  // The file system goes down (EXT4_IOC_SHUTDOWN), as an unplugged disk or a
  // failing one: every later write fails with EIO. With `flushFirst` what was
  // written reaches the disk first; without, nothing more does, not even the
  // journal: a power cut.
  bool shutDown(bool flushFirst) {
    const int fd = ::open(QFile::encodeName(folder_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr unsigned long shutdownRequest = _IOR('X', 125, quint32);
    quint32 flags = flushFirst ? 0 : 2;  // EXT4_GOING_FLAGS_DEFAULT, _NOLOGFLUSH
    const bool down = ::ioctl(fd, shutdownRequest, &flags) == 0;
    ::close(fd);
    return down;
  }

  // Unmounted and mounted again, its journal replayed: what the next start
  // finds. Fails while a file on it is open.
  bool remount() {
    if (!mounted_) return false;
    if (::umount2(QFile::encodeName(folder_).constData(), 0) != 0) return false;
    mounted_ = mount();
    return mounted_;
  }

 private:
  static bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }
  bool mount() { return run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image_, folder_}); }

  QString folder_;
  QString image_;
  bool mounted_ = false;
};

// ffprobe's JSON for the file (streams, format and, when asked, packets).
inline QJsonObject probe(const QString& path, bool packets = false) {
  QProcess process;
  QStringList arguments{"-v", "error", "-of", "json", "-show_streams", "-show_format"};
  if (packets) arguments << "-show_packets";
  arguments << path;
  process.start(QStringLiteral("ffprobe"), arguments);
  EXPECT_TRUE(process.waitForFinished(60000));
  EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

// The decode time of the `index`th fragment's header set to `time` (as a
// 64-bit field), the way damage or an edit would leave it; the file's size
// stays. Fails the test when the file has fewer fragments.
inline void setFragmentTime(const QString& path, int index, quint64 time) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  qsizetype at = -1;
  for (int i = 0; i <= index; ++i) {
    at = bytes.indexOf("tfdt", at + 1);
    ASSERT_GE(at, 0) << "fragment " << i;
  }
  ASSERT_EQ(bytes[at + 4], char(1)) << "a 64-bit decode time";
  for (int b = 0; b < 8; ++b) bytes[at + 8 + b] = char((time >> (56 - 8 * b)) & 0xff);
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// How many fragments the file's headers describe.
inline int fragmentCount(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return int(file.readAll().count("tfdt"));
}

// The file's last write put at `at`, as an old recording's tracks keep it.
inline void setLastWrite(const QString& path, const QDateTime& at) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(at, QFileDevice::FileModificationTime));
}

// Appends to a fragmented track (after dropping a trailing fragment index)
// one fragment that declares `samples` samples of `sampleBytes` bytes each,
// 1024 ticks long, right after what the track holds, with only a few
// bytes of data behind it: the damage a torn or corrupted header leaves.
inline void appendDeclaringFragment(const QString& path, quint32 samples, quint32 sampleBytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const auto be = [](quint64 value, int count) {
    QByteArray out;
    for (int i = count - 1; i >= 0; --i) out.append(char((value >> (8 * i)) & 0xff));
    return out;
  };
  // Top-level boxes: cut at a trailing index, note the last decode time.
  qsizetype at = 0;
  while (at + 8 <= bytes.size()) {
    const quint32 size = quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
                         quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
    if (bytes.mid(at + 4, 4) == "mfra" || size < 8) break;
    at += size;
  }
  bytes.truncate(at);
  const qsizetype lastTime = bytes.lastIndexOf("tfdt");
  ASSERT_GE(lastTime, 0);
  ASSERT_EQ(bytes[lastTime + 4], char(1)) << "a 64-bit decode time";
  quint64 time = 0;
  for (int b = 0; b < 8; ++b) time = (time << 8) | quint8(bytes[lastTime + 8 + b]);
  const qsizetype lastRun = bytes.lastIndexOf("trun");
  ASSERT_GT(lastRun, lastTime);
  const quint64 lastSamples = quint64(quint8(bytes[lastRun + 8])) << 24 | quint64(quint8(bytes[lastRun + 9])) << 16 |
                              quint64(quint8(bytes[lastRun + 10])) << 8 | quint64(quint8(bytes[lastRun + 11]));
  const auto box = [&](const char* type, const QByteArray& payload) {
    return be(8 + payload.size(), 4) + QByteArray(type, 4) + payload;
  };
  const auto fullBox = [&](const char* type, quint32 versionAndFlags, const QByteArray& payload) {
    return box(type, be(versionAndFlags, 4) + payload);
  };
  // Base is the fragment; default duration, size and flags; a data offset.
  const QByteArray header = fullBox("tfhd", 0x020038, be(1, 4) + be(1024, 4) + be(sampleBytes, 4) + be(0x02000000, 4));
  const QByteArray decodeTime = fullBox("tfdt", 0x01000000, be(time + lastSamples * 1024, 8));
  const auto fragment = [&](qint64 dataOffset) {
    const QByteArray run = fullBox("trun", 0x000001, be(samples, 4) + be(quint64(dataOffset), 4));
    return box("moof", fullBox("mfhd", 0, be(999, 4)) + box("traf", header + decodeTime + run));
  };
  const QByteArray moof = fragment(fragment(0).size() + 8);
  bytes += moof + box("mdat", QByteArray(16, '\0'));
  ASSERT_TRUE(file.resize(0));
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QStringList diagnostics(const LogCapture& logs, const QString& tag) {
  QStringList lines;
  for (const Log::Record& r : logs.records()) {
    if (r.category == "diagnostics" && r.message.startsWith(tag)) lines << r.message;
  }
  return lines;
}

inline QStringList logLines(const LogCapture& logs, const QString& category) {
  QStringList lines;
  for (const Log::Record& r : logs.records()) {
    if (r.category == category) lines << r.message;
  }
  return lines;
}

}  // namespace track_test
