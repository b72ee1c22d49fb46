/*
 * Follows the owner of the tray selection over a private xcb connection. start() connects, interns
 * the atoms, asks for the root window's events and looks for an owner. From then on a socket
 * notifier calls readEvents(), which asks again through lookForOwner() on a MANAGER message or
 * when the owner's window is destroyed. setPresent() signals an answer only when it differs from
 * the last one. stop() undoes start() and also serves its failure paths.
 */
#include "platform/desktop/XEmbedTray.h"

#include <xcb/xcb.h>

#include <QByteArray>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>

namespace {

// xcb hands over replies as malloc'ed memory that the caller has to free.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

std::uint32_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    // The 0 makes the server create a name it does not know yet. Asking for existing names only
    // could give no atom before a first tray has run, and start() would give up.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
            nullptr),
        &std::free);
    return reply ? reply->atom : std::uint32_t(XCB_ATOM_NONE);
}

xcb_window_t rootOf(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; screens.rem > 0; ++i, xcb_screen_next(&screens)) {
        if (i == screenNumber) {
            return screens.data->root;
        }
    }
    return XCB_WINDOW_NONE;
}

}  // namespace

XEmbedTray::XEmbedTray(QObject* parent) : QObject(parent) {}

XEmbedTray::~XEmbedTray() {
    stop();
}

void XEmbedTray::start() {
    if (m_connection || qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    // xcb_connect() returns a connection object even when it fails, so a failed one still goes
    // through stop() to be freed.
    if (xcb_connection_has_error(m_connection)) {
        stop();
        return;
    }
    const xcb_window_t root = rootOf(m_connection, screenNumber);
    m_selection = internAtom(m_connection, "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber));
    m_manager = internAtom(m_connection, "MANAGER");
    if (root == XCB_WINDOW_NONE || m_selection == XCB_ATOM_NONE || m_manager == XCB_ATOM_NONE) {
        stop();
        return;
    }
    // A tray that takes the selection says so to every client that listens
    // on the root window; this connection listens for nothing else there.
    const std::uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Set before the owner is asked for, so that a tray arriving in between is still heard. The
    // request is only queued here; waiting for the reply in lookForOwner() sends it.
    xcb_change_window_attributes(m_connection, root, XCB_CW_EVENT_MASK, &rootEvents);
    m_present = lookForOwner();
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XEmbedTray::readEvents);
    // Waiting for the answers may have queued events the socket will not
    // announce again.
    readEvents();
}

void XEmbedTray::stop() {
    // The notifier goes first because it watches the descriptor that xcb_disconnect() closes.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_connection) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
    }
}

bool XEmbedTray::lookForOwner() {
    // The owner may go between the question and the watch on its window: the
    // question is asked again until the answer stands.
    for (;;) {
        const Reply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection),
                                          nullptr),
            &std::free);
        // No reply, as on a broken connection, counts as no owner and so ends the loop.
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        if (owner != XCB_WINDOW_NONE) {
            const std::uint32_t ownerEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
                xcb_request_check(m_connection, xcb_change_window_attributes_checked(
                                                    m_connection, owner, XCB_CW_EVENT_MASK, &ownerEvents)),
                &std::free);
            if (error) {
                continue;  // the window went already
            }
        }
        m_owner = owner;
        return owner != XCB_WINDOW_NONE;
    }
}

void XEmbedTray::readEvents() {
    if (!m_connection) {
        return;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        // The top bit marks events sent by another client, as MANAGER messages are: 161 becomes
        // 33, XCB_CLIENT_MESSAGE.
        switch (event->response_type & ~0x80) {
            case XCB_CLIENT_MESSAGE: {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                // The second data word names the selection that was taken, so managers of other
                // selections are passed over.
                if (message->type == m_manager && message->format == 32 &&
                    message->data.data32[1] == m_selection) {
                    setPresent(lookForOwner());
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                // A window watched earlier may end after the selection has moved on, so only the
                // current owner's end counts. If another tray has taken over by then,
                // lookForOwner() finds it and no signal is sent.
                if (destroyed->window == m_owner) {
                    setPresent(lookForOwner());
                }
                break;
            }
            default:
                break;
        }
    }
    if (xcb_connection_has_error(m_connection)) {
        // The display has gone: nothing more will come. The notifier is
        // let go once its own signal has been dealt with.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
        stop();
        // Listeners are told last, when the connection is already closed.
        setPresent(false);
    }
}

void XEmbedTray::setPresent(bool present) {
    if (m_present == present) {
        return;
    }
    m_present = present;
    emit presentChanged(present);
}
