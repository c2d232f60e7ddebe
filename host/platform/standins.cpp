// standins.cpp - resolution, parameter and group-store libraries answered from tables
#include "standins.h"

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ASAN 1
#endif
#endif
#ifdef VANTREL_ASAN
#include <sanitizer/asan_interface.h>
#endif
#include <map>
#include <mutex>

#include "group_store.h"
#include "group_store_attach.h"
#include "param.h"

namespace vantrel::standin {

namespace {

struct Resolution {
	int32_t width = 0;
	int32_t height = 0;
	bool max_set = false;
	resolution_aspect_t aspect = {};
	bool min_set = false;
};

struct Param {
	std::string value;
	bool fails;
};

// cli_resetOptions leaves this mark in the record and cli_getCustomParam
// replaces it, so a read through a record that was not reset since its last
// use shows.
constexpr int32_t OPTIONS_RESET = 0x52534554;
constexpr int32_t OPTIONS_USED = 0x55534544;

struct State {
	std::mutex lock;
	std::map<int32_t, Resolution> resolutions;
	std::map<std::string, Param> params;
	CallCounts calls;
	// Address of the last text handed out, inverted, so that the leak checker
	// does not take it for a reference that keeps the text alive.
	uintptr_t last_text_inverted = ~uintptr_t { 0 };
};

State &state()
{
	static State instance;
	return instance;
}

} // namespace

void set_max_resolution(int32_t view, int32_t width, int32_t height)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	Resolution &r = s.resolutions[view];
	r.width = width;
	r.height = height;
	r.max_set = true;
}

void set_minimum_resolution(int32_t view, const resolution_aspect_t &aspect)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	Resolution &r = s.resolutions[view];
	r.aspect = aspect;
	r.min_set = true;
}

void set_minimum_width(int32_t view, int32_t min_width)
{
	set_minimum_resolution(view, { 0, min_width, 0, 0 });
}

void set_param(const std::string &name, const std::string &value)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.params[name] = { value, false };
}

void set_param_failure(const std::string &name)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.params[name] = { {}, true };
}

void clear_param(const std::string &name)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.params.erase(name);
}

const CallCounts &calls()
{
	return state().calls;
}

void clear_calls()
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls = {};
}

int last_param_text_released()
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	const uintptr_t address = ~s.last_text_inverted;
	if (address == 0)
		return 1;
#ifdef VANTREL_ASAN
	// A freed block stays poisoned while it waits in the quarantine.
	return __asan_address_is_poisoned(reinterpret_cast<const void *>(address)) ? 1 : 0;
#else
	return -1;
#endif
}

void reset()
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.resolutions.clear();
	s.params.clear();
	s.calls = {};
	s.last_text_inverted = ~uintptr_t { 0 };
}

} // namespace vantrel::standin

using namespace vantrel::standin;

extern "C" {

// Both resolution queries fill their places in every case; an unconfigured
// view area reads as zeros and the result says so (-1), like a failed query.
int get_max_resolution(int32_t *width, int32_t *height, int32_t view)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls.get_max_resolution++;
	s.calls.last_resolution_view = view;

	const auto it = s.resolutions.find(view);
	const bool known = it != s.resolutions.end() && it->second.max_set;
	if (width)
		*width = known ? it->second.width : 0;
	if (height)
		*height = known ? it->second.height : 0;
	return known ? 0 : -1;
}

int get_minimum_resolution_aspect(resolution_aspect_t *aspect, int32_t view)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls.get_minimum_resolution_aspect++;
	s.calls.last_resolution_view = view;

	const auto it = s.resolutions.find(view);
	const bool known = it != s.resolutions.end() && it->second.min_set;
	if (aspect)
		*aspect = known ? it->second.aspect : resolution_aspect_t {};
	return known ? 0 : -1;
}

void cli_resetOptions(cli_options_t *options)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls.cli_resetOptions++;
	if (options) {
		*options = {};
		options->words[0] = OPTIONS_RESET;
	}
}

// The text is always malloc()ed (the caller frees it); the error word is
// written on every call: 0 with the value, 1 with "" for a failing parameter,
// 1 with no text for one that does not exist.
char *cli_getCustomParam(const char *name, cli_options_t *options, int32_t *error)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls.cli_getCustomParam++;
	s.calls.last_param_name = name ? name : "";
	s.calls.last_options = options;
	s.calls.options_were_reset = options && options->words[0] == OPTIONS_RESET;
	if (options)
		options->words[0] = OPTIONS_USED;

	char *text = nullptr;
	int32_t failed = 1;
	const auto it = name ? s.params.find(name) : s.params.end();
	if (it != s.params.end()) {
		text = strdup(it->second.value.c_str());
		failed = it->second.fails || !text;
	}

	s.last_text_inverted = ~reinterpret_cast<uintptr_t>(text);
	if (error)
		*error = failed;
	return text;
}

// Fills the place of every listed member the group has, leaves the others
// untouched, and counts what it filled. Only 4-byte places are served.
int sc_get_group(const char *group_name, sc_entry_t **entries, int32_t flags)
{
	State &s = state();
	std::lock_guard<std::mutex> guard(s.lock);
	s.calls.sc_get_group++;
	s.calls.last_group_name = group_name ? group_name : "";
	s.calls.last_group_flags = flags;
	s.calls.last_group_entries.clear();
	for (sc_entry_t **entry = entries; entry && *entry; ++entry)
		s.calls.last_group_entries.push_back({ (*entry)->name ? (*entry)->name : "",
						       (*entry)->size, (*entry)->reserved });

	std::vector<vantrel::groupstore::Member> members;
	if (!group_name || !entries || !vantrel::groupstore::read_current(group_name, &members))
		return 0;

	int found = 0;
	for (sc_entry_t **entry = entries; *entry; ++entry) {
		sc_entry_t &e = **entry;
		if (!e.name || !e.value || e.size != 4)
			continue;
		for (const vantrel::groupstore::Member &member : members) {
			if (member.name == e.name) {
				std::memcpy(e.value, &member.bits, sizeof(member.bits));
				found++;
				break;
			}
		}
	}
	return found;
}

} // extern "C"
