// http_server.h - a small HTTP server on the GLib main loop (libsoup 3) with exact-path routes
//
// Routes are added by exact path; every other path answers 404, every method
// but GET and HEAD 405, with a plain-text reason. The SoupServer itself is at
// hand for what a route table does not cover (a WebSocket handler, say).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "connection_guard.h"
#include "glib_ptr.h"
#include "picture_options.h"

namespace vantrel::scene {

// A request's query: the decoded key=value pairs in their order.
struct Query {
	std::vector<std::pair<std::string, std::string>> items;

	size_t count(const std::string &key) const;
	const std::string *find(const std::string &key) const; // the first
};

// Decodes "a=1&b=x%20y" ('+' is a blank); false for a malformed escape or a NUL.
bool parse_query(const char *raw, Query *out);

// "HOST", "HOST:PORT" or "[V6]:PORT" names this machine: localhost or a loopback address.
bool loopback_host(const std::string &host_port);

// Answers with a status and a plain-text reason (a line of its own).
void answer_text(SoupServerMessage *message, guint status, const std::string &reason);

// Bytes written to a connected socket that its peer has not yet taken (sent
// and not acknowledged, or not yet sent): what a slow link holds. -1 when it
// cannot be told.
int unsent_bytes(GSocket *socket);

class HttpServer
{
public:
	// Called for a GET or HEAD of its path, with the decoded query.
	using Handler = std::function<void(SoupServerMessage *message, const Query &query)>;

	HttpServer();
	~HttpServer(); // close()

	HttpServer(const HttpServer &) = delete;
	HttpServer &operator=(const HttpServer &) = delete;

	// Listens on the main context of the calling thread.
	bool listen(const ListenAddress &where, std::string *error);
	// Closes the listening socket and every connection.
	void close();

	void add_route(const std::string &path, Handler handler);

	// "http://127.0.0.1:PORT" (no slash at the end), once listening.
	const std::string &base_url() const { return base_url_; }
	uint16_t port() const { return port_; }
	// Listening on a loopback address: only this machine can connect.
	bool loopback() const { return loopback_; }
	SoupServer *soup() const { return server_.get(); }

private:
	static void on_request(SoupServer *server, SoupServerMessage *message, const char *path,
			       GHashTable *query, gpointer user_data);

	UniqueGObject<SoupServer> server_;
	std::unique_ptr<ConnectionGuard> guard_;
	std::map<std::string, Handler> routes_;
	std::string base_url_;
	uint16_t port_ = 0;
	bool loopback_ = true;
};

} // namespace vantrel::scene
