#!/usr/bin/env bash
# bench.sh - builds and runs the module's benchmarks and prints every target with its figure
#
#   scripts/bench.sh [SECTION...]   install what is missing, build (preset "bench"), run, report
#
# Sections, all of them by default, in this order:
#   time    wall time: each bus function and the bare call side by side, hot and
#           after an idle gap; the functions without a bus call; view-area switches
#   alloc   heap allocations per warm call in the whole process
#   instr   instructions under callgrind: the module's own, and whole client
#           processes (test host, vantrel-host, lua-lgi) against the bare call
#   tick    a tracking loop's tick through vantrel.ptz (examples/follow.lua's calls, with
#           and without a head profile) against the module's bare calls: callgrind
#   lua     wall time of the Lua routes, side by side (context)
#   micro   the fixed-point operations and zoom mappings alone (context)
#   pictures  the camera simulator: drawing a picture against encoding it, and its
#           CPU time with nobody watching and with one viewer per view area
#   page    the simulator's live page in headless Chromium: from a script's move to
#           the page's readout showing it, and the CPU the page costs the browser
#           (tests/browser/page_latency.mjs)
#
# Environment:
#   VANTREL_BENCH_BUILD=DIR     build directory (default build-bench, the "bench" preset)
#   VANTREL_BENCH_QUICK=1       short runs, for trying the script itself (the figures
#                               are too rough to judge a target by)
#   VANTREL_BENCH_JOBS=N        parallel build jobs (default 8)
#   VANTREL_BENCH_GAP_PAIRS=N   idle-gap pairs per function and round (default 20; each
#                               pair takes 0.2 s, three functions, nine rounds)
#   VANTREL_BENCH_MODULE=PATH   measure another build of the module (the gates' test
#                               measures broken ones, bench/gates_test.sh)
#   VANTREL_BENCH_OUT=DIR       where the rounds, logs and report go (default
#                               $VANTREL_BENCH_BUILD/bench-results)
#
# Everything runs on one private dbus-daemon with the streamer and PTZ
# coordinator services (vantrel-bench-bus), started here and stopped at the
# end. Raw rounds, logs and callgrind files are left in $VANTREL_BENCH_BUILD/bench-results/;
# `awk -F'\t' -f bench/report.awk results.txt` there prints the report again.
# Exits 1 when a target is missed, 2 when a measurement failed.
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)
build=${VANTREL_BENCH_BUILD:-build-bench}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
bench="$build/bench"
host="$build/host/lua/vantrel-host"
# vantrel-host as the Lua routes run it, with the module measured.
host_cmd=("$host" --camera "$top/bench/camera.conf")
[ -z "${VANTREL_BENCH_MODULE:-}" ] || host_cmd+=(--module "$VANTREL_BENCH_MODULE")
out=${VANTREL_BENCH_OUT:-$build/bench-results}
case "$out" in /*) ;; *) out="$top/$out" ;; esac
results="$out/results.txt"

all_sections=(time alloc instr tick lua micro pictures page)
bus_functions=(move getViewAreaWidth getMaxZoomFactorWithoutUpscaling)
local_functions=(getPosition getMaxSpeed getMaxZoomFactorWithUpscaling)
lgi_routes=(builder parse once)

for section in "$@"; do
	case " ${all_sections[*]} " in
	*" $section "*) ;;
	*)
		echo "bench.sh: unknown section '$section' (sections: ${all_sections[*]})" >&2
		exit 2 ;;
	esac
done

if [ -z "${VANTREL_BENCH_BUS:-}" ]; then
	scripts/deps.sh build bench browser
	lua5.3 -e "require 'lgi'" || { echo "bench.sh: lua-lgi does not load in lua5.3" >&2; exit 2; }
	# A build that fails is a measurement that failed, not a target missed.
	if [ "$build" = "$top/build-bench" ]; then
		cmake --preset bench >/dev/null || exit 2
	else
		cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
			-DVANTREL_BUILD_BENCH=ON >/dev/null || exit 2
	fi
	cmake --build "$build" -j "${VANTREL_BENCH_JOBS:-8}" --target vantrel vantrel-host \
		vantrel-bench vantrel-bench-micro vantrel-bench-bus vantrel-bench-lua \
		vantrel-bench-calls vantrel-bench-alloc vantrel-bench-render vantrel-camsim \
		vantrel-fault-move-spin vantrel-fault-width-alloc || exit 2
	if [ -z "${VANTREL_BENCH_OUT:-}" ]; then
		rm -rf "$out"
	elif [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
		echo "bench.sh: VANTREL_BENCH_OUT=$out is not empty" >&2
		exit 2
	fi
	mkdir -p "$out"
	# The rest runs on the private bus, which stops when it ends.
	exec "$bench/vantrel-bench-bus" -- "$top/scripts/bench.sh" "$@"
fi

[ $# -gt 0 ] || set -- "${all_sections[@]}"

if [ -n "${VANTREL_BENCH_QUICK:-}" ]; then
	rounds=3 hot=50 gap_calls=2 local_calls=2000 switches=10
	alloc_calls=50 cg_rounds=3 cg_bus=20 cg_local=100 tick_rounds=3 tick_calls=50
	lua_rounds=3 lua_calls=20 micro_repetitions=2 micro_time=0.05
	picture_rounds=3 picture_frames=10 cpu_seconds=3
	page_rounds=1 page_moves=10
else
	rounds=9 hot=300 gap_calls=20 local_calls=20000 switches=60
	alloc_calls=500 cg_rounds=7 cg_bus=100 cg_local=500 tick_rounds=7 tick_calls=100
	lua_rounds=9 lua_calls=100 micro_repetitions=5 micro_time=0.2
	picture_rounds=9 picture_frames=30 cpu_seconds=20
	page_rounds=5 page_moves=50
fi
gap_calls=${VANTREL_BENCH_GAP_PAIRS:-$gap_calls}
gap_ms=100
wall_bound=1.10
jobs_at_once=8

: >"$results"
step() { echo "== $* ($(date +%H:%M:%S))" >&2; }
failed() { # FILE: a measurement failed; its log shows why
	echo "bench.sh: a measurement failed; $1:" >&2
	tail -n 20 "$1" >&2
	exit 2
}

# What the report prints (bench/report.awk): headings, targets, figures beside
# a target (side by side with it, printed when it is missed) and context rows.
info() { printf 'info\t%s\n' "$*" >>"$results"; }
group() { printf 'group\t%s\t%s\n' "$1" "$2" >>"$results"; }               # ID TITLE
target() { printf 'target\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$results"; }      # ID KEY OP BOUND LABEL
beside() { printf 'beside\t%s\t%s\t%s\n' "$@" >>"$results"; }              # KEY OTHER LABEL
row() { printf 'row\t%s\t%s\t%s\n' "$@" >>"$results"; }                    # ID KEY LABEL
# A figure made of two others, round by round (bench/summary.awk).
ratio() { printf 'ratio %s %s %s\n' "$1" "$2" "$3" >>"$out/rounds.$section"; } # KEY NUM DEN

load() { cut -d' ' -f1-3 /proc/loadavg; }
info "private dbus-daemon and stand-in services; $(nproc) CPUs; Release build of $(git -C "$top" describe --always --dirty 2>/dev/null || echo '?')"
info "load average (1, 5, 15 min) at the start: $(load)"

section_time() {
	step "wall time: module and bare call side by side ($rounds rounds)"
	"$bench/vantrel-bench" --rounds="$rounds" --hot="$hot" --gap-calls="$gap_calls" \
		--gap-ms="$gap_ms" --local="$local_calls" --switch="$switches" \
		>"$out/rounds.time" 2>"$out/time.log" || failed "$out/time.log"

	# Wall time depends on the machine's load: these bounds catch a gross
	# regression (a second round trip, a sleep) and lie far outside the rounds'
	# spread on unchanged code. What the module's own code costs is guarded by
	# the instruction and allocation gates, which do not depend on load.
	group time.hot "wall time per call, hot: module / bare call, side by side ($hot triples a round; a bound for gross regressions)"
	group time.gap "wall time per call after a $gap_ms ms idle gap: module / bare call ($gap_calls pairs a round; a bound for gross regressions)"
	for f in "${bus_functions[@]}"; do
		for kind in hot gap; do
			local key="time.$kind.$f"
			target "time.$kind" "$key.module_over_bare" '<=' "$wall_bound" "$f"
			beside "$key.module_over_bare" "$key.module.ns" "through the module"
			beside "$key.module_over_bare" "$key.bare.ns" "bare call"
			beside "$key.module_over_bare" "$key.cpu_module_over_bare" \
				"CPU time of the client process, module / bare"
		done
		beside "time.hot.$f.module_over_bare" "time.hot.$f.proxy_over_bare" \
			"kept proxy / bare call"
	done

	group time.context "wall time per call (each route's median of its round)"
	for f in "${bus_functions[@]}"; do
		row time.context "time.hot.$f.module.ns" "$f, hot"
		row time.context "time.gap.$f.module.ns" "$f, after the idle gap"
	done
	for f in "${local_functions[@]}"; do
		row time.context "time.local.$f.ns" "$f (stand-ins' work included)"
	done
	row time.context time.switch.module.ns "move naming the other view area each time"
	row time.context time.switch.module_over_fresh "... / bare move through a proxy made for it"
}

section_alloc() {
	step "heap allocations per warm call ($rounds rounds of $alloc_calls calls)"
	"$bench/vantrel-bench-alloc" --rounds="$rounds" --calls="$alloc_calls" \
		>"$out/rounds.alloc" 2>"$out/alloc.log" || failed "$out/alloc.log"

	# The gates count the calling thread outside the platform and outside the bus
	# call (bench/alloc_check.cpp): the route's own work, a whole number that is
	# the same in every round. What GDBus allocates for the call depends on when
	# the reply comes; those whole-process counts are context.
	group alloc.bus "heap allocations per warm call, the route's own (calling thread, outside the platform and the bus call): through the module against the same message bare"
	for f in "${bus_functions[@]}"; do
		target alloc.bus "alloc.$f.own.allocs" '<=' "alloc.$f.bare_own.allocs" "$f"
		beside "alloc.$f.own.allocs" "alloc.$f.bare_own.allocs" "bare connection call"
		beside "alloc.$f.own.allocs" "alloc.$f.proxy_own.allocs" "kept proxy"
		beside "alloc.$f.own.allocs" "alloc.$f.net.allocs" "whole process through the module, less the platform's"
	done
	group alloc.local "heap allocations per call, the module's own (calling thread, outside the platform)"
	group alloc.context "heap allocations per call, whole process (GDBus's worker included)"
	for f in "${local_functions[@]}"; do
		target alloc.local "alloc.$f.own.allocs" '<=' 0 "$f"
		row alloc.context "alloc.$f.module.allocs" "$f"
		row alloc.context "alloc.$f.platform.allocs" "... of which the platform's"
	done
	for f in "${bus_functions[@]}"; do
		row alloc.context "alloc.$f.module.allocs" "$f, through the module"
		row alloc.context "alloc.$f.net.allocs" "... less the platform's"
		row alloc.context "alloc.$f.proxy.allocs" "... the same message through a kept proxy"
		row alloc.context "alloc.$f.bare.allocs" "... the same message bare"
	done
}

# Callgrind runs of a section, several at once; a section sets cg (their folder)
# and the arrays pids and names, local to it, and waits with cg_wait.
run_cg() { # NAME VALGRIND-OPTIONS... -- COMMAND...
	local name=$1
	shift
	local options=()
	while [ "$1" != -- ]; do
		options+=("$1")
		shift
	done
	shift
	while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n || true; done
	valgrind --tool=callgrind "${options[@]}" --callgrind-out-file="$cg/$name" "$@" \
		>"$cg/$name.out" 2>"$cg/$name.log" &
	pids+=($!)
	names+=("$name")
}
cg_wait() {
	local i
	for i in "${!pids[@]}"; do
		wait "${pids[$i]}" || failed "$cg/${names[$i]}.log"
	done
}

# Every dump FILE.1, FILE.2, ... after the first SKIP: one round of CALLS
# calls, of the route its label names when ROUTES is "routes"; WANT rounds
# (default: the callgrind rounds).
dumps() { # NAME CALLS KEY SKIP [routes] [WANT]
	local file="$cg/$1" calls=$2 key=$3 skip=$4 routes=${5:-} part=1 found=0
	while [ -f "$file.$part" ]; do
		if [ "$part" -gt "$skip" ]; then
			awk -v calls="$calls" -v key="$key" -v routes="$routes" '
				routes && /^desc: Trigger: Client Request: / { key = key "." $NF }
				/^summary: / { printf "round %s.instr %.6g\n", key, $2 / calls }' \
				"$file.$part" >>"$out/rounds.$section"
			found=$((found + 1))
		fi
		part=$((part + 1))
	done
	local want=$cg_rounds
	case "$1" in pairs.*) want=$((3 * cg_rounds)) ;; esac
	[ -z "${6:-}" ] || want=$6
	if [ "$found" -ne "$want" ]; then
		echo "bench.sh: $file: $found batches dumped, $want expected" >&2
		exit 2
	fi
}

# Instructions in the module and what it calls for itself, per call: today's
# counts and a tenth more. Those of the functions without a bus call do not
# move at all; those of the bus functions move by up to 2 % from run to run
# (who frees the reply's buffers, the caller or GDBus's worker, is a matter of
# timing). A regression of the module's own code moves them; they do not
# depend on load.
declare -A own_budget=([getPosition]=1070 [getMaxSpeed]=1200 [getMaxZoomFactorWithUpscaling]=66
	[move]=52000 [getViewAreaWidth]=12900 [getMaxZoomFactorWithoutUpscaling]=12900)

section_instr() {
	step "instructions under callgrind ($cg_rounds rounds)"
	local cg="$out/callgrind"
	mkdir -p "$cg"
	local pids=() names=()
	# Whole process, every thread: the three routes of each bus function.
	for f in "${bus_functions[@]}"; do
		run_cg "pairs.$f" -- "$bench/vantrel-bench-calls" --rounds="$cg_rounds" \
			--calls="$cg_bus" "$f"
	done
	# The module and what it calls for itself: collected only inside its
	# functions, and not inside the platform's or the bus call.
	local own=(--collect-atstart=no '--toggle-collect=*orbVantrel_glue_*'
		'--toggle-collect=lua_env_*' --toggle-collect=cli_resetOptions
		--toggle-collect=cli_getCustomParam --toggle-collect=get_max_resolution
		--toggle-collect=get_minimum_resolution_aspect --toggle-collect=sc_get_group
		--toggle-collect=g_dbus_proxy_call_sync)
	for f in "${bus_functions[@]}" "${local_functions[@]}"; do
		local n=$cg_local
		case " ${bus_functions[*]} " in *" $f "*) n=$cg_bus ;; esac
		run_cg "own.$f" "${own[@]}" -- "$bench/vantrel-bench-calls" --module-only \
			--rounds="$cg_rounds" --calls="$n" "$f"
	done
	# The Lua routes, whole client process; each batch of calls follows an
	# os.clock(), which dumps the counts (bench/lua/route_loop.lua).
	for kind in move width; do
		run_cg "lua.host.$kind" --dump-before=clock -- "${host_cmd[@]}" \
			"$top/bench/lua/host_route.lua" "$kind" "$cg_rounds" "$cg_bus"
		for v in "${lgi_routes[@]}"; do
			run_cg "lua.lgi_$v.$kind" --dump-before=clock -- lua5.3 \
				"$top/bench/lua/lgi_route.lua" "$v" "$kind" "$cg_rounds" "$cg_bus"
		done
	done
	cg_wait

	for f in "${bus_functions[@]}"; do
		dumps "pairs.$f" "$cg_bus" "instr.$f" 1 routes
		dumps "own.$f" "$cg_bus" "instr.$f.own" 1
		ratio "instr.$f.module_over_bare" "instr.$f.module.instr" "instr.$f.bare.instr"
		ratio "instr.$f.proxy_over_bare" "instr.$f.proxy.instr" "instr.$f.bare.instr"
	done
	for f in "${local_functions[@]}"; do
		dumps "own.$f" "$cg_local" "instr.$f.own" 1
	done
	for kind in move width; do
		local bare=instr.move.bare.instr
		[ "$kind" = width ] && bare=instr.getViewAreaWidth.bare.instr
		dumps "lua.host.$kind" "$cg_bus" "instr.lua.$kind.host" 1
		ratio "instr.lua.$kind.host_over_bare" "instr.lua.$kind.host.instr" "$bare"
		for v in "${lgi_routes[@]}"; do
			dumps "lua.lgi_$v.$kind" "$cg_bus" "instr.lua.$kind.lgi_$v" 1
			ratio "instr.lua.$kind.lgi_${v}_over_host" "instr.lua.$kind.lgi_$v.instr" \
				"instr.lua.$kind.host.instr"
		done
	done

	group instr.host "client instructions per call: Lua 5.4 in vantrel-host / the bare call from C, the same message"
	group instr.lgi "client instructions per call: the Lua-only route in lua-lgi (Lua 5.3) / vantrel-host"
	local -A lgi_label=([builder]="GLib.Variant() on every call" [parse]="GLib.Variant.parse on every call" [once]="message built once")
	for kind in move width; do
		local f=move
		[ "$kind" = width ] && f=getViewAreaWidth
		local key="instr.lua.$kind.host_over_bare"
		target instr.host "$key" '<=' 1.05 "$f"
		beside "$key" "instr.lua.$kind.host.instr" "vantrel-host"
		beside "$key" "instr.$f.bare.instr" "bare call"
		beside "$key" "instr.$f.module_over_bare" "test host: module / bare call"
		beside "$key" "instr.$f.proxy_over_bare" "kept proxy / bare call"
		for v in "${lgi_routes[@]}"; do
			key="instr.lua.$kind.lgi_${v}_over_host"
			target instr.lgi "$key" '>=' 1 "$f, ${lgi_label[$v]}"
			beside "$key" "instr.lua.$kind.lgi_$v.instr" "lua-lgi"
			beside "$key" "instr.lua.$kind.host.instr" "vantrel-host"
		done
	done
	group instr.own "instructions per call in the module and what it calls for itself, without the platform and the bus call"
	for f in "${bus_functions[@]}" "${local_functions[@]}"; do
		target instr.own "instr.$f.own.instr" '<=' "${own_budget[$f]}" "$f"
	done
	# The whole client process, the bus call included: the module's route may
	# add a little to the bare call (the test host's handles and records, the
	# proxy), not a second round trip or a copy of the message.
	group instr.module "client instructions per call, whole test host process: module / bare call"
	for f in "${bus_functions[@]}"; do
		local key="instr.$f.module_over_bare"
		target instr.module "$key" '<=' 1.05 "$f"
		beside "$key" "instr.$f.own.instr" "the module's own"
		beside "$key" "instr.$f.proxy_over_bare" "kept proxy / bare call"
	done

	group instr.context "instructions per call (callgrind)"
	for f in "${bus_functions[@]}"; do
		row instr.context "instr.$f.module.instr" "$f, whole test host process, through the module"
		row instr.context "instr.$f.bare.instr" "... bare call"
		row instr.context "instr.$f.proxy_over_bare" "... kept proxy / bare call"
	done
	for kind in move width; do
		row instr.context "instr.lua.$kind.host.instr" "$kind from Lua, vantrel-host, whole process"
	done
}

section_tick() {
	step "a tracking tick through vantrel.ptz under callgrind ($tick_rounds rounds of $tick_calls ticks)"
	local cg="$out/callgrind"
	mkdir -p "$cg"
	local pids=() names=() kind
	local kinds=(bare follow profile profile_zooming position profile_position)
	for kind in "${kinds[@]}"; do
		run_cg "tick.$kind" --dump-before=clock -- "${host_cmd[@]}" \
			"$top/bench/lua/tick_route.lua" "$kind" "$tick_rounds" "$tick_calls"
	done
	cg_wait
	for kind in "${kinds[@]}"; do
		dumps "tick.$kind" "$tick_calls" "tick.$kind" 1 "" "$tick_rounds"
	done
	ratio tick.follow_over_bare tick.follow.instr tick.bare.instr
	ratio tick.profile_over_bare tick.profile.instr tick.bare.instr
	ratio tick.profile_zooming_over_bare tick.profile_zooming.instr tick.bare.instr
	ratio tick.profile_position_over_position tick.profile_position.instr tick.position.instr

	group tick "client instructions per tick from Lua 5.4 in vantrel-host, a 10 Hz loop's clock: vantrel.ptz / the module's bare calls (getPosition, move)"
	target tick tick.follow_over_bare '<=' 1.05 "position and steer, as examples/follow.lua"
	beside tick.follow_over_bare tick.follow.instr "through vantrel.ptz"
	beside tick.follow_over_bare tick.bare.instr "the bare calls"
	target tick tick.profile_over_bare '<=' 1.25 "the same with a head profile"
	beside tick.profile_over_bare tick.profile.instr "through vantrel.ptz, with the profile"
	beside tick.profile_over_bare tick.bare.instr "the bare calls"
	target tick tick.profile_position_over_position '<=' 2 "a position read with a head profile / getPosition"
	beside tick.profile_position_over_position tick.profile_position.instr "ptz.position, with the profile"
	beside tick.profile_position_over_position tick.position.instr "getPosition"
	group tick.context "client instructions per tick (callgrind)"
	row tick.context tick.bare.instr "the bare calls: getPosition and move"
	row tick.context tick.follow.instr "ptz.position and ptz.steer"
	row tick.context tick.profile.instr "... with a head profile"
	row tick.context tick.profile_zooming.instr "... with a head profile, steering to a zoom the head never reaches"
	row tick.context tick.profile_zooming_over_bare "... / the bare calls"
	row tick.context tick.position.instr "getPosition"
	row tick.context tick.profile_position.instr "ptz.position with a head profile"
}

section_lua() {
	step "wall time of the Lua routes, side by side ($lua_rounds rounds of $lua_calls calls)"
	local specs=("host=$(printf '%q ' "${host_cmd[@]}" "$top/bench/lua/host_route.lua")")
	local v
	for v in "${lgi_routes[@]}"; do
		specs+=("lgi_$v=$(printf '%q ' lua5.3 "$top/bench/lua/lgi_route.lua" "$v")")
	done
	"$bench/vantrel-bench-lua" "$lua_rounds" "$lua_calls" "${specs[@]}" \
		>"$out/rounds.lua" 2>"$out/lua.log" || failed "$out/lua.log"

	group lua.wall "wall time per call from Lua, batches side by side: lua-lgi / vantrel-host"
	for kind in move width; do
		row lua.wall "lua.wall.$kind.host.ns" "$kind, vantrel-host"
		for v in "${lgi_routes[@]}"; do
			row lua.wall "lua.wall.$kind.lgi_${v}_over_host" "$kind, lgi_$v / vantrel-host"
		done
	done
}

section_micro() {
	step "fixed-point and zoom micro benchmarks"
	"$bench/vantrel-bench-micro" --benchmark_min_time="$micro_time" \
		--benchmark_repetitions="$micro_repetitions" --benchmark_out="$out/micro.csv" \
		--benchmark_out_format=csv >"$out/micro.log" 2>&1 || failed "$out/micro.log"
	# One line per repetition; the aggregates Google Benchmark adds are left out.
	awk -F, '/^"BM_/ { gsub(/"/, "", $1); sub(/^BM_/, "", $1)
		if ($1 ~ /_(mean|median|stddev|cv)$/) next
		f = ($5 == "us") ? 1e3 : ($5 == "ms") ? 1e6 : 1
		printf "round micro.%s.ns %.6g\n", $1, $3 * f }' "$out/micro.csv" >"$out/rounds.micro"
	group micro "the fixed-point operations and zoom mappings alone ($micro_repetitions repetitions)"
	local name
	for name in $(awk '{ sub(/^micro\./, "", $2); sub(/\.ns$/, "", $2); print $2 }' \
		"$out/rounds.micro" | awk '!seen[$0]++'); do
		row micro "micro.$name.ns" "$name"
	done
}

section_pictures() {
	step "simulator pictures: drawing against encoding ($picture_rounds rounds), CPU for ${cpu_seconds} s a case"
	"$bench/vantrel-bench-render" --rounds="$picture_rounds" --frames="$picture_frames" \
		>"$out/rounds.pictures" 2>"$out/pictures.log" || failed "$out/pictures.log"
	group pictures.draw "a view area's picture: drawing it / encoding it, side by side (median of $picture_frames frames a round)"
	group pictures.context "a view area's picture with a PNG backdrop (3600 x 1800, nearest pixel)"
	local size kind
	for size in 640x360 1920x1080; do
		for kind in drawn png; do
			local key="render.$size.$kind"
			ratio "$key.draw_over_encode" "$key.draw.ns" "$key.encode.ns"
		done
		target pictures.draw "render.$size.drawn.draw_over_encode" '<=' 0.5 "$size, drawn backdrop"
		beside "render.$size.drawn.draw_over_encode" "render.$size.drawn.draw.ns" "drawing"
		beside "render.$size.drawn.draw_over_encode" "render.$size.drawn.encode.ns" "encoding"
		row pictures.context "render.$size.png.draw_over_encode" "$size: drawing / encoding"
		row pictures.context "render.$size.png.draw.ns" "$size: drawing"
	done

	"$top/bench/camsim_cpu.sh" "$build/host/camsim/vantrel-camsim" "$top/examples/camera.conf" \
		"$cpu_seconds" >>"$out/rounds.pictures" 2>>"$out/pictures.log" || failed "$out/pictures.log"
	group pictures.cpu "vantrel-camsim on the example camera, CPU percent of one core over $cpu_seconds s"
	target pictures.cpu camsim.cpu.idle '<=' camsim.cpu.idle_bound \
		"with --http, nobody watching: within two CPU clock ticks of the simulator without a scene"
	beside camsim.cpu.idle camsim.cpu.bare "without [scene], [object] and fov, no --http"
	target pictures.cpu camsim.cpu.watched '<=' 10 "one MJPEG viewer per view area at 15 fps"
	row pictures.cpu camsim.cpu.truth "with --http, writing --truth, nobody watching"
	row pictures.cpu camsim.cpu.bare "without [scene], [object] and fov, no --http"
	[ -z "${VANTREL_BENCH_BASELINE_CAMSIM:-}" ] ||
		row pictures.cpu camsim.cpu.baseline "the older simulator, without them ($VANTREL_BENCH_BASELINE_CAMSIM)"
}

section_page() {
	step "the live page: a script's move to the page's readout ($page_rounds rounds of $page_moves moves)"
	# Heads without latency or acceleration (the example camera's view area 1 has both), so
	# that the time measured is the page's.
	"$top/tests/browser/run-page-test.sh" --script page_latency.mjs \
		--camsim "$build/host/camsim/vantrel-camsim" --host "$host" \
		--camera "$top/bench/camera.conf" --rounds "$page_rounds" --moves "$page_moves" \
		>"$out/rounds.page" 2>"$out/page.log" || failed "$out/page.log"
	group page "from a move sent by a script to the live page's readout showing it, headless Chromium (aim: a median under 100 ms)"
	row page page.latency.median.ns "median of $page_moves moves"
	row page page.latency.p95.ns "95th percentile of $page_moves moves"
	group page.cpu "the CPU of the browser (all its processes) showing one page with two view areas at rest, percent of a core"
	target page.cpu page.cpu.percent '<=' 15 "5 s after each round"
}

for section in "$@"; do
	"section_$section"
done

info "load average at the end: $(load)"
cat "$out"/rounds.* | awk -f "$top/bench/summary.awk" >>"$results" || exit 2
awk -F'\t' -v verdict_file="$out/verdicts.txt" -f "$top/bench/report.awk" "$results"
