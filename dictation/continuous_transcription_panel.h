#pragma once

#include <QString>

#include <functional>

// The editable panel of a continuous dictation, as the controller sees it.
// This base keeps the session's text itself, so nothing is lost while no
// panel is on screen; the overlay that shows it derives from it and
// overrides what it draws. Main thread.
class ContinuousTranscriptionPanel {
 public:
  virtual ~ContinuousTranscriptionPanel() = default;

  virtual void show() { visible_ = true; }
  virtual void hide() { visible_ = false; }
  // One recognised piece: blank text is ignored; otherwise it is trimmed,
  // gets the user's memories applied (the draft shows what will be
  // pasted, so the finished text is not expanded again) and goes in
  // through insertPiece().
  void appendChunk(const QString& text);
  // Text that needs nothing more goes in at the caret, with a space where
  // the neighbouring text needs one.
  virtual void insertPiece(const QString& piece);
  // The whole text, the user's edits included.
  virtual QString currentText() const { return text_; }
  virtual void clear() { text_.clear(); }
  virtual void lockEditing(bool locked) { editingLocked_ = locked; }
  virtual void startFormattingAnimation() { formatting_ = true; }
  virtual void stopFormattingAnimation() { formatting_ = false; }
  // Calls `completion` when the text has drained away.
  virtual void animateTextDrain(std::function<void()> completion) {
    if (completion) completion();
  }

  bool isVisible() const { return visible_; }
  bool isEditingLocked() const { return editingLocked_; }
  bool isFormatting() const { return formatting_; }

 protected:
  // The user's edit of the kept text.
  void setText(const QString& text) { text_ = text; }

 private:
  QString text_;
  bool visible_ = false;
  bool editingLocked_ = true;
  bool formatting_ = false;
};
