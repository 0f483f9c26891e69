#include "meetings/record/meet_track_reader.h"

#include "meetings/record/aac_file_encoder.h"
#include "tests/meetings/record/track_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
  };
  const Case cases[] = {
      {"two million zero-byte samples", 2'000'000, 0},
      {"two million one-byte samples", 2'000'000, 1},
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
