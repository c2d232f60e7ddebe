// bus_service.cpp - connection, name ownership and replies shared by the bus services
#include "bus_service.h"

#include <algorithm>
#include <utility>

namespace vantrel::services {

namespace {

constexpr const char *DBUS_NAME = "org.freedesktop.DBus";
constexpr const char *DBUS_PATH = "/org/freedesktop/DBus";
constexpr const char *DBUS_INTERFACE = "org.freedesktop.DBus";
constexpr guint32 NAME_FLAG_DO_NOT_QUEUE = 4;
constexpr guint32 NAME_PRIMARY_OWNER = 1;
constexpr guint32 NAME_ALREADY_OWNER = 4;
constexpr guint32 NAME_RELEASED = 1;

std::shared_ptr<GVariant> share(GVariant *variant)
{
	if (!variant)
		return nullptr;
	return std::shared_ptr<GVariant>(g_variant_ref_sink(variant), g_variant_unref);
}

void set_error(std::string *out, const std::string &what, GError *error)
{
	if (out)
		*out = what + (error ? std::string(": ") + error->message : std::string());
	if (error)
		g_error_free(error);
}

} // namespace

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

Reply Reply::after(std::chrono::milliseconds d) const
{
	Reply reply = *this;
	reply.delay = d;
	return reply;
}

// A reply waiting for its delay; owned by its timeout source.
struct BusService::Pending {
	BusService *service;
	GDBusMethodInvocation *invocation; // null once answered
	Reply reply;
};

BusService::BusService(std::string bus_name) : bus_name_(std::move(bus_name))
{ }

BusService::~BusService()
{
	// Subclasses stop in their own destructor, while their objects exist;
	// this only catches what is left and cannot reach them any more.
	teardown(false);
}

bool BusService::start(const std::string &address, std::string *error)
{
	if (connection_ && !g_dbus_connection_is_closed(connection_))
		return true;
	teardown(true);

	GError *gerror = nullptr;
	connection_ = g_dbus_connection_new_for_address_sync(
		address.c_str(),
		static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
						  | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
		nullptr, nullptr, &gerror);
	if (!connection_) {
		set_error(error, "could not connect to " + address, gerror);
		return false;
	}
	// A service outlives its bus; only the program decides when to exit.
	g_dbus_connection_set_exit_on_close(connection_, FALSE);
	context_ = g_main_context_ref_thread_default();
	closed_handler_id_ = g_signal_connect(connection_, "closed", G_CALLBACK(on_closed), this);
	running_ = true;

	// Objects first: a client that sees the name finds them.
	if (!register_objects(connection_, error) || !own_name(error)) {
		teardown(true);
		return false;
	}
	return true;
}

void BusService::stop()
{
	// The daemon notices a closed socket in its own time; a client calling
	// right after stop() must already find the name without an owner.
	if (connection_ && owns_name_ && !g_dbus_connection_is_closed(connection_))
		release_name(nullptr);
	teardown(true);
}

void BusService::teardown(bool unregister)
{
	// Destroying a source frees its Pending (and the unanswered invocation).
	std::vector<GSource *> pending;
	pending.swap(pending_);
	for (GSource *source : pending) {
		g_source_destroy(source);
		g_source_unref(source);
	}

	if (connection_) {
		g_signal_handler_disconnect(connection_, closed_handler_id_);
		closed_handler_id_ = 0;
		if (unregister)
			unregister_objects(connection_);
		if (!g_dbus_connection_is_closed(connection_))
			g_dbus_connection_close_sync(connection_, nullptr, nullptr);
		g_object_unref(connection_);
		connection_ = nullptr;
	}
	if (context_) {
		g_main_context_unref(context_);
		context_ = nullptr;
	}
	running_ = false;
	owns_name_ = false;
}

bool BusService::own_name(std::string *error)
{
	if (!connection_) {
		set_error(error, "not connected", nullptr);
		return false;
	}
	GError *gerror = nullptr;
	GVariant *result = g_dbus_connection_call_sync(
		connection_, DBUS_NAME, DBUS_PATH, DBUS_INTERFACE, "RequestName",
		g_variant_new("(su)", bus_name_.c_str(), NAME_FLAG_DO_NOT_QUEUE),
		G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerror);
	if (!result) {
		set_error(error, "could not request the name " + bus_name_, gerror);
		return false;
	}
	guint32 answer = 0;
	g_variant_get(result, "(u)", &answer);
	g_variant_unref(result);
	if (answer != NAME_PRIMARY_OWNER && answer != NAME_ALREADY_OWNER) {
		set_error(error, "the name " + bus_name_ + " is owned by another connection",
			  nullptr);
		return false;
	}
	owns_name_ = true;
	return true;
}

bool BusService::release_name(std::string *error)
{
	if (!connection_) {
		set_error(error, "not connected", nullptr);
		return false;
	}
	GError *gerror = nullptr;
	GVariant *result = g_dbus_connection_call_sync(
		connection_, DBUS_NAME, DBUS_PATH, DBUS_INTERFACE, "ReleaseName",
		g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"),
		G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &gerror);
	if (!result) {
		set_error(error, "could not release the name " + bus_name_, gerror);
		return false;
	}
	guint32 answer = 0;
	g_variant_get(result, "(u)", &answer);
	g_variant_unref(result);
	owns_name_ = false;
	if (answer != NAME_RELEASED) {
		set_error(error, "the name " + bus_name_ + " was not ours", nullptr);
		return false;
	}
	return true;
}

bool BusService::registered(guint id, const char *path, GError *gerror, std::string *error)
{
	if (id)
		return true;
	set_error(error, std::string("could not register ") + path, gerror);
	return false;
}

std::string BusService::unique_name() const
{
	if (!connection_)
		return {};
	const gchar *name = g_dbus_connection_get_unique_name(connection_);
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
	self->teardown(true);

	std::function<void()> handler;
	{
		std::lock_guard<std::mutex> lock(self->mutex_);
		handler = self->closed_handler_;
	}
	if (handler)
		handler();
}

void BusService::answer(GDBusMethodInvocation *invocation, const Reply &reply)
{
	if (reply.delay.count() <= 0 || !context_) {
		send_now(invocation, reply);
		return;
	}

	auto *pending = new Pending { this, invocation, reply };
	GSource *source = g_timeout_source_new(static_cast<guint>(reply.delay.count()));
	g_source_set_callback(source, on_delay_elapsed, pending, on_delay_destroyed);
	g_source_attach(source, context_);
	pending_.push_back(source); // keeps the reference
}

gboolean BusService::on_delay_elapsed(gpointer user_data)
{
	auto *pending = static_cast<Pending *>(user_data);
	BusService *self = pending->service;

	GSource *source = g_main_current_source();
	auto it = std::find(self->pending_.begin(), self->pending_.end(), source);
	if (it != self->pending_.end()) {
		self->pending_.erase(it);
		g_source_unref(source); // the context still holds it until we return
	}

	GDBusMethodInvocation *invocation = pending->invocation;
	pending->invocation = nullptr;
	self->send_now(invocation, pending->reply);
	return G_SOURCE_REMOVE;
}

void BusService::on_delay_destroyed(gpointer user_data)
{
	auto *pending = static_cast<Pending *>(user_data);
	// Never answered (the service stopped): the caller sees the name vanish.
	if (pending->invocation)
		g_object_unref(pending->invocation);
	delete pending;
}

void BusService::send_now(GDBusMethodInvocation *invocation, const Reply &reply)
{
	switch (reply.kind) {
	case Reply::Kind::Value:
		g_dbus_method_invocation_return_value(invocation, reply.body.get());
		return;

	case Reply::Kind::Error: {
		const char *name = reply.error_name.c_str();
		if (!g_dbus_is_name(name) || g_dbus_is_unique_name(name)) {
			g_warning("not a D-Bus error name: \"%s\"", name);
			name = "org.freedesktop.DBus.Error.Failed";
		}
		g_dbus_method_invocation_return_dbus_error(invocation, name,
							   reply.error_message.c_str());
		return;
	}

	case Reply::Kind::Raw: {
		// GDBus refuses a return value that does not match the declared
		// out-arguments, so this reply is built and sent by hand.
		GDBusMessage *message = g_dbus_message_new_method_reply(
			g_dbus_method_invocation_get_message(invocation));
		if (reply.body)
			g_dbus_message_set_body(message, reply.body.get());
		g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation),
					       message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
					       nullptr);
		g_object_unref(message);
		g_object_unref(invocation);
		return;
	}
	}
}

} // namespace vantrel::services
