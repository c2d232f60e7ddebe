// bench_camera.cpp - stand-in answers, the module's loading and its calls through the environment
#include "bench_camera.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "group_store_attach.h"
#include "main_context.h"
#include "log_capture.h"
#include "standins.h"
#include "unref_probe.h"

namespace vantrel::bench {

namespace {

// Puts fixed answers behind the module, loads it into the test host and gives benchmarks its Lua
// functions as callable objects. Each ModuleCall enters itself in one process-wide list:
// load_module() binds those already listed, and a call made after the load binds itself, so either
// order works. clear_records() moves the misuse the host recorded into a kept list, and
// finish_run() takes the exit status from that list and the caller's flag.
constexpr int32_t ABS = 1;

std::vector<ModuleCall *> &all_calls()
{
	static std::vector<ModuleCall *> calls;
	return calls;
}

void set_view(int32_t view, int32_t max_speed)
{
	standin::set_max_resolution(view, 1920, 1080);
	standin::set_minimum_width(view, 320);
	standin::set_param("PTZ.Various.V" + std::to_string(view) + ".MaxProportionalSpeed",
			   std::to_string(max_speed));
	groupstore::local().publish("PTZ_POSITION_IS" + std::to_string(view),
				    { groupstore::int_member("ZOOM_QUELM", 5000),
				      groupstore::float_member("TILT_DEG", -12.5F),
				      groupstore::float_member("PAN_DEG", 45.0F) });
}

} // namespace

bool load_module(std::string *error)
{
	test::install_log_capture();
	set_view(VIEW, 80);
	set_view(OTHER_VIEW, 50);
	// VANTREL_BENCH_MODULE names another build of the module (the gates' test loads
	// broken ones); by default the module built with the benchmarks.
	const char *module = std::getenv("VANTREL_BENCH_MODULE");
	if (!test::TestHost::instance().load(error, module ? module : ""))
		return false;
	for (ModuleCall *call : all_calls())
		call->bind();
	return true;
}

ModuleCall::ModuleCall(const char *lua_name, std::vector<test::Arg> args)
	: lua_name_(lua_name), args_(std::move(args))
{
	all_calls().push_back(this);
	if (test::TestHost::instance().loaded())
		bind();
}

ModuleCall::~ModuleCall()
{
	// The list holds bare pointers, so a call leaves it here; otherwise a later load would bind a
	// destroyed object.
	auto &calls = all_calls();
	calls.erase(std::remove(calls.begin(), calls.end(), this), calls.end());
}

void ModuleCall::bind()
{
	environment_ = &test::TestHost::instance().environment();
	function_ = environment_->find_function(lua_name_);
	// A parameter count other than that of the fixed arguments is treated as not found. Test
	// ready() before calling, since operator() dereferences function_ unchecked.
	if (function_ && function_->parameters.size() != args_.size())
		function_ = nullptr;
}

ModuleCall &move_call(int32_t view)
{
	static std::map<int32_t, std::unique_ptr<ModuleCall>> calls;
	std::unique_ptr<ModuleCall> &call = calls[view];
	if (!call)
		call = std::make_unique<ModuleCall>(
			"move",
			std::vector<test::Arg> { test::int_arg(view), test::double_arg(0.25),
						 test::enum_arg(ABS), test::double_arg(-0.5),
						 test::enum_arg(ABS), test::double_arg(3.0),
						 test::enum_arg(ABS), test::double_arg(1.0) });
	return *call;
}

// The one argument is VIEW, so a function that takes any other number of parameters comes back not
// ready.
ModuleCall &query_call(const char *lua_name)
{
	static std::map<std::string, std::unique_ptr<ModuleCall>> calls;
	std::unique_ptr<ModuleCall> &call = calls[lua_name];
	if (!call)
		call = std::make_unique<ModuleCall>(lua_name,
						    std::vector<test::Arg> { test::int_arg(VIEW) });
	return *call;
}

namespace {

std::vector<std::string> &kept_errors()
{
	static std::vector<std::string> errors;
	return errors;
}

} // namespace

void clear_records()
{
	test::TestHost &host = test::TestHost::instance();
	std::vector<std::string> &errors = kept_errors();
	// The size is tested once per batch, so a batch is taken whole: 15 kept and 3 new make 18.
	// From 16 on, new errors are dropped; one is enough to fail the run.
	if (errors.size() < 16)
		for (const std::string &e : host.errors())
			errors.push_back(e);
	host.clear_errors();
	host.clear_host_calls();
	test::clear_unref_calls();
}

void run_main_context()
{
	luahost::pump_main_context();
}

int finish_run(const char *program, bool calls_ok)
{
	// Misuse from the last batch is still only in the host's records; without this it would not
	// reach the verdict.
	clear_records();
	const std::vector<std::string> &errors = kept_errors();
	for (const std::string &e : errors)
		std::fprintf(stderr, "%s: the module misused the host: %s\n", program, e.c_str());
	if (!calls_ok)
		std::fprintf(stderr, "%s: a call without the module failed\n", program);
	const bool ok = errors.empty() && calls_ok;
	test::TestHost::instance().unload();
	return ok ? 0 : 1;
}

} // namespace vantrel::bench
