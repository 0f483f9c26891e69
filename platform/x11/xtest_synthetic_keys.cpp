#include "platform/x11/xtest_synthetic_keys.h"

#include "platform/x11/x11_display.h"

#include <QMetaObject>
#include <QTimer>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#undef None
#undef Bool
#undef Status

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr KeySym noSymbol = 0L;
// How long a spare key keeps its temporary character: the receiving
// application reads the mapping when it handles the mapping change, which
// may be well after we posted the key.
constexpr int spareMappingHoldMs = 3000;
constexpr auto modifierPollInterval = std::chrono::milliseconds(10);

struct KeyStroke {
  xkb_keycode_t keycode = 0;
  bool shift = false;
};

// The server's current keyboard layout, as xkbcommon sees it.
class Layout {
 public:
  explicit Layout(Display* display) {
    xcb_connection_t* connection = XGetXCBConnection(display);
    if (!connection) return;
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
      return;
    }
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) return;
    keymap_ = xkb_x11_keymap_new_from_device(context_, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap_) return;
    if (xkb_state* state = xkb_x11_state_new_from_device(keymap_, connection, device)) {
      group_ = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
      xkb_state_unref(state);
    }
    shiftMask_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
  }
  ~Layout() {
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
  }
  Layout(const Layout&) = delete;
  Layout& operator=(const Layout&) = delete;

  explicit operator bool() const { return keymap_ != nullptr; }

  // A key that gives `keysym` in the current group with no modifier or with
  // Shift alone.
  std::optional<KeyStroke> find(xkb_keysym_t keysym) const {
    if (!keymap_) return std::nullopt;
    std::optional<KeyStroke> shifted;
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_), max = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = min; keycode <= max; ++keycode) {
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
      if (layouts == 0) continue;
      const xkb_layout_index_t group = group_ < layouts ? group_ : 0;
      for (xkb_level_index_t level = 0; level < 2; ++level) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap_, keycode, group, level, &syms);
        if (count != 1 || syms[0] != keysym) continue;
        const auto reach = levelReach(keycode, group, level);
        if (reach == Reach::plain) return KeyStroke{keycode, false};
        if (reach == Reach::shift && !shifted) shifted = KeyStroke{keycode, true};
      }
    }
    return shifted;
  }

  // The first key that gives `keysym` at its first level in any group
  // (Control+V works on the V key whatever the group shows).
  std::optional<xkb_keycode_t> findAnyGroup(xkb_keysym_t keysym) const {
    if (auto stroke = find(keysym); stroke && !stroke->shift) return stroke->keycode;
    if (!keymap_) return std::nullopt;
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap_), max = xkb_keymap_max_keycode(keymap_);
    for (xkb_keycode_t keycode = min; keycode <= max; ++keycode) {
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, keycode);
      for (xkb_layout_index_t group = 0; group < layouts; ++group) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, keycode, group, 0, &syms) == 1 && syms[0] == keysym) {
          return keycode;
        }
      }
    }
    return std::nullopt;
  }

 private:
  enum class Reach { plain, shift, other };

  Reach levelReach(xkb_keycode_t keycode, xkb_layout_index_t group, xkb_level_index_t level) const {
    xkb_mod_mask_t masks[8];
    const size_t count = xkb_keymap_key_get_mods_for_level(keymap_, keycode, group, level, masks, 8);
    // A key without a type that lists its levels gives level 0 plainly.
    if (count == 0) return level == 0 ? Reach::plain : Reach::other;
    const xkb_mod_mask_t shift = shiftMask_ == XKB_MOD_INVALID ? 0 : (1u << shiftMask_);
    bool shifted = false;
    for (size_t i = 0; i < count; ++i) {
      if (masks[i] == 0) return Reach::plain;
      if (shift && masks[i] == shift) shifted = true;
    }
    return shifted ? Reach::shift : Reach::other;
  }

  xkb_context* context_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_layout_index_t group_ = 0;
  xkb_mod_index_t shiftMask_ = XKB_MOD_INVALID;
};

xkb_keysym_t keysymFor(char32_t character) {
  // Line breaks and tabs are keys of their own, not characters of a key.
  if (character == U'\n' || character == U'\r') return XKB_KEY_Return;
  if (character == U'\t') return XKB_KEY_Tab;
  return xkb_utf32_to_keysym(character);
}

// Its calls run on the text-delivery thread (the wait for the user's keys
// sleeps), each on an X connection of its own, never Qt's; the spare keys'
// revert runs on the thread that made it, through its timer.
class XTestSyntheticKeys : public SyntheticKeys {
 public:
  XTestSyntheticKeys() {
    revertTimer_.setSingleShot(true);
    QObject::connect(&revertTimer_, &QTimer::timeout, [this] { revertSpareKeys(); });
  }
  ~XTestSyntheticKeys() override { revertSpareKeys(true); }

  // The user's keys, not another program, are waited for; the wait still
  // must not hold the windows.
  bool waitsOnOtherProcesses() const override { return true; }

  bool canPost() override {
    X11Display display;
    return display && hasXTest(display.get());
  }

  std::expected<void, Error> postPaste(bool terminal) override {
    X11Display display;
    if (!display || !hasXTest(display.get())) return std::unexpected(Error::sourceFailed);
    Layout layout(display.get());
    const auto control = layout.findAnyGroup(XKB_KEY_Control_L);
    const auto shift = layout.findAnyGroup(XKB_KEY_Shift_L);
    const auto v = layout.findAnyGroup(XKB_KEY_v);
    if (!control || !v || (terminal && !shift)) return std::unexpected(Error::eventFailed);
    Display* d = display.get();
    // A held Control leaves Control+V what it is; any other modifier makes
    // the chord another shortcut.
    const unsigned chord = ControlMask | (terminal ? ShiftMask : 0u);
    if (const auto held = waitForRelease(d, chord, true)) return std::unexpected(*held);
    XTestFakeKeyEvent(d, *control, True, 0);
    if (terminal) XTestFakeKeyEvent(d, *shift, True, 0);
    XTestFakeKeyEvent(d, *v, True, 0);
    XTestFakeKeyEvent(d, *v, False, 0);
    if (terminal) XTestFakeKeyEvent(d, *shift, False, 0);
    XTestFakeKeyEvent(d, *control, False, 0);
    XSync(d, False);
    return {};
  }

  std::expected<void, Error> typeText(const QString& text) override {
    X11Display display;
    if (!display || !hasXTest(display.get())) return std::unexpected(Error::sourceFailed);
    Display* d = display.get();
    Layout layout(d);
    if (!layout) return std::unexpected(Error::eventFailed);
    const auto shiftKey = layout.findAnyGroup(XKB_KEY_Shift_L);

    // Plan every stroke first, mapping spare keys for what the layout lacks,
    // so that the mapping changes reach the server before any key. The
    // revert leaves them alone until the keys are typed.
    std::unique_lock lock(spareMutex_);
    ++typing_;
    std::vector<KeyStroke> strokes;
    for (const char32_t character : text.toUcs4()) {
      const xkb_keysym_t keysym = keysymFor(character);
      if (keysym == XKB_KEY_NoSymbol) continue;
      std::optional<KeyStroke> stroke = layout.find(keysym);
      if (stroke && stroke->shift && !shiftKey) stroke.reset();
      if (!stroke) {
        const auto spare = spareKeyFor(d, keysym);
        if (!spare) continue;  // no key left to borrow: the character is skipped
        stroke = KeyStroke{*spare, false};
      }
      strokes.push_back(*stroke);
    }
    lock.unlock();
    XSync(d, False);
    std::expected<void, Error> outcome;
    bool first = true;
    for (const KeyStroke& stroke : strokes) {
      // Modifiers asked before every key: the user may press one while we
      // type; other keys before the first (one pressed later holds no grab).
      if (const auto held = waitForRelease(d, 0, first)) {
        outcome = std::unexpected(*held);
        break;
      }
      first = false;
      if (stroke.shift) XTestFakeKeyEvent(d, *shiftKey, True, 0);
      XTestFakeKeyEvent(d, stroke.keycode, True, 0);
      XTestFakeKeyEvent(d, stroke.keycode, False, 0);
      if (stroke.shift) XTestFakeKeyEvent(d, *shiftKey, False, 0);
    }
    XSync(d, False);
    lock.lock();
    --typing_;
    if (!spareKeys_.empty()) {
      QMetaObject::invokeMethod(&revertTimer_, [this] { revertTimer_.start(spareMappingHoldMs); }, Qt::AutoConnection);
    }
    return outcome;
  }

 private:
  // Modifiers the user holds down or has latched, as the server sees them
  // (Caps Lock and Num Lock stay out: locked, not held).
  static unsigned heldModifiers(Display* display) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != 0) return 0;
    return (static_cast<unsigned>(state.base_mods) | static_cast<unsigned>(state.latched_mods)) & ~LockMask;
  }

  // Waits, within `modifierReleaseWait`, until no modifier beyond
  // `allowed` is held and, with `keys`, no other key is down; what still is
  // held then.
  std::optional<Error> waitForRelease(Display* display, unsigned allowed, bool keys) const {
    const auto deadline = std::chrono::steady_clock::now() + modifierReleaseWait;
    // The modifiers' keys, asked once: each poll then costs one request.
    const std::array<char, 32> modifierKeys = keys ? modifierKeyMask(display) : std::array<char, 32>{};
    while (true) {
      if ((heldModifiers(display) & ~allowed) != 0) {
        if (std::chrono::steady_clock::now() >= deadline) return Error::modifiersHeld;
      } else if (keys && nonModifierKeyDown(display, modifierKeys)) {
        if (std::chrono::steady_clock::now() >= deadline) return Error::keysHeld;
      } else {
        return std::nullopt;
      }
      std::this_thread::sleep_for(modifierPollInterval);
    }
  }

  // Whether a key other than a modifier is down on the core keyboard. The
  // key that completes a shortcut of ours (or another client's) keeps that
  // grab active until it goes up: keys posted meanwhile reach the grab,
  // never the focused window, and nothing tells the poster so.
  static bool nonModifierKeyDown(Display* display, const std::array<char, 32>& modifierKeys) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (std::size_t i = 0; i < sizeof(keys); ++i) {
      if ((keys[i] & ~modifierKeys[i]) != 0) return true;
    }
    return false;
  }

  // A bit for each keycode that carries a modifier, as XQueryKeymap lays
  // keys out.
  static std::array<char, 32> modifierKeyMask(Display* display) {
    std::array<char, 32> mask{};
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return mask;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
      const KeyCode code = map->modifiermap[i];
      if (code != 0) mask[code / 8] = char(mask[code / 8] | (1 << (code % 8)));
    }
    XFreeModifiermap(map);
    return mask;
  }

  static bool hasXTest(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
  }

  // A key with no symbols of its own, mapped to `keysym` until the revert.
  std::optional<xkb_keycode_t> spareKeyFor(Display* display, xkb_keysym_t keysym) {
    if (auto it = spareKeys_.find(keysym); it != spareKeys_.end()) return it->second;
    int min = 0, max = 0;
    XDisplayKeycodes(display, &min, &max);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &perKeycode);
    if (!map) return std::nullopt;
    std::optional<xkb_keycode_t> found;
    // From the top: the highest key codes are the least likely to be keys
    // someone presses.
    for (int keycode = max; keycode >= min && !found; --keycode) {
      if (borrowed(static_cast<xkb_keycode_t>(keycode))) continue;
      bool empty = true;
      for (int i = 0; i < perKeycode && empty; ++i) empty = map[(keycode - min) * perKeycode + i] == noSymbol;
      if (empty) found = static_cast<xkb_keycode_t>(keycode);
    }
    XFree(map);
    if (!found) return std::nullopt;
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, static_cast<int>(*found), 2, symbols, 1);
    spareKeys_[keysym] = *found;
    return found;
  }

  bool borrowed(xkb_keycode_t keycode) const {
    for (const auto& [keysym, code] : spareKeys_) {
      if (code == keycode) return true;
    }
    return false;
  }

  // `always`: also while keys are being typed (the end).
  void revertSpareKeys(bool always = false) {
    const std::lock_guard lock(spareMutex_);
    // The typing's end starts the timer again.
    if (spareKeys_.empty() || (typing_ > 0 && !always)) return;
    X11Display display;
    if (display) {
      KeySym nothing[2] = {noSymbol, noSymbol};
      for (const auto& [keysym, keycode] : spareKeys_) {
        XChangeKeyboardMapping(display.get(), static_cast<int>(keycode), 2, nothing, 1);
      }
      XSync(display.get(), False);
    }
    spareKeys_.clear();
  }

  std::mutex spareMutex_;
  std::map<xkb_keysym_t, xkb_keycode_t> spareKeys_;  // guarded by spareMutex_
  int typing_ = 0;                                   // typeText calls under way; guarded by spareMutex_
  QTimer revertTimer_;
};

}  // namespace

std::unique_ptr<SyntheticKeys> makeXTestSyntheticKeys() { return std::make_unique<XTestSyntheticKeys>(); }
