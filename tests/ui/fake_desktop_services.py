#!/usr/bin/env python3
"""Stand-ins for the desktop services Plumo talks to, for the window tests.

  fake_desktop_services.py notifications LOG
      org.freedesktop.Notifications on the session bus. A test clicks a notification's button
      as a user would through org.plumo.Test.NotificationClicks.InvokeAction(id, action key)
      on /org/plumo/Test: the server then sends ActionInvoked, as a real one does.
  fake_desktop_services.py logind LOG [--refuse TEXT]
      org.freedesktop.login1 on the bus named by DBUS_SYSTEM_BUS_ADDRESS, which must be set:
      this never connects to the machine's own system bus. --refuse answers PowerOff with an
      AccessDenied error carrying TEXT.

  fake_desktop_services.py filemanager LOG
      org.freedesktop.FileManager1 on the session bus: ShowItems, ShowFolders.

Every call is appended to LOG as one JSON object per line. The empty file LOG + ".ready"
appears once the name is owned.
"""

import argparse
import json
import os
import sys

from gi.repository import Gio, GLib

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

CLICKS_XML = """
<node>
  <interface name="org.plumo.Test.NotificationClicks">
    <method name="InvokeAction"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

LOGIND_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="PowerOff"><arg type="b" direction="in"/></method>
  </interface>
</node>
"""

FILEMANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("service", choices=["notifications", "logind", "filemanager"])
    parser.add_argument("log")
    parser.add_argument("--refuse")
    args = parser.parse_args()

    def record(entry):
        with open(args.log, "a", encoding="utf-8") as log:
            log.write(json.dumps(entry) + "\n")

    if args.service == "notifications":
        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        name, path, xml = "org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS_XML
    elif args.service == "filemanager":
        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        name, path, xml = "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILEMANAGER_XML
    else:
        address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
        if not address:
            sys.exit("DBUS_SYSTEM_BUS_ADDRESS is not set")
        connection = Gio.DBusConnection.new_for_address_sync(
            address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        name, path, xml = "org.freedesktop.login1", "/org/freedesktop/login1", LOGIND_XML

    counter = [0]

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        values = parameters.unpack()
        if method == "Notify":
            # A notification that replaces another keeps its id.
            notification_id = values[1]
            if notification_id == 0:
                counter[0] += 1
                notification_id = counter[0]
            record({"method": method, "id": notification_id, "app_name": values[0],
                    "summary": values[3], "body": values[4], "actions": values[5]})
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "plumo-tests", "1", "1.2")))
        elif method == "CloseNotification":
            record({"method": method, "id": values[0]})
            invocation.return_value(None)
            # Reason 3: closed by a call to CloseNotification.
            connection.emit_signal(None, path, name, "NotificationClosed",
                                   GLib.Variant("(uu)", (values[0], 3)))
        elif method == "InvokeAction":
            record({"method": method, "id": values[0], "action": values[1]})
            connection.emit_signal(None, path, name, "ActionInvoked",
                                   GLib.Variant("(us)", (values[0], values[1])))
            invocation.return_value(None)
        elif method in ("ShowItems", "ShowFolders"):
            record({"method": method, "uris": values[0]})
            invocation.return_value(None)
        elif method == "PowerOff":
            record({"method": method, "interactive": values[0]})
            if args.refuse:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", args.refuse)
            else:
                invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    info = Gio.DBusNodeInfo.new_for_xml(xml)
    connection.register_object(path, info.interfaces[0], on_call, None, None)
    if args.service == "notifications":
        clicks = Gio.DBusNodeInfo.new_for_xml(CLICKS_XML)
        connection.register_object("/org/plumo/Test", clicks.interfaces[0], on_call, None, None)

    owner = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owner.unpack()[0] != 1:
        sys.exit("the name %s could not be owned" % name)
    open(args.log + ".ready", "w").close()
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
