#pragma once

#include <Qt>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The rules of our text inputs, apart from their widgets: which Control
// chords are editing commands, what Return does, and when a value set from
// outside replaces what the field shows.
namespace PasteSafeRules {

enum class EditCommand { paste, copy, cut, selectAll, undo, redo };

// Which commands a control answers: the secure field has no undo or redo.
enum class EditCommands { clipboard, clipboardAndUndo };

// The command of a key press: Control with V, C, X or A (Shift held matches
// none of them), Z for undo and Shift+Z for redo. Other modifiers do not
// matter; without Control there is no command.
std::optional<EditCommand> editCommandForKey(int key, Qt::KeyboardModifiers modifiers, EditCommands commands);

// Runs the command on the first widget from `focus` up to `top` (inclusive)
// that has a slot for it; false when none had one.
bool sendEditCommand(QWidget* focus, const QWidget* top, EditCommand command);

// Return ends a line; Shift+Return asks for a line break inside it.
enum class TextCommand { insertNewline, insertLineBreak, other };
TextCommand textCommandForKey(int key, Qt::KeyboardModifiers modifiers);

// The bound field swallows both Return commands when asked to, so Return
// neither ends editing nor presses a default button.
bool boundFieldHandlesCommand(TextCommand command, bool suppressReturnKeyDefaultAction);

// The wrapper gives Return to its submit action when it has one (and then
// consumes it); without one Return has its default effect.
bool wrapperHandlesCommand(TextCommand command, const std::function<void()>& onSubmit);

// When a bound value reaches a control: only while the user is not editing
// it (bound field, multi-line editor), or always (wrapper).
enum class OutsideUpdates { whileNotEditing, always };

// The text the control should now show, or none when it keeps its own.
std::optional<QString> textToShow(const QString& boundValue, const QString& shownText, bool userIsEditing,
                                  OutsideUpdates updates);

}  // namespace PasteSafeRules
