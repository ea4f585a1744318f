#pragma once

// A connection of a preloaded watcher's own to the X server, with the
// damage extension ready: what the server draws is seen there, apart from
// the program's own connection.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdlib>

// The connection, and in notifyEvent the number of its damage events; fail
// is called with why, and must not return, where there is neither.
template <typename Fail>
xcb_connection_t *DamageConnection(uint8_t &notifyEvent, Fail fail)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        fail("no connection to the X server");
    const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damage || !damage->present)
        fail("the X server has no damage extension");
    notifyEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    std::free(xcb_damage_query_version_reply(
        connection, xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr));
    return connection;
}
