// picture_options.cpp - reads where to serve pictures and the view area numbers they are asked for
#include "picture_options.h"

#include <charconv>

#include "glib_ptr.h"

namespace vantrel::scene {

// Turns the text of --http into an address and a port. It splits at the last colon, so an IPv6
// address keeps its own, and writes the result out only once both parts have passed.
bool parse_listen_address(const std::string &text, ListenAddress *out, std::string *error)
{
	auto bad = [&](const std::string &why) {
		if (error)
			*error = "bad --http '" + text + "': " + why;
		return false;
	};
	ListenAddress where;
	std::string port = text;
	size_t colon = text.rfind(':');
	if (colon != std::string::npos) {
		std::string host = text.substr(0, colon);
		port = text.substr(colon + 1);
		// "[::1]:8080" splits into "[::1]" and "8080"; GLib's parser takes the address without
		// brackets.
		if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
			host = host.substr(1, host.size() - 2);
		if (host == "localhost")
			host = "127.0.0.1";
		UniqueGObject<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
		if (!address)
			return bad("expected [ADDRESS:]PORT with a numeric address (127.0.0.1, "
				   "0.0.0.0, [::1]) or localhost");
		where.address = host;
	}
	unsigned value = 0;
	auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
	// from_chars stops at the first character that is no digit: "80x" reads as 80, but end falls
	// short.
	if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535)
		return bad("expected a port from 0 to 65535 (0 picks a free one)");
	where.port = static_cast<uint16_t>(value);
	*out = where;
	return true;
}

} // namespace vantrel::scene
