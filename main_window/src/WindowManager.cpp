#include "WindowManager.h"

#include <QWidget>

#if ZAL_HAVE_XCB
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#endif

namespace zal::window {

#if ZAL_HAVE_XCB

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, FreeDeleter>;

xcb_connection_t* QtConnection() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, std::string_view name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a property of `type`, empty when it is not set.
template <typename Value>
std::span<const Value> Values32(const PropertyReply& reply, xcb_atom_t type) {
    if (!reply || reply->format != 32 || reply->type != type) {
        return {};
    }
    return {static_cast<const Value*>(xcb_get_property_value(reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / sizeof(Value)};
}

PropertyReply GetProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                          xcb_atom_t type) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, property, type, 0, 1024);
    return PropertyReply(xcb_get_property_reply(connection, cookie, nullptr));
}

bool Contains(std::span<const xcb_atom_t> atoms, xcb_atom_t wanted) {
    for (const xcb_atom_t atom : atoms) {
        if (atom == wanted) {
            return true;
        }
    }
    return false;
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_get_geometry_cookie_t cookie = xcb_get_geometry(connection, window);
    const std::unique_ptr<xcb_get_geometry_reply_t, FreeDeleter> reply(
        xcb_get_geometry_reply(connection, cookie, nullptr));
    return reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
}

// Whether a window manager runs that says it answers _NET_REQUEST_FRAME_EXTENTS: the root names
// its check window, the check window names itself, and the root's _NET_SUPPORTED lists the request.
// Without one the window need not wait for an answer that cannot come.
bool OffersFrameExtents(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request) {
    const xcb_atom_t check = InternAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t supported = InternAtom(connection, "_NET_SUPPORTED");
    if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE) {
        return false;
    }
    const PropertyReply rootCheck = GetProperty(connection, root, check, XCB_ATOM_WINDOW);
    const std::span<const xcb_window_t> named = Values32<xcb_window_t>(rootCheck, XCB_ATOM_WINDOW);
    if (named.empty()) {
        return false;
    }
    // A check window left behind by a window manager that has gone no longer names itself.
    const PropertyReply selfCheck = GetProperty(connection, named[0], check, XCB_ATOM_WINDOW);
    const std::span<const xcb_window_t> self = Values32<xcb_window_t>(selfCheck, XCB_ATOM_WINDOW);
    if (self.empty() || self[0] != named[0]) {
        return false;
    }
    const PropertyReply list = GetProperty(connection, root, supported, XCB_ATOM_ATOM);
    return Contains(Values32<xcb_atom_t>(list, XCB_ATOM_ATOM), request);
}

}  // namespace

void RequestSkipTaskbar(QWidget& window) {
    xcb_connection_t* connection = QtConnection();
    if (connection == nullptr) {
        return;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) {
        return;
    }

    // On a window that is not mapped yet the state is a property of the window; Qt keeps the
    // states it finds there when it adds its own at mapping.
    const PropertyReply reply = GetProperty(connection, id, state, XCB_ATOM_ATOM);
    if (Contains(Values32<xcb_atom_t>(reply, XCB_ATOM_ATOM), skipTaskbar)) {
        return;
    }
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1,
                        &skipTaskbar);
    xcb_flush(connection);
}

std::optional<QMargins> AskFrameExtents(QWidget& window, std::chrono::milliseconds bound) {
    xcb_connection_t* connection = QtConnection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t request = InternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = InternAtom(connection, "_NET_FRAME_EXTENTS");
    const xcb_window_t root = RootOf(connection, id);
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || root == XCB_WINDOW_NONE ||
        !OffersFrameExtents(connection, root, request)) {
        return std::nullopt;
    }

    // The request goes to the root window, where the window manager listens for it; the answer
    // is a property of our window. Qt reads the connection's events on a thread of its own, so
    // the property is polled rather than waited for as an event.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        const PropertyReply reply = GetProperty(connection, id, extents, XCB_ATOM_CARDINAL);
        // Left, right, top, bottom.
        const std::span<const std::uint32_t> edges =
            Values32<std::uint32_t>(reply, XCB_ATOM_CARDINAL);
        if (edges.size() == 4) {
            // Qt's geometry is in device-independent pixels.
            const double ratio =
                window.devicePixelRatioF() > 0.0 ? window.devicePixelRatioF() : 1.0;
            const auto scaled = [ratio](std::uint32_t edge) {
                return static_cast<int>(std::lround(static_cast<double>(edge) / ratio));
            };
            return QMargins(scaled(edges[0]), scaled(edges[2]), scaled(edges[1]), scaled(edges[3]));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

#else

void RequestSkipTaskbar(QWidget& /*window*/) {}

std::optional<QMargins> AskFrameExtents(QWidget& /*window*/, std::chrono::milliseconds /*bound*/) {
    return std::nullopt;
}

#endif

}  // namespace zal::window
