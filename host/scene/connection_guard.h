// connection_guard.h - bounds on the HTTP server's connections: how many, how long idle, and
// recovery when the process runs out of file descriptors
//
// libsoup 3.2 keeps the socket of a keep-alive connection that its client
// closed while it waited for the next request, and its listener stops for
// good at the first failed accept (EMFILE). The guard works around both, and
// against clients that hold connections without using them:
//
//   - every answer but a WebSocket upgrade carries "Connection: close", so no
//     connection waits for a second request;
//   - a connection whose request has not arrived whole within WAIT_TIMEOUT, or
//     whose answer (other than a stream's) is not taken within ANSWER_TIMEOUT,
//     is closed, as is one that waits and whose client has gone;
//   - past max_connections(), a new connection makes the oldest one still
//     waiting for its request go (or is itself closed when none waits), so a
//     flood of idle connections cannot keep a good client out;
//   - when connections wait on the listening socket unaccepted (the listener
//     gave up, out of file descriptors), waiting connections are let go of and
//     the socket is listened on again, with a line on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include <libsoup/soup.h>

#include "glib_ptr.h"

namespace vantrel::scene {

class ConnectionGuard
{
public:
	using Clock = std::chrono::steady_clock;

	// At most this many, and never more than a quarter of the descriptors the
	// process may open (see max_connections()).
	static constexpr size_t MAX_CONNECTIONS = 256;
	static constexpr std::chrono::seconds WAIT_TIMEOUT { 10 };
	static constexpr std::chrono::seconds ANSWER_TIMEOUT { 60 };

	explicit ConnectionGuard(SoupServer *server);
	~ConnectionGuard();

	ConnectionGuard(const ConnectionGuard &) = delete;
	ConnectionGuard &operator=(const ConnectionGuard &) = delete;

	// The sockets soup_server_listen made, to listen on again should they stop.
	void watch_listeners();

	size_t connections() const { return connections_.size(); }
	size_t max_connections() const { return max_connections_; }

private:
	// A connection is held weakly: libsoup owns it, the guard only closes it.
	struct Connection {
		bool answering = false; // its request is in, the answer not yet done
		Clock::time_point since;
		UniqueGObject<SoupServerMessage> message; // while answering
	};

	void on_started(SoupServerMessage *message);
	void on_read(SoupServerMessage *message);
	void on_finished(SoupServerMessage *message);
	void sweep();
	void evict_oldest_waiting(size_t how_many);
	void forget(GSocket *socket);
	void close_connection(GSocket *socket);

	static void started_cb(SoupServer *, SoupServerMessage *message, gpointer self);
	static void read_cb(SoupServer *, SoupServerMessage *message, gpointer self);
	static void finished_cb(SoupServer *, SoupServerMessage *message, gpointer self);
	static gboolean sweep_cb(gpointer self);
	static void gone_cb(gpointer self, GObject *socket);

	SoupServer *server_;
	std::vector<gulong> handlers_;
	std::unordered_map<GSocket *, Connection> connections_;
	std::vector<UniqueGObject<GSocket>> listeners_;
	size_t max_connections_;
	bool stalled_ = false;    // the listening socket had connections waiting at the last sweep
	bool recovering_ = false; // listened on again at the last sweep, and said so
	UniqueGSource timer_;
};

} // namespace vantrel::scene
