// continuous_moves.cpp - which view areas a script's moves left turning, and their stops
#include "continuous_moves.h"

#include "module_log.h"

namespace vantrel::luahost {

namespace {

// The parameters of move, in order.
constexpr int MOVE_PARAMETERS = 8;
const Type::Kind MOVE_KINDS[MOVE_PARAMETERS] = {
	Type::Kind::Int,  Type::Kind::Double, Type::Kind::Enum, Type::Kind::Double,
	Type::Kind::Enum, Type::Kind::Double, Type::Kind::Enum, Type::Kind::Double,
};
// Positions of the axis values; each axis' move type follows its value.
constexpr int AXES[] = { 1, 3, 5 };

} // namespace

bool ContinuousMoves::attach(const Environment &environment)
{
	// A failed attach must leave move_ null, so that call_started and call_ended ignore what
	// follows and stop_all sends nothing.
	move_ = nullptr;
	const Function *move = environment.find_function("move");
	if (!move || move->parameters.size() != MOVE_PARAMETERS)
		return false;
	for (int i = 0; i < MOVE_PARAMETERS; i++) {
		if (move->parameters[i].kind != MOVE_KINDS[i])
			return false;
	}
	// One shared enumeration lets the single cont_ value be compared with the move types of all
	// three axes.
	const Enumeration *types = move->parameters[2].enumeration;
	if (move->parameters[4].enumeration != types || move->parameters[6].enumeration != types)
		return false;
	for (const auto &member : types->members) {
		if (member.first == "CONT") {
			cont_ = member.second;
			move_ = move;
			return true;
		}
	}
	return false;
}

void ContinuousMoves::call_started(const Function &function, const Argument *arguments, int count)
{
	// A call with a null argument list arrives with count 0 and is dropped here, before arguments
	// is read.
	if (&function != move_ || count != MOVE_PARAMETERS)
		return;
	Move move = { arguments[0].word, false, logged_messages() };
	// Pan 0.5 with CONT at positions 1 and 2 leaves a rate; pan 30 with ABS, or CONT with 0,
	// leaves none.
	for (int axis : AXES) {
		if (arguments[axis + 1].word == cont_ && arguments[axis].number != 0.0)
			move.leaves_rate = true;
	}
	std::lock_guard<std::mutex> lock(mutex_);
	pending_ = move;
	in_move_ = true;
}

void ContinuousMoves::call_ended(const Function &function)
{
	if (&function != move_)
		return;
	std::lock_guard<std::mutex> lock(mutex_);
	if (!in_move_)
		return;
	in_move_ = false;
	// After a logged message the set stays as it was: a rate left by an earlier move of this view
	// still counts.
	if (logged_messages() != pending_.logged_before)
		return;
	if (pending_.leaves_rate)
		moving_.insert(pending_.view);
	else
		moving_.erase(pending_.view);
}

std::vector<int32_t> ContinuousMoves::moving() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::set<int32_t> views = moving_;
	if (in_move_ && pending_.leaves_rate)
		views.insert(pending_.view);
	return { views.begin(), views.end() };
}

std::vector<ContinuousMoves::Stop>
ContinuousMoves::stop_all(Environment &environment, const std::function<void(int32_t)> &announce)
{
	std::vector<Stop> stops;
	if (!move_)
		return stops;
	const Argument zero = { Type::Kind::Double, 0, 0.0 };
	const Argument cont = { Type::Kind::Enum, cont_, 0.0 };
	// moving() returns a copy and releases the mutex, so call_started and call_ended can lock it
	// and change moving_ while invoke runs in this loop.
	for (int32_t view : moving()) {
		announce(view);
		const Argument stop[MOVE_PARAMETERS] = {
			{ Type::Kind::Int, view, 0.0 }, zero, cont, zero, cont, zero, cont, zero,
		};
		const bool sent = environment.invoke(*move_, stop, MOVE_PARAMETERS);
		// The error is copied now because the next invoke clears it.
		stops.push_back({ view, sent, sent ? std::string() : environment.call_error() });
	}
	return stops;
}

} // namespace vantrel::luahost
