#!/usr/bin/python3
# A stand-in for KDE's shortcut daemon (kglobalaccel) on a test's own
# session bus, which cannot run without Plasma: it answers the calls the
# library makes, holds one key for a component of its own, and records
# every call it gets, one JSON line each.
#
#   kglobalaccel_standin.py RECORD HELD_KEY COMPONENT ACTION COMPONENT_NAME ACTION_NAME

import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.kde.KGlobalAccel">
<method name="action"><arg type="i" direction="in"/><arg type="as" direction="out"/></method>
<method name="doRegister"><arg type="as" direction="in"/></method>
<method name="setForeignShortcut"><arg type="as" direction="in"/><arg type="ai" direction="in"/></method>
</interface></node>"""

record, held_key, holder = sys.argv[1], int(sys.argv[2]), sys.argv[3:7]


def called(connection, sender, path, interface, method, parameters, invocation):
    with open(record, "a") as file:
        file.write(json.dumps([method] + list(parameters.unpack())) + "\n")
    if method == "action":
        held = holder if parameters.unpack()[0] == held_key else []
        invocation.return_value(GLib.Variant("(as)", (held,)))
    else:
        invocation.return_value(None)


connection = Gio.DBusConnection.new_for_address_sync(
    GLib.getenv("DBUS_SESSION_BUS_ADDRESS"),
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
connection.register_object("/kglobalaccel", Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0], called, None, None)
Gio.bus_own_name_on_connection(connection, "org.kde.kglobalaccel", Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
