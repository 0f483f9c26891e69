/*
 * Decides what a key press means to a text input and whether an outside value replaces the shown
 * text, without keeping any state. Callers first map the key to a command, then pass that command
 * to the function that runs it or says who consumes it.
 */
#include "ui/kit/paste_safe_rules.h"

#include <QMetaObject>
#include <QWidget>

namespace PasteSafeRules {

std::optional<EditCommand> editCommandForKey(int key, Qt::KeyboardModifiers modifiers, EditCommands commands) {
  // Qt on macOS reports the Command key as this modifier by default.
  if (!modifiers.testFlag(Qt::ControlModifier)) return std::nullopt;
  const bool shift = modifiers.testFlag(Qt::ShiftModifier);
  const bool undo = commands == EditCommands::clipboardAndUndo;
  switch (key) {
    case Qt::Key_V:
      return shift ? std::nullopt : std::optional(EditCommand::paste);
    case Qt::Key_C:
      return shift ? std::nullopt : std::optional(EditCommand::copy);
    case Qt::Key_X:
      return shift ? std::nullopt : std::optional(EditCommand::cut);
    case Qt::Key_A:
      return shift ? std::nullopt : std::optional(EditCommand::selectAll);
    case Qt::Key_Z:
      if (!undo) return std::nullopt;
      return shift ? EditCommand::redo : EditCommand::undo;
    default:
      return std::nullopt;
  }
}

namespace {

const char* slotName(EditCommand command) {
  switch (command) {
    case EditCommand::paste:
      return "paste";
    case EditCommand::copy:
      return "copy";
    case EditCommand::cut:
      return "cut";
    case EditCommand::selectAll:
      return "selectAll";
    case EditCommand::undo:
      return "undo";
    case EditCommand::redo:
      return "redo";
  }
  return "";
}

}  // namespace

bool sendEditCommand(QWidget* focus, const QWidget* top, EditCommand command) {
  // The lookup needs the full signature, such as "paste()", while invokeMethod() below takes the
  // bare name.
  const QByteArray signature = QByteArray(slotName(command)) + "()";
  for (QWidget* w = focus; w; w = w->parentWidget()) {
    if (w->metaObject()->indexOfMethod(signature.constData()) >= 0) {
      // A direct call, so the command has finished when this returns.
      return QMetaObject::invokeMethod(w, slotName(command), Qt::DirectConnection);
    }
    // Tested after the lookup, so `top` itself gets its turn but its parents do not.
    if (w == top) break;
  }
  return false;
}

TextCommand textCommandForKey(int key, Qt::KeyboardModifiers modifiers) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return TextCommand::other;
  return modifiers.testFlag(Qt::ShiftModifier) ? TextCommand::insertLineBreak : TextCommand::insertNewline;
}

bool boundFieldHandlesCommand(TextCommand command, bool suppressReturnKeyDefaultAction) {
  return suppressReturnKeyDefaultAction && command != TextCommand::other;
}

bool wrapperHandlesCommand(TextCommand command, const std::function<void()>& onSubmit) {
  // Shift+Return arrives as insertLineBreak and so does not submit.
  if (command != TextCommand::insertNewline || !onSubmit) return false;
  onSubmit();
  return true;
}

std::optional<QString> textToShow(const QString& boundValue, const QString& shownText, bool userIsEditing,
                                  OutsideUpdates updates) {
  if (updates == OutsideUpdates::whileNotEditing && userIsEditing) return std::nullopt;
  // Setting equal text again would still move the cursor and drop the undo history, so it counts
  // as no change.
  if (shownText == boundValue) return std::nullopt;
  return boundValue;
}

}  // namespace PasteSafeRules
