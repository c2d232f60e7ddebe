#!/bin/sh
# check_exit_on_close.sh - the module neither calls nor imports GLib's exit-on-close setter
#
# Usage: check_exit_on_close.sh READELF MODULE SOURCE_DIR
# Whether the process exits when the bus goes away is the host's choice.
set -eu
readelf=$1
module=$2
sources=$3

status=0
if grep -rn 'exit_on_close' "$sources"; then
	echo "the module's sources name exit-on-close" >&2
	status=1
fi
if ! "$readelf" --dyn-syms -W "$module" >/dev/null; then
	echo "cannot read the dynamic symbols of $module" >&2
	exit 1
fi
if "$readelf" --dyn-syms -W "$module" | grep -w 'g_dbus_connection_set_exit_on_close'; then
	echo "$module imports g_dbus_connection_set_exit_on_close" >&2
	status=1
fi
# The test itself: the module does import the GDBus calls it makes.
if ! "$readelf" --dyn-syms -W "$module" | grep -qw 'g_dbus_proxy_new_for_bus_sync'; then
	echo "$module imports no g_dbus_proxy_new_for_bus_sync: wrong file?" >&2
	status=1
fi
exit $status
