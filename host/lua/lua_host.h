// lua_host.h - the workstation's Lua environment host: lua_env_* over a real Lua 5.4 state
//
// A module registers enumerations and functions through the lua_env_* calls;
// the host checks what it is told, then publishes each enumeration as a
// global table of its members and each function as a global whose arguments
// are checked against the registered types before the module's callback runs.
// Values cross to the module as handles that live for one call. One host
// serves the process at a time (lua_env_create_array has no environment).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "lua_env.h"

namespace vantrel::luahost {

// The host takes no more parameters per function than this.
constexpr int MAX_PARAMETERS = 32;
// Nor array records larger than this.
constexpr int32_t MAX_ARRAY_COUNT = 1 << 20;

struct Enumeration {
	std::string name;
	std::vector<std::pair<std::string, int32_t>> members;
	std::string expected; // "moveType.ABS or moveType.CONT", for argument errors
};

struct Type {
	enum class Kind { Int, Double, Enum } kind;
	const Enumeration *enumeration; // Kind::Enum only
	const char *name() const;
};

class LuaHost;
struct Argument;

struct Function {
	std::string lua_name;
	lua_env_callback_t callback;
	std::vector<Type> parameters;
	bool has_return = false;
	Type return_type = { Type::Kind::Double, nullptr };
	bool return_is_array = false;
	LuaHost *host;
};

// One checked Lua argument on its way to a handle: plain data, so the frame
// that checks arguments (and may raise) holds nothing to destroy.
struct Argument {
	Type::Kind kind;
	int32_t word;  // Kind::Int and Kind::Enum
	double number; // Kind::Double
};

// Told of every call of a registered function, on the thread that makes it:
// just before the module's callback runs, with the checked arguments, and
// just after it has returned.
class CallObserver
{
public:
	virtual void call_started(const Function &function, const Argument *arguments, int count)
		= 0;
	virtual void call_ended(const Function &function) = 0;

protected:
	virtual ~CallObserver() = default;
};

class LuaHost
{
public:
	LuaHost();
	~LuaHost();

	LuaHost(const LuaHost &) = delete;
	LuaHost &operator=(const LuaHost &) = delete;

	// Opens the Lua state with the standard libraries and the host's own
	// "vantrel" table, and makes this the host the lua_env_* calls serve.
	bool open(std::string *error);
	// Closes the Lua state (running its finalizers); the registrations stay.
	void close();
	lua_State *state() const { return L_; }

	// The handle given to the module: the host's own address.
	lua_env_t env() const { return reinterpret_cast<lua_env_t>(this); }
	static LuaHost *current();

	// Registration faults (unknown type, duplicate name, parameter for an
	// unregistered callback, ...), one readable line each.
	const std::vector<std::string> &faults() const { return faults_; }
	// Makes the globals of every registered enumeration and function; adds a
	// fault and gives false if a name is taken or there were faults before.
	bool publish();

	const std::deque<Enumeration> &enumerations() const { return enumerations_; }
	const std::deque<Function> &functions() const { return functions_; }
	const Function *find_function(const std::string &lua_name) const;

	// Run after every callback, e.g. to let GLib finish deferred work.
	void set_after_call(void (*hook)(void *), void *data);

	// Runs the after-call hook, as after a callback.
	void after_call();

	// One observer of the module's calls, or none (nullptr).
	void set_call_observer(CallObserver *observer) { observer_ = observer; }

	// Number of handles and array records alive (outside a call: 0).
	size_t live_handles() const { return values_.size(); }
	size_t live_arrays() const { return arrays_.size(); }

	// The lua_env_* operations; results as the C interface gives them.
	int register_enum(lua_env_t env, const char *enum_name);
	int register_enum_member(lua_env_t env, const char *enum_name, const char *member_name,
				 int32_t value);
	int register_function(lua_env_t env, lua_env_callback_t callback, const char *lua_name);
	int register_function_parameter(lua_env_t env, lua_env_callback_t callback,
					const char *type_name);
	int register_function_return(lua_env_t env, lua_env_callback_t callback,
				     const char *type_name, int32_t is_array);
	int32_t handle_int(lua_env_t env, lua_env_value_t handle);
	double handle_double(lua_env_t env, lua_env_value_t handle);
	void *handle_data(lua_env_t env, lua_env_value_t handle);
	lua_env_value_t allocate_double(lua_env_t env, double value);
	lua_env_array_t *create_array(int32_t count);
	lua_env_value_t allocate_array(lua_env_t env, const char *type_name,
				       lua_env_array_t *array);

	// Called by the Lua side of a function once its arguments are checked:
	// makes the handles, runs the callback, keeps its result for push_result()
	// and frees every handle and record of the call. False with call_error()
	// set when the module misused the host or the call could not be made.
	bool invoke(const Function &function, const Argument *arguments, int count);
	const char *call_error() const { return call_error_.c_str(); }
	// Pushes the kept result (nothing, a number or a sequence); the number of
	// values pushed. Raises only on memory exhaustion.
	int push_result(lua_State *L);

private:
	struct Value {
		enum class Kind { Int, Double, Enum, Array } kind;
		int32_t word;
		double number;
		// Kind::Array: the record's elements (handles), already read.
		std::vector<lua_env_value_t> elements;
		Type element_type;
	};

	struct ArrayRecord {
		lua_env_array_t record;
		std::vector<lua_env_value_t> slots;
	};

	struct ResultElement {
		bool present;
		bool integer;
		lua_Integer i;
		lua_Number d;
	};

	enum class ResultKind { None, Integer, Number, Array };

	void fault(const std::string &text);
	void misuse(const std::string &text);
	bool check_env(lua_env_t env, const char *operation);
	Value *find_value(lua_env_t env, lua_env_value_t handle, const char *operation);
	lua_env_value_t add_value(Value value);
	bool resolve_type(const char *type_name, Type *type) const;
	Function *find_callback(lua_env_callback_t callback);
	Enumeration *find_enum(const char *name);
	bool keep_result(const Function &function, lua_env_value_t handle);
	void end_call();

	lua_State *L_ = nullptr;
	std::vector<std::string> faults_;
	std::deque<Enumeration> enumerations_;
	std::deque<Function> functions_;
	bool published_ = false;

	void (*after_call_)(void *) = nullptr;
	void *after_call_data_ = nullptr;
	CallObserver *observer_ = nullptr;

	// Handles of the call in progress: handle base_ + i names values_[i].
	bool in_call_ = false;
	uint32_t next_handle_ = 1;
	uint32_t base_ = 1;
	std::deque<Value> values_;
	std::vector<std::unique_ptr<ArrayRecord>> arrays_;
	std::string call_error_;

	ResultKind result_kind_ = ResultKind::None;
	lua_Integer result_integer_ = 0;
	lua_Number result_number_ = 0;
	std::vector<ResultElement> result_elements_;
};

} // namespace vantrel::luahost
