#!/usr/bin/env bash
# bench.sh - builds and runs every benchmark of the module and prints one table with its targets
#
#   scripts/bench.sh            install what is missing, build (preset "bench"), run, report
#
# Environment:
#   VANTREL_BENCH_BUILD=DIR     build directory (default build-bench, the "bench" preset)
#   VANTREL_BENCH_QUICK=1       shorter runs, for trying the script itself
#
# Everything runs on one private dbus-daemon with the streamer and PTZ
# coordinator services (vantrel-bench-bus), started here and stopped at the
# end. Raw figures and logs are left in $VANTREL_BENCH_BUILD/bench-results/.
set -euo pipefail

cd "$(dirname "$0")/.."
top=$(pwd)
build=${VANTREL_BENCH_BUILD:-build-bench}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
bench="$build/bench"
host="$build/host/lua/vantrel-host"
out="$build/bench-results"
results="$out/results.txt"

if [ -z "${VANTREL_BENCH_BUS:-}" ]; then
	scripts/deps.sh build bench
	lua5.3 -e "require 'lgi'" || { echo "bench.sh: lua-lgi does not load in lua5.3" >&2; exit 1; }
	if [ "$build" = "$top/build-bench" ]; then
		cmake --preset bench >/dev/null
	else
		cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
			-DVANTREL_BUILD_BENCH=ON >/dev/null
	fi
	cmake --build "$build" -j "$(nproc)" --target vantrel vantrel-host vantrel-bench \
		vantrel-bench-micro vantrel-bench-bus vantrel-bench-lua vantrel-bench-calls \
		vantrel-bench-alloc
	mkdir -p "$out"
	# The rest runs on the private bus, which stops when it ends.
	exec "$bench/vantrel-bench-bus" -- "$top/scripts/bench.sh" "$@"
fi

: >"$results"
quick=${VANTREL_BENCH_QUICK:-}
if [ -n "$quick" ]; then
	min_time=0.1 pairs=300 lua_rounds=6 lua_calls=50 cg_local=500 cg_bus=50 alloc_calls=200
else
	min_time=0.5 pairs=3000 lua_rounds=30 lua_calls=100 cg_local=2000 cg_bus=200 alloc_calls=2000
fi
printf 'pairs %s\nalloc.calls %s\n' "$pairs" "$alloc_calls" >>"$results"
step() { echo "== $* ($(date +%H:%M:%S))" >&2; }

# 1. The six functions, the bus floor, fresh proxies, alternating view areas, pairs.
step "module benchmarks on the private bus"
"$bench/vantrel-bench" --benchmark_min_time="$min_time" --pairs="$pairs" \
	--results="$results.module" >"$out/module.txt" 2>"$out/module.err" ||
	{ cat "$out/module.err" >&2; exit 1; }
cat "$results.module" >>"$results"

# 2. Fixed point and zoom mappings alone.
step "fixed-point and zoom micro benchmarks"
"$bench/vantrel-bench-micro" --benchmark_min_time="$min_time" --benchmark_out="$out/micro.csv" \
	--benchmark_out_format=csv >"$out/micro.txt" 2>&1
awk -F, '/^"BM_/ { gsub(/"/, "", $1); sub(/^BM_/, "", $1);
	f = ($5 == "us") ? 1e3 : ($5 == "ms") ? 1e6 : 1; print "micro." $1 ".ns", $3 * f }' \
	"$out/micro.csv" >>"$results"

# 3. The Lua routes, interleaved batch by batch.
lgi_route=(lua5.3 "$top/bench/lua/lgi_route.lua")
host_route=("$host" --camera "$top/bench/camera.conf" "$top/bench/lua/host_route.lua")
step "Lua routes: lua-lgi against vantrel-host"
"$bench/vantrel-bench-lua" "$lua_rounds" "$lua_calls" "lgi=$(printf '%q ' "${lgi_route[@]}")" \
	"host=$(printf '%q ' "${host_route[@]}")" >>"$results" 2>"$out/lua.err" || { cat "$out/lua.err" >&2; exit 1; }

# 4. Instructions under callgrind, all runs at once (the counts do not depend on load).
step "instruction counts under callgrind"
callgrind() { # OUTFILE COMMAND...
	local file=$1
	shift
	valgrind --tool=callgrind --callgrind-out-file="$file" "$@" >/dev/null 2>"$file.log"
}
# Exclusive instructions of one object, summed over its functions.
object_total() { # FILE OBJECT
	callgrind_annotate --inclusive=no --threshold=100 "$1" |
		awk -v object="$2" 'index($0, "/" object "]") { gsub(",", "", $1); s += $1 }
			END { printf "%d\n", s }'
}
program_total() { awk '/^summary:/ { print $2 }' "$1"; }

in_module() { # FUNCTION N: instructions in libvantrel.so for N more calls
	local f=$1 n=$2
	callgrind "$out/cg.$f.$n" "$bench/vantrel-bench-calls" "$f" "$n" &&
		callgrind "$out/cg.$f.$((2 * n))" "$bench/vantrel-bench-calls" "$f" "$((2 * n))" ||
		{ echo "callgrind failed for $f" >&2; return 1; }
	local a b
	a=$(object_total "$out/cg.$f.$n" libvantrel.so)
	b=$(object_total "$out/cg.$f.$((2 * n))" libvantrel.so)
	echo "instr.$f.module $(((b - a) / n))"
}
client_side() { # ROUTE WHAT N COMMAND...: whole client process, N calls minus 0 calls
	local route=$1 what=$2 n=$3
	shift 3
	callgrind "$out/cg.$route.$what.0" "$@" "$what" 0 &&
		callgrind "$out/cg.$route.$what.$n" "$@" "$what" "$n" ||
		{ echo "callgrind failed for the $route route" >&2; return 1; }
	local a b
	a=$(program_total "$out/cg.$route.$what.0")
	b=$(program_total "$out/cg.$route.$what.$n")
	echo "instr.lua.$what.${route}_client $(((b - a) / n))"
}
jobs_out="$out/callgrind.results"
: >"$jobs_out"
pids=()
for f in getPosition getMaxSpeed getMaxZoomFactorWithUpscaling; do
	in_module "$f" "$cg_local" >>"$jobs_out" &
	pids+=($!)
done
for f in move getViewAreaWidth getMaxZoomFactorWithoutUpscaling; do
	in_module "$f" "$cg_bus" >>"$jobs_out" &
	pids+=($!)
done
for what in move width; do
	client_side lgi "$what" "$cg_bus" "${lgi_route[@]}" >>"$jobs_out" &
	pids+=($!)
	client_side host "$what" "$cg_bus" "${host_route[@]}" >>"$jobs_out" &
	pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
cat "$jobs_out" >>"$results"

# 5. Heap allocations of the module's own code, and the allocation functions it imports at all.
step "heap allocations per warm call"
# It fails when the module allocated; the report says so from the counts.
"$bench/vantrel-bench-alloc" "$alloc_calls" >>"$results" 2>"$out/alloc.err" || true
[ ! -s "$out/alloc.err" ] || cat "$out/alloc.err" >&2
allocators='^(free|malloc|calloc|realloc|reallocarray|memalign|aligned_alloc|posix_memalign|valloc|strdup|strndup|asprintf|vasprintf|_Zn[wa].*|g_malloc.*|g_try_.*|g_realloc.*|g_new.*|g_strdup.*|g_strndup|g_memdup.*|g_slice_.*)$'
imports=$(nm -D --undefined-only "$build/src/libvantrel.so" | awk '{ print $NF }' | sed 's/@.*//' |
	grep -E "$allocators" | paste -sd' ' || true)
echo "alloc.imports ${imports:-none}" >>"$results"

# 6. The table.
awk -f "$top/bench/report.awk" "$results"
