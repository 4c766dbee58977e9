#!/usr/bin/env python3
"""Locks or unlocks the test session's gnome-keyring login collection, without a prompt.

  keyring_control.py lock
  keyring_control.py unlock PASSWORD

Unlocking goes through gnome-keyring's own master-password method, which needs a session
opened on the same connection, so both steps run in this one process."""
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
LOGIN = "/org/freedesktop/secrets/collection/login"


def call(bus, interface, method, args, reply):
    return bus.call_sync(SERVICE, ROOT, interface, method, args, GLib.VariantType(reply),
                         Gio.DBusCallFlags.NONE, 10000, None).unpack()


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if sys.argv[1] == "lock":
        call(bus, "org.freedesktop.Secret.Service", "Lock", GLib.Variant("(ao)", ([LOGIN],)), "(aoo)")
    elif sys.argv[1] == "unlock":
        _, session = call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                          GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))), "(vo)")
        password = sys.argv[2].encode()
        call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
             GLib.Variant("(o(oayays))", (LOGIN, (session, b"", password, "text/plain"))), "()")
    else:
        sys.exit("unknown command " + sys.argv[1])


if __name__ == "__main__":
    main()
