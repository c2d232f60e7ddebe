// environment.h - the lua_env_* operations served once: registrations, the per-call handle table,
// calls
//
// The module declares its enumerations and functions through the
// lua_env_register_* calls and reads and makes values through the handle
// operations; the rules of each are written beside its declaration in
// include/lua_env.h. One Environment serves them for the process
// (lua_env_create_array names no environment): vantrel-host's Lua host runs
// scripts over it, and the test host calls the module through it, so the
// module meets the same rules in both. Nothing here knows Lua.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lua_env.h"

namespace vantrel::luahost {

class BusKeeper;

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

struct Function {
	std::string lua_name;
	lua_env_callback_t callback;
	std::vector<Type> parameters;
	bool has_return = false;
	Type return_type = { Type::Kind::Double, nullptr };
	bool return_is_array = false;
	// The argument list handed to the callback: exactly one handle per
	// parameter, so that a read past it is caught by AddressSanitizer.
	std::unique_ptr<lua_env_value_t[]> handles;
};

// One argument on its way to a handle, checked against its parameter's
// type: plain data, so a frame that checks arguments (and may raise a Lua
// error) holds nothing to destroy.
struct Argument {
	Type::Kind kind;
	int32_t word;  // Kind::Int and Kind::Enum
	double number; // Kind::Double
};

// What a call handed back, read out of the handle table before its handles went.
struct CallResult {
	enum class Kind { None, Single, Array } kind = Kind::None;
	struct Element {
		lua_env_value_t handle;
		bool integer;  // given to Lua as an integer (else as a number)
		int32_t word;  // integer
		double number; // the value as a number, integers included
	};
	Element single = {};           // Kind::Single
	std::vector<Element> elements; // Kind::Array, in slot order
	bool null_record = false;      // Kind::Array made from a null record
	// Kind::Single: the value's type; Kind::Array: the element type.
	Type type = { Type::Kind::Double, nullptr };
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

// One lua_env_* operation as the module called it, with what it passed.
struct Operation {
	const char *name;  // without the "lua_env_" prefix: "get_handle_int", "register_enum", ...
	lua_env_t env = 0; // 0 for create_array
	lua_env_callback_t callback = nullptr; // register_function*
	const char *text = nullptr;            // the enumeration, function or type name passed
	const char *member = nullptr;          // register_enum_member
	int32_t value = 0;     // member value, array flag of a return, element count
	int32_t reserved1 = 0; // the trailing arguments, as passed
	int32_t reserved2 = 0;
	lua_env_value_t handle = 0; // the handle read, or the one given back
};

// Sees every operation the module called, after it was served, and every
// misuse and registration fault, as it happens.
class Recorder
{
public:
	virtual void operation(const Operation &operation) = 0;
	virtual void misused(const std::string &text) = 0;

protected:
	virtual ~Recorder() = default;
};

class Environment
{
public:
	Environment();
	~Environment();

	Environment(const Environment &) = delete;
	Environment &operator=(const Environment &) = delete;

	// Makes this the environment the lua_env_* calls reach; false, with
	// why, if another one serves them.
	bool serve(std::string *error);
	static Environment *current() { return current_; }

	// The handle given to the module: the environment's own address.
	lua_env_t env() const { return reinterpret_cast<lua_env_t>(this); }

	/* Registrations */

	// Registration faults (unknown type, duplicate name, parameter for an
	// unregistered callback, ...), one readable line each.
	const std::vector<std::string> &faults() const { return faults_; }
	void add_fault(const std::string &text);
	const std::deque<Enumeration> &enumerations() const { return enumerations_; }
	const std::deque<Function> &functions() const { return functions_; }
	const Function *find_function(const std::string &lua_name) const;
	// From now on a registration is a fault, reported on standard error as
	// it comes.
	void end_registration();
	bool registration_ended() const { return registration_ended_; }
	// Forgets every registration and fault, for a module that registers again.
	void clear_registrations();

	/* The lua_env_* operations; results as the C interface gives them. A
	 * read of a value of the call by its own type, and a new value, take the
	 * short way here; whatever there is to report or record goes on to the
	 * full check. */

	int register_enum(lua_env_t env, const char *enum_name);
	int register_enum_member(lua_env_t env, const char *enum_name, const char *member_name,
				 int32_t value);
	int register_function(lua_env_t env, lua_env_callback_t callback, const char *lua_name);
	int register_function_parameter(lua_env_t env, lua_env_callback_t callback,
					const char *type_name, int32_t reserved1,
					int32_t reserved2);
	int register_function_return(lua_env_t env, lua_env_callback_t callback,
				     const char *type_name, int32_t is_array, int32_t reserved);
	int32_t handle_int(lua_env_t env, lua_env_value_t handle)
	{
		const Value *value = quick_value(env, handle);
		return value && value->kind == Value::Kind::Int ? value->word
								: checked_int(env, handle);
	}
	double handle_double(lua_env_t env, lua_env_value_t handle)
	{
		const Value *value = quick_value(env, handle);
		return value && value->kind == Value::Kind::Double ? value->number
								   : checked_double(env, handle);
	}
	void *handle_data(lua_env_t env, lua_env_value_t handle)
	{
		Value *value = quick_value(env, handle);
		return value && value->kind == Value::Kind::Enum ? &value->word
								 : checked_data(env, handle);
	}
	lua_env_value_t allocate_double(lua_env_t env, double number)
	{
		if (recorder_ || env != this->env())
			return checked_allocate_double(env, number);
		return add_value(double_value(number));
	}
	lua_env_array_t *create_array(int32_t count);
	lua_env_value_t allocate_array(lua_env_t env, const char *type_name, lua_env_array_t *array,
				       int32_t reserved);

	/* Calls */

	// One call of a registered function as a host makes it: a handle for each
	// argument, the callback with env() and the argument list, the result
	// read (result()), every handle and record of the call freed, then
	// after_call(). count must be the number of parameters. False, with
	// call_error(), when the module misused the host or the call could not
	// be made.
	bool invoke(const Function &function, const Argument *arguments, int count);
	// The same with an environment and an argument list of the caller's
	// choosing: arguments null passes a null list (count is then ignored).
	bool invoke_raw(const Function &function, lua_env_t env, const Argument *arguments,
			int count);
	// invoke() without after_call(): the module's call alone, for a
	// measurement that runs the main context where it chooses.
	bool call_module(const Function &function, const Argument *arguments, int count);
	const char *call_error() const { return call_error_.c_str(); }
	const CallResult &result() const { return result_; }

	// What the host does after every call, and whenever the script waits:
	// takes or lets go of the shared bus connection (with a keeper), runs
	// GLib's default main context (bounded), where GDBus finishes the work
	// the call left, then looks at the connection again, since the main
	// context may have delivered the closed notice of one the call made.
	void after_call();
	// The keeper of the shared system-bus connection that after_call()
	// refreshes, or none (nullptr): then it only runs the main context.
	void set_bus_keeper(BusKeeper *keeper) { keeper_ = keeper; }

	// One observer of the module's calls, or none (nullptr).
	void set_call_observer(CallObserver *observer) { observer_ = observer; }
	// One recorder of the module's operations, or none (nullptr).
	void set_recorder(Recorder *recorder) { recorder_ = recorder; }

private:
	struct Value {
		// The first three as Type::Kind, so that an argument's kind is its value's.
		enum class Kind : uint8_t { Int, Double, Enum, Array } kind;
		bool null_record; // Kind::Array made from a null record
		int32_t word;     // Kind::Int and Kind::Enum
		double number;    // Kind::Double
		Type type;        // the value's type; for Kind::Array, the element type
		uint32_t first;   // Kind::Array: its elements, in elements_
		uint32_t count;
	};

	struct ArrayRecord {
		lua_env_array_t record;
		std::unique_ptr<lua_env_value_t[]> slots; // exactly record.reserved of them
	};

	// Values are kept in blocks that stay where they are, so that an address
	// handed out holds for the whole call; the first blocks are kept from one
	// call to the next.
	static constexpr uint32_t BLOCK = 64;
	static constexpr size_t BLOCKS_KEPT = 4;
	static_assert(MAX_PARAMETERS <= BLOCK, "a call's arguments fit in the first block");
	static_assert(static_cast<int>(Type::Kind::Int) == 0
			      && static_cast<int>(Type::Kind::Double) == 1
			      && static_cast<int>(Type::Kind::Enum) == 2,
		      "Value::Kind begins as Type::Kind");

	static Value double_value(double number)
	{
		return {
			Value::Kind::Double, false, 0, number, { Type::Kind::Double, nullptr }, 0, 0
		};
	}
	Value &at(uint32_t index) { return blocks_[index / BLOCK][index % BLOCK]; }
	// The value of a handle of this call when there is nothing to report or
	// record; else null.
	Value *quick_value(lua_env_t env, lua_env_value_t handle)
	{
		const uint32_t index = handle - base_; // 0 and older handles wrap around
		if (recorder_ || env != this->env() || !in_call_ || index >= count_)
			return nullptr;
		return &at(index);
	}
	lua_env_value_t add_value(const Value &value)
	{
		if (!in_call_ || count_ == blocks_.size() * BLOCK)
			return add_value_checked(value);
		at(count_) = value;
		return base_ + count_++;
	}
	lua_env_value_t add_value_checked(const Value &value);
	// The value of a handle of this call of the kind an operation reads; null,
	// with the misuse reported, when it is none.
	Value *read_value(lua_env_t env, lua_env_value_t handle, const char *operation,
			  Value::Kind kind);
	int32_t checked_int(lua_env_t env, lua_env_value_t handle);
	double checked_double(lua_env_t env, lua_env_value_t handle);
	void *checked_data(lua_env_t env, lua_env_value_t handle);
	lua_env_value_t checked_allocate_double(lua_env_t env, double number);

	void fault(const std::string &text);
	void misuse(const std::string &text);
	void seen(const Operation &operation)
	{
		if (recorder_)
			recorder_->operation(operation);
	}
	// Tells the recorder of one operation once it has been served, whichever
	// way it ends; op holds what the operation was passed and gave back.
	struct Seen {
		Seen(Environment &served_by, const char *name, lua_env_t env)
			: environment(served_by), op { name, env }
		{ }
		~Seen() { environment.seen(op); }
		Seen(const Seen &) = delete;
		Seen &operator=(const Seen &) = delete;

		Environment &environment;
		Operation op;
	};
	// The function a parameter or return is registered for; null, with the
	// fault reported, when there is none or registration has ended.
	Function *function_for(lua_env_callback_t callback, const char *part,
			       const char *part_of_type, const char *type_name);
	bool check_env(lua_env_t env, const char *operation);
	Value *find_value(lua_env_t env, lua_env_value_t handle, const char *operation);
	bool resolve_type(const char *type_name, Type *type) const;
	Function *find_callback(lua_env_callback_t callback);
	Enumeration *find_enum(const char *name);
	bool call(const Function &function, lua_env_t env, const Argument *arguments, int count);
	bool keep_result(const Function &function, lua_env_value_t handle);
	static void read_element(const Value &value, bool as_number, CallResult::Element *out);
	void end_call();

	std::vector<std::string> faults_;
	std::deque<Enumeration> enumerations_;
	std::deque<Function> functions_;
	bool registration_ended_ = false;

	BusKeeper *keeper_ = nullptr;
	CallObserver *observer_ = nullptr;
	Recorder *recorder_ = nullptr;

	static inline Environment *current_ = nullptr;

	// Handles of the call in progress: handle base_ + i names at(i), i < count_.
	bool in_call_ = false;
	uint32_t next_handle_ = 1;
	uint32_t base_ = 1;
	uint32_t count_ = 0;
	std::vector<std::unique_ptr<Value[]>> blocks_;
	std::vector<lua_env_value_t> elements_;
	std::vector<std::unique_ptr<ArrayRecord>> arrays_;
	std::string call_error_;
	CallResult result_;
};

} // namespace vantrel::luahost
