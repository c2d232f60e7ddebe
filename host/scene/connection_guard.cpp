// connection_guard.cpp - closes HTTP connections past their time or over the cap, and listens
// again after an accept that failed
#include "connection_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace vantrel::scene {

namespace {

// Time limits are tested once per sweep, so a connection can outlast its limit by about a quarter
// of a second.
constexpr guint SWEEP_MS = 250;
// Let go of at once when the listener is found stopped: room for it to accept again.
constexpr size_t FREED_WHEN_STALLED = 16;

// MSG_PEEK leaves the byte for libsoup to read, and MSG_DONTWAIT keeps the sweep from blocking. A
// result of 0 is an orderly close by the peer; EAGAIN means it is there but silent. A peer with
// unread data also counts as present.
bool peer_gone(GSocket *socket)
{
	char c;
	int fd = g_socket_get_fd(socket);
	ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
	return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A listening socket polls readable while a connection waits to be accepted; the zero timeout
// makes this a plain look.
bool pending_connections(GSocket *listener)
{
	if (g_socket_is_closed(listener))
		return false;
	pollfd p { g_socket_get_fd(listener), POLLIN, 0 };
	return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace

ConnectionGuard::ConnectionGuard(SoupServer *server) : server_(server)
{
	rlimit limit {};
	max_connections_ = MAX_CONNECTIONS;
	// A quarter of the soft descriptor limit, at least 4 and at most MAX_CONNECTIONS: a limit of
	// 1024 gives 256 if the maximum allows it, a limit of 12 gives 4 rather than 3. With no limit,
	// or none readable, MAX_CONNECTIONS stands.
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
		max_connections_ = std::clamp<size_t>(limit.rlim_cur / 4, 4, MAX_CONNECTIONS);
	handlers_.push_back(
		g_signal_connect(server, "request-started", G_CALLBACK(started_cb), this));
	handlers_.push_back(g_signal_connect(server, "request-read", G_CALLBACK(read_cb), this));
	handlers_.push_back(
		g_signal_connect(server, "request-finished", G_CALLBACK(finished_cb), this));
	handlers_.push_back(
		g_signal_connect(server, "request-aborted", G_CALLBACK(finished_cb), this));
	timer_.reset(g_timeout_source_new(SWEEP_MS));
	g_source_set_callback(timer_.get(), sweep_cb, this, nullptr);
	// The sweep runs in the context that is the constructing thread's default. Nothing here takes
	// a lock, so that has to be the thread on which the server emits its signals.
	g_source_attach(timer_.get(), g_main_context_get_thread_default());
}

// Signal handlers and weak references carry this object's address, so both are withdrawn before it
// goes; server_ must still be valid here.
ConnectionGuard::~ConnectionGuard()
{
	for (gulong id : handlers_)
		g_signal_handler_disconnect(server_, id);
	for (auto &c : connections_)
		g_object_weak_unref(G_OBJECT(c.first), gone_cb, this);
}

// Call once the server listens: until then the sweep has no listener to find stalled. Each call
// appends, so a second one would list the same sockets twice.
void ConnectionGuard::watch_listeners()
{
	const UniqueGSList listeners(soup_server_get_listeners(server_));
	for (GSList *l = listeners.get(); l; l = l->next)
		listeners_.push_back(ref_gobject(G_SOCKET(l->data)));
}

void ConnectionGuard::started_cb(SoupServer *, SoupServerMessage *message, gpointer self)
{
	static_cast<ConnectionGuard *>(self)->on_started(message);
}

void ConnectionGuard::read_cb(SoupServer *, SoupServerMessage *message, gpointer self)
{
	static_cast<ConnectionGuard *>(self)->on_read(message);
}

void ConnectionGuard::finished_cb(SoupServer *, SoupServerMessage *message, gpointer self)
{
	static_cast<ConnectionGuard *>(self)->on_finished(message);
}

gboolean ConnectionGuard::sweep_cb(gpointer self)
{
	static_cast<ConnectionGuard *>(self)->sweep();
	return G_SOURCE_CONTINUE;
}

// The socket is already being disposed of, so its address serves only as a key. The weak reference
// is used up by this call and needs no unref, unlike in forget().
void ConnectionGuard::gone_cb(gpointer self, GObject *socket)
{
	static_cast<ConnectionGuard *>(self)->connections_.erase(
		reinterpret_cast<GSocket *>(socket));
}

void ConnectionGuard::on_started(SoupServerMessage *message)
{
	// No connection waits for a second request (see the header); a WebSocket
	// upgrade replaces this with its own.
	soup_message_headers_replace(soup_server_message_get_response_headers(message),
				     "Connection", "close");
	GSocket *socket = soup_server_message_get_socket(message);
	if (!socket)
		return;
	auto it = connections_.find(socket);
	if (it == connections_.end()) {
		if (connections_.size() >= max_connections_) {
			evict_oldest_waiting(1);
			if (connections_.size() >= max_connections_) {
				// Every connection is being answered: this one waits for none.
				g_socket_close(socket, nullptr);
				// The refused socket was not entered in the map, so later signals for it find
				// nothing and are ignored.
				return;
			}
		}
		// Weak, so that the map does not keep the socket alive; added once per entry, to match the
		// single unref in forget().
		g_object_weak_ref(G_OBJECT(socket), gone_cb, this);
		it = connections_.emplace(socket, Connection {}).first;
	}
	it->second.answering = false;
	it->second.message.reset();
	it->second.since = Clock::now();
}

// From here ANSWER_TIMEOUT applies instead of WAIT_TIMEOUT, counted afresh. The message is held
// because the sweep looks at its status and headers.
void ConnectionGuard::on_read(SoupServerMessage *message)
{
	auto it = connections_.find(soup_server_message_get_socket(message));
	if (it == connections_.end())
		return;
	it->second.answering = true;
	it->second.message = ref_gobject(message);
	it->second.since = Clock::now();
}

void ConnectionGuard::on_finished(SoupServerMessage *message)
{
	// Only the message being answered ends the answer. A request aborted before it was read has
	// none stored, so its wait keeps counting from the start.
	auto it = connections_.find(soup_server_message_get_socket(message));
	if (it == connections_.end() || it->second.message.get() != message)
		return;
	it->second.answering = false;
	it->second.message.reset();
	it->second.since = Clock::now();
}

void ConnectionGuard::forget(GSocket *socket)
{
	g_object_weak_unref(G_OBJECT(socket), gone_cb, this);
	connections_.erase(socket);
}

void ConnectionGuard::close_connection(GSocket *socket)
{
	// libsoup sees its reads and writes fail and ends the connection, or (the
	// idle case it would keep) holds a closed socket, which costs no descriptor.
	forget(socket);
	g_socket_close(socket, nullptr);
}

void ConnectionGuard::evict_oldest_waiting(size_t how_many)
{
	// Collected first, because close_connection() erases from the map being walked.
	std::vector<std::pair<Clock::time_point, GSocket *>> waiting;
	for (auto &c : connections_)
		if (!c.second.answering)
			waiting.emplace_back(c.second.since, c.first);
	how_many = std::min(how_many, waiting.size());
	// Earliest time first, and only as far as needed: asked for 16 with 3 waiting, it closes those
	// 3. Connections being answered are not candidates.
	std::partial_sort(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(how_many),
			  waiting.end());
	for (size_t i = 0; i < how_many; i++)
		close_connection(waiting[i].second);
}

void ConnectionGuard::sweep()
{
	const Clock::time_point now = Clock::now();
	std::vector<GSocket *> closing, closed;
	for (auto &c : connections_) {
		GSocket *socket = c.first;
		const Connection &connection = c.second;
		// Closed elsewhere but still referenced: dropping the entry stops it counting towards the
		// cap.
		if (g_socket_is_closed(socket)) {
			closed.push_back(socket);
			continue;
		}
		if (!connection.answering) {
			if (now - connection.since > WAIT_TIMEOUT || peer_gone(socket))
				closing.push_back(socket);
			continue;
		}
		// A stream and a WebSocket are answered for as long as they are open.
		SoupServerMessage *message = connection.message.get();
		// The message is set here, since answering becomes true only together with it.
		if (soup_server_message_get_status(message) == SOUP_STATUS_SWITCHING_PROTOCOLS
		    || soup_message_headers_get_encoding(
			       soup_server_message_get_response_headers(message))
			    == SOUP_ENCODING_CHUNKED)
			continue;
		if (now - connection.since > ANSWER_TIMEOUT)
			closing.push_back(socket);
	}
	for (GSocket *socket : closed)
		forget(socket);
	for (GSocket *socket : closing)
		close_connection(socket);

	// A listener that stopped at a failed accept leaves connections waiting.
	bool stalled = std::any_of(
		listeners_.begin(), listeners_.end(),
		[](const UniqueGObject<GSocket> &l) { return pending_connections(l.get()); });
	// Two sweeps in a row must see a waiting connection, as one may simply have arrived just
	// before the first.
	if (stalled && stalled_) {
		const size_t before = connections_.size();
		evict_oldest_waiting(FREED_WHEN_STALLED);
		// Reported once per episode: recovering_ holds until a sweep finds nothing waiting.
		if (!recovering_)
			std::fprintf(stderr,
				     "vantrel-camsim: HTTP: connections wait unaccepted (out of "
				     "file descriptors?): closed %zu idle ones, accepting again\n",
				     before - connections_.size());
		recovering_ = true;
		for (const UniqueGObject<GSocket> &l : listeners_) {
			UniqueGError error;
			if (pending_connections(l.get())
			    && !soup_server_listen_socket(server_, l.get(),
							  static_cast<SoupServerListenOptions>(0),
							  GErrorOut(error)))
				std::fprintf(stderr,
					     "vantrel-camsim: HTTP: cannot listen again: %s\n",
					     error->message);
		}
		// The next attempt again needs two sweeps: if connections still wait, the next sweep only
		// notes it and the one after acts, without a second report.
		stalled = false;
	} else if (!stalled) {
		recovering_ = false;
	}
	stalled_ = stalled;
}

} // namespace vantrel::scene
