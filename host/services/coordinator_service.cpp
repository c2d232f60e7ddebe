// coordinator_service.cpp - Move calls on a subtree of view area objects, recorded and answered
#include "coordinator_service.h"

#include "view_number.h"

#include <cstring>
#include <utility>

namespace vantrel::services {

namespace {

constexpr const char *INTROSPECTION_XML
	= "<node>"
	  "  <interface name='com.vorlin.PTZ.Coordinator'>"
	  "    <method name='Move'>"
	  "      <arg type='s' name='client' direction='in'/>"
	  "      <arg type='i' name='f1' direction='in'/><arg type='i' name='f2' direction='in'/>"
	  "      <arg type='i' name='pan' direction='in'/><arg type='i' name='f4' direction='in'/>"
	  "      <arg type='i' name='pan_type' direction='in'/><arg type='i' name='f6' "
	  "direction='in'/>"
	  "      <arg type='i' name='tilt' direction='in'/><arg type='i' name='f8' direction='in'/>"
	  "      <arg type='i' name='tilt_type' direction='in'/><arg type='i' name='f10' "
	  "direction='in'/>"
	  "      <arg type='i' name='zoom' direction='in'/><arg type='i' name='f12' "
	  "direction='in'/>"
	  "      <arg type='i' name='zoom_type' direction='in'/>"
	  "      <arg type='i' name='f14' direction='in'/><arg type='i' name='f15' direction='in'/>"
	  "      <arg type='i' name='f16' direction='in'/><arg type='i' name='f17' direction='in'/>"
	  "      <arg type='i' name='f18' direction='in'/><arg type='i' name='f19' direction='in'/>"
	  "      <arg type='i' name='f20' direction='in'/><arg type='i' name='f21' direction='in'/>"
	  "      <arg type='i' name='f22' direction='in'/><arg type='i' name='f23' direction='in'/>"
	  "      <arg type='i' name='f24' direction='in'/><arg type='i' name='f25' direction='in'/>"
	  "      <arg type='i' name='speed' direction='in'/>"
	  "      <arg type='i' name='f27' direction='in'/><arg type='i' name='f28' direction='in'/>"
	  "      <arg type='i' name='f29' direction='in'/>"
	  "    </method>"
	  "  </interface>"
	  "</node>";

const InterfaceDescription interface(INTROSPECTION_XML);

// A node name that is a view area number (view_number.h).
bool parse_view(const char *node, int32_t *view)
{
	// GDBus passes a null node for the base object itself, so null is turned away before the
	// parser sees it.
	return node && description::parse_view_number(node, view);
}

// The view number of a full object path below the base path.
bool view_of_path(const char *object_path, int32_t *view)
{
	// A matching prefix means the path has at least base characters, so reading object_path[base]
	// stays within the string, at worst on its terminator. The slash test keeps out a sibling such
	// as "/com/vorlin/PTZ/Coordinator2/1", which shares the prefix but is not below it.
	const size_t base = std::strlen(CoordinatorService::BASE_PATH);
	if (std::strncmp(object_path, CoordinatorService::BASE_PATH, base) != 0
	    || object_path[base] != '/')
		return false;
	return parse_view(object_path + base + 1, view);
}

} // namespace

CoordinatorService::CoordinatorService() : RecordingService(BUS_NAME)
{ }

CoordinatorService::~CoordinatorService()
{
	// Stopped here and not left to the base destructor: there the virtual unregister_objects()
	// would no longer reach this class, and the subtree callbacks use members that are gone by
	// then.
	stop();
}

std::string CoordinatorService::object_path(int32_t view)
{
	return std::string(BASE_PATH) + "/" + std::to_string(view);
}

void CoordinatorService::set_views(const std::set<int32_t> &views)
{
	// Takes effect from the next call, with no new registration, since the set is looked up for
	// each Move. An empty set refuses every view area.
	std::lock_guard<std::mutex> lock(mutex_);
	any_view_ = false;
	views_ = views;
}

void CoordinatorService::set_any_view()
{
	std::lock_guard<std::mutex> lock(mutex_);
	any_view_ = true;
	views_.clear();
}

// A new count replaces what was left of the old one, and 0 injects nothing. Only Moves on known
// view areas use it up: after fail_next(2, ...), two such Moves fail and the third goes through,
// however many Moves on unknown views come between.
void CoordinatorService::fail_next(size_t count, const std::string &error_name,
				   const std::string &message)
{
	std::lock_guard<std::mutex> lock(mutex_);
	fail_always_ = false;
	failures_left_ = count;
	failure_name_ = error_name;
	failure_message_ = message;
}

void CoordinatorService::fail_always(const std::string &error_name, const std::string &message)
{
	std::lock_guard<std::mutex> lock(mutex_);
	fail_always_ = true;
	failures_left_ = 0;
	failure_name_ = error_name;
	failure_message_ = message;
}

void CoordinatorService::clear_failures()
{
	std::lock_guard<std::mutex> lock(mutex_);
	fail_always_ = false;
	failures_left_ = 0;
}

bool CoordinatorService::knows_view(int32_t view) const
{
	return any_view_ || views_.count(view) != 0;
}

// The dispatch flag lets a call reach a node that enumerate() did not list. Without it no view
// area could be called in the any-view mode, and a Move on a view outside the set would never get
// here to be recorded.
bool CoordinatorService::register_objects(GDBusConnection *connection, std::string *error)
{
	static const GDBusSubtreeVTable vtable = { enumerate, introspect, dispatch, { nullptr } };

	UniqueGError gerror;
	// Any number of view areas, each an object made when a call names it.
	registration_id_ = g_dbus_connection_register_subtree(
		connection, BASE_PATH, &vtable, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
		this, nullptr, GErrorOut(gerror));
	return registered(registration_id_, BASE_PATH, gerror, error);
}

void CoordinatorService::unregister_objects(GDBusConnection *connection)
{
	if (registration_id_)
		g_dbus_connection_unregister_subtree(connection, registration_id_);
	// 0 stands for no registration, so a repeated call does nothing.
	registration_id_ = 0;
}

gchar **CoordinatorService::enumerate(GDBusConnection *, const gchar *, const gchar *,
				      gpointer user_data)
{
	auto *self = static_cast<CoordinatorService *>(user_data);
	std::lock_guard<std::mutex> lock(self->mutex_);
	// With any view area there is nothing to list: the objects exist when named.
	GPtrArray *nodes = g_ptr_array_new();
	if (!self->any_view_)
		for (int32_t view : self->views_)
			g_ptr_array_add(nodes, g_strdup_printf("%d", view));
	// GDBus expects a null-terminated vector and frees it together with its strings, hence the
	// g_strdup_printf() copies and the FALSE below, which hands over the array instead of freeing
	// it. Views {1, 3} give "1", "3", null.
	g_ptr_array_add(nodes, nullptr);
	return reinterpret_cast<gchar **>(g_ptr_array_free(nodes, FALSE));
}

// The set of views is not consulted: a number outside it still shows the interface, so that the
// refusal comes from on_method_call().
GDBusInterfaceInfo **CoordinatorService::introspect(GDBusConnection *, const gchar *, const gchar *,
						    const gchar *node, gpointer)
{
	int32_t view;
	if (!node)
		return g_new0(GDBusInterfaceInfo *, 1); // the base object: no interface
	if (!parse_view(node, &view))
		return nullptr;
	// Two zeroed slots: the interface and the terminating null. GDBus drops a reference on each
	// entry, so it is given one of its own and the description keeps its own.
	GDBusInterfaceInfo **interfaces = g_new0(GDBusInterfaceInfo *, 2);
	interfaces[0] = g_dbus_interface_info_ref(interface.info());
	return interfaces;
}

const GDBusInterfaceVTable *CoordinatorService::dispatch(GDBusConnection *, const gchar *,
							 const gchar *, const gchar *interface_name,
							 const gchar *node, gpointer *out_user_data,
							 gpointer user_data)
{
	// Static because GDBus uses the returned pointer after this function ends. The property
	// handlers are null as the interface has no properties.
	static const GDBusInterfaceVTable vtable
		= { on_method_call, nullptr, nullptr, { nullptr } };

	int32_t view;
	if (!interface_name || std::strcmp(interface_name, INTERFACE) != 0
	    || !parse_view(node, &view))
		return nullptr;
	*out_user_data = user_data;
	return &vtable;
}

void CoordinatorService::on_method_call(GDBusConnection *, const gchar *sender,
					const gchar *object_path, const gchar *,
					const gchar *method_name, GVariant *parameters,
					GDBusMethodInvocation *invocation, gpointer user_data)
{
	auto *self = static_cast<CoordinatorService *>(user_data);
	int32_t view = -1;
	// GDBus checked the method and its arguments against the interface.
	if (std::strcmp(method_name, "Move") != 0 || !view_of_path(object_path, &view))
		return refuse_method(invocation, method_name);

	MoveCall call;
	call.object_path = object_path;
	call.view = view;
	// Each child comes as a new reference, released by its holder; the string belongs to the child
	// and is copied before that.
	const UniqueGVariant client(g_variant_get_child_value(parameters, 0));
	call.client = g_variant_get_string(client.get(), nullptr);
	// Child 0 is the client, so values[i] is child i + 1: pan, request field 3, is child 3 and
	// lands in values[2].
	for (size_t i = 0; i < call.values.size(); ++i) {
		const UniqueGVariant value(g_variant_get_child_value(parameters, i + 1));
		call.values[i] = g_variant_get_int32(value.get());
	}
	call.command = decode_move(call.values);
	// GDBus gives a null sender on a connection without a message bus, and a std::string cannot be
	// made from null.
	call.sender = sender ? sender : "";
	call.time = std::chrono::steady_clock::now();

	// Returning false answers with the reply filled in here; true lets the call go on to the
	// handler. The lambda reads and changes guarded members without locking, so it depends on
	// being run with mutex_ held. The view is checked first, so that a Move on an unknown one does
	// not use up an injected failure.
	self->record_and_answer(invocation, call, [&](Reply *reply) {
		if (!self->knows_view(view)) {
			*reply = Reply::error(UNKNOWN_VIEW_ERROR,
					      "No view area " + std::to_string(view));
			return false;
		}
		if (self->fail_always_ || self->failures_left_ > 0) {
			if (!self->fail_always_)
				--self->failures_left_;
			*reply = Reply::error(self->failure_name_, self->failure_message_);
			return false;
		}
		return true;
	});
}

} // namespace vantrel::services
