# report.awk - the benchmark table and the targets, from the "key value" lines of a bench run
#
#   awk -f bench/report.awk results.txt

function has(key) { return key in v }
function num(key) { return has(key) ? v[key] + 0 : -1 }

# A time in nanoseconds, in the unit that suits it.
function t(ns) {
	if (ns < 0) return "-"
	if (ns >= 1e6) return sprintf("%.2f ms", ns / 1e6)
	if (ns >= 1e4) return sprintf("%.1f us", ns / 1e3)
	if (ns >= 1e3) return sprintf("%.2f us", ns / 1e3)
	return sprintf("%.1f ns", ns)
}
function r(x) { return x < 0 ? "-" : sprintf("%.3f", x) }
function n(x) { return x < 0 ? "-" : sprintf("%d", x) }

function target(ok, text, value, why) {
	printf "  [%s] %s: %s\n", ok ? "met   " : "MISSED", text, value
	if (!ok) {
		printf "           why: %s\n", why
		missed++
	}
}

{
	key = $1
	$1 = ""
	sub(/^ /, "")
	v[key] = $0
}

END {
	split("move getViewAreaWidth getMaxZoomFactorWithoutUpscaling getPosition getMaxSpeed " \
	      "getMaxZoomFactorWithUpscaling", fns, " ")
	floor_of["move"] = "Move"
	floor_of["getViewAreaWidth"] = "GetWidthHeight"
	floor_of["getMaxZoomFactorWithoutUpscaling"] = "GetWidthHeight"
	lua_of["move"] = "move"
	lua_of["getViewAreaWidth"] = "width"

	print ""
	print "vantrel benchmarks (private dbus-daemon, stand-in services; Release build)"
	print ""
	printf "%-33s %11s %12s %13s %11s %21s %7s\n", "function", "time/call", "/ bare call",
	       "/ Lua-only", "instr in", "client instr from", "own"
	printf "%-33s %11s %12s %13s %11s %21s %7s\n", "", "", "(1)", "(2)",
	       "module (3)", "Lua: host / lgi (4)", "allocs"
	for (i = 1; i <= 6; i++) {
		f = fns[i]
		ratio = "-"
		if (has("bench.pairs/" f ".ratio"))
			ratio = r(num("bench.pairs/" f ".ratio")) " p"
		else if (f in floor_of && num("bench.floor/" floor_of[f] ".ns") > 0)
			ratio = r(num("bench.module/" f ".ns") / num("bench.floor/" floor_of[f] ".ns")) " s"
		lua = "-"
		client = "-"
		if (f in lua_of) {
			w = lua_of[f]
			if (num("lua." w ".lgi_over_host") > 0)
				lua = sprintf("%.3f", 1 / num("lua." w ".lgi_over_host"))
			client = n(num("instr.lua." w ".host_client")) " / " \
				 n(num("instr.lua." w ".lgi_client"))
		}
		printf "%-33s %11s %12s %13s %11s %21s %7s\n", f, t(num("bench.module/" f ".ns")),
		       ratio, lua, n(num("instr." f ".module")), client, n(num("alloc." f ".module"))
	}
	print ""
	print "(1) module call / bare g_dbus_connection_call_sync of the same message; p: median of"
	printf "    %s interleaved pairs, s: separate runs. (2) wall time from Lua 5.4 through\n",
	       has("pairs") ? v["pairs"] : "the"
	print "    vantrel-host / the same call through lua-lgi on Lua 5.3, median of interleaved"
	print "    batches. (3) exclusive instructions in libvantrel.so per call (callgrind, N and 2N"
	print "    calls differenced). (4) instructions of the whole client process per call (N calls"
	printf "    minus 0 calls). own allocs: heap allocations by the module's code in %s warm calls.\n",
	       has("alloc.calls") ? v["alloc.calls"] : "N"

	print ""
	print "bus floor and proxies"
	printf "  %-44s %11s\n", "bare call, Move", t(num("bench.floor/Move.ns"))
	printf "  %-44s %11s\n", "bare call, GetWidthHeight", t(num("bench.floor/GetWidthHeight.ns"))
	printf "  %-44s %11s\n", "fresh proxy each call, Move", t(num("bench.fresh_proxy/Move.ns"))
	printf "  %-44s %11s\n", "fresh proxy each call, GetWidthHeight",
	       t(num("bench.fresh_proxy/GetWidthHeight.ns"))
	printf "  %-44s %11s\n", "move alternating view areas 1 and 2",
	       t(num("bench.module/move_alternating_views.ns"))
	printf "  %-44s %11s / %s\n", "pairs: move, module / bare (medians)",
	       t(num("bench.pairs/move.module_ns")), t(num("bench.pairs/move.bare_ns"))
	printf "  %-44s %11s / %s\n", "pairs: getViewAreaWidth, module / bare",
	       t(num("bench.pairs/getViewAreaWidth.module_ns")),
	       t(num("bench.pairs/getViewAreaWidth.bare_ns"))

	print ""
	print "Lua routes (wall time per call, median of interleaved batches)"
	split("move width", ws, " ")
	for (i = 1; i <= 2; i++) {
		w = ws[i]
		printf "  %-6s vantrel-host %11s   lua-lgi %11s   lgi / host %s\n", w,
		       t(num("lua." w ".host_ns")), t(num("lua." w ".lgi_ns")),
		       r(num("lua." w ".lgi_over_host"))
	}

	print ""
	print "fixed point and zoom mappings alone"
	split("fixed_from_double fixed_to_double fixed_from_int fixed_div fixed_mul " \
	      "zoom_limit spaced_zoom get_zoom_factor", ms, " ")
	for (i = 1; i <= 8; i++)
		printf "  %-44s %11s\n", ms[i], t(num("micro." ms[i] ".ns"))

	print ""
	print "targets"
	missed = 0
	for (i = 1; i <= 2; i++) {
		f = fns[i]
		x = num("bench.pairs/" f ".ratio")
		target(x > 0 && x <= 1.03, f " within 1.03x the bare call", r(x),
		       sprintf("libvantrel.so runs %s instructions per call and allocates %s times; " \
			       "the ratio of the medians is %s, module %s against bare %s",
			       n(num("instr." f ".module")), n(num("alloc." f ".module")),
			       r(num("bench.pairs/" f ".ratio_of_medians")),
			       t(num("bench.pairs/" f ".module_ns")), t(num("bench.pairs/" f ".bare_ns"))))
	}

	x = num("lua.move.lgi_over_host")
	host_ns = num("lua.move.host_ns")
	lgi_ns = num("lua.move.lgi_ns")
	floor_ns = num("bench.pairs/move.bare_ns")
	# The extra of lua-lgi, from the same statistic as the target: the median ratio.
	extra = (x - 1) * host_ns
	if (host_ns > 0 && floor_ns > 0 && host_ns <= 1.15 * floor_ns)
		why = sprintf("from Lua the module's route takes %s per call and the bare call " \
			      "from C %s: it runs at the bus floor, and libvantrel.so runs %s of " \
			      "its %s client instructions per call. lua-lgi adds about %s per call " \
			      "to the same round trip through dbus-daemon and the services, which " \
			      "both routes pay alike; 1.7x would need the module's route to take " \
			      "less than %s per call, nearly all of which is that round trip " \
			      "(%s for the bare call on this machine). Nothing in the " \
			      "module's path is left to remove; the instruction target shows the " \
			      "difference without the bus.",
			      t(host_ns), t(floor_ns), n(num("instr.move.module")),
			      n(num("instr.lua.move.host_client")), t(extra), t(extra / 0.7),
			      t(floor_ns))
	else
		why = sprintf("from Lua the module's route takes %s against %s for the bare call " \
			      "from C; libvantrel.so runs %s instructions per call, so the " \
			      "difference is vantrel-host's and Lua's, or the machine's load",
			      t(host_ns), t(floor_ns), n(num("instr.move.module")))
	target(x >= 1.7, "move from Lua at least 1.7x faster than lua-lgi (wall)",
	       sprintf("%.2fx", x), why)

	hc = num("instr.lua.move.host_client")
	lc = num("instr.lua.move.lgi_client")
	x = hc > 0 ? lc / hc : -1
	target(x >= 5, "move from Lua at least 5x fewer client instructions than lua-lgi",
	       sprintf("%.2fx (%s against %s)", x, n(hc), n(lc)),
	       sprintf("libvantrel.so is %s of the %s; the rest is vantrel-host, Lua and GDBus",
		       n(num("instr.move.module")), n(hc)))

	split("getPosition getMaxSpeed getMaxZoomFactorWithUpscaling", local_fns, " ")
	for (i = 1; i <= 3; i++) {
		f = local_fns[i]
		x = num("instr." f ".module")
		target(x >= 0 && x <= 300, f " at most 300 instructions in libvantrel.so", n(x),
		       "see callgrind_annotate --inclusive=no on bench-results/cg." f ".*")
	}

	own = 0
	for (i = 1; i <= 6; i++) {
		x = num("alloc." fns[i] ".module")
		if (x != 0) own = x < 0 ? -1 : own + x
	}
	target(own == 0, "no heap allocation of the module's own per warm call",
	       sprintf("%s in all six (allocation functions the module imports: %s)", n(own),
		       has("alloc.imports") ? v["alloc.imports"] : "?"),
	       "vantrel-bench-alloc attributes each allocation to its caller; see its output")

	print ""
	if (missed)
		printf "%d target(s) missed; the reasons are above.\n", missed
	else
		print "every target met."
}
