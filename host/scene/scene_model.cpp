// scene_model.cpp - object paths, windows, projection and seeded detections of the simulated scene
#include "scene_model.h"

#include <algorithm>
#include <cstdio>
#include <cmath>

namespace vantrel::scene {

namespace {

constexpr double PI = 3.14159265358979323846;

// A sum without terms stays at the offset for all times. With offset 0 and one term of amplitude
// 0.5, period 20 s and phase 90 degrees, t = 0 gives 0.5 and t = 5 gives 0. A term's period must
// not be zero.
double sine_sum(const description::SineSum &sum, double t)
{
	double v = sum.offset;
	for (const description::SineTerm &term : sum.terms)
		v += term.amplitude
			* std::sin(2.0 * PI * t / term.period_s + term.phase_deg * PI / 180.0);
	return v;
}

ObjectPose along_waypoints(const std::vector<description::Waypoint> &points, double t)
{
	double period = points.back().time_s;
	if (points.size() == 1 || period <= 0.0)
		return { points[0].pan, points[0].tilt };
	// fmod keeps the sign of t, so a negative time needs one period added: -3 with a period of 10
	// becomes 7.
	t = std::fmod(t, period);
	if (t < 0.0)
		t += period;
	for (size_t i = 1; i < points.size(); i++) {
		const description::Waypoint &a = points[i - 1], &b = points[i];
		if (t <= b.time_s) {
			double f = (t - a.time_s) / (b.time_s - a.time_s);
			return { a.pan + f * (b.pan - a.pan), a.tilt + f * (b.tilt - a.tilt) };
		}
	}
	return { points.back().pan, points.back().tilt };
}

// splitmix64: a well-mixed 64-bit value of its input.
uint64_t mix(uint64_t z)
{
	z += 0x9e3779b97f4a7c15ULL;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

// A uniform number in (0, 1) for one (seed, view, picture, object, draw).
double uniform(uint32_t seed, int32_t view, int64_t index, size_t object, unsigned draw)
{
	// No generator state is kept, so the same arguments give the same number in whatever order
	// pictures are computed. The draw number sits in the low 8 bits below the object, so it must
	// stay under 256.
	uint64_t h = mix(seed);
	h = mix(h ^ static_cast<uint32_t>(view));
	h = mix(h ^ static_cast<uint64_t>(index));
	h = mix(h ^ (static_cast<uint64_t>(object) << 8 | draw));
	// The top 53 bits fill a double's precision; the added half keeps the result above 0, which
	// normal() needs for its logarithm.
	return (static_cast<double>(h >> 11) + 0.5) / 9007199254740992.0; // 2^53
}

// A standard normal number from two uniform ones (Box-Muller).
double normal(uint32_t seed, int32_t view, int64_t index, size_t object, unsigned draw)
{
	// Uses up draw and draw + 1, so callers must leave a gap of two between normal draws.
	double u1 = uniform(seed, view, index, object, draw);
	double u2 = uniform(seed, view, index, object, draw + 1);
	return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * PI * u2);
}

} // namespace

// The result is in [-180, 180): 190 becomes -170, -190 becomes 170, and 180 itself becomes -180.
double wrap_degrees(double degrees)
{
	double d = std::fmod(degrees + 180.0, 360.0);
	if (d < 0.0)
		d += 360.0;
	return d - 180.0;
}

// Waypoints win over the sine sums when an object has both.
ObjectPose object_pose(const description::ObjectDescription &object, double time_s)
{
	if (!object.waypoints.empty())
		return along_waypoints(object.waypoints, time_s);
	return { sine_sum(object.pan, time_s), sine_sum(object.tilt, time_s) };
}

std::vector<ObjectPose> object_poses(const description::SceneDescription &scene, double time_s)
{
	std::vector<ObjectPose> poses;
	poses.reserve(scene.objects.size());
	for (const description::ObjectDescription &o : scene.objects)
		poses.push_back(object_pose(o, time_s));
	return poses;
}

// Pan and tilt are in half turns, so 0.5 is 90 degrees. A zoom below 1 counts as 1; zoom 2 halves
// a 60 degree view to 30.
Window window_of(const description::ViewDescription &view, const HeadPose &head)
{
	double zoom = head.zoom >= 1.0 ? head.zoom : 1.0;
	return { head.pan * 180.0, head.tilt * 180.0, view.fov_h_deg / zoom,
		 view.fov_v_deg / zoom };
}

// The window's centre is 0 and its edges are -1 and 1, hence the factor 2. With a 60 degree window
// centred on pan 170, an object at pan -1 (-180 degrees) is 10 degrees away after wrapping, so x
// is 0.33. Tilt is not wrapped.
Box project(const Window &window, const ObjectPose &object, double width_deg, double height_deg)
{
	double dpan = wrap_degrees(object.pan * 180.0 - window.centre_pan_deg);
	double dtilt = object.tilt * 180.0 - window.centre_tilt_deg;
	return { 2.0 * dpan / window.width_deg, 2.0 * dtilt / window.height_deg,
		 2.0 * width_deg / window.width_deg, 2.0 * height_deg / window.height_deg };
}

// Only the box's centre counts; an object reaching in from outside is not in the window.
bool in_window(const Box &box)
{
	return std::fabs(box.x) <= 1.0 && std::fabs(box.y) <= 1.0;
}

std::string json_colour(const description::Colour &colour)
{
	char text[16];
	std::snprintf(text, sizeof(text), "\"#%02x%02x%02x\"", colour.red, colour.green,
		      colour.blue);
	return text;
}

std::string to_json(const SceneState &state)
{
	std::string out = "{\"time\":" + json_number(state.time_s) + ",\"objects\":[";
	for (size_t i = 0; i < state.objects.size(); i++) {
		const ObjectState &o = state.objects[i];
		out += (i ? ",{\"name\":" : "{\"name\":") + json_string(o.name) + ",\"pan\":"
			+ json_number(o.pose.pan) + ",\"tilt\":" + json_number(o.pose.tilt);
		// Written only when they differ from the usual case, so a reader must take a missing
		// "present" as true and a missing "occluded" as false.
		if (!o.present)
			out += ",\"present\":false";
		if (o.occluded)
			out += ",\"occluded\":true";
		out += "}";
	}
	out += "],\"views\":[";
	for (size_t i = 0; i < state.views.size(); i++) {
		const ViewState &v = state.views[i];
		out += (i ? ",{\"view\":" : "{\"view\":") + std::to_string(v.view) + ",\"pan\":"
			+ json_number(v.head.pan) + ",\"tilt\":" + json_number(v.head.tilt)
			+ ",\"zoom\":" + json_number(v.head.zoom);
		if (v.picture) {
			out += ",\"picture\":{\"index\":" + std::to_string(v.picture->index)
				+ ",\"found\":[";
			for (size_t j = 0; j < v.picture->detections.size(); j++) {
				const Detection &d = v.picture->detections[j];
				out += (j ? ",{\"track\":" : "{\"track\":") + std::to_string(d.track)
					+ ",\"class\":" + json_string(d.kind) + ",\"object\":"
					+ (d.object < 0 ? std::string("null") : json_string(d.name))
					+ ",\"box\":[" + json_number(d.box.x) + "," + json_number(d.box.y)
					+ "," + json_number(d.box.w) + "," + json_number(d.box.h) + "]}";
			}
			out += "]}";
		}
		out += "}";
	}
	return out + "]}";
}

// Gives each index at most once and skips those missed. At 10 Hz after index 3, a call at 0.35 s
// gives -1 and one at 0.72 s gives 7; 4 to 6 are never given.
int64_t FrameSchedule::due(double time_s)
{
	if (time_s * rate_hz_ < static_cast<double>(next_))
		return -1;
	int64_t index = static_cast<int64_t>(std::floor(time_s * rate_hz_));
	next_ = index + 1;
	return index;
}

bool occluded(const description::SceneDescription &scene, const ObjectPose &object)
{
	for (const description::OccluderDescription &o : scene.occluders) {
		// Pan measured from the box's left edge the short way round.
		double from_left = wrap_degrees((object.pan - o.pan_min) * 180.0) / 180.0;
		// An object just left of the box, at -0.1, becomes 1.9 and so falls beyond the box's
		// width.
		if (from_left < 0.0)
			from_left += 2.0;
		if (from_left <= o.pan_max - o.pan_min && object.tilt >= o.tilt_min
		    && object.tilt <= o.tilt_max)
			return true;
	}
	return false;
}

DetectionFrame detect(const description::SceneDescription &scene,
		      const description::ViewDescription &view, const HeadPose &head,
		      const std::vector<ObjectPose> &objects, int64_t index, double time_s)
{
	DetectionFrame frame;
	frame.index = index;
	frame.time_s = time_s;
	Window window = window_of(view, head);
	for (size_t i = 0; i < objects.size() && i < scene.objects.size(); i++) {
		const description::ObjectDescription &o = scene.objects[i];
		Box box = project(window, objects[i], o.width_deg, o.height_deg);
		if (!in_window(box) || !description::present_at(o, time_s)
		    || occluded(scene, objects[i]))
			continue;
		// Draw 0 decides a miss; the noise below takes 1 and 2 for x, 3 and 4 for y, so no number
		// is used twice.
		if (scene.detection_miss > 0.0
		    && uniform(scene.seed, view.view, index, i, 0) < scene.detection_miss)
			continue;
		if (scene.detection_noise > 0.0) {
			// A fraction of the window: the window is 2 units across.
			double sd = 2.0 * scene.detection_noise;
			box.x += sd * normal(scene.seed, view.view, index, i, 1);
			box.y += sd * normal(scene.seed, view.view, index, i, 3);
		}
		frame.detections.push_back({ o.name, box, o.kind, 0, static_cast<int64_t>(i) });
	}
	// The draws of a false detection: an object slot no scene has.
	constexpr size_t FALSE_SLOT = 0xffffff;
	if (scene.detection_false > 0.0
	    && uniform(scene.seed, view.view, index, FALSE_SLOT, 0) < scene.detection_false) {
		// Somewhere in the window, 2 to 6 degrees across, of a class the scene has.
		double size_deg = 2.0 + 4.0 * uniform(scene.seed, view.view, index, FALSE_SLOT, 3);
		Box box { 2.0 * uniform(scene.seed, view.view, index, FALSE_SLOT, 1) - 1.0,
			  2.0 * uniform(scene.seed, view.view, index, FALSE_SLOT, 2) - 1.0,
			  2.0 * size_deg / window.width_deg, 2.0 * size_deg / window.height_deg };
		std::string kind = "object";
		if (!scene.objects.empty()) {
			size_t k = static_cast<size_t>(uniform(scene.seed, view.view, index,
							       FALSE_SLOT, 4)
						       * static_cast<double>(scene.objects.size()));
			// The product can round up to the number of objects, so the index is held to the last
			// one.
			kind = scene.objects[std::min(k, scene.objects.size() - 1)].kind;
		}
		// The empty name and object -1 mark a false detection; assign() and to_json() go by the
		// -1.
		frame.detections.push_back({ std::string(), box, kind, 0, -1 });
	}
	return frame;
}

namespace {

bool overlap(const Box &a, const Box &b)
{
	return std::fabs(a.x - b.x) < (a.w + b.w) / 2.0 && std::fabs(a.y - b.y) < (a.h + b.h) / 2.0;
}

} // namespace

// An object keeps its number while it is seen again within memory_s_. When an overlap with another
// object ends, it gets a new one, as a tracker may swap identities there: two objects overlapping
// in pictures 5 and 6 and apart in 7 both change number in 7. False detections get a fresh number
// each time and do not count as crossing.
void TrackNumbers::assign(DetectionFrame *frame)
{
	std::vector<Detection> &found = frame->detections;
	for (size_t i = 0; i < found.size(); i++) {
		Detection &d = found[i];
		if (d.object < 0) {
			d.track = next_++;
			continue;
		}
		bool crossing = false;
		for (size_t j = 0; j < found.size(); j++)
			if (j != i && found[j].object >= 0 && overlap(d.box, found[j].box))
				crossing = true;
		size_t k = static_cast<size_t>(d.object);
		// Grown before the reference below is taken, since resizing can move the elements.
		if (last_.size() <= k)
			last_.resize(k + 1);
		Last &last = last_[k];
		bool keep = last.track != 0 && frame->time_s - last.time_s <= memory_s_
			&& !(last.crossed && !crossing);
		if (!keep)
			last.track = next_++;
		last.time_s = frame->time_s;
		last.crossed = crossing;
		d.track = last.track;
	}
}

void DetectionDelay::push(DetectionFrame frame)
{
	// What is due by now goes out first, so that at most latency x rate wait.
	current(frame.time_s);
	waiting_.push_back(std::move(frame));
}

// Frames must be pushed in time order, as only the front is tested. When several are due the
// newest of them wins: with latency 0.5 and frames at 0, 0.1 and 0.2 s, a call at 0.65 gives the
// one from 0.1. A later call may overwrite the frame referred to.
const DetectionFrame &DetectionDelay::current(double now_s)
{
	while (!waiting_.empty() && waiting_.front().time_s + latency_s_ <= now_s) {
		current_ = std::move(waiting_.front());
		waiting_.pop_front();
	}
	return current_;
}

} // namespace vantrel::scene
