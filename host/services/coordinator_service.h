// coordinator_service.h - the PTZ coordinator: one object per view area, Move(s + 29 i) -> ()
//
// Objects live at "/com/vorlin/PTZ/Coordinator/<n>" for view area n. By
// default every non-negative number is a view area (the objects are made on
// demand, as a D-Bus subtree); set_views() limits them to a set, and a Move on
// any other view area answers org.freedesktop.DBus.Error.UnknownObject.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "move_command.h"
#include "recording_service.h"

namespace vantrel::services {

// One Move call as it arrived.
struct MoveCall {
	std::string object_path; // e.g. "/com/vorlin/PTZ/Coordinator/1"
	int32_t view;            // the number at the end of the path
	std::string client;      // request field 0
	MoveFields values;       // request fields 1 to 29, values[0] is field 1
	MoveCommand command;     // what the fields ask (decode_move of values)
	std::string sender;      // unique name of the caller
	std::chrono::steady_clock::time_point time;

	// Request field n (1..29), numbered as in the request: 3 pan, 5 pan move
	// type, 7 tilt, 9 tilt move type, 11 zoom, 13 zoom move type, 26 speed.
	int32_t field(size_t n) const { return values.at(n - 1); }
};

class CoordinatorService : public RecordingService<MoveCall>
{
public:
	static constexpr const char *BUS_NAME = "com.vorlin.PTZ.Coordinator";
	static constexpr const char *INTERFACE = "com.vorlin.PTZ.Coordinator";
	static constexpr const char *BASE_PATH = "/com/vorlin/PTZ/Coordinator";
	static constexpr const char *MOVE_SIGNATURE = "(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)";
	static constexpr const char *UNKNOWN_VIEW_ERROR
		= "org.freedesktop.DBus.Error.UnknownObject";

	CoordinatorService();
	~CoordinatorService() override;

	// Only these view areas have an object; the others are refused.
	void set_views(const std::set<int32_t> &views);
	// Every non-negative view area number has an object (the default).
	void set_any_view();

	// Injected failures, checked before the handler: the next count calls,
	// or every call, answer this D-Bus error.
	void fail_next(size_t count, const std::string &error_name, const std::string &message);
	void fail_always(const std::string &error_name, const std::string &message);
	void clear_failures();

	// set_handler() applies a move and decides its answer (Reply::value() for
	// success); it is called for every Move on a known view area that no
	// injected failure answered. Without one every Move succeeds. calls()
	// holds every Move that arrived, refused ones too.

	// "/com/vorlin/PTZ/Coordinator/<view>"
	static std::string object_path(int32_t view);

private:
	bool register_objects(GDBusConnection *connection, std::string *error) override;
	void unregister_objects(GDBusConnection *connection) override;

	static gchar **enumerate(GDBusConnection *connection, const gchar *sender,
				 const gchar *object_path, gpointer user_data);
	static GDBusInterfaceInfo **introspect(GDBusConnection *connection, const gchar *sender,
					       const gchar *object_path, const gchar *node,
					       gpointer user_data);
	static const GDBusInterfaceVTable *dispatch(GDBusConnection *connection,
						    const gchar *sender, const gchar *object_path,
						    const gchar *interface_name, const gchar *node,
						    gpointer *out_user_data, gpointer user_data);
	static void on_method_call(GDBusConnection *connection, const gchar *sender,
				   const gchar *object_path, const gchar *interface_name,
				   const gchar *method_name, GVariant *parameters,
				   GDBusMethodInvocation *invocation, gpointer user_data);

	bool knows_view(int32_t view) const; // call with mutex_ held

	guint registration_id_ = 0;

	bool any_view_ = true;
	std::set<int32_t> views_;
	size_t failures_left_ = 0;
	bool fail_always_ = false;
	std::string failure_name_;
	std::string failure_message_;
};

} // namespace vantrel::services
