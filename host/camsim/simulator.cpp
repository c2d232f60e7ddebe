// simulator.cpp - answers GetWidthHeight and Move from the camera description and moves the heads
#include "simulator.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "call_json.h"
#include "view_number.h"

namespace vantrel::camsim {

namespace {

// A source that fires at the ready time it is given, and at no other time.
gboolean dispatch_tick(GSource *, GSourceFunc callback, gpointer user_data)
{
	// Whatever on_tick() returns goes back to GLib from here, so its G_SOURCE_REMOVE takes the
	// source off the main loop.
	return callback ? callback(user_data) : G_SOURCE_REMOVE;
}

// Without prepare and check functions GLib goes by the ready time alone. It does not clear that
// time after a dispatch, so tick() has to set a new one, or the source would fire again at once.
GSourceFuncs tick_funcs = { nullptr, nullptr, dispatch_tick, nullptr, nullptr, nullptr };

// "camera=N" with N a view area number as the module formats it ("%d", no
// sign, no leading zeros); anything else is not understood.
bool parse_options(const std::string &options, int32_t *view)
{
	const std::string prefix = "camera=";
	if (options.compare(0, prefix.size(), prefix) != 0)
		return false;
	return description::parse_view_number(options.substr(prefix.size()), view);
}

std::string move_args_json(const services::MoveCall &call)
{
	std::string args = "[" + json_string(call.client);
	for (int32_t v : call.values)
		args += "," + std::to_string(v);
	return args + "]";
}

} // namespace

std::string position_group(int32_t view)
{
	return "PTZ_POSITION_IS" + std::to_string(view);
}

// The head keeps a pointer to v and reads its faults through it later, so the description must
// stay in place as long as the head exists.
Simulator::Head::Head(const description::ViewDescription &v)
	: view(&v), motion(v), updated(std::chrono::steady_clock::now()), draws(v.faults.fault_seed)
{ }

Simulator::Simulator(const description::CameraDescription &camera, double rate_hz)
	: camera_(camera), period_us_(1e6 / rate_hz), epoch_(std::chrono::steady_clock::now())
{
	for (const description::ViewDescription &v : camera_.views)
		heads_.emplace(v.view, Head(v));

	streamer_.set_handler([this](const services::VideoCall &call) { return on_video(call); });
	coordinator_.set_handler([this](const services::MoveCall &call) { return on_move(call); });
	// Every view area number reaches on_move, which refuses the unknown ones
	// itself, so that the record holds those calls too.
	coordinator_.set_any_view();
	streamer_.set_closed_handler([this] { service_closed(); });
	coordinator_.set_closed_handler([this] { service_closed(); });
}

Simulator::~Simulator()
{
	// What it serves for its viewers is theirs: stopped by stop(), or by its owner.
	stop_camera();
}

void Simulator::attach(Viewer &viewer)
{
	viewers_.push_back(&viewer);
}

void Simulator::serve(services::BusService &service)
{
	service.set_closed_handler([this] { service_closed(); });
	served_.push_back(&service);
}

bool Simulator::publish(Head &head, std::string *error)
{
	PublishedPosition p = head.motion.published();
	std::string group = position_group(head.view->view);
	std::string why;
	bool ok = store_->publish(group,
				  { groupstore::float_member("PAN_DEG", p.pan_deg),
				    groupstore::float_member("TILT_DEG", p.tilt_deg),
				    groupstore::int_member("ZOOM_QUELM", p.zoom_quelm) },
				  &why);
	if (ok)
		head.in_store = p;
	else if (error)
		*error = "cannot publish " + group + ": " + why;
	return ok;
}

bool Simulator::connect(const std::string &address, std::string *error)
{
	address_ = address;
	if (!streamer_.start(address, error))
		return false;
	if (!coordinator_.start(address, error)) {
		streamer_.stop();
		return false;
	}
	for (size_t i = 0; i < served_.size(); i++) {
		if (served_[i]->start(address, error))
			continue;
		while (i > 0)
			served_[--i]->stop();
		coordinator_.stop();
		streamer_.stop();
		return false;
	}
	return true;
}

bool Simulator::start(groupstore::Store *store, std::string *error)
{
	store_ = store;
	// Before the main loop runs: a client that found the services has its
	// calls answered only after this, and can read positions at once.
	auto now = std::chrono::steady_clock::now();
	epoch_ = now;
	for (auto &[number, head] : heads_) {
		head.updated = now;
		if (!publish(head, error))
			return false;
	}
	for (Viewer *viewer : viewers_)
		viewer->begin(std::chrono::duration<double>(epoch_.time_since_epoch()).count(),
			      1e6 / period_us_);

	tick_source_.reset(g_source_new(&tick_funcs, sizeof(GSource)));
	g_source_set_callback(tick_source_.get(), on_tick, this, nullptr);
	g_source_set_priority(tick_source_.get(), G_PRIORITY_HIGH);
	tick_start_ = g_get_monotonic_time();
	tick_count_ = 1;
	g_source_set_ready_time(tick_source_.get(), tick_start_ + std::llround(period_us_));
	g_source_attach(tick_source_.get(), nullptr);
	return true;
}

void Simulator::stop()
{
	for (auto it = served_.rbegin(); it != served_.rend(); ++it)
		(*it)->stop();
	stop_camera();
}

void Simulator::stop_camera()
{
	tick_source_.reset();
	if (reconnect_id_) {
		g_source_remove(reconnect_id_);
		reconnect_id_ = 0;
	}
	coordinator_.stop();
	streamer_.stop();
}

// Brings one head up to now. Ticks, moves and pictures all go through here, and updated marks how
// far the head has come, so time is neither counted twice nor lost between them. A now that is not
// later than the last one changes nothing.
void Simulator::advance_to(Head &head, std::chrono::steady_clock::time_point now)
{
	double seconds = std::chrono::duration<double>(now - head.updated).count();
	if (seconds <= 0.0)
		return;
	// A head that sticks stops at the moment given, whenever the next tick comes.
	const description::CoordinatorFaults &faults = head.view->faults;
	if (faults.stuck_from >= 0.0 && !head.stuck) {
		// The step is split at the instant of sticking. With stuck_from 10, model time 9.98 and a
		// step of 0.05 s, the head moves for 0.02 s, halts, and spends the other 0.03 s at rest.
		double until = faults.stuck_from - head.motion.time();
		if (until <= seconds) {
			until = std::max(until, 0.0);
			head.motion.advance(until);
			head.motion.halt();
			// Stays set for good, so the head sticks once. When it takes moves again is decided by
			// the time in move_fault(), not by this flag.
			head.stuck = true;
			seconds -= until;
		}
	}
	// Model time has to run on even while the head stands still, because the end of the sticking
	// is measured against it.
	head.motion.advance(seconds);
	head.updated = now;
}

// Names what goes wrong with a valid Move, or returns an empty string when it is to be executed.
// Sticking comes before dropping. With stuck_from 10 and stuck_for 5, a Move at 14.9 is "stuck",
// while one at 15 can go through. A 32-bit draw divided by 2^32 lies in [0, 1), so drop_moves 0
// drops none and 1 drops every one.
std::string Simulator::move_fault(Head &head)
{
	const description::CoordinatorFaults &faults = head.view->faults;
	// One draw per Move the head could execute, so that the seed alone decides which.
	const double draw = head.draws() / 4294967296.0;
	const double t = head.motion.time();
	if (head.stuck && t < faults.stuck_from + faults.stuck_for)
		return "stuck";
	if (draw < faults.drop_moves)
		return "dropped";
	return {};
}

namespace {

// The "fault" member of a record line, what the coordinator did wrong, or empty.
std::string fault_json(double reply_delay, const std::string &what)
{
	std::string members;
	if (reply_delay > 0.0)
		members = "\"reply_delay\":" + json::json_fixed(reply_delay, 3);
	if (!what.empty())
		members += (members.empty() ? "\"" : ",\"") + what + "\":true";
	return members.empty() ? members : "\"fault\":{" + members + "}";
}

std::chrono::milliseconds delay_of(double seconds)
{
	// Rounds to the nearest millisecond, so 0.0126 s becomes 13 ms and less than half a
	// millisecond becomes no delay.
	return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

} // namespace

gboolean Simulator::on_tick(gpointer user_data)
{
	auto *self = static_cast<Simulator *>(user_data);
	if (self->tick())
		return G_SOURCE_CONTINUE;
	// A failed publish ends the ticks for good. From then on heads advance only when a call or a
	// picture asks for them.
	self->tick_source_.reset();
	return G_SOURCE_REMOVE;
}

bool Simulator::tick()
{
	// The heads move by the time that really passed, whatever the tick's jitter.
	auto now = std::chrono::steady_clock::now();
	for (auto &[number, head] : heads_) {
		advance_to(head, now);
		std::string error;
		if (!publish(head, &error)) {
			if (failure_handler_)
				failure_handler_(error);
			return false;
		}
	}
	view_tick(now);

	// Deadlines are counted from the first tick, so that lateness does not
	// add up; after a stall the missed ticks are skipped, not caught up.
	gint64 clock = g_get_monotonic_time();
	tick_count_++;
	gint64 deadline = tick_start_ + std::llround(tick_count_ * period_us_);
	if (deadline <= clock) {
		tick_count_ = static_cast<int64_t>((clock - tick_start_) / period_us_) + 1;
		deadline = tick_start_ + std::llround(tick_count_ * period_us_);
	}
	g_source_set_ready_time(tick_source_.get(), deadline);
	return true;
}

void Simulator::record(std::chrono::steady_clock::time_point time, const std::string &method,
		       const std::string &path, const std::string &sender, const std::string &args,
		       const std::string &extra, const std::string &reply,
		       const services::Reply &answer, const services::MoveCommand *move)
{
	SeenCall call;
	call.time = time;
	call.scene_time_s = scene_time(time);
	call.method = method;
	call.path = path;
	call.sender = sender;
	call.args = args;
	call.extra = extra;
	call.reply = reply;
	call.error_name = answer.error_name;
	call.error_message = answer.error_message;
	call.move = move;
	for (Viewer *viewer : viewers_)
		viewer->call_seen(call);
}

services::Reply Simulator::on_video(const services::VideoCall &call)
{
	streamer_.clear_calls(); // the record below is ours; keep the service's list short

	services::Reply reply;
	std::string reply_json;
	int32_t number = 0;
	const description::ViewDescription *view = nullptr;
	if (call.stream_path != STREAM_PATH) {
		reply = services::Reply::error(INVALID_ARGS_ERROR,
					       "Unknown stream path '" + call.stream_path
						       + "': this camera streams " + STREAM_PATH);
	} else if (!parse_options(call.options, &number)) {
		reply = services::Reply::error(INVALID_ARGS_ERROR,
					       "Stream options '" + call.options
						       + "' are not understood: expected camera=N");
	} else if (!(view = camera_.find(number))) {
		reply = services::Reply::error(INVALID_ARGS_ERROR,
					       "No view area " + std::to_string(number));
	} else {
		reply = services::StreamerVideoService::size(view->stream_width,
							     view->stream_height);
		reply_json = "[" + std::to_string(view->stream_width) + ","
			+ std::to_string(view->stream_height) + "]";
	}
	// A slow streamer answers from the main loop later; the tick and other callers go on.
	const double delay = view ? view->faults.size_reply_delay : 0.0;
	reply = reply.after(delay_of(delay));

	record(call.time, "GetWidthHeight", services::StreamerVideoService::OBJECT_PATH,
	       call.sender,
	       "[" + json_string(call.stream_path) + "," + json_string(call.options) + "]",
	       fault_json(delay, {}), reply_json, reply, nullptr);
	return reply;
}

services::Reply Simulator::on_move(const services::MoveCall &call)
{
	coordinator_.clear_calls();

	services::Reply reply = services::Reply::value();
	const MoveCommand &command = call.command;
	double zoom_limit = std::nan("");
	double delay = 0.0;
	std::string fault;
	auto it = heads_.find(call.view);
	if (it == heads_.end()) {
		reply = services::Reply::error(services::CoordinatorService::UNKNOWN_VIEW_ERROR,
					       "No view area " + std::to_string(call.view));
	} else {
		Head &head = it->second;
		delay = head.view->faults.move_reply_delay;
		// Finish the old motion up to now before the new one begins.
		advance_to(head, std::chrono::steady_clock::now());
		zoom_limit = head.motion.zoom_limit();
		std::string error;
		if (!ViewMotion::valid(command, &error))
			reply = services::Reply::error(INVALID_ARGS_ERROR,
						       "Move refused: " + error);
		// A dropped or stuck Move is answered as if executed.
		else if ((fault = move_fault(head)).empty())
			head.motion.move(command, nullptr);
	}
	reply = reply.after(delay_of(delay));

	const std::string faults = fault_json(delay, fault);
	record(call.time, "Move", call.object_path, call.sender, move_args_json(call),
	       decoded_move_json(command, zoom_limit) + (faults.empty() ? "" : "," + faults), "[]",
	       reply, &command);
	return reply;
}

void Simulator::service_closed()
{
	// All three services report here. When the bus goes they may all do so, and the first one's
	// timer serves for the others.
	if (reconnect_id_)
		return;
	std::fprintf(stderr, "vantrel-camsim: lost the bus at %s; reconnecting every second\n",
		     address_.c_str());
	reconnect_id_ = g_timeout_add_seconds(1, on_reconnect, this);
}

gboolean Simulator::on_reconnect(gpointer user_data)
{
	auto *self = static_cast<Simulator *>(user_data);
	std::string error;
	bool ok = (self->streamer_.running() || self->streamer_.start(self->address_, &error))
		&& (self->coordinator_.running()
		    || self->coordinator_.start(self->address_, &error));
	for (services::BusService *service : self->served_)
		ok = ok && (service->running() || service->start(self->address_, &error));
	if (!ok)
		return G_SOURCE_CONTINUE;
	std::fprintf(stderr, "vantrel-camsim: back on the bus at %s\n", self->address_.c_str());
	self->reconnect_id_ = 0;
	return G_SOURCE_REMOVE;
}

double Simulator::scene_time(std::chrono::steady_clock::time_point t) const
{
	return std::chrono::duration<double>(t - epoch_).count();
}

HeadState Simulator::head_state(const Head &head)
{
	// The head as it is, and its position as the group store holds it (a moment taken
	// between two ticks is ahead of what was last published).
	const ViewMotion &m = head.motion;
	return { head.view,
		 { m.pan(), m.tilt(), m.zoom_factor() },
		 head.in_store.value_or(m.published()),
		 m.zoom_limit(),
		 m.pan_axis().velocity() != 0.0 || m.tilt_axis().velocity() != 0.0
			 || m.zoom_axis().velocity() != 0.0 };
}

void Simulator::view_tick(std::chrono::steady_clock::time_point now)
{
	const double t = scene_time(now);
	due_.clear();
	for (Viewer *viewer : viewers_)
		if (viewer->tick_due(t))
			due_.push_back(viewer);
	if (due_.empty())
		return;
	std::vector<HeadState> heads;
	heads.reserve(heads_.size());
	for (const auto &[number, head] : heads_)
		heads.push_back(head_state(head));
	const Moment moment(camera_.scene, t, now, std::move(heads));
	for (Viewer *viewer : due_)
		viewer->tick(moment);
}

Moment Simulator::now()
{
	const auto now = std::chrono::steady_clock::now();
	std::vector<HeadState> heads;
	heads.reserve(heads_.size());
	for (auto &[number, head] : heads_) {
		advance_to(head, now);
		heads.push_back(head_state(head));
	}
	return Moment(camera_.scene, scene_time(now), now, std::move(heads));
}

Moment Simulator::now_of(int32_t view)
{
	const auto now = std::chrono::steady_clock::now();
	std::vector<HeadState> heads;
	const auto it = heads_.find(view);
	if (it != heads_.end()) {
		advance_to(it->second, now);
		heads.push_back(head_state(it->second));
	}
	return Moment(camera_.scene, scene_time(now), now, std::move(heads));
}

} // namespace vantrel::camsim
