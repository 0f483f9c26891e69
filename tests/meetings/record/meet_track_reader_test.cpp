#include "meetings/record/meet_track_reader.h"

#include "meetings/record/aac_file_encoder.h"
#include "tests/meetings/record/track_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace track_test;

namespace {

// A track as the recorder leaves it while the meeting goes on: fragments of
// one second, no end written. Each second has a frequency of its own, so a
// window read from the wrong place does not match.
class GrowingTrack {
 public:
  explicit GrowingTrack(const QString& path) {
    auto opened = AacFileEncoder::open(AacFileEncoder::Settings{path, 64, 1, true});
    EXPECT_TRUE(opened);
    if (opened) encoder_ = std::move(*opened);
  }

  void add(int seconds) {
    if (!encoder_) return;
    for (int i = 0; i < seconds; ++i, ++written_) {
      encoder_->write(tone(1, 0.3, 300 + 37 * (written_ % 40)));
    }
    encoder_->flush();
  }

 private:
  std::unique_ptr<AacFileEncoder> encoder_;
  int written_ = 0;
};

// [from, to) as read by a reader that opened the file whole or for that
// window (or for [from, openedTo) when given); fewer samples where the file
// ends first.
std::vector<float> readWindow(const QString& path, int64_t from, int64_t to, bool windowed,
                              int64_t limit = MeetTrackReader::defaultLimitFrames,
                              std::optional<int64_t> openedTo = std::nullopt) {
  auto reader = windowed ? MeetTrackReader::open(path, limit, MeetTrackReader::Window{from, openedTo.value_or(to)})
                         : MeetTrackReader::open(path, limit);
  EXPECT_TRUE(reader) << (reader ? "" : reader.error().toStdString());
  if (!reader) return {};
  EXPECT_TRUE((*reader)->seek(from));
  std::vector<float> samples(size_t(to - from));
  size_t filled = 0;
  while (filled < samples.size()) {
    auto n = (*reader)->read(std::span<float>(samples).subspan(filled));
    EXPECT_TRUE(n) << (n ? "" : n.error().toStdString());
    if (!n || *n == 0) break;
    filled += size_t(*n);
  }
  samples.resize(filled);
  return samples;
}

// The windowed read gives what the whole file gives there, sample for sample.
void expectSameAsWhole(const QString& path, int64_t from, int64_t to,
                       int64_t limit = MeetTrackReader::defaultLimitFrames) {
  const std::vector<float> whole = readWindow(path, from, to, false, limit);
  const std::vector<float> windowed = readWindow(path, from, to, true, limit);
  ASSERT_EQ(windowed.size(), whole.size()) << "window " << from << " to " << to;
  for (size_t i = 0; i < whole.size(); ++i) {
    ASSERT_EQ(windowed[i], whole[i]) << "sample " << from + int64_t(i);
  }
}

class MeetTrackReaderWindowTest : public ::testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("mic.m4a")) const { return dir.filePath(name); }
  QTemporaryDir dir;
};

TEST_F(MeetTrackReaderWindowTest, AWindowOfAGrowingTrackReadsWhatTheWholeTrackHoldsThere) {
  GrowingTrack track(path());
  track.add(120);
  struct Case {
    const char* name;
    double from;
    double to;
  };
  const Case cases[] = {
      {"the first piece", 0, 30},
      {"a piece starting inside the first fragment", 0.3, 2.7},
      {"a piece in the middle", 58, 90},
      {"a piece across fragment ends", 61.5, 63.25},
      {"a piece reaching the last fragment", 100, 119.9},
      {"a piece running past what is written", 110, 140},
      {"a piece after what is written", 130, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameAsWhole(path(), std::llround(c.from * rate), std::llround(c.to * rate));
  }
  const size_t readable = readWindow(path(), 110 * rate, 140 * rate, true).size();
  EXPECT_GT(readable, size_t(9 * rate));
  EXPECT_LT(readable, size_t(10 * rate)) << "the open fragment is not yet readable";

  // Only the window's own fragments were read: reading on past its end
  // stops a fragment or two after it, not at the end of the track.
  const size_t onwards =
      readWindow(path(), 40 * rate, 100 * rate, true, MeetTrackReader::defaultLimitFrames, 50 * rate).size();
  EXPECT_GE(onwards, size_t(10 * rate));
  EXPECT_LE(onwards, size_t(13 * rate));
}

TEST_F(MeetTrackReaderWindowTest, TheIndexFollowsTheTrackAsItGrowsAndIsMadeAnewForAnotherFile) {
  GrowingTrack track(path());
  track.add(40);
  expectSameAsWhole(path(), 10 * rate, 20 * rate);
  // Written after the first read: the index takes the new fragments.
  track.add(40);
  expectSameAsWhole(path(), 60 * rate, 75 * rate);
  expectSameAsWhole(path(), 5 * rate, 35 * rate);

  // Another recording at the same path: shorter, other sounds.
  ASSERT_TRUE(QFile::remove(path()));
  GrowingTrack other(path());
  other.add(30);
  expectSameAsWhole(path(), 20 * rate, 29 * rate);
  EXPECT_EQ(readWindow(path(), 60 * rate, 70 * rate, true).size(), 0u);
}

TEST_F(MeetTrackReaderWindowTest, TornFinishedAndDamagedTracksReadAsTheWholeFileReadsThem) {
  {
    SCOPED_TRACE("a torn last fragment, as a crash leaves it");
    GrowingTrack track(path());
    track.add(20);
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    file.close();
    QFile torn(path("torn.m4a"));
    ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
    torn.write(whole.left(whole.lastIndexOf("mdat") + 100));
    torn.close();
    expectSameAsWhole(path("torn.m4a"), 10 * rate, 25 * rate);
  }
  {
    SCOPED_TRACE("a finished track, its short last packet included");
    writeTrack(path("finished.m4a"), tone(20.3, 0.3, 500));
    expectSameAsWhole(path("finished.m4a"), 15 * rate, 25 * rate);
    expectSameAsWhole(path("finished.m4a"), 2 * rate, 5 * rate);
  }
  struct Damage {
    const char* name;
    int fragment;
    quint64 time;
  };
  const Damage damages[] = {
      {"a fragment going back in time", 12, 16000},
      {"a fragment far past the recording", 12, 1ull << 50},
      {"a fragment whose time overflows", 12, 1ull << 62},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    const QString damaged = path(QStringLiteral("damaged.m4a"));
    QFile::remove(damaged);
    {
      GrowingTrack track(damaged);
      track.add(30);
    }
    setFragmentTime(damaged, d.fragment, d.time);
    LogCapture logs;
    for (const auto& [from, to] : {std::pair{2.0, 8.0}, std::pair{9.0, 15.0}, std::pair{20.0, 28.0}}) {
      SCOPED_TRACE(testing::Message() << from << " to " << to);
      expectSameAsWhole(damaged, std::llround(from * rate), std::llround(to * rate), 40 * rate);
    }
  }
}

TEST_F(MeetTrackReaderWindowTest, AFragmentDeclaringMoreSamplesThanItsFileHoldsIsDamageNotIndexed) {
  // Millions of samples declared in a file of a few kilobytes: the demuxer
  // would index each one (seconds and gigabytes) before reading a packet,
  // and then refuse the whole file (zero-byte samples) or hand out what the
  // bytes behind the fragment happen to hold.
  struct Case {
    const char* name;
    quint32 samples;
    quint32 sampleBytes;
    bool sizeZeroTrackFragment = false;
  };
  const Case cases[] = {
      {"two million zero-byte samples", 2'000'000, 0},
      {"two million one-byte samples", 2'000'000, 1},
      // The demuxer takes a box of size 0 to reach its parent's end.
      {"two million one-byte samples in a track fragment of size 0", 2'000'000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString damaged = path(QStringLiteral("declaring.m4a"));
    QFile::remove(damaged);
    {
      GrowingTrack track(damaged);
      track.add(3);
    }
    const std::optional<int64_t> held = MeetTrackReader::measureFrames(damaged);
    ASSERT_TRUE(held);
    ASSERT_GT(*held, rate);
    appendDeclaringFragment(damaged, c.samples, c.sampleBytes);
    if (c.sizeZeroTrackFragment) {
      QFile file(damaged);
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      const QByteArray bytes = file.readAll();
      ASSERT_TRUE(file.seek(bytes.lastIndexOf("traf") - 4));
      ASSERT_EQ(file.write(QByteArray(4, '\0')), 4);
    }
    ASSERT_LT(QFileInfo(damaged).size(), 64 * 1024);
    LogCapture logs;

    // What the track really holds is read and measured; the fragment is not.
    EXPECT_EQ(MeetTrackReader::measureFrames(damaged), held);
    const std::vector<float> samples = decode(damaged);
    ASSERT_EQ(int64_t(samples.size()), *held);
    EXPECT_GT(rms(std::span<const float>(samples).subspan(rate / 4, rate / 2)), 0.1);
    EXPECT_EQ(int64_t(readWindow(damaged, rate / 4, 10 * rate, true).size()), *held - rate / 4);
    const QStringList damage = logLines(logs, QStringLiteral("meet.mixer")).filter(QStringLiteral("declaring more"));
    EXPECT_FALSE(damage.isEmpty());
  }
}

}  // namespace

namespace {

// Overwrites the 32-bit word `wordsIn` words behind the payload start of
// the first `type` box of the file.
void setBoxWord(const QString& path, const char* type, int wordsIn, quint32 value) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.indexOf(type);
  ASSERT_GT(at, 0) << type;
  const qsizetype word = at + 4 + 4 * wordsIn;
  for (int i = 0; i < 4; ++i) bytes[word + i] = char((value >> (24 - 8 * i)) & 0xff);
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

TEST_F(MeetTrackReaderWindowTest, APlainFileWhoseTablesDeclareMillionsOfSamplesIsRefusedUnopened) {
  // A few kilobytes whose header lists 89 million samples: the demuxer
  // would build an index entry for each (seconds and gigabytes) at every
  // opening.
  struct Case {
    const char* name;
    const char* box;
    std::vector<std::pair<int, quint32>> words;  // after version and flags
  };
  const Case cases[] = {
      {"sizes: one byte each, 89 M of them", "stsz", {{1, 1}, {2, 89'000'000}}},
      {"durations: a run of 89 M", "stts", {{2, 89'000'000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString plain = path(QStringLiteral("plain.m4a"));
    QFile::remove(plain);
    {
      auto opened = AacFileEncoder::open(AacFileEncoder::Settings{plain, 64, 0, false});
      ASSERT_TRUE(opened);
      (*opened)->write(tone(0.5, 0.3));
      ASSERT_TRUE((*opened)->finish());
    }
    ASSERT_NEAR(double(MeetTrackReader::measureFrames(plain).value_or(0)), 0.5 * 16000, 1100);
    for (const auto& [word, value] : c.words) setBoxWord(plain, c.box, word, value);
    ASSERT_LT(QFileInfo(plain).size(), 16 * 1024);
    LogCapture logs;

    EXPECT_FALSE(MeetTrackReader::open(plain).has_value());
    EXPECT_FALSE(MeetTrackReader::measureFrames(plain).has_value());
    EXPECT_FALSE(logLines(logs, QStringLiteral("meet.mixer")).filter(QStringLiteral("declaring more")).isEmpty());
  }
}

namespace {

// Boxes of an MPEG-4 file held in memory, found and rewritten by hand.
struct HandBox {
  qsizetype at = -1;
  qsizetype headerSize = 8;
  qsizetype size = 0;
};

quint64 readBig(const QByteArray& bytes, qsizetype at, int count) {
  quint64 value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | quint8(bytes[at + i]);
  return value;
}

QByteArray big(quint64 value, int count) {
  QByteArray out;
  for (int i = count - 1; i >= 0; --i) out.append(char((value >> (8 * i)) & 0xff));
  return out;
}

// The box reached by `types` from the top, each the first of its type among
// its parent's children (plain 32-bit sizes).
HandBox handBox(const QByteArray& bytes, std::initializer_list<const char*> types) {
  HandBox parent{0, 0, bytes.size()};
  for (const char* type : types) {
    HandBox found;
    for (qsizetype at = parent.at + parent.headerSize; at + 8 <= parent.at + parent.size;) {
      const auto size = qsizetype(readBig(bytes, at, 4));
      if (size < 8) break;
      if (bytes.mid(at + 4, 4) == type) {
        found = HandBox{at, 8, size};
        break;
      }
      at += size;
    }
    if (found.at < 0) return found;
    parent = found;
  }
  return parent;
}

void setWord(QByteArray& bytes, qsizetype at, quint32 value) { bytes.replace(at, 4, big(value, 4)); }

// The peak of the process's resident memory since the last reset, in kB.
qint64 peakResidentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  }
  return -1;
}

bool resetPeakResident() {
  QFile refs(QStringLiteral("/proc/self/clear_refs"));
  return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

}  // namespace

// The count is taken as the demuxer walks the header: a movie header with
// a 64-bit size has its boxes after that size, a box of size 0 reaches its
// parent's end, one claiming more than its parent holds is read up to that
// end, and a header too long to count is not shown. Each shape of a few
// kilobytes declaring 89 million samples cost seconds and gigabytes at
// every opening; the same shapes declaring what they hold read as before.
TEST_F(MeetTrackReaderWindowTest, APlainFileIsCountedTheWayTheDemuxerWalksItsHeader) {
  const QString plain = path(QStringLiteral("plain.m4a"));
  {
    auto opened = AacFileEncoder::open(AacFileEncoder::Settings{plain, 64, 0, false});
    ASSERT_TRUE(opened);
    (*opened)->write(tone(0.5, 0.3));
    ASSERT_TRUE((*opened)->finish());
  }
  QFile original(plain);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  const QByteArray written = original.readAll();
  original.close();
  const HandBox movie = handBox(written, {"moov"});
  ASSERT_GT(movie.at, handBox(written, {"mdat"}).at) << "the header follows the data, so it may grow";
  ASSERT_EQ(movie.at + movie.size, written.size());
  const std::initializer_list<const char*> tablePath = {"moov", "trak", "mdia", "minf", "stbl"};
  const HandBox table = handBox(written, tablePath);
  const HandBox info = handBox(written, {"moov", "trak", "mdia", "minf"});
  ASSERT_GE(table.at, 0);
  ASSERT_EQ(table.at + table.size, info.at + info.size) << "the sample table ends its parent";

  constexpr qint64 paddedHeader = (64 << 20) + 4096;
  struct Case {
    const char* name;
    std::function<void(QByteArray&)> shape;
    qint64 padding;  // a free box of this many bytes ends the movie header, its bytes never written
    bool readsWhenTrue;
  };
  const Case cases[] = {
      {"a movie header with a 64-bit size",
       [&](QByteArray& bytes) {
         const qsizetype size = qsizetype(readBig(bytes, movie.at, 4));
         bytes.replace(movie.at, 8, big(1, 4) + "moov" + big(quint64(size) + 8, 8));
       },
       0, true},
      {"a sample table of size 0", [&](QByteArray& bytes) { setWord(bytes, table.at, 0); }, 0, true},
      {"a sample table claiming more than its parent holds",
       [&](QByteArray& bytes) { setWord(bytes, table.at, quint32(table.size + 4000)); }, 0, true},
      {"a movie header over 64 MiB", [](QByteArray&) {}, paddedHeader, false},
  };
  for (const Case& c : cases) {
    for (const bool declaresMillions : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (declaresMillions ? ", 89 M samples" : ", its own samples"));
      QByteArray bytes = written;
      if (declaresMillions) {
        // One byte each, 89 M of them in one chunk: no table behind the
        // count, and the demuxer splits the chunk into an entry per sample.
        const HandBox sizes = handBox(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsz"});
        const HandBox chunks = handBox(bytes, {"moov", "trak", "mdia", "minf", "stbl", "stsc"});
        ASSERT_GE(sizes.at, 0);
        ASSERT_GE(chunks.at, 0);
        setWord(bytes, sizes.at + 12, 1);
        setWord(bytes, sizes.at + 16, 89'000'000);
        setWord(bytes, chunks.at + 20, 89'000'000);
      }
      if (c.padding > 0) {
        setWord(bytes, movie.at, quint32(movie.size + c.padding));
        bytes += big(quint64(c.padding), 4) + "free";
      }
      c.shape(bytes);
      const QString shaped = path(QStringLiteral("shaped.m4a"));
      QFile::remove(shaped);
      {
        QFile file(shaped);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        if (c.padding > 0) {
          ASSERT_TRUE(file.resize(bytes.size() + c.padding - 8));
        }
      }
      ASSERT_TRUE(resetPeakResident());
      const qint64 residentBefore = peakResidentKb();
      LogCapture logs;

      const bool reads = c.readsWhenTrue && !declaresMillions;
      const std::optional<int64_t> measured = MeetTrackReader::measureFrames(shaped);
      auto reader = MeetTrackReader::open(shaped);
      EXPECT_EQ(reader.has_value(), reads);
      EXPECT_EQ(measured.has_value(), reads);
      if (reads) {
        EXPECT_NEAR(double(measured.value_or(0)), 0.5 * rate, 1100);
        EXPECT_NEAR(double(decode(shaped).size()), 0.5 * rate, 1100);
      } else {
        EXPECT_FALSE(logLines(logs, QStringLiteral("meet.mixer")).filter(QStringLiteral("declaring more")).isEmpty());
      }
      // An index entry for each declared sample would be gigabytes.
      EXPECT_LT(peakResidentKb() - residentBefore, 256 * 1024);
    }
  }
}
