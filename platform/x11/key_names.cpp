#include "platform/x11/key_names.h"

#include "platform/base/shared_instances.h"
#include "platform/x11/key_code_map.h"
#include "platform/x11/key_event.h"

#include <QByteArray>

#include <xcb/xcb.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

struct KeyNames::Impl {
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  ~Impl() { clear(); }

  void clear() {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    state = nullptr;
    keymap = nullptr;
  }

  void load() {
    clear();
    if (!context) context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) return;
    if (!qgetenv("DISPLAY").isEmpty()) {
      xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
      // A busy server's listen queue can be full for a moment.
      for (int attempt = 1; attempt < 10 && xcb_connection_has_error(connection); ++attempt) {
        xcb_disconnect(connection);
        usleep(20000);
        connection = xcb_connect(nullptr, nullptr);
      }
      if (connection) {
        if (!xcb_connection_has_error(connection) &&
            xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
          const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
          if (device >= 0) {
            keymap = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (keymap) state = xkb_x11_state_new_from_device(keymap, connection, device);
          }
        }
        xcb_disconnect(connection);
      }
    }
    if (!keymap) {
      xkb_rule_names names{};
      names.layout = "us";
      keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
      if (keymap) state = xkb_state_new(keymap);
    }
  }
};

KeyNames::KeyNames() : impl_(std::make_unique<Impl>()) { impl_->load(); }

KeyNames::~KeyNames() {
  if (impl_->context) xkb_context_unref(impl_->context);
  impl_->clear();
  impl_->context = nullptr;
}

KeyNames& KeyNames::shared() { return SharedInstances::get<KeyNames>(); }

void KeyNames::reload() { impl_->load(); }

QString KeyNames::charactersIgnoringModifiers(std::int64_t keyCode) const {
  if (!impl_->keymap || !impl_->state) return {};
  const auto x = KeyCodeMap::toX11(keyCode);
  if (!x) return {};
  const xkb_layout_index_t layout = xkb_state_key_get_layout(impl_->state, *x);
  if (layout == XKB_LAYOUT_INVALID) return {};
  const xkb_keysym_t* syms = nullptr;
  const int count = xkb_keymap_key_get_syms_by_level(impl_->keymap, *x, layout, 0, &syms);
  if (count != 1) return {};
  char text[16] = {};
  const int size = xkb_keysym_to_utf8(syms[0], text, sizeof text);
  if (size <= 1) return {};
  const QString s = QString::fromUtf8(text, size - 1);
  // Control characters (Escape, Tab, Return) are not text.
  if (s.size() == 1 && s.at(0).unicode() < 0x20) return {};
  return s;
}

char16_t KeyNames::character(std::int64_t keyCode, std::uint64_t flags) const {
  if (!impl_->keymap) return 0;
  const auto x = KeyCodeMap::toX11(keyCode);
  if (!x) return 0;
  xkb_state* state = xkb_state_new(impl_->keymap);
  if (!state) return 0;
  xkb_mod_mask_t mods = 0;
  auto add = [&](std::uint64_t flag, const char* name) {
    if (!(flags & flag)) return;
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(impl_->keymap, name);
    if (index != XKB_MOD_INVALID) mods |= xkb_mod_mask_t(1) << index;
  };
  add(KeyEventFlags::shift, XKB_MOD_NAME_SHIFT);
  add(KeyEventFlags::control, XKB_MOD_NAME_CTRL);
  add(KeyEventFlags::option, XKB_MOD_NAME_ALT);
  add(KeyEventFlags::command, XKB_MOD_NAME_LOGO);
  const xkb_layout_index_t layout =
      impl_->state ? xkb_state_serialize_layout(impl_->state, XKB_STATE_LAYOUT_EFFECTIVE) : 0;
  xkb_state_update_mask(state, mods, 0, 0, 0, 0, layout);
  const std::uint32_t cp = xkb_state_key_get_utf32(state, *x);
  xkb_state_unref(state);
  if (cp == 0) return 0;
  if (cp > 0xFFFF) return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
  return static_cast<char16_t>(cp);
}
