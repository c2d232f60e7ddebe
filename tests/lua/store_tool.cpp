// store_tool.cpp - writes the shared group store for the Lua tests, as the camera would publish
//
//   store_tool create PATH...          (made afresh)
//   store_tool publish PATH GROUP NAME=i:INTEGER|NAME=f:FLOAT...
//   store_tool remove PATH GROUP
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "group_store_shm.h"

using namespace vantrel::groupstore;

namespace {

int usage()
{
	std::fprintf(stderr,
		     "usage: store_tool create PATH...\n"
		     "       store_tool publish PATH GROUP NAME=i:INTEGER|NAME=f:FLOAT...\n"
		     "       store_tool remove PATH GROUP\n");
	return 2;
}

bool parse_member(const std::string &text, Member *member)
{
	const size_t equals = text.find('=');
	// The length is tested before the colon is read. For "a=i:5" equals is 1, the type letter is
	// at 2, the colon at 3 and the value starts at 4.
	if (equals == std::string::npos || text.size() < equals + 3 || text[equals + 2] != ':')
		return false;
	const std::string name = text.substr(0, equals);
	const std::string value = text.substr(equals + 3);
	char *end = nullptr;
	if (text[equals + 1] == 'i') {
		const long number = std::strtol(value.c_str(), &end, 10);
		*member = int_member(name, static_cast<int32_t>(number));
	} else if (text[equals + 1] == 'f') {
		const float number = std::strtof(value.c_str(), &end);
		*member = float_member(name, number);
	} else {
		return false;
	}
	// The number must use up the whole value, so "5x" fails. An empty value also leaves end at the
	// terminator and needs its own test. On false, *member may already be written, and the caller
	// must drop it.
	return end && *end == '\0' && !value.empty();
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3)
		return usage();
	const std::string command = argv[1];
	const std::string path = argv[2];
	std::string error;

	// Handled before the check for a fourth argument, because create takes only paths. The first
	// failure ends the run, and stores made before it stay.
	if (command == "create") {
		for (int i = 2; i < argc; i++) {
			// Afresh: a store an older build left is of another version.
			unlink(argv[i]);
			if (!Store::create(argv[i], &error)) {
				std::fprintf(stderr, "store_tool: %s\n", error.c_str());
				return 1;
			}
		}
		return 0;
	}

	if (argc < 4)
		return usage();
	std::unique_ptr<Store> store = Store::open(path, &error);
	if (!store) {
		std::fprintf(stderr, "store_tool: %s\n", error.c_str());
		return 1;
	}

	if (command == "remove") {
		store->remove(argv[3]);
		return 0;
	}
	if (command != "publish")
		return usage();

	// All members are parsed before anything is published, so a bad one leaves the group as it
	// was. Bad arguments exit with 2, a failing store with 1.
	std::vector<Member> members;
	for (int i = 4; i < argc; i++) {
		Member member;
		if (!parse_member(argv[i], &member)) {
			std::fprintf(stderr, "store_tool: bad member '%s'\n", argv[i]);
			return 2;
		}
		members.push_back(member);
	}
	if (!store->publish(argv[3], members)) {
		std::fprintf(stderr, "store_tool: cannot publish %s\n", argv[3]);
		return 1;
	}
	return 0;
}
