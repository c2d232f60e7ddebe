# private_bus.sh - a private system-type dbus-daemon for the library's shell tests (sourced)
#
#   start_private_bus DIR
#
# Starts the daemon with its configuration, socket and files in DIR and sets bus (its
# address) and daemon_pid; the caller stops it by that pid. Never the machine's buses.
start_private_bus() {
	local dir=$1
	cat >"$dir/bus.conf" <<-CONF
	<busconfig>
	  <type>system</type>
	  <listen>unix:path=$dir/bus.socket</listen>
	  <auth>EXTERNAL</auth>
	  <policy context="default">
	    <allow user="*"/> <allow own="*"/>
	    <allow send_destination="*"/> <allow receive_sender="*"/>
	    <allow send_type="method_call"/> <allow send_type="method_return"/>
	    <allow send_type="signal"/> <allow send_type="error"/>
	    <allow receive_type="method_call"/> <allow receive_type="method_return"/>
	    <allow receive_type="signal"/> <allow receive_type="error"/>
	  </policy>
	</busconfig>
	CONF
	dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=3 --print-pid=4 \
		3>"$dir/address" 4>"$dir/daemon.pid"
	daemon_pid=$(tr -d '[:space:]' <"$dir/daemon.pid")
	bus=$(head -n 1 "$dir/address")
}
