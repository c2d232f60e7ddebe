-- route_loop.lua - how a Lua route script is driven: batches on request, or rounds for callgrind
--
-- A route script hands its call table to run():
--   script                  serve "KIND N" lines on stdin (KIND a key of the table),
--                           answering "done" after each batch of N calls; "quit" ends
--   script KIND ROUNDS N    one batch of N calls to warm up, then ROUNDS batches of N,
--                           each after an os.clock() call and the last one followed by
--                           one: under valgrind --tool=callgrind --dump-before=clock,
--                           every dump after the first holds exactly one batch
local function batch(calls, what, n)
	local call = assert(calls[what], 'unknown call ' .. tostring(what))
	for _ = 1, n do
		call()
	end
end

return function(calls, args)
	if args[1] then
		local what = args[1]
		local rounds = assert(math.tointeger(tonumber(args[2])), 'rounds expected')
		local n = assert(math.tointeger(tonumber(args[3])), 'calls expected')
		batch(calls, what, n)
		for _ = 1, rounds do
			os.clock()
			batch(calls, what, n)
		end
		os.clock()
		return
	end
	for line in io.lines() do
		if line == 'quit' then
			break
		end
		local what, n = line:match('^(%a+) (%d+)$')
		batch(calls, what, assert(math.tointeger(tonumber(n)), 'bad request ' .. line))
		io.write('done\n')
		io.flush()
	end
end
