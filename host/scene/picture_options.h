// picture_options.h - how the simulator serves its pictures: where, how often, to how many
//
// Plain settings and their parsing, apart from the HTTP server itself, so
// that a build without it still reads the same command line and view numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel::scene {

// Where to listen: "[ADDRESS:]PORT", ADDRESS a numeric IPv4 or [IPv6] address
// or "localhost"; 127.0.0.1 when left out. Port 0 picks a free port.
struct ListenAddress {
	std::string address = "127.0.0.1";
	uint16_t port = 0;
};

bool parse_listen_address(const std::string &text, ListenAddress *out, std::string *error);

struct PictureOptions {
	double fps = 15.0;
	size_t max_viewers = 8;    // open streams, all view areas together
	size_t max_snapshots = 32; // snapshots waiting for their picture
};

} // namespace vantrel::scene
