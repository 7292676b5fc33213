/*
 * Adds the skip-taskbar atom to a window's _NET_WM_STATE property over Qt's own XCB connection.
 * The atoms are looked up first, then the present list is read, and the atom is appended only if
 * the list lacks it, so repeated calls leave one entry. Without XCB support the call does nothing.
 */
#include "SkipTaskbar.h"

#include <QWidget>

#if ZAL_HAVE_XCB
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#endif

namespace zal::window {

#if ZAL_HAVE_XCB

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Waits for the server's reply. The 0 asks the server to create a name it does not know, so
// XCB_ATOM_NONE here means that the request failed.
xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

void RequestSkipTaskbar(QWidget& window) {
    // Null when Qt runs on a platform plugin other than X11, even in a build with XCB.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) {
        return;
    }

    // On a window that is not mapped yet the state is a property of the window; Qt keeps the
    // states it finds there when it adds its own at mapping.
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
    const std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    // An unset property comes back with format 0 and falls through to the append.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        // The length is in bytes: 8 bytes make two atoms.
        const std::span<const xcb_atom_t> atoms(
            static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) /
                sizeof(xcb_atom_t));
        for (const xcb_atom_t atom : atoms) {
            if (atom == skipTaskbar) {
                return;
            }
        }
    }
    // Appending keeps the states already listed, which replacing would drop.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1,
                        &skipTaskbar);
    xcb_flush(connection);
}

#else

void RequestSkipTaskbar(QWidget& /*window*/) {}

#endif

}  // namespace zal::window
