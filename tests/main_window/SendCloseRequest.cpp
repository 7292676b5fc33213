// Asks an X11 window to close, as a window manager's close box does: a WM_DELETE_WINDOW client
// message. Usage: send-close-request <window id>. Exits 0 once the message is sent.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Asks the server for the number of a named atom and waits for the reply. The 0 argument has the
// server create the atom if it does not exist yet. A failed request gives XCB_ATOM_NONE. The reply
// belongs to the caller and is freed here; free accepts null.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: send-close-request <window id>\n", stderr);
        return 2;
    }
    char* end = nullptr;
    // Base 0 accepts decimal and 0x-prefixed hexadecimal alike, so 0x10 and 16 name the same
    // window. The checks below turn away text without digits, trailing characters, zero and ids
    // wider than 32 bits.
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0 || id > UINT32_MAX) {
        std::fprintf(stderr, "send-close-request: not a window id: %s\n", argv[1]);
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fputs("send-close-request: cannot connect to the X server\n", stderr);
        // xcb_connect returns an object even when it fails, and that object must be released too.
        xcb_disconnect(connection);
        return 1;
    }
    const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = Atom(connection, "WM_DELETE_WINDOW");

    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(id);
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    const xcb_void_cookie_t sent =
        xcb_send_event_checked(connection, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&message));
    // Waits for the server's answer, so an id that names no window ends in status 1.
    xcb_generic_error_t* error = xcb_request_check(connection, sent);
    const int status = error == nullptr ? 0 : 1;
    if (error != nullptr) {
        std::fprintf(stderr, "send-close-request: X error %d\n", error->error_code);
        std::free(error);
    }
    xcb_disconnect(connection);
    return status;
}
