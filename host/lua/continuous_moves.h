// continuous_moves.h - view areas a script left in a continuous move, and their stop at its end
//
// The camera's move command carries, for each axis, a position (ABS) or a rate
// (CONT) that runs until the next move. A script that ends while a rate is not
// zero leaves the head turning for good. The host watches the module's "move"
// calls, remembers each view area whose last move left a rate running, and at
// the end sends that view area a stop (a CONT move of zeros) through the
// module's own move function, as a script would.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "environment.h"

namespace vantrel::luahost {

class ContinuousMoves
{
public:
	// Finds the module's move function: "move" taking (view, pan, panType,
	// tilt, tiltType, zoom, zoomType, speed), its move types an enumeration
	// with a member CONT. False when the module has none: nothing is
	// watched then.
	bool attach(const Environment &environment);
	bool attached() const { return move_ != nullptr; }

	// From the host's call observer. A move counts once it has returned,
	// unless the module logged a failure meanwhile: it sent nothing then.
	void call_started(const Function &function, const Argument *arguments, int count);
	void call_ended(const Function &function);

	// View areas (ascending) whose last move left a rate running, with the
	// one of a move still in progress that would. Safe from any thread.
	std::vector<int32_t> moving() const;

	struct Stop {
		int32_t view;
		bool sent;         // the module's move ran
		std::string error; // why the host could not call it, when not sent
	};
	// Sends each view area of moving() a stop through the module, calling
	// announce(view) before each (a stop may take as long as the service).
	std::vector<Stop> stop_all(Environment &environment,
				   const std::function<void(int32_t)> &announce);

private:
	struct Move {
		int32_t view;
		bool leaves_rate; // a CONT axis with a rate other than 0
		unsigned long logged_before;
	};

	const Function *move_ = nullptr;
	int32_t cont_ = 0;

	mutable std::mutex mutex_;
	std::set<int32_t> moving_;
	bool in_move_ = false;
	Move pending_ = {};
};

} // namespace vantrel::luahost
