// Announces a window manager that never answers: it names a check window on the root, as an EWMH
// window manager does, and lists _NET_REQUEST_FRAME_EXTENTS among the features it supports, but
// manages no window and answers no request. Windows that ask it for their frame must give up
// waiting. Prints "ready" once the announcement stands, then waits until it is killed or the X
// server goes away.
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "XcbAtom.h"

int main() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("announce-window-manager: cannot connect to the X server\n", stderr);
        xcb_disconnect(connection);
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t check = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, check, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t checkAtom = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
    const std::array<xcb_atom_t, 2> supported{Atom(connection, "_NET_REQUEST_FRAME_EXTENTS"),
                                              Atom(connection, "_NET_FRAME_EXTENTS")};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, check, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                        &check);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root, checkAtom, XCB_ATOM_WINDOW,
                        32, 1, &check);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, screen->root,
                        Atom(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(supported.size()), supported.data());
    // A round trip, so that the properties stand before "ready".
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    std::puts("ready");
    std::fflush(stdout);

    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
