#pragma once

#include "meetings/chat/meet_markdown_blocks.h"
#include "ui/meetings/meet_markdown_styling.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QTextBrowser;
class QTextDocument;

// A summary or a chat answer on screen: the markdown's blocks as one
// selectable text document, one paragraph a block, spaced by top margins
// and indented by kind (14 pt body text, one point larger than the PDF's).
// Links show for any address and open only for http, https and mailto. The
// text is one Tab stop; Tab inside it steps through its links before it
// lets go. Follows the light and dark appearance. Main thread; a long text
// is styled on a worker and shown once it is ready, the text before it
// staying on screen meanwhile.
class MeetMarkdownView : public QWidget {
  Q_OBJECT

 public:
  explicit MeetMarkdownView(const QString& markdown = {}, QWidget* parent = nullptr);
  ~MeetMarkdownView() override;

  const QString& markdown() const { return markdown_; }
  // A text that begins with the blocks shown keeps them and restyles only
  // the rest (a summary that is still being written); a long change is
  // styled on a worker.
  void setMarkdown(const QString& markdown);

  // The shown text: one paragraph per block of blocks(), hidden when there
  // is none. Its accessible name is the first block's text, shortened.
  QTextBrowser* textView() const { return text_; }
  const QList<MeetMarkdownStyler::Block>& blocks() const { return shownBlocks_; }
  // A worker is styling the text last set (the one before shows meanwhile),
  // or a long text is still being laid out a slice at a time.
  bool isBuilding() const;

  // A text is styled at once on the main thread while it costs little: at
  // most this many characters of blocks, and at most kRunsAtOnce, each block
  // counting kBlockRuns (a paragraph costs the text document several runs)
  // and each inline marker, where a run may start, two, as each emoji
  // sequence (an object of the text); and with at most kNewEmojiAtOnce
  // emoji sequences never measured before.
  static constexpr qsizetype kStyleAtOnce = 8 * 1024;
  static constexpr qsizetype kRunsAtOnce = 1600;
  static constexpr qsizetype kBlockRuns = 8;
  static constexpr qsizetype kNewEmojiAtOnce = 8;
  // A markdown text longer than this is read into blocks on the worker too.
  static constexpr qsizetype kReadAtOnce = 32 * 1024;
  // Beyond this many styled runs in one block, the rest of it is plain text:
  // the text document's cost per run grows with the runs before it.
  static constexpr qsizetype kRunsPerBlock = 2000;

  // Paddings and sizes of the screen's style, in the kit's points.
  static qreal topPadding(const MeetMarkdownStyler::Block& block);
  static qreal leadingPadding(const MeetMarkdownStyler::Block& block);
  static qreal textSize(const MeetMarkdownStyler::Block& block);
  static QFont::Weight textWeight(const MeetMarkdownStyler::Block& block);
  // Where an item's text starts after its marker column: at least 14 wide,
  // then 10 of gap.
  static constexpr int kMarkerWidth = 14;
  static constexpr int kMarkerGap = 10;

  // The screen document of `blocks`, built in one pass. Any thread: the
  // document belongs to the calling thread.
  static std::unique_ptr<QTextDocument> document(const QList<MeetMarkdownStyler::Block>& blocks,
                                                 const MeetMarkdownStyler::Look& look);

 private:
  // What a worker built: the text's blocks and their document (none when
  // the build was given up).
  struct Built {
    quint64 build = 0;
    bool restyle = false;
    QList<MeetMarkdownStyler::Block> blocks;
    std::shared_ptr<QTextDocument> document;
  };
  // The one state a worker shares with its view: the newest build's
  // number. An older build, or any once the view is gone, stops early.
  // And the documents let go of but not yet freed: the view frees those
  // left when it goes, since no later pass of the loop may come.
  // A long one goes to the thread that frees them (shared by the views).
  class Freer;
  struct Builds {
    std::atomic<quint64> newest = 0;
    std::mutex mutex;
    QSet<QTextDocument*> letGo;
    bool viewGone = false;
    std::shared_ptr<Freer> freer;  // the window's thread only
  };
  // Frees a document in a pass of the loop of its own, or at once once the
  // view is gone.
  struct Disposal {
    std::shared_ptr<Builds> builds;
    void operator()(QTextDocument* gone) const;
  };

  void present(const QString& markdown, bool restyle);
  // Shows `blocks` here when that costs little (in place from the first
  // changed block, or as a new document); false otherwise.
  bool showHere(const QList<MeetMarkdownStyler::Block>& blocks, bool restyle);
  void build(const QString& markdown, const QList<MeetMarkdownStyler::Block>& blocks, bool restyle);
  void arrived();
  void showBuilt(const Built& built);
  void adopt(QTextDocument* document, const QList<MeetMarkdownStyler::Block>& blocks);
  void restyle();

  QString markdown_;
  QList<MeetMarkdownStyler::Block> shownBlocks_;
  QTextBrowser* text_ = nullptr;
  std::shared_ptr<QTextDocument> document_;
  // The worker's build and its number; a newer text makes an older one
  // stale. The builds still running are waited for when the view goes:
  // they stop at their next block.
  QFutureWatcher<Built>* watcher_ = nullptr;
  QList<QFuture<Built>> running_;
  std::shared_ptr<Builds> shared_ = std::make_shared<Builds>();
  quint64 building_ = 0;
  quint64 builds_ = 0;
};
