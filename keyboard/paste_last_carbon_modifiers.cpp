/*
 * Translates modifier sets between event-flag bits and the stored classic bits, one modifier at a
 * time, so a bit outside the four, such as Fn, is dropped. Control + Option becomes 4096 + 2048 =
 * 6144, and back.
 */
#include "keyboard/paste_last_carbon_modifiers.h"

#include "platform/x11/key_event.h"

namespace PasteLastCarbonModifiers {

std::uint32_t fromNSEventFlags(std::uint64_t flags) {
  std::uint32_t carbon = 0;
  if (flags & KeyEventFlags::command) carbon |= command;
  if (flags & KeyEventFlags::shift) carbon |= shift;
  if (flags & KeyEventFlags::option) carbon |= option;
  if (flags & KeyEventFlags::control) carbon |= control;
  return carbon;
}

std::uint64_t nsMenuMask(std::uint32_t carbon) {
  std::uint64_t flags = 0;
  if (carbon & command) flags |= KeyEventFlags::command;
  if (carbon & shift) flags |= KeyEventFlags::shift;
  if (carbon & option) flags |= KeyEventFlags::option;
  if (carbon & control) flags |= KeyEventFlags::control;
  return flags;
}

}  // namespace PasteLastCarbonModifiers
