// bus_service.h - a GDBus service on a connection of its own, owning one well-known name
//
// Each service makes its own connection to a bus address (not GLib's shared
// system-bus connection), registers its objects, then owns its name, so a
// client that sees the name finds the objects. Stopping closes the connection,
// which is how a crashed or restarted service looks from the bus; starting
// again makes a fresh connection to the same address.
//
// Threads. start(), stop(), release_name() and own_name() run on the thread
// that iterates the service's main context: the context that is the calling
// thread's default when start() is called. Method calls are answered from that
// context. In a program that runs the default main loop, call them from the
// main thread; in tests, use ServiceThread (service_thread.h), which runs them
// on a thread of its own. What a service is told to answer, and what it
// recorded, may be set and read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "glib_ptr.h"

namespace vantrel::services {

// The D-Bus error of a call whose arguments are not understood.
constexpr const char *INVALID_ARGS_ERROR = "org.freedesktop.DBus.Error.InvalidArgs";

// How a service answers one method call.
struct Reply {
	enum class Kind {
		Value, // body as the method's out-arguments; GDBus checks its type
		Error, // a D-Bus error reply
		Raw,   // a reply written by hand: body of any type, not checked
	};

	Kind kind = Kind::Value;
	SharedGVariant body;    // Value: null means "()"; Raw: the reply body, null for none
	std::string error_name; // Error, e.g. "org.freedesktop.DBus.Error.Failed"
	std::string error_message;
	std::chrono::milliseconds delay { 0 }; // answered this long after the call arrived

	// body may be floating (g_variant_new) or a reference, which is taken.
	static Reply value(GVariant *body = nullptr);
	static Reply error(const std::string &name, const std::string &message);
	// A reply whose type need not match the method's, e.g. "(u)" to a "(ii)" method.
	static Reply raw(GVariant *body);

	// The same reply, answered later.
	Reply after(std::chrono::milliseconds d) const;
};

// A D-Bus interface as introspection XML describes it, parsed on first use
// and kept for the process: GDBus keeps pointers into it while an object is
// registered. Parsing is safe from any thread.
class InterfaceDescription
{
public:
	constexpr explicit InterfaceDescription(const char *introspection_xml)
		: xml_(introspection_xml)
	{ }

	InterfaceDescription(const InterfaceDescription &) = delete;
	InterfaceDescription &operator=(const InterfaceDescription &) = delete;

	// The document's first interface.
	GDBusInterfaceInfo *info() const;

private:
	const char *xml_;
	mutable std::once_flag parsed_;
	mutable UniqueGDBusNodeInfo node_;
};

class BusService
{
public:
	virtual ~BusService();

	BusService(const BusService &) = delete;
	BusService &operator=(const BusService &) = delete;

	// Connects to address (a D-Bus address such as "unix:path=/tmp/x/socket"),
	// registers the objects and owns the name; returns once the name is owned.
	// False, with a message, if any step fails (nothing is left behind).
	bool start(const std::string &address, std::string *error);

	// Drops pending delayed replies, unregisters the objects and closes the
	// connection; the bus releases the name. Does nothing when stopped.
	void stop();

	// Gives up / takes back the name while the connection and objects stay.
	bool release_name(std::string *error);
	bool own_name(std::string *error);

	// Connected, and the connection not closed by the bus.
	bool running() const { return running_.load(); }

	const std::string &bus_name() const { return bus_name_; }
	std::string unique_name() const; // the connection's ":1.N", empty when stopped
	GDBusConnection *connection() const { return connection_.get(); }

	// Called on the service's context when the bus closes the connection
	// (the daemon stopped or died); not called for stop(). The service is
	// then stopped and may be started again once the bus is back.
	void set_closed_handler(std::function<void()> handler);

protected:
	explicit BusService(std::string bus_name);
	// A service of one object with one interface: the object is registered
	// at object_path, and each of its method calls goes to method_call().
	BusService(std::string bus_name, const char *object_path,
		   const InterfaceDescription &interface);

	// The one object of the second constructor, or what a service of its own
	// objects overrides them with.
	virtual bool register_objects(GDBusConnection *connection, std::string *error);
	virtual void unregister_objects(GDBusConnection *connection);
	// A method call of the one object; GDBus checked its arguments against
	// the interface. This one refuses every method.
	virtual void method_call(const gchar *sender, const gchar *method_name,
				 GVariant *parameters, GDBusMethodInvocation *invocation);

	// For register_objects(): true when id is a registration; else false,
	// with why path could not be registered (GDBus's gerror) in error.
	static bool registered(guint id, const char *path, const UniqueGError &gerror,
			       std::string *error);

	// Answers a call of a method the service does not have (GDBus checked
	// the arguments of the ones the interface has).
	static void refuse_method(GDBusMethodInvocation *invocation, const gchar *method_name);

	// Sends reply (now, or after its delay) and consumes the invocation.
	void answer(GDBusMethodInvocation *invocation, const Reply &reply);

private:
	struct Pending;

	static void on_closed(GDBusConnection *connection, gboolean remote_peer_vanished,
			      GError *error, gpointer user_data);
	static void on_object_method_call(GDBusConnection *connection, const gchar *sender,
					  const gchar *object_path, const gchar *interface_name,
					  const gchar *method_name, GVariant *parameters,
					  GDBusMethodInvocation *invocation, gpointer user_data);
	static gboolean on_delay_elapsed(gpointer user_data);
	static void on_delay_destroyed(gpointer user_data);

	static void send_now(UniqueGObject<GDBusMethodInvocation> invocation, const Reply &reply);
	// The name call of the bus daemon; its "(u)" answer, or 0 with why in error.
	guint32 name_call(const char *method, GVariant *parameters, const std::string &what,
			  std::string *error);
	void teardown(bool unregister);

	const std::string bus_name_;
	const char *const object_path_ = nullptr;
	const InterfaceDescription *const interface_ = nullptr;
	guint object_id_ = 0;
	UniqueOwnConnection connection_;
	UniqueGMainContext context_;
	gulong closed_handler_id_ = 0;
	std::vector<UniqueGSource> pending_; // delayed replies, touched on the context only
	std::atomic<bool> running_ { false };
	std::atomic<bool> owns_name_ { false };

	std::mutex mutex_;
	std::function<void()> closed_handler_;
};

} // namespace vantrel::services
