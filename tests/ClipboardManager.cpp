// A clipboard manager of the tests' own, on the X display the environment
// names: it owns CLIPBOARD_MANAGER and answers SAVE_TARGETS in the way its
// one argument says, so that a test can meet each kind a desktop has.
//   keep    takes image/png from the clipboard's owner, owns the clipboard
//           itself, then says it kept it (a real manager)
//   refuse  answers with a refusal (property None)
//   silent  never answers (an X window manager that owns the selection but
//           keeps nothing, as under XWayland)
// It writes "ready", "asked <property>" (the requestor's property, which
// tells a running program's request from the one Qt makes as it exits) and
// "kept" lines to standard output as they happen, and serves what it kept
// until it is ended.

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void Say(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string NameOf(xcb_connection_t *connection, xcb_atom_t atom)
{
    xcb_get_atom_name_reply_t *reply = xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, atom), nullptr);
    std::string name = reply ? std::string(xcb_get_atom_name_name(reply), size_t(xcb_get_atom_name_name_length(reply)))
                             : std::string();
    std::free(reply);
    return name;
}

void Answer(xcb_connection_t *connection, const xcb_selection_request_event_t &request, xcb_atom_t property)
{
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
    xcb_flush(connection);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "keep" && mode != "refuse" && mode != "silent") {
        std::fprintf(stderr, "usage: %s keep|refuse|silent\n", argv[0]);
        return 2;
    }
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t manager = Atom(connection, "CLIPBOARD_MANAGER");
    const xcb_atom_t clipboard = Atom(connection, "CLIPBOARD");
    const xcb_atom_t saveTargets = Atom(connection, "SAVE_TARGETS");
    const xcb_atom_t targets = Atom(connection, "TARGETS");
    const xcb_atom_t png = Atom(connection, "image/png");
    const xcb_atom_t kept = Atom(connection, "TESSMIR_KEPT");
    xcb_set_selection_owner(connection, window, manager, XCB_CURRENT_TIME);
    xcb_flush(connection);
    Say("ready");

    // The request being served while the clipboard's owner is asked.
    xcb_selection_request_event_t saving{};
    bool asking = false;
    std::vector<uint8_t> picture;
    while (xcb_generic_event_t *event = xcb_wait_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
            const auto request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
            if (request.selection == manager && request.target == saveTargets) {
                Say("asked " + NameOf(connection, request.property));
                if (mode == "refuse") {
                    Answer(connection, request, XCB_ATOM_NONE);
                } else if (mode == "keep") {
                    saving = request;
                    asking = true;
                    xcb_convert_selection(connection, window, clipboard, png, kept, XCB_CURRENT_TIME);
                    xcb_flush(connection);
                }
            } else if (request.selection == clipboard && request.target == targets) {
                const xcb_atom_t offered[] = {targets, png};
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                    XCB_ATOM_ATOM, 32, 2, offered);
                Answer(connection, request, request.property);
            } else if (request.selection == clipboard && request.target == png && !picture.empty()) {
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, png, 8,
                                    uint32_t(picture.size()), picture.data());
                Answer(connection, request, request.property);
            } else {
                Answer(connection, request, XCB_ATOM_NONE);
            }
        } else if (type == XCB_SELECTION_NOTIFY && asking) {
            const auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(event);
            asking = false;
            xcb_get_property_reply_t *reply = notify->property == XCB_ATOM_NONE
                                                  ? nullptr
                                                  : xcb_get_property_reply(
                                                        connection,
                                                        xcb_get_property(connection, 1, window, kept,
                                                                         XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24),
                                                        nullptr);
            if (reply && reply->type == png && xcb_get_property_value_length(reply) > 0) {
                const auto *bytes = static_cast<const uint8_t *>(xcb_get_property_value(reply));
                picture.assign(bytes, bytes + xcb_get_property_value_length(reply));
                xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
                Answer(connection, saving, saving.property);
                Say("kept");
            } else {
                Answer(connection, saving, XCB_ATOM_NONE);
            }
            std::free(reply);
        }
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
