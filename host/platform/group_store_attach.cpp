// group_store_attach.cpp - which store sc_get_group reads, and looking again for one not there yet
#include "group_store_attach.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <unistd.h>

namespace vantrel::groupstore {

namespace {

// What sc_get_group reads, and the store it waits for.
struct Attachment {
	std::mutex lock;
	std::unique_ptr<Store> store;
	std::string path; // looked for while store is null; empty: read local()
	std::chrono::steady_clock::time_point next_look;
	std::string reported; // the last complaint on standard error
	std::function<std::string()> missing_note;
};

Attachment &attachment()
{
	// Never destroyed: readers in atexit handlers may still look at it.
	static Attachment *const instance = new Attachment;
	return *instance;
}

void report(Attachment &a, const std::string &text)
{
	if (text == a.reported)
		return;
	a.reported = text;
	std::fprintf(stderr, "%s: group store %s\n", program_invocation_short_name, text.c_str());
}

void look_again(Attachment &a)
{
	const auto now = std::chrono::steady_clock::now();
	if (now < a.next_look)
		return;
	a.next_look = now + ATTACH_RETRY;
	bool missing = false;
	std::string error;
	a.store = Store::open(a.path, &error, &missing);
	if (a.store)
		a.reported.clear();
	else if (!missing)
		report(a, error);
}

} // namespace

bool attach(const std::string &path, std::string *error)
{
	std::unique_ptr<Store> store = Store::open(path, error);
	if (!store)
		return false;

	Attachment &a = attachment();
	std::lock_guard<std::mutex> guard(a.lock);
	a.store = std::move(store);
	a.path = path;
	a.reported.clear();
	return true;
}

bool attach_when_present(const std::string &path, bool *waiting, std::string *error)
{
	bool missing = false;
	std::string why;
	std::unique_ptr<Store> store = Store::open(path, &why, &missing);
	if (waiting)
		*waiting = missing;

	Attachment &a = attachment();
	std::lock_guard<std::mutex> guard(a.lock);
	const bool refused = !store && !missing;
	a.store = std::move(store);
	a.path = path;
	a.next_look = std::chrono::steady_clock::now() + ATTACH_RETRY;
	// Told to the caller, not again on standard error.
	a.reported = refused ? why : std::string();
	if (refused && error)
		*error = why;
	return !refused;
}

Store &local()
{
	// Never unmapped: readers in atexit handlers may still look at it.
	static Store *const store = [] {
		std::string error;
		std::unique_ptr<Store> made = Store::anonymous(&error);
		if (!made) {
			// Reached from sc_get_group: nothing may be thrown into C.
			std::fprintf(stderr, "group store: %s\n", error.c_str());
			std::abort();
		}
		return made.release();
	}();
	return *store;
}

void detach()
{
	Attachment &a = attachment();
	std::lock_guard<std::mutex> guard(a.lock);
	a.store.reset();
	a.path.clear();
	a.reported.clear();
}

void set_missing_note(std::function<std::string()> note)
{
	Attachment &a = attachment();
	std::lock_guard<std::mutex> guard(a.lock);
	a.missing_note = std::move(note);
}

bool read_current(const std::string &group, std::vector<Member> *members)
{
	Attachment &a = attachment();
	std::lock_guard<std::mutex> guard(a.lock);
	if (a.path.empty())
		return local().read(group, members);
	if (!a.store)
		look_again(a);
	if (!a.store) {
		// A store nobody has made: said once (until it is there), beside what the reader
		// of the position says of its failure.
		if (a.reported.empty() && access(a.path.c_str(), F_OK) != 0 && errno == ENOENT) {
			report(a, a.path + " is not there: no simulator (vantrel-camsim --group-store "
				       + a.path + ") or camera service has made it, so no position can be read");
			const std::string note = a.missing_note ? a.missing_note() : std::string();
			if (!note.empty())
				std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, note.c_str());
		}
		return false;
	}

	std::string error;
	if (a.store->read(group, members, &error)) {
		a.reported.clear();
		return true;
	}
	if (!error.empty()) {
		report(a, error);
		if (!a.store->usable()) {
			// Looked for again, as a store that is not there yet.
			a.store.reset();
			a.next_look = std::chrono::steady_clock::now() + ATTACH_RETRY;
		}
	}
	return false;
}

} // namespace vantrel::groupstore
