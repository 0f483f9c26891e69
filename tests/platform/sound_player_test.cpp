/*
 * Checks the built WAV files byte by byte, then plays them and altered copies through the player
 * against a PulseAudio server. What the player returns tells only whether it took a file, so the
 * playback tests also ask the server, through pactl, which streams exist and at what volume. The
 * format test needs no server; the fixture's tests are skipped without one.
 */
#include "zoved_test_paths.h"
#include "platform/pulse/sound_player.h"

#include "tests/support/pulse_test_support.h"
#include "tests/support/qt_printers.h"
#include "tests/support/test_environment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QStringList soundNames = {QStringLiteral("sound_start"), QStringLiteral("sound_end"),
                                QStringLiteral("sound_error"), QStringLiteral("sound_support_reply")};

QString builtSound(const QString& name) {
  return QStringLiteral(ZOVED_BUILD_RESOURCES_DIR "/") + name + QStringLiteral(".wav");
}

// The shipped files are short plain 16-bit mono WAV files.
TEST(SoundFilesTest, AreShortSixteenBitMonoWav) {
  for (const QString& name : soundNames) {
    SCOPED_TRACE(name.toStdString());
    QFile file(builtSound(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Stops here on a short file, because the reads below use fixed offsets. 44 bytes are a
    // 12-byte RIFF header, a 24-byte format chunk and the 8-byte header of the data chunk.
    ASSERT_GE(bytes.size(), 44);
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    // The format chunk has to come first for the offsets 20 to 34 to mean what is read from them.
    EXPECT_EQ(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    EXPECT_EQ(u16(20), 1);   // PCM
    EXPECT_EQ(u16(22), 1);   // mono
    EXPECT_EQ(u16(34), 16);  // bits
    const quint32 rate = u32(24);
    EXPECT_TRUE(rate == 44100 || rate == 48000) << rate;
    // Two bytes a sample, one channel: at 48000 Hz, 0.4 s is 38400 bytes, which with the header
    // still fits the 40 KiB limit.
    const double seconds = double(bytes.size() - 44) / (rate * 2);
    EXPECT_GT(seconds, 0.05);
    EXPECT_LE(seconds, 0.4);
    EXPECT_LE(bytes.size(), 40 * 1024);
  }
}

class SoundPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseTest::serverAvailable()) GTEST_SKIP() << "no PulseAudio server (PULSE_SERVER)";
    ASSERT_TRUE(dir_.isValid());
  }

  // Our playback streams as the server lists them.
  static int ownSinkInputs() {
    // The closing quote keeps process 12 from matching 123. A failed pactl gives -1, which
    // satisfies neither the wait for two streams nor the wait for none.
    const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
    return inputs ? int(inputs->count(QStringLiteral("application.process.id = \"%1\"").arg(getpid()))) : -1;
  }

  // The file is closed, and so flushed, when `file` goes out of scope, before the caller gets the
  // path to play.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
};

TEST_F(SoundPlayerTest, PlaysEachSoundOnTheDefaultOutputAndCleansUp) {
  for (const QString& name : soundNames) {
    // QFile::copy does not overwrite: it fails if the target already exists.
    ASSERT_TRUE(QFile::copy(builtSound(name), TestEnvironment::resourcesDir() + "/" + name + ".wav"));
  }
  SoundPlayer player;
  for (const QString& name : soundNames) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(player.playResource(name, 0.5f));
  }
  // They overlap rather than queue, and every stream goes once played.
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() >= 2; }, std::chrono::seconds(2)));
  // Only means something after the wait above has seen streams; otherwise a count of 0 could be
  // read before any was listed.
  EXPECT_TRUE(TestEnvironment::waitUntil([] { return ownSinkInputs() == 0; }, std::chrono::seconds(5)));
}

TEST_F(SoundPlayerTest, PlaysAtTheGivenVolume) {
  // Long enough to be listed; volume 1 is the full 100 %, 0 is silent.
  const QString path = dir_.filePath(QStringLiteral("long.wav"));
  ASSERT_TRUE(PulseTest::writeToneWav(path, 2, 440, 0.1));
  SoundPlayer player;
  // The space in " 0%" matters: "100%" also ends in "0%", so without it the first stream, if still
  // listed, would pass for the silent one.
  for (const auto& [volume, percent] : {std::pair{1.0f, "100%"}, std::pair{0.0f, " 0%"}}) {
    SCOPED_TRACE(percent);
    ASSERT_TRUE(player.playFile(path, volume));
    EXPECT_TRUE(TestEnvironment::waitUntil([&] {
      const auto inputs = PulseTest::pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
      return inputs && inputs->contains(QLatin1String(percent));
    }, std::chrono::seconds(2)));
  }
}

TEST_F(SoundPlayerTest, RefusesMissingAndUnsupportedFiles) {
  SoundPlayer player;
  EXPECT_FALSE(player.playResource(QStringLiteral("no_such_sound"), 1));
  EXPECT_FALSE(player.playFile(dir_.filePath(QStringLiteral("missing.wav")), 1));

  QFile source(builtSound(QStringLiteral("sound_start")));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray good = source.readAll();
  // Each copy changes one thing in a good file. Writing through data() detaches the copy, so
  // `good` stays intact for the next case.
  QByteArray eightBit = good;
  qToLittleEndian<quint16>(8, eightBit.data() + 34);
  QByteArray compressed = good;
  qToLittleEndian<quint16>(3, compressed.data() + 20);  // float
  QByteArray truncated = good.left(good.size() / 2);  // data chunk longer than the file
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"text.wav", "not a sound"},
      {"eight_bit.wav", eightBit},
      {"float.wav", compressed},
      {"truncated.wav", truncated},
      {"no_data.wav", good.left(36)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(player.playFile(writeFile(QString::fromLatin1(c.name), c.bytes), 1));
  }
  // A chunk before the data, padded to an even size, is skipped.
  QByteArray withList = good.left(36) + QByteArray("LIST\x03\x00\x00\x00" "abc\x00", 12) + good.mid(36);
  // The RIFF size counts all but the first 8 bytes, so it grows by the 12 inserted: 8 of chunk
  // header, 3 of content, 1 of padding. The chunk's own size says 3, so a reader that skips just 8
  // + 3 bytes lands on the padding instead of the data chunk.
  qToLittleEndian<quint32>(quint32(withList.size() - 8), withList.data() + 4);
  EXPECT_TRUE(player.playFile(writeFile(QStringLiteral("with_list.wav"), withList), 1));
}

TEST_F(SoundPlayerTest, UnreachableServerPlaysNothing) {
  const QByteArray server = qgetenv("PULSE_SERVER");
  qputenv("PULSE_SERVER", "unix:/nonexistent/zoved-test/native");
  SoundPlayer player;
  // An EXPECT rather than an ASSERT: a failure must not return before PULSE_SERVER, which the
  // whole process shares, is put back.
  EXPECT_FALSE(player.playFile(builtSound(QStringLiteral("sound_end")), 1));
  qputenv("PULSE_SERVER", server);
}

}  // namespace
