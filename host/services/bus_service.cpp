// bus_service.cpp - connection, name ownership and replies shared by the bus services
#include "bus_service.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vantrel::services {

namespace {

// Keeps one service on a message bus: start() connects, registers the objects and then claims the
// name, and stop() gives the name back before taking the rest down. Incoming calls pass through
// method_call(), and answer() sends a Reply at once or parks it in a timeout source on the main
// context that start() took. Every way down, including a connection closed by the other side, ends
// in teardown(), which also drops replies still waiting. start() can be called again after any of
// these.
constexpr const char *DBUS_NAME = "org.freedesktop.DBus";
constexpr const char *DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char *DBUS_INTERFACE = "org.freedesktop.DBus";
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;
constexpr guint32 NAME_ALREADY_OWNER = 4;
constexpr guint32 NAME_RELEASED = 1;

SharedGVariant share(GVariant *variant)
{
	return SharedGVariant(take_variant(variant));
}

std::string with_reason(const std::string &what, const UniqueGError &error)
{
	return error ? what + ": " + error->message : what;
}

// Callers that do not want the message pass null.
void set_error(std::string *out, const std::string &what, const UniqueGError &error = {})
{
	if (out)
		*out = with_reason(what, error);
}

} // namespace

// Parses the XML on the first call; call_once lets concurrent first callers share one result. The
// pointer belongs to node_, so it is good only as long as this description. Only the first
// interface in the XML is used.
GDBusInterfaceInfo *InterfaceDescription::info() const
{
	std::call_once(parsed_,
		       [this] { node_.reset(g_dbus_node_info_new_for_xml(xml_, nullptr)); });
	return node_->interfaces[0];
}

Reply Reply::value(GVariant *body)
{
	Reply reply;
	reply.kind = Kind::Value;
	reply.body = share(body);
	return reply;
}

Reply Reply::error(const std::string &name, const std::string &message)
{
	Reply reply;
	reply.kind = Kind::Error;
	reply.error_name = name;
	reply.error_message = message;
	return reply;
}

Reply Reply::raw(GVariant *body)
{
	Reply reply;
	reply.kind = Kind::Raw;
	reply.body = share(body);
	return reply;
}

// Works on a copy, so one prepared reply can be sent with different delays.
Reply Reply::after(std::chrono::milliseconds d) const
{
	Reply reply = *this;
	reply.delay = d;
	return reply;
}

// A reply waiting for its delay; owned by its timeout source.
struct BusService::Pending {
	BusService *service;
	UniqueGObject<GDBusMethodInvocation> invocation; // null once answered
	Reply reply;
};

BusService::BusService(std::string bus_name) : bus_name_(std::move(bus_name))
{ }

// Keeps the address of the description, not a copy, so the description has to outlive the service.
BusService::BusService(std::string bus_name, const char *object_path,
		       const InterfaceDescription &interface)
	: bus_name_(std::move(bus_name)), object_path_(object_path), interface_(&interface)
{ }

BusService::~BusService()
{
	// Subclasses stop in their own destructor, while their objects exist;
	// this only catches what is left and cannot reach them any more.
	teardown(false);
}

// Does nothing when the connection is still open; a closed one is cleared away first and replaced.
// Blocks while connecting. On failure everything set up so far is undone, so a later call begins
// afresh.
bool BusService::start(const std::string &address, std::string *error)
{
	if (connection_ && !g_dbus_connection_is_closed(connection_.get()))
		return true;
	teardown(true);

	UniqueGError gerror;
	// The message bus flag makes GDBus say Hello to the daemon, which gives the connection its
	// unique name; without that the name requests would be refused.
	connection_.reset(g_dbus_connection_new_for_address_sync(
		address.c_str(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
						  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, GErrorOut(gerror)));
	if (!connection_) {
		set_error(error, "could not connect to " + address, gerror);
		return false;
	}
	// A service outlives its bus; only the program decides when to exit.
	g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
	// The calling thread's context: the closed signal and delayed replies are dispatched there, so
	// start() belongs on the thread that runs that loop.
	context_.reset(g_main_context_ref_thread_default());
	closed_handler_id_
		= g_signal_connect(connection_.get(), "closed", G_CALLBACK(on_closed), this);
	running_ = true;

	// Objects first: a client that sees the name finds them.
	if (!register_objects(connection_.get(), error) || !own_name(error)) {
		teardown(true);
		return false;
	}
	return true;
}

void BusService::stop()
{
	// The daemon notices a closed socket in its own time; a client calling
	// right after stop() must already find the name without an owner.
	if (connection_ && owns_name_ && !g_dbus_connection_is_closed(connection_.get()))
		release_name(nullptr);
	teardown(true);
}

// Can run repeatedly, since each step copes with what is already gone. With unregister false,
// unregister_objects() is not called, as the destructor needs.
void BusService::teardown(bool unregister)
{
	// Destroying a source frees its Pending (and the unanswered invocation).
	std::vector<UniqueGSource> pending;
	// Swapped out first, so pending_ is already empty while the sources' destroy callbacks run.
	pending.swap(pending_);
	pending.clear();

	if (connection_) {
		// Disconnected before the connection is let go, as others may still hold a reference to it
		// and its closed signal carries a pointer to this service.
		g_signal_handler_disconnect(connection_.get(), closed_handler_id_);
		closed_handler_id_ = 0;
		if (unregister)
			unregister_objects(connection_.get());
		connection_.reset();
	}
	context_.reset();
	running_ = false;
	owns_name_ = false;
}

// Blocks until the daemon answers. Returns 0 for failure, which cannot be mistaken for an answer
// because the D-Bus result codes start at 1. The expected type "(u)" makes GDBus turn any other
// reply into an error before it is unpacked.
guint32 BusService::name_call(const char *method, GVariant *parameters, const std::string &what,
			      std::string *error)
{
	if (!connection_) {
		set_error(error, "not connected");
		return 0;
	}
	UniqueGError gerror;
	const UniqueGVariant result(g_dbus_connection_call_sync(
		connection_.get(), DBUS_NAME, DBUS_PATH, DBUS_INTERFACE, method, parameters,
		G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, GErrorOut(gerror)));
	if (!result) {
		set_error(error, "could not " + what + " the name " + bus_name_, gerror);
		return 0;
	}
	guint32 answer = 0;
	g_variant_get(result.get(), "(u)", &answer);
	return answer;
}

// Without queueing, a name held elsewhere is refused at once instead of being handed over later,
// when the service might no longer expect it.
bool BusService::own_name(std::string *error)
{
	const guint32 answer = name_call(
		"RequestName", g_variant_new("(su)", bus_name_.c_str(), NAME_FLAG_DO_NOT_QUEUE),
		"request", error);
	if (answer == 0)
		return false;
	if (answer != NAME_PRIMARY_OWNER && answer != NAME_ALREADY_OWNER) {
		set_error(error, "the name " + bus_name_ + " is owned by another connection");
		return false;
	}
	owns_name_ = true;
	return true;
}

bool BusService::release_name(std::string *error)
{
	const guint32 answer = name_call("ReleaseName", g_variant_new("(s)", bus_name_.c_str()),
					 "release", error);
	if (answer == 0)
		return false;
	// Cleared on any answer, since even a refusal means the name is not held here. A failed call
	// leaves it set, as the daemon's view is then unknown.
	owns_name_ = false;
	if (answer != NAME_RELEASED) {
		set_error(error, "the name " + bus_name_ + " was not ours");
		return false;
	}
	return true;
}

bool BusService::registered(guint id, const char *path, const UniqueGError &gerror,
			    std::string *error)
{
	if (id)
		return true;
	set_error(error, std::string("could not register ") + path, gerror);
	return false;
}

bool BusService::register_objects(GDBusConnection *connection, std::string *error)
{
	// A service built without an object path has nothing to register here, which counts as
	// success.
	if (!object_path_)
		return true;
	// GDBus keeps a copy of the table.
	const GDBusInterfaceVTable vtable
		= { on_object_method_call, nullptr, nullptr, { nullptr } };
	UniqueGError gerror;
	object_id_ = g_dbus_connection_register_object(connection, object_path_, interface_->info(),
						       &vtable, this, nullptr, GErrorOut(gerror));
	return registered(object_id_, object_path_, gerror, error);
}

void BusService::unregister_objects(GDBusConnection *connection)
{
	if (object_id_)
		g_dbus_connection_unregister_object(connection, object_id_);
	object_id_ = 0;
}

// Refuses every method, so a caller gets an error at once rather than waiting for its timeout.
void BusService::method_call(const gchar *, const gchar *method_name, GVariant *,
			     GDBusMethodInvocation *invocation)
{
	refuse_method(invocation, method_name);
}

void BusService::on_object_method_call(GDBusConnection *, const gchar *sender, const gchar *,
				       const gchar *, const gchar *method_name,
				       GVariant *parameters, GDBusMethodInvocation *invocation,
				       gpointer user_data)
{
	static_cast<BusService *>(user_data)->method_call(sender, method_name, parameters,
							  invocation);
}

void BusService::refuse_method(GDBusMethodInvocation *invocation, const gchar *method_name)
{
	g_dbus_method_invocation_return_dbus_error(
		invocation, "org.freedesktop.DBus.Error.UnknownMethod", method_name);
}

std::string BusService::unique_name() const
{
	if (!connection_)
		return {};
	const gchar *name = g_dbus_connection_get_unique_name(connection_.get());
	return name ? name : "";
}

void BusService::set_closed_handler(std::function<void()> handler)
{
	std::lock_guard<std::mutex> lock(mutex_);
	closed_handler_ = std::move(handler);
}

void BusService::on_closed(GDBusConnection *, gboolean, GError *, gpointer user_data)
{
	auto *self = static_cast<BusService *>(user_data);
	// Torn down before the handler runs, so the handler finds a stopped service and may call
	// start() again.
	self->teardown(true);

	std::function<void()> handler;
	{
		std::lock_guard<std::mutex> lock(self->mutex_);
		handler = self->closed_handler_;
	}
	// Called on a copy and outside the lock, so the handler can itself call set_closed_handler()
	// without a deadlock.
	if (handler)
		handler();
}

// Takes over the invocation, so the caller must not use it afterwards. The reply is copied when it
// has to wait. Without a context, as after teardown(), a delay is ignored and the reply goes out
// immediately.
void BusService::answer(GDBusMethodInvocation *invocation, const Reply &reply)
{
	UniqueGObject<GDBusMethodInvocation> owned(invocation);
	if (reply.delay.count() <= 0 || !context_) {
		send_now(std::move(owned), reply);
		return;
	}

	auto pending = std::make_unique<Pending>(Pending { this, std::move(owned), reply });
	UniqueGSource source(g_timeout_source_new(static_cast<guint>(reply.delay.count())));
	// The source owns the Pending from here on: on_delay_destroyed frees it.
	g_source_set_callback(source.get(), on_delay_elapsed, pending.release(),
			      on_delay_destroyed);
	g_source_attach(source.get(), context_.get());
	// This second reference, beside the context's, is what lets teardown() cancel the reply.
	pending_.push_back(std::move(source));
}

gboolean BusService::on_delay_elapsed(gpointer user_data)
{
	auto *pending = static_cast<Pending *>(user_data);
	BusService *self = pending->service;
	// Taken out before the source is dropped below, because the Pending is tied to the source. It
	// also leaves the Pending without an invocation, so freeing it later cannot release the same
	// one twice.
	UniqueGObject<GDBusMethodInvocation> invocation = std::move(pending->invocation);
	const Reply reply = pending->reply;

	// Done with: the source goes, and with it the Pending.
	GSource *current = g_main_current_source();
	const auto it = std::find_if(
		self->pending_.begin(), self->pending_.end(),
		[current](const UniqueGSource &source) { return source.get() == current; });
	if (it != self->pending_.end())
		self->pending_.erase(it);

	send_now(std::move(invocation), reply);
	return G_SOURCE_REMOVE;
}

// Runs for answered and cancelled replies alike; the temporary unique_ptr deletes the Pending, and
// with it an invocation still inside.
void BusService::on_delay_destroyed(gpointer user_data)
{
	// Never answered (the service stopped): the caller sees the name vanish.
	std::unique_ptr<Pending>(static_cast<Pending *>(user_data));
}

void BusService::send_now(UniqueGObject<GDBusMethodInvocation> invocation, const Reply &reply)
{
	switch (reply.kind) {
	case Reply::Kind::Value:
		// The invocation is used up by its answer.
		g_dbus_method_invocation_return_value(invocation.release(), reply.body.get());
		return;

	case Reply::Kind::Error: {
		const char *name = reply.error_name.c_str();
		// GDBus requires a valid error name. "Busy" has no dot and ":1.5" is a unique connection
		// name, so both are replaced by the general failure; the message is kept.
		if (!g_dbus_is_name(name) || g_dbus_is_unique_name(name)) {
			g_warning("not a D-Bus error name: \"%s\"", name);
			name = "org.freedesktop.DBus.Error.Failed";
		}
		g_dbus_method_invocation_return_dbus_error(invocation.release(), name,
							   reply.error_message.c_str());
		return;
	}

	case Reply::Kind::Raw: {
		// GDBus refuses a return value that does not match the declared
		// out-arguments, so this reply is built and sent by hand.
		const UniqueGObject<GDBusMessage> message(g_dbus_message_new_method_reply(
			g_dbus_method_invocation_get_message(invocation.get())));
		// A raw reply without a body goes out as an empty one. The invocation is not used up on
		// this path and is released by its owner on return.
		if (reply.body)
			g_dbus_message_set_body(message.get(), reply.body.get());
		g_dbus_connection_send_message(
			g_dbus_method_invocation_get_connection(invocation.get()), message.get(),
			G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
		return;
	}
	}
}

} // namespace vantrel::services
