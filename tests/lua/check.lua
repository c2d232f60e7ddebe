-- check.lua - a tiny assertion helper for the Lua tests run by vantrel-host
--
--   local check = require "check"
--   check.eq(getMaxSpeed(1), 0.5, "getMaxSpeed(1)")
--   check.raises(function() getMaxSpeed("x") end, "number expected, got string")
--   check.done()      -- at the end: raises if anything failed, so the host exits 1
local check = {}

local failures = 0
local passed = 0

local function show(value)
	if type(value) == "table" then
		local parts = {}
		for i = 1, #value do
			parts[i] = show(value[i])
		end
		return "{" .. table.concat(parts, ", ") .. "}"
	elseif type(value) == "number" and math.type(value) == "float" then
		return string.format("%.17g", value)
	end
	return tostring(value)
end

local function fail(what, text)
	failures = failures + 1
	io.stderr:write(string.format("FAIL %s: %s\n", what, text))
end

local function same(a, b)
	if type(a) ~= type(b) then
		return false
	end
	if type(a) ~= "table" then
		return a == b and math.type(a) == math.type(b)
	end
	if #a ~= #b then
		return false
	end
	for i = 1, #a do
		if not same(a[i], b[i]) then
			return false
		end
	end
	return true
end

-- Equal values of equal type (an integer is not a float; tables element-wise).
function check.eq(actual, expected, what)
	if same(actual, expected) then
		passed = passed + 1
	else
		fail(what, "got " .. show(actual) .. ", expected " .. show(expected))
	end
end

function check.truthy(value, what)
	if value then
		passed = passed + 1
	else
		fail(what, "got " .. show(value))
	end
end

-- fn must raise an error whose message contains text (plain, not a pattern).
function check.raises(fn, text, what)
	local ok, message = pcall(fn)
	what = what or text
	if ok then
		fail(what, "no error raised")
	elseif not tostring(message):find(text, 1, true) then
		fail(what, "error '" .. tostring(message) .. "' lacks '" .. text .. "'")
	else
		passed = passed + 1
	end
end

function check.done()
	io.stdout:write(string.format("%d checks passed, %d failed\n", passed, failures))
	if failures > 0 then
		error(failures .. " check(s) failed", 0)
	end
end

-- Whether a file exists: the bus tests signal the scripts with flag files.
function check.exists(path)
	local file = io.open(path)
	if file then
		file:close()
	end
	return file ~= nil
end

-- Waits (running the host's main context) until the file exists, at most 100 s.
function check.wait_for_file(path, what)
	local deadline = vantrel.now() + 100
	while not check.exists(path) and vantrel.now() < deadline do
		vantrel.sleep(0.05)
	end
	check.truthy(check.exists(path), what or ("waited for " .. path))
end

-- Calls fn until it gives want (at most 50 tries, 0.1 s apart); gives the last result.
function check.retry(fn, want)
	local got
	for _ = 1, 50 do
		got = fn()
		if got == want then
			break
		end
		vantrel.sleep(0.1)
	end
	return got
end

return check
