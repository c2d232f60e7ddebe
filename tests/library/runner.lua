-- runner.lua - named test functions of one file, run in order, a failure with its traceback
--
-- local t = require "runner"; t.test("name", function() ... end); t.run(arg[2] [, cleanup])

local M = {}

local tests = {}

function M.test(name, fn)
	tests[#tests + 1] = { name = name, fn = fn }
end

-- Runs the tests whose names match pattern (all without one), then cleanup() if
-- given, and exits: 0 when at least one ran and none failed.
function M.run(pattern, cleanup)
	local failed, ran = 0, 0
	for _, t in ipairs(tests) do
		if not pattern or t.name:find(pattern) then
			ran = ran + 1
			local ok, err = xpcall(t.fn, debug.traceback)
			if ok then
				io.stdout:write("ok   ", t.name, "\n")
			else
				failed = failed + 1
				io.stdout:write("FAIL ", t.name, "\n     ", (tostring(err):gsub("\n", "\n     ")), "\n")
			end
		end
	end
	io.stdout:write(string.format("%d of %d passed\n", ran - failed, ran))
	if cleanup then
		cleanup()
	end
	os.exit(failed == 0 and ran > 0 and 0 or 1)
end

return M
