// Asks for what a window manager's title bar offers, as its buttons do.
//   send-wm-request close <window id>     a WM_DELETE_WINDOW message to the window, as a close box
//   send-wm-request maximize <window id>  a _NET_WM_STATE request to the window manager to
//                                         maximise the window both ways, as a maximise box
// Exits 0 once the message is sent.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "XcbAtom.h"

namespace {

int Usage() {
    std::fputs("usage: send-wm-request close|maximize <window id>\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        return Usage();
    }
    const std::string_view request = argv[1];
    if (request != "close" && request != "maximize") {
        return Usage();
    }
    char* end = nullptr;
    const unsigned long id = std::strtoul(argv[2], &end, 0);
    if (end == argv[2] || *end != '\0' || id == 0 || id > UINT32_MAX) {
        std::fprintf(stderr, "send-wm-request: not a window id: %s\n", argv[2]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("send-wm-request: cannot connect to the X server\n", stderr);
        xcb_disconnect(connection);
        return 1;
    }

    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(id);
    xcb_window_t destination = message.window;
    std::uint32_t mask = XCB_EVENT_MASK_NO_EVENT;
    if (request == "close") {
        message.type = Atom(connection, "WM_PROTOCOLS");
        message.data.data32[0] = Atom(connection, "WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
    } else {
        // To the root window, where the window manager listens: add both maximised states, asked
        // for by an application (source 1).
        message.type = Atom(connection, "_NET_WM_STATE");
        message.data.data32[0] = 1;
        message.data.data32[1] = Atom(connection, "_NET_WM_STATE_MAXIMIZED_VERT");
        message.data.data32[2] = Atom(connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
        message.data.data32[3] = 1;
        destination = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    }
    const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, destination, mask,
                                                          reinterpret_cast<const char*>(&message));
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const int status = error == nullptr ? 0 : 1;
    if (error != nullptr) {
        std::fprintf(stderr, "send-wm-request: X error %d\n", error->error_code);
        std::free(error);
    }
    xcb_disconnect(connection);
    return status;
}
