-- scene-scoreboard.lua - the scene suite's table: each run's scored summary against the targets
--
--   lua5.4 scripts/scene-scoreboard.lua --out DIR --runs FILE --scenes DIR [--no-targets]
--
-- FILE holds one "SCENE VIEW" per line; each run's files are in DIR/SCENE-HEAD
-- (follow-summary.txt and follow-run.txt, as scripts/demo.sh leaves them). Prints a
-- Markdown table and exits 1 when a run missed a target (never with --no-targets), 2
-- when a run left no result.

local fmt = string.format

local opts = { targets = true }
do
	local i = 1
	while arg[i] do
		local a = arg[i]
		if a == "--no-targets" then
			opts.targets = false
		elseif a == "--out" or a == "--runs" or a == "--scenes" then
			opts[a:sub(3)] = arg[i + 1]
			i = i + 1
		else
			io.stderr:write("scene-scoreboard.lua: unknown option ", a, "\n")
			os.exit(2)
		end
		i = i + 1
	end
	if not (opts.out and opts.runs and opts.scenes) then
		io.stderr:write("usage: scene-scoreboard.lua --out DIR --runs FILE --scenes DIR "
			.. "[--no-targets]\n")
		os.exit(2)
	end
end

-- Targets (degrees, shares, seconds).
local MEAN_DEG, OUT_SHARE = 2.0, 0.03
-- The stop may come up to a tick after the coasting time; the view may brake this far (the
-- slow head, at its full rate, some 12 degrees) past the bound of the search.
local BRAKING_DEG = 15.0

local HEADS = { ["1"] = "example", ["2"] = "slow" }

local function keys(path)
	local f = io.open(path)
	if not f then
		return nil
	end
	local t = {}
	for line in f:lines() do
		local k, v = line:match("^%s*([%w_]+)%s*=%s*(%S+)")
		if k then
			t[k] = tonumber(v) or v
		end
	end
	f:close()
	return t
end

local function ends_lost(scene)
	local f = io.open(opts.scenes .. "/" .. scene .. ".conf")
	local text = f and f:read("a") or ""
	if f then
		f:close()
	end
	return text:find("\n# suite: ends lost", 1, true) ~= nil or text:find("^# suite: ends lost") ~= nil
end

local rows, missed, broken = {}, 0, 0
local runs = io.open(opts.runs) or error("cannot open " .. opts.runs)
for line in runs:lines() do
	local scene, view = line:match("^(%S+) (%S+)$")
	if scene then
		local head = HEADS[view] or ("view" .. view)
		local dir = fmt("%s/%s-%s", opts.out, scene, head)
		local s = keys(dir .. "/follow-summary.txt")
		local r = keys(dir .. "/follow-run.txt")
		local row = { scene = scene, head = head }
		if not (s and r) then
			row.verdict = "no result"
			missed, broken = missed + 1, broken + 1
		else
			local tick = r.tick_s or 0.1
			local bound = (r.search_bound or 0) * 180
			local late = s.stop_late_s or math.huge
			local stop_ok = (s.lost_episodes or 0) == 0 or late <= tick + 1e-3
			local travel_ok = s.travel_while_lost * 180 <= bound + BRAKING_DEG
			local why = {}
			if ends_lost(scene) then
				row.kind = "ends lost"
				if (s.lost_episodes or 0) < 1 then
					why[#why + 1] = "never lost"
				end
				if (s.at_limit_samples or 0) > 0 then
					why[#why + 1] = "at a limit"
				end
				if r.final_mode ~= "searching" then
					why[#why + 1] = "not searching at the end"
				end
			else
				if s.mean_after * 180 > MEAN_DEG then
					why[#why + 1] = "mean"
				end
				if s.out_of_view_after > OUT_SHARE then
					why[#why + 1] = "out of view"
				end
			end
			if not stop_ok then
				why[#why + 1] = "late stop"
			end
			if not travel_ok then
				why[#why + 1] = "travel"
			end
			row.s, row.late = s, late
			row.verdict = #why == 0 and "met" or ("missed: " .. table.concat(why, ", "))
			if #why > 0 then
				missed = missed + 1
			end
		end
		rows[#rows + 1] = row
	end
end
runs:close()

print("| scene | head | mean (deg) | p95 (deg) | worst (deg) | out of view | lost episodes "
	.. "| furthest while lost (deg) | stop after coasting (s) | targets |")
print("|---|---|---|---|---|---|---|---|---|---|")
for _, row in ipairs(rows) do
	local s = row.s
	if s then
		print(fmt("| %s%s | %s | %.2f | %.2f | %.2f | %.1f %% | %d | %.1f | %s | %s |", row.scene,
			row.kind and (" (" .. row.kind .. ")") or "", row.head, s.mean_after * 180,
			s.p95_after * 180, s.worst_after * 180, s.out_of_view_after * 100,
			s.lost_episodes, s.travel_while_lost * 180,
			s.lost_episodes > 0 and fmt("%.2f", row.late) or "-", row.verdict))
	else
		print(fmt("| %s | %s | - | - | - | - | - | - | - | %s |", row.scene, row.head, row.verdict))
	end
end
print()
print(fmt("%d runs, %d missed a target (mean <= %.0f deg, out of view <= %.0f %% after the "
	.. "first acquisition, the stop within a tick of the coasting time)", #rows, missed, MEAN_DEG,
	OUT_SHARE * 100))
-- A run without a result is a fault of the suite, targets or not.
if broken > 0 then
	os.exit(2)
end
if opts.targets and missed > 0 then
	os.exit(1)
end
