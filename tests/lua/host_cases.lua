-- host_cases.lua - runs vantrel-host as a user would and checks its exit, output and module calls
--
-- Run with the plain lua5.4 interpreter:
--   lua5.4 host_cases.lua HOST MODULE TEST_MODULE_DIR WORK_DIR LUA_DIR
-- TEST_MODULE_DIR holds libvantrel_test_module.so and one variant per
-- entry point left out; the test module logs the entry points it runs.
local host, module, test_modules, work, lua_dir = ...
assert(lua_dir, "usage: host_cases.lua HOST MODULE TEST_MODULE_DIR WORK_DIR LUA_DIR")

local test_module = test_modules .. "/libvantrel_test_module.so"
local failures, cases_run = 0, 0

local function q(text)
	return "'" .. tostring(text):gsub("'", "'\\''") .. "'"
end

local function read(path)
	local file = io.open(path, "rb")
	if not file then
		return nil
	end
	local text = file:read("a")
	file:close()
	return text
end

local function write(path, text)
	local file = assert(io.open(path, "wb"))
	file:write(text)
	file:close()
end

local function lines(text)
	local list = {}
	for line in (text or ""):gmatch("[^\n]+") do
		list[#list + 1] = line
	end
	return list
end

local common_env = {
	DBUS_SYSTEM_BUS_ADDRESS = "unix:path=" .. work .. "/no-bus/socket",
	VANTREL_GROUP_STORE = "",
	VANTREL_TEST_MODULE_LOG = work .. "/module.log",
	VANTREL_HOST_TRACE = "",
	LUA_INIT = "",
}

-- Runs the host; gives exit status, stdout, stderr and the module's log lines.
local function run(case)
	local env = {}
	for k, v in pairs(common_env) do
		env[k] = v
	end
	for k, v in pairs(case.env or {}) do
		env[k] = v
	end
	os.remove(env.VANTREL_TEST_MODULE_LOG)

	local command = { "env" }
	for k, v in pairs(env) do
		command[#command + 1] = q(k .. "=" .. v)
	end
	for _, word in ipairs(case.wrapper or {}) do
		command[#command + 1] = q(word)
	end
	command[#command + 1] = q(host)
	for _, a in ipairs(case.args) do
		command[#command + 1] = q(a)
	end
	local input = work .. "/stdin"
	write(input, case.stdin or "")
	local out, err = work .. "/stdout", work .. "/stderr"
	command = table.concat(command, " ")
	if case.tty or case.keys then
		-- script(1) runs the command with $SHELL -c: exec'd, the host is
		-- alone in the terminal's foreground group, so a Ctrl-C reaches it
		-- only (a shell waiting for it would end by the signal afterwards).
		command = "exec " .. command
	end
	if case.cwd then
		command = "cd " .. q(case.cwd) .. " && " .. command
	end
	if case.tty then
		-- On a terminal made by script(1): everything the host writes is on
		-- its stdout. End of input comes once the lines have been typed.
		command = "{ cat " .. q(input) .. "; sleep 2; printf '\\004'; } | timeout 60 script -qec "
			.. q(command) .. " /dev/null"
	elseif case.keys then
		-- Typed in bursts, as a user would: a Ctrl-C flushes what the
		-- terminal has not handed on yet.
		local typing = {}
		for _, keys in ipairs(case.keys) do
			typing[#typing + 1] = "printf '%s' " .. q(keys) .. "; sleep 0.5"
		end
		command = "{ sleep 0.5; " .. table.concat(typing, "; ") .. "; printf '\\004'; } | timeout 60 script -qec "
			.. q(command) .. " /dev/null"
	else
		command = command .. " <" .. q(input)
	end
	command = command .. " >" .. q(out) .. " 2>" .. q(err)

	local _, how, code = os.execute(command)
	if how ~= "exit" then
		code = "signal " .. tostring(code)
	end
	return code, read(out) or "", read(err) or "", lines(read(env.VANTREL_TEST_MODULE_LOG))
end

-- Checks that each text appears in output, in the given order.
local function in_order(output, texts, what, problems)
	local from = 1
	for _, text in ipairs(texts) do
		local at, finish = output:find(text, from, true)
		if not at then
			problems[#problems + 1] = what .. " lacks " .. string.format("%q", text)
				.. (output:find(text, 1, true) and " (out of order)" or "")
		else
			from = finish + 1
		end
	end
end

local function check_case(case)
	cases_run = cases_run + 1
	local status, stdout, stderr, log = run(case)
	local problems = {}
	if status ~= (case.status or 0) then
		problems[#problems + 1] = "exit status " .. tostring(status) .. ", expected " .. (case.status or 0)
	end
	in_order(stdout, case.stdout or {}, "stdout", problems)
	in_order(stderr, case.stderr or {}, "stderr", problems)
	for _, text in ipairs(case.stdout_not or {}) do
		if stdout:find(text, 1, true) then
			problems[#problems + 1] = "stdout has " .. string.format("%q", text)
		end
	end
	for _, text in ipairs(case.stderr_once or {}) do
		local _, count = stderr:gsub(text:gsub("%p", "%%%0"), "")
		if count ~= 1 then
			problems[#problems + 1] = "stderr has " .. string.format("%q", text) .. " " .. count .. " times"
		end
	end
	if case.after then
		case.after(problems)
	end
	if case.log then
		local got, expected = table.concat(log, ","), table.concat(case.log, ",")
		if got ~= expected then
			problems[#problems + 1] = "module calls {" .. got .. "}, expected {" .. expected .. "}"
		end
	end
	if #problems > 0 then
		failures = failures + 1
		io.stderr:write("FAIL ", case.name, "\n  ", table.concat(problems, "\n  "), "\n--- stdout\n",
			stdout, "--- stderr\n", stderr, "---\n")
	else
		io.stdout:write("ok   ", case.name, "\n")
	end
end

local ALL = { "register_types", "register_functions", "registration_complete", "unload" }
local cases = {}
local function add(case)
	cases[#cases + 1] = case
end

-- A module lacking an entry point is refused before any of them runs.
for i, entry in ipairs {
	"orbVantrel_register_types",
	"orbVantrel_register_functions",
	"orbVantrel_registration_complete",
	"orbVantrel_unload",
} do
	add {
		name = "refused without " .. entry,
		args = { "--module", test_modules .. "/libvantrel_test_module_omit" .. i .. ".so", "-e", "print('ran')" },
		status = 1,
		stderr = { "vantrel-host: refusing module: ", "lacks the entry point " .. entry },
		stdout_not = { "ran" },
		log = {},
	}
end
add {
	name = "refused: no such file",
	args = { "--module", work .. "/nothing-here.so", "-e", "print('ran')" },
	status = 1,
	stderr = { "vantrel-host: refusing module: ", "nothing-here.so" },
	stdout_not = { "ran" },
}

-- A faulty registration is reported with the names involved; nothing runs.
local faults = {
	{ "unknown-type", "function 'add': parameter #2 has unknown type 'core.float'",
		{ "register_types", "register_functions", "unload" } },
	{ "duplicate-function", "function 'add' registered twice",
		{ "register_types", "register_functions", "unload" } },
	{ "orphan-parameter", "parameter of type 'core.int' for a function that is not registered (callback 0x",
		{ "register_types", "register_functions", "unload" } },
	{ "orphan-return", "return type 'core.double' for a function that is not registered (callback 0x",
		{ "register_types", "register_functions", "unload" } },
	{ "unknown-enum", "member 'TWO' of enumeration 'otherEnum', which is not registered",
		{ "register_types", "unload" } },
	{ "duplicate-enum", "enumeration 'testEnum' registered twice", { "register_types", "unload" } },
	{ "global-clash", "function 'print' would replace the Lua global of that name", ALL },
}
for _, fault in ipairs(faults) do
	add {
		name = "registration fault " .. fault[1],
		args = { "--module", test_module, "-e", "print('ran')" },
		env = { VANTREL_TEST_MODULE_FAULT = fault[1] },
		status = 1,
		stderr = { "registration of " .. test_module .. " failed:", fault[2], "vantrel-host: the module is not run" },
		stdout_not = { "ran" },
		log = fault[3],
	}
end

-- The entry points in order, with unload at every way out.
add {
	name = "entry points of a clean run",
	args = { "--module", test_module, "-e", "print(add(1, 2))" },
	stdout = { "3.0" },
	log = ALL,
}
add {
	name = "unload after a script error",
	args = { "--module", test_module, "-e", "error('scripted failure')" },
	status = 1,
	stderr = { "vantrel-host: (command line):1: scripted failure", "stack traceback:", "in main chunk" },
	log = ALL,
}
add {
	name = "unload after os.exit",
	args = { "--module", test_module, "-e", "os.exit(3)" },
	status = 3,
	log = ALL,
}
add {
	name = "unload after os.exit closing the state",
	args = { "--module", test_module, "-e", "os.exit(true, true)" },
	log = ALL,
}
add {
	name = "the error of a script file, with its traceback",
	args = { "--module", test_module, work .. "/failing.lua", "x" },
	status = 1,
	-- Lua shortens long file names at their start.
	stderr = { "vantrel-host: ", "failing.lua:2: bad argument #1 to 'add' (number expected, got string)",
		"stack traceback:", "in function 'add'", "failing.lua:2: in local 'call'" },
	log = ALL,
}
write(work .. "/failing.lua", "local function call(x)\n\treturn add(x, 1)\nend\ncall(...)\n")

-- The real module: trace of the entry points, its log messages on stderr.
add {
	name = "trace of the real module",
	args = { "--module", module, "-e", "print(getMaxSpeed(42))" },
	env = { VANTREL_HOST_TRACE = "1" },
	stdout = { "-1.0" },
	stderr = { "trace: dlopen " .. module, "trace: orbVantrel_register_types",
		"trace: orbVantrel_register_functions", "trace: orbVantrel_registration_complete",
		"vantrel-host: Failed to get parameter PTZ.Various.V42.MaxProportionalSpeed",
		"trace: orbVantrel_unload", "trace: dlclose " .. module },
}
add {
	name = "unload of the real module after an error",
	args = { "--module", module, "-e", "getMaxSpeed('x')" },
	env = { VANTREL_HOST_TRACE = "1" },
	status = 1,
	stderr = { "trace: orbVantrel_registration_complete",
		"(command line):1: bad argument #1 to 'getMaxSpeed' (number expected, got string)",
		"trace: orbVantrel_unload", "trace: dlclose" },
}

-- The prompt: a wrong argument prints its error and the prompt goes on.
add {
	name = "prompt stays usable after an error",
	args = { "--module", module, "-i" },
	env = { VANTREL_HOST_TRACE = "1" },
	stdin = table.concat({
		"getMaxSpeed('x')",
		"print('after the error', moveType.CONT)",
		"1 + 1",
		"for i = 1, 2 do",
		"  print('line', i)",
		"end",
		"= moveType.ABS",
		"move(1, 0, moveType.ABS, 0, 2, 1, moveType.ABS, 1)",
		"print('still here')",
		"local x = ",
	}, "\n") .. "\n",
	stdout = { "vantrel-host 0.1.0", "> ", "after the error\t3", "2", "line\t1", "line\t2", "1", "still here" },
	stderr = { "stdin:1: bad argument #1 to 'getMaxSpeed' (number expected, got string)",
		"stdin:1: bad argument #5 to 'move' (moveType.ABS or moveType.CONT expected, got 2)",
		"unexpected symbol near <eof>",
		"trace: orbVantrel_unload" },
}
add {
	name = "prompt with line editing on a terminal",
	args = { "--module", module },
	tty = true,
	stdin = "getMaxSpeed('x')\nprint('ok', moveType.CONT)\n",
	stdout = { "vantrel-host 0.1.0", "> ", "stdin:1: bad argument #1 to 'getMaxSpeed' (number expected, got string)",
		"ok\t3" },
}
add {
	name = "prompt: Ctrl-C cancels the line, not the session",
	args = { "--module", module },
	keys = { "local x = ", "\3", "for i = 1, 2 do\n", "\3", "print('after the cancels')\n" },
	stdout = { "> local x = ^C", ">> ^C", "after the cancels" },
	stdout_not = { "interrupted!", "unexpected symbol" },
}
add {
	name = "prompt: tables print their contents",
	args = { "--module", module, "-i" },
	stdin = "= {1, 2.5, {3, {}}, x = 'y', [true] = 1}\ngetPosition(1)\nt = {} t.t = t\n= t\n",
	stdout = { '{1, 2.5, {3, {}}, [true] = 1, x = "y"}', "{}", "{t = {...}}" },
}
add {
	name = "prompt: Tab completes globals and the members of tables",
	args = { "--module", module },
	keys = { "print(moveType.C\t)\n", "print(vant\tno\t))\n", "moveType.\t\t", "\21vantrel.ptz.wait\t\t", "\21" },
	env = { LUA_PATH = lua_dir .. "/?.lua;;" },
	stdout = { "print(moveType.CONT)", "3", "print(vantrel.now())", "ABS", "CONT", "waitArrived(", "waitSettled(" },
	stdout_not = { "stdin:1:" },
}
local home = work .. "/home"
os.execute("rm -rf " .. q(home) .. " && mkdir -p " .. q(home))
add {
	name = "prompt: lines go to ~/.vantrel_history",
	args = { "--module", module },
	env = { HOME = home },
	keys = { "print('from ' .. 'history')\n" },
	stdout = { "from history" },
	after = function(problems)
		local history = read(home .. "/.vantrel_history") or ""
		if not history:find("print('from ' .. 'history')", 1, true) then
			problems[#problems + 1] = "history file holds " .. string.format("%q", history)
		end
	end,
}
add {
	name = "prompt: the history of the last session is there",
	args = { "--module", module },
	env = { HOME = home },
	keys = { "\27[A", "\n" },
	stdout = { "from history" },
}
-- A history file planted as a link to another file, or that is no file, is
-- left alone: the link's target keeps its text and its mode.
local planted = work .. "/planted"
os.execute("rm -rf " .. q(planted) .. " && mkdir -p " .. q(planted .. "/link") .. " "
	.. q(planted .. "/fifo"))
write(planted .. "/target", "precious\n")
os.execute("chmod 0640 " .. q(planted .. "/target")
	.. " && ln -s ../target " .. q(planted .. "/link/.vantrel_history")
	.. " && mkfifo " .. q(planted .. "/fifo/.vantrel_history"))
for _, kind in ipairs({ { "link", "is a symbolic link" }, { "fifo", "is not a regular file" } }) do
	add {
		name = "prompt: a history file that " .. kind[2] .. " is left alone",
		args = { "--module", module },
		env = { HOME = planted .. "/" .. kind[1] },
		keys = { "print('not ' .. 'kept')\n" },
		-- On the terminal, the note comes before the prompt.
		stdout = { "/.vantrel_history " .. kind[2] .. ": it is left alone and no history is kept",
			"not kept" },
		after = function(problems)
			local target = read(planted .. "/target")
			local mode = io.popen("stat -c %a " .. q(planted .. "/target")):read("l")
			if target ~= "precious\n" or mode ~= "640" then
				problems[#problems + 1] = string.format("the link's target holds %q, mode %s",
					target, mode)
			end
		end,
	}
end
add {
	name = "prompt: SIGTERM ends the session",
	args = { "--module", module, "-i" },
	stdin = "os.execute('kill -TERM $PPID')\nprint('not reached')\n",
	status = 143,
	stderr = { "ended by SIGTERM" },
	stdout_not = { "not reached" },
}
add {
	name = "SIGHUP ends a script",
	args = { "--module", module, "-e", "os.execute('kill -HUP $PPID') print('not reached')" },
	status = 129,
	stderr = { "ended by SIGHUP" },
	stdout_not = { "not reached" },
}
add {
	name = "under nohup, a hangup does not",
	wrapper = { "nohup" },
	args = { "--module", module, "-e", "os.execute('kill -HUP $PPID') print('after the hangup')" },
	stdout = { "after the hangup" },
}
add {
	name = "without a script, standard input is the script",
	args = { "--module", module },
	stdin = "print('from stdin', moveType.ABS)\n",
	stdout = { "from stdin\t1" },
	stdout_not = { "> " },
}
add {
	name = "'-' runs standard input with arguments",
	args = { "--module", module, "-", "one", "two" },
	stdin = "print(#arg, arg[0], ...)\n",
	stdout = { "2\t-\tone\ttwo" },
}
add {
	name = "-l requires a library into a global",
	args = { "--module", module, "-l", "check", "-e", "print(type(check.eq))" },
	env = { LUA_PATH = (os.getenv("LUA_PATH") or "") },
	stdout = { "function" },
}

add {
	name = "LUA_INIT runs first",
	args = { "--module", module, "-e", "print(early)" },
	env = { LUA_INIT = "early = 'from LUA_INIT'" },
	stdout = { "from LUA_INIT" },
}

-- Options.
add {
	name = "--help",
	args = { "--help" },
	stdout = { "usage: vantrel-host [options] [script.lua [args...]]", "--module PATH", module,
		"--camera FILE", "examples/camera.conf", "--no-stop-on-exit" },
}
add {
	name = "without --camera, the example camera, said once",
	args = { "--module", module, "-e", "print(getMaxSpeed(1), getMaxZoomFactorWithUpscaling(1))", "-e", "print(getMaxSpeed(2))" },
	stdout = { "1.0\t6.0", "0.5" },
	stderr_once = { "vantrel-host: no --camera given: using the example camera description " },
}
add { name = "--version", args = { "--version" }, stdout = { "vantrel-host 0.1.0 (Lua 5.4" } }
add { name = "unknown option", args = { "--frobnicate" }, status = 1, stderr = { "unrecognized option '--frobnicate'", "usage:" } }
add { name = "option without its value", args = { "--module" }, status = 1, stderr = { "option '--module' needs an argument" } }
add {
	name = "--bus sets the system bus address",
	args = { "--module", module, "--bus", "unix:path=/run/elsewhere", "-e", "print(os.getenv('DBUS_SYSTEM_BUS_ADDRESS'))" },
	stdout = { "unix:path=/run/elsewhere" },
}
add {
	name = "--module=PATH form",
	args = { "--module=" .. test_module, "-e", "print(testEnum.FIVE)" },
	stdout = { "5" },
}
add {
	name = "a camera description that is not there",
	args = { "--module", module, "--camera", work .. "/missing.conf", "-e", "print('ran')" },
	status = 1,
	stderr = { "missing.conf" },
	stdout_not = { "ran" },
}
write(work .. "/bad.conf", "# a description with a fault on line 2\n[view one]\n")
add {
	name = "a bad camera description names its line",
	args = { "--module", module, "--camera", work .. "/bad.conf", "-e", "print('ran')" },
	status = 1,
	stderr = { "vantrel-host: " .. work .. "/bad.conf:2:" },
	stdout_not = { "ran" },
}
add {
	name = "a group store that is not there yet",
	args = { "--module", module, "--group-store", work .. "/missing.store", "-e", "print('ran')" },
	stderr = { "vantrel-host: group store " .. work .. "/missing.store is not there yet: positions are read once it appears" },
	stdout = { "ran" },
}
add {
	name = "a position read from a group store that is not there says so",
	args = { "--module", module, "--group-store", work .. "/missing.store", "-e",
		"print(#getPosition(1), #getPosition(1))" },
	stderr = { "vantrel-host: group store " .. work .. "/missing.store is not there: no simulator (vantrel-camsim --group-store " .. work .. "/missing.store) or camera service has made it, so no position can be read",
		-- and who is on the bus: here no bus at all
		"vantrel-host: system bus unix:path=" .. work .. "/no-bus/socket: not reachable (",
		"), so no simulator runs on it" },
	stdout = { "0\t0" },
}
add {
	name = "a group store that is no store",
	args = { "--module", module, "--group-store", work .. "/bad.conf", "-e", "print('ran')" },
	status = 1,
	stderr = { "vantrel-host: group store " .. work .. "/bad.conf: not a group store of this version" },
	stdout_not = { "ran" },
}

-- A --module value is a file path: a bare name is the file in the current directory.
add {
	name = "--module with a bare file name",
	cwd = test_modules,
	args = { "--module", "libvantrel_test_module.so", "-e", "print(add(1, 2))" },
	stdout = { "3.0" },
	log = ALL,
}
add {
	name = "--module with a bare name not in the current directory",
	cwd = work,
	args = { "--module", "libc.so.6", "-e", "print('ran')" },
	status = 1,
	stderr = { "vantrel-host: refusing module: ./libc.so.6: cannot open shared object file" },
	stdout_not = { "ran" },
}

for _, case in ipairs(cases) do
	check_case(case)
end
print(string.format("%d cases, %d failed", cases_run, failures))
os.exit(failures == 0 and 0 or 1)
