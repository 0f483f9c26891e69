#include "platform/x11/taskbar_visibility.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Atoms {
  xcb_atom_t state = XCB_ATOM_NONE;
  xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
  xcb_atom_t skipPager = XCB_ATOM_NONE;
  xcb_atom_t supportingWmCheck = XCB_ATOM_NONE;
};

xcb_atom_t intern(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                       &std::free);
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> property(xcb_connection_t* connection,
                                                                        xcb_window_t window, xcb_atom_t name,
                                                                        xcb_atom_t type) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, name, type, 0, 1024);
  return {xcb_get_property_reply(connection, cookie, nullptr), &std::free};
}

// A running EWMH window manager names its check window on the root.
bool windowManagerRunning(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms) {
  const auto reply = property(connection, root, atoms.supportingWmCheck, XCB_ATOM_WINDOW);
  return reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4;
}

bool isMapped(xcb_connection_t* connection, xcb_window_t window) {
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr), &std::free);
  return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Rewrites the window's state list with both states added or removed,
// keeping the others (maximised, above...) as they are.
void writeStates(xcb_connection_t* connection, xcb_window_t window, const Atoms& atoms, bool skipped) {
  std::vector<xcb_atom_t> states;
  if (const auto reply = property(connection, window, atoms.state, XCB_ATOM_ATOM);
      reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    states.assign(values, values + reply->value_len);
  }
  std::erase_if(states, [&](xcb_atom_t a) { return a == atoms.skipTaskbar || a == atoms.skipPager; });
  if (skipped) {
    states.push_back(atoms.skipTaskbar);
    states.push_back(atoms.skipPager);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms.state, XCB_ATOM_ATOM, 32,
                      static_cast<uint32_t>(states.size()), states.data());
}

// EWMH: a mapped window's states change only through the window manager.
void askWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, const Atoms& atoms,
                      bool skipped) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atoms.state;
  event.data.data32[0] = skipped ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
  event.data.data32[1] = atoms.skipTaskbar;
  event.data.data32[2] = atoms.skipPager;
  event.data.data32[3] = 1;  // a normal application
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

namespace TaskbarVisibility {

void setSkipped(QWindow* window, bool skipped) {
  if (!window) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* connection = x11->connection();
  // Creating the native window now lets a window that was never shown
  // carry the states into its first mapping.
  const auto id = static_cast<xcb_window_t>(window->winId());
  if (!id) return;
  static const Atoms atoms{intern(connection, "_NET_WM_STATE"), intern(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                           intern(connection, "_NET_WM_STATE_SKIP_PAGER"),
                           intern(connection, "_NET_SUPPORTING_WM_CHECK")};
  if (atoms.state == XCB_ATOM_NONE) return;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  if (isMapped(connection, id) && windowManagerRunning(connection, root, atoms)) {
    askWindowManager(connection, root, id, atoms, skipped);
  } else {
    writeStates(connection, id, atoms, skipped);
  }
  xcb_flush(connection);
}

}  // namespace TaskbarVisibility
