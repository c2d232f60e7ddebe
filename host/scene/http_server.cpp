// http_server.cpp - listening, exact-path routing and plain-text answers over libsoup 3
#include "http_server.h"

#include <charconv>
#include <cstring>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace vantrel::scene {

// Serves HTTP by passing libsoup's requests to handlers registered under exact paths. listen()
// binds a socket itself, hands it to libsoup, then records the real port, the base URL and whether
// the address is loopback. on_request() reads that loopback flag and checks Host, path, method and
// query in that order, answering each refusal itself, so a route's handler runs only with a
// decoded query. The free functions for hosts, plain-text answers and unsent bytes also serve the
// page's WebSocket code.
size_t Query::count(const std::string &key) const
{
	size_t n = 0;
	for (const auto &item : items)
		n += item.first == key;
	return n;
}

// The pointer leads into items, so it holds only while the query lives unchanged. Null means the
// key is absent; a key given without a value yields an empty string instead.
const std::string *Query::find(const std::string &key) const
{
	for (const auto &item : items)
		if (item.first == key)
			return &item.second;
	return nullptr;
}

namespace {

bool unescape(std::string text, std::string *out)
{
	// Plus signs become blanks before the escapes are decoded, so an escaped plus survives:
	// "a+b%2Bc" gives "a b+c".
	for (char &c : text)
		if (c == '+')
			c = ' ';
	// NULL for a bad escape; "" forbids no character, NUL is always refused.
	UniqueGChars decoded(g_uri_unescape_string(text.c_str(), nullptr));
	if (!decoded)
		return false;
	*out = decoded.get();
	return true;
}

} // namespace

// Pairs gather in a local Query, so on failure *out keeps what it held. A null or empty text
// succeeds with no pairs.
bool parse_query(const char *raw, Query *out)
{
	Query query;
	if (raw && *raw) {
		const std::string text = raw;
		size_t start = 0;
		// The last item sets start to size + 1, which ends the loop. For "a=1&" start becomes 4,
		// the size: one more round finds an empty item and skips it.
		while (start <= text.size()) {
			size_t amp = text.find('&', start);
			if (amp == std::string::npos)
				amp = text.size();
			std::string item = text.substr(start, amp - start);
			start = amp + 1;
			if (item.empty())
				continue;
			// Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Without one, eq is
			// npos, substr takes the whole item as the key and the value stays empty.
			size_t eq = item.find('=');
			std::string key, value;
			if (!unescape(item.substr(0, eq), &key)
			    || (eq != std::string::npos && !unescape(item.substr(eq + 1), &value)))
				return false;
			query.items.emplace_back(std::move(key), std::move(value));
		}
	}
	*out = std::move(query);
	return true;
}

bool loopback_host(const std::string &host_port)
{
	std::string host = host_port;
	// The brackets keep an IPv6 address's colons apart from the port's: in "[::1]:80" the ']' is
	// at 4, so three characters from 1 give "::1".
	if (!host.empty() && host.front() == '[') {
		size_t end = host.find(']');
		host = end == std::string::npos ? std::string() : host.substr(1, end - 1);
	} else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
		host.resize(colon);
	}
	if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0)
		return true;
	// This parses literal addresses only and resolves no names, so a name other than localhost is
	// refused even if DNS points it at this machine.
	UniqueGObject<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
	return address && g_inet_address_get_is_loopback(address.get());
}

void answer_text(SoupServerMessage *message, guint status, const std::string &reason)
{
	soup_server_message_set_status(message, status, nullptr);
	SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
	soup_message_headers_replace(headers, "Cache-Control", "no-store");
	soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
	std::string body = reason + "\n";
	// The body is a local string, so libsoup must take a copy: the answer is written after this
	// function returns.
	soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
					 body.data(), body.size());
}

int unsent_bytes(GSocket *socket)
{
	int fd = socket ? g_socket_get_fd(socket) : -1;
	int waiting = 0;
	// A null socket gives fd -1 and ends here too. Callers must tell -1 from 0, which means that
	// the peer has taken everything.
	if (fd < 0 || ioctl(fd, SIOCOUTQ, &waiting) != 0)
		return -1;
	return waiting;
}

// The guard is given the server's pointer, so server_ has to stay declared before guard_; the
// guard is then also destroyed first.
HttpServer::HttpServer()
	: server_(soup_server_new("server-header", "vantrel-camsim ", nullptr)),
	  guard_(std::make_unique<ConnectionGuard>(server_.get()))
{
	// A null path makes this the default handler: libsoup prefers one added for a longer matching
	// path, such as the WebSocket's.
	soup_server_add_handler(server_.get(), nullptr, on_request, this, nullptr);
}

HttpServer::~HttpServer()
{
	close();
}

bool HttpServer::listen(const ListenAddress &where, std::string *error)
{
	UniqueGObject<GInetAddress> address(g_inet_address_new_from_string(where.address.c_str()));
	if (!address) {
		if (error)
			*error = "cannot listen on '" + where.address + "': not an address";
		return false;
	}
	UniqueGObject<GSocketAddress> socket_address(
		g_inet_socket_address_new(address.get(), where.port));
	// The socket is made here for its backlog: libsoup's listener takes one
	// connection at a time, and a burst of them must not be turned away.
	UniqueGError gerror;
	UniqueGObject<GSocket> socket(g_socket_new(g_inet_address_get_family(address.get()),
						   G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
						   GErrorOut(gerror)));
	if (socket) {
		// Non-blocking, as libsoup's own: a listener woken for a connection
		// another took must not wait for the next.
		g_socket_set_blocking(socket.get(), FALSE);
		g_socket_set_listen_backlog(socket.get(), SOMAXCONN);
		if (g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV6)
			g_socket_set_option(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1, nullptr);
	}
	// The chain stops at the first step that fails, so gerror holds that step's error for the
	// message below.
	if (!socket || !g_socket_bind(socket.get(), socket_address.get(), TRUE, GErrorOut(gerror))
	    || !g_socket_listen(socket.get(), GErrorOut(gerror))
	    || !soup_server_listen_socket(server_.get(), socket.get(),
					  static_cast<SoupServerListenOptions>(0),
					  GErrorOut(gerror))) {
		if (error)
			*error = "cannot listen on " + where.address + ":"
				+ std::to_string(where.port) + ": " + gerror->message;
		return false;
	}

	const UniqueGSList listeners(soup_server_get_listeners(server_.get()));
	// With port 0 the kernel picks a free one, so the port is read back from the bound socket. The
	// base URL below is built from port_ and must come after this.
	port_ = where.port;
	if (listeners) {
		UniqueGObject<GSocketAddress> local(
			g_socket_get_local_address(G_SOCKET(listeners->data), nullptr));
		if (local && G_IS_INET_SOCKET_ADDRESS(local.get()))
			port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
	}
	loopback_ = g_inet_address_get_is_loopback(address.get());
	guard_->watch_listeners();
	bool v6 = g_inet_address_get_family(address.get()) == G_SOCKET_FAMILY_IPV6;
	base_url_ = std::string("http://") + (v6 ? "[" : "") + where.address + (v6 ? "]" : "") + ":"
		+ std::to_string(port_);
	return true;
}

void HttpServer::close()
{
	if (server_)
		soup_server_disconnect(server_.get());
}

void HttpServer::add_route(const std::string &path, Handler handler)
{
	// Adding a path again replaces its handler.
	routes_[path] = std::move(handler);
}

void HttpServer::on_request(SoupServer *, SoupServerMessage *message, const char *path,
			    GHashTable *, gpointer user_data)
{
	auto *self = static_cast<HttpServer *>(user_data);
	// A page of any site may make the browser ask here under a name of its own
	// that resolves to this machine for a while (DNS rebinding): a camera that
	// serves only this machine answers only to this machine's names.
	const char *host = soup_message_headers_get_one(
		soup_server_message_get_request_headers(message), "Host");
	if (self->loopback_ && host && !loopback_host(host)) {
		answer_text(message, SOUP_STATUS_FORBIDDEN,
			    std::string("host '") + host
				    + "' is not this machine: the camera serves only this machine");
		return;
	}
	// Without a Host (HTTP/1.0) libsoup leaves the query in the path.
	GUri *uri = soup_server_message_get_uri(message);
	std::string target = path ? path : "";
	std::string raw_query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
	// For example, "/a?b=1" has its mark at 2 and splits into "/a" and "b=1", so the route is
	// still found.
	if (size_t mark = target.find('?'); mark != std::string::npos && raw_query.empty()) {
		raw_query = target.substr(mark + 1);
		target.resize(mark);
	}
	// The path is looked up before the method is checked, so a POST to an unknown path gets 404,
	// not 405.
	auto route = self->routes_.find(target);
	if (route == self->routes_.end()) {
		answer_text(message, SOUP_STATUS_NOT_FOUND, "no such page '" + target + "'");
		return;
	}
	const char *method = soup_server_message_get_method(message);
	// Comparing pointers works because libsoup's method names are interned strings.
	if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
		soup_message_headers_replace(soup_server_message_get_response_headers(message),
					     "Allow", "GET, HEAD");
		answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED,
			    std::string("method ") + method + " is not served here: use GET");
		return;
	}
	Query query;
	if (!parse_query(raw_query.c_str(), &query)) {
		answer_text(message, SOUP_STATUS_BAD_REQUEST,
			    "malformed query: a bad %-escape or a NUL character");
		return;
	}
	route->second(message, query);
}

} // namespace vantrel::scene
