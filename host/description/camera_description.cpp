// camera_description.cpp - reads and checks the camera description file
#include "camera_description.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "regular_file.h"

namespace vantrel::description {

namespace {

// Reads the text of a camera description line by line into a CameraDescription and stops at the
// first fault with a message. parse() and load() both run a Parser, which splits lines into
// sections and keys, passes a key to the reader for its section, and checks values that depend on
// each other once the section ends. The small helpers ahead of it read single values and know
// nothing of lines or files. A view may name a profile file, whose keys go through the same
// view_key(). The result is moved out at the very end, so a refused file leaves the caller's
// object as it was.
std::string trim(const std::string &s)
{
	const char *blanks = " \t\r\n";
	size_t first = s.find_first_not_of(blanks);
	// Text of blanks alone has no first character to cut from, so it becomes empty here.
	if (first == std::string::npos)
		return {};
	size_t last = s.find_last_not_of(blanks);
	return s.substr(first, last - first + 1);
}

// Splits at runs of whitespace, so blank text gives an empty list; callers check the size before
// they use w[0].
std::vector<std::string> words(const std::string &s)
{
	std::vector<std::string> out;
	std::istringstream in(s);
	std::string w;
	while (in >> w)
		out.push_back(w);
	return out;
}

// Whole-token integer in [lo, hi]; no blanks, no trailing text.
bool parse_int(const std::string &s, long lo, long hi, int32_t *out)
{
	// strtol would skip leading blanks by itself, so " 5" has to be refused beforehand.
	if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
		return false;
	// strtol sets errno on overflow but does not clear it on success, so an old value would look
	// like a failure.
	errno = 0;
	char *end = nullptr;
	long v = std::strtol(s.c_str(), &end, 10);
	// With no digits at all, end stays at the first character, which is not the terminator, so
	// "abc" fails here too. The range is tested while v is still a long, before it is narrowed to
	// 32 bits.
	if (errno != 0 || *end != '\0' || v < lo || v > hi)
		return false;
	*out = static_cast<int32_t>(v);
	return true;
}

// Whole-token finite decimal number.
bool parse_double(const std::string &s, double *out)
{
	// As in parse_int(), keeps strtod from skipping leading blanks.
	if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	char *end = nullptr;
	double v = std::strtod(s.c_str(), &end);
	// strtod also reads "inf" and "nan" without an error; isfinite() is what refuses them.
	if (errno != 0 || *end != '\0' || !std::isfinite(v))
		return false;
	*out = v;
	return true;
}

// "WIDTHxHEIGHT", both from 0 to 65535.
bool parse_size(const std::string &s, int32_t *width, int32_t *height)
{
	// Splits at the first 'x'. "640x360" gives 640 and 360; in "640x360x2" the second part is
	// "360x2", which parse_int() refuses, as it does the empty part of "x360".
	size_t x = s.find('x');
	if (x == std::string::npos)
		return false;
	return parse_int(s.substr(0, x), 0, 65535, width)
		&& parse_int(s.substr(x + 1), 0, 65535, height);
}

// Uses the stream's default six significant digits, so 0.12345678 is shown as 0.123457. It serves
// messages; the checks use the full value.
std::string format_number(double v)
{
	std::ostringstream out;
	out << v;
	return out.str();
}

// The defaults agree with one another, so a [view N] section without keys passes finish_view():
// position 0 0 lies within both ranges, and zoom factor 1 lies within 1 to 1920 / 320 = 6.
ViewDescription default_view(int32_t number)
{
	ViewDescription v;
	v.view = number;
	v.max_width = 1920;
	v.max_height = 1080;
	v.min_width = 320;
	v.min_height = 180;
	v.stream_width = -1; // not given: the maximum resolution
	v.stream_height = -1;
	v.max_speed_percent = 100;
	v.pan_min = -1.0;
	v.pan_max = 1.0;
	v.tilt_min = -0.5;
	v.tilt_max = 0.5;
	v.pan_rate = 0.5;
	v.tilt_rate = 0.5;
	v.zoom_rate = 0.5;
	v.pan = 0.0;
	v.tilt = 0.0;
	v.zoom_factor = 1.0;
	v.fov_h_deg = 63.0;
	v.fov_v_deg = 35.4;
	return v;
}

// --- Head dynamics and coordinator faults ------------------------------------------------------
//
// The [view N] keys that make a head behave like a real one (a measured profile holds these
// and the rates), and those that make its coordinator misbehave. Each function gives NotMine
// for a key that is not one of its own; for a bad value, Bad with what is wrong in *what.

enum class KeyCheck { NotMine, Good, Bad };

// Returns Bad so that a caller can set the message and leave in one statement.
KeyCheck bad(std::string *what, const std::string &message)
{
	*what = message;
	return KeyCheck::Bad;
}

// One number within [lo, hi] (above lo when lo_open), or Bad with "bad KEY 'VALUE': expected
// <expected>".
KeyCheck number_key(const std::string &key, const std::string &value, double lo, bool lo_open,
		    double hi, const std::string &expected, double *out, std::string *what)
{
	std::vector<std::string> w = words(value);
	if (w.size() != 1)
		return bad(what, key + " takes one value, got '" + value + "'");
	double v;
	// Reads into a local first, so *out keeps its old value when the number is refused. lo_open
	// shuts out the lower bound itself: an acceleration of 0 fails, while a latency of 0 passes.
	if (!parse_double(w[0], &v) || v < lo || (lo_open && v == lo) || v > hi)
		return bad(what, "bad " + key + " '" + value + "': expected " + expected);
	*out = v;
	return KeyCheck::Good;
}

// "PERCENT:FRACTION ...": percents rising within (0, 100], fractions not falling within
// [0, 1], and 1 at 100 percent, where the axis runs at its rate by definition.
bool parse_curve(const std::string &value, std::vector<SpeedPoint> *out)
{
	// Points are gathered here and moved to *out at the end, so a curve refused half-way leaves
	// the old one in place.
	std::vector<SpeedPoint> points;
	for (const std::string &w : words(value)) {
		size_t colon = w.find(':');
		SpeedPoint p;
		if (colon == std::string::npos || !parse_double(w.substr(0, colon), &p.percent)
		    || !parse_double(w.substr(colon + 1), &p.fraction))
			return false;
		if (p.percent <= 0.0 || p.percent > 100.0 || p.fraction < 0.0 || p.fraction > 1.0)
			return false;
		// Percents must rise strictly, while fractions may repeat: "20:0.1 40:0.1" passes, "20:0.1
		// 20:0.2" does not.
		if (!points.empty()
		    && (p.percent <= points.back().percent || p.fraction < points.back().fraction))
			return false;
		points.push_back(p);
	}
	// A curve may end below 100 percent with a smaller fraction, so "50:0.4" is accepted; "50:0.4
	// 100:0.9" is refused for its last point.
	if (points.empty() || (points.back().percent == 100.0 && points.back().fraction != 1.0))
		return false;
	*out = std::move(points);
	return true;
}

// Takes the part of the key after the axis prefix, plus the full key for messages. A zoom_backlash
// comes back as NotMine, because zoom is passed has_backlash false, and so ends up reported as an
// unknown key.
KeyCheck axis_key(const std::string &key, const std::string &value, const std::string &suffix,
		  AxisDynamics *axis, bool has_backlash, std::string *what)
{
	if (suffix == "accel" || suffix == "decel")
		return number_key(key, value, 0.0, true, UNLIMITED, "a number greater than 0",
				  suffix == "accel" ? &axis->accel : &axis->decel, what);
	if (suffix == "min_speed")
		return number_key(key, value, 0.0, false, 100.0, "a percentage from 0 to 100",
				  &axis->min_speed, what);
	if (suffix == "speed_curve") {
		if (!parse_curve(value, &axis->curve))
			return bad(
				what,
				"bad " + key + " '" + value
					+ "': expected points PERCENT:FRACTION, percents rising "
					  "to at most 100, fractions from 0 to 1 not falling, 1 at "
					  "100");
		return KeyCheck::Good;
	}
	if (suffix == "backlash" && has_backlash)
		return number_key(key, value, 0.0, false, 10.0, "degrees from 0 to 10",
				  &axis->backlash_deg, what);
	return KeyCheck::NotMine;
}

KeyCheck dynamics_key(const std::string &key, const std::string &value, HeadDynamics *d,
		      std::string *what)
{
	const struct {
		const char *prefix;
		AxisDynamics *axis;
		bool has_backlash;
	} axes[] = { { "pan_", &d->pan, true },
		     { "tilt_", &d->tilt, true },
		     { "zoom_", &d->zoom, false } };
	for (const auto &a : axes) {
		const size_t n = std::strlen(a.prefix);
		// Once a prefix matches, axis_key() has the last word. "pan_accel" becomes "accel" on the
		// pan axis; "pan_rate" becomes "rate", which is NotMine, so callers have to handle the
		// rate and range keys before they come here.
		if (key.compare(0, n, a.prefix) == 0)
			return axis_key(key, value, key.substr(n), a.axis, a.has_backlash, what);
	}
	if (key == "command_latency")
		return number_key(key, value, 0.0, false, 10.0, "seconds from 0 to 10",
				  &d->command_latency, what);
	if (key == "report_delay")
		return number_key(key, value, 0.0, false, 10.0, "seconds from 0 to 10",
				  &d->report_delay, what);
	if (key == "rate_follows_zoom") {
		if (value != "on" && value != "off")
			return bad(what,
				   "bad rate_follows_zoom '" + value + "': expected on or off");
		d->rate_follows_zoom = value == "on";
		return KeyCheck::Good;
	}
	return KeyCheck::NotMine;
}

KeyCheck fault_key(const std::string &key, const std::string &value, CoordinatorFaults *f,
		   std::string *what)
{
	if (key == "move_reply_delay" || key == "size_reply_delay")
		return number_key(key, value, 0.0, false, 600.0, "seconds from 0 to 600",
				  key == "move_reply_delay" ? &f->move_reply_delay
							    : &f->size_reply_delay,
				  what);
	if (key == "drop_moves")
		return number_key(key, value, 0.0, false, 1.0, "a share from 0 to 1",
				  &f->drop_moves, what);
	if (key == "fault_seed") {
		errno = 0;
		char *end = nullptr;
		unsigned long long seed = std::strtoull(value.c_str(), &end, 10);
		// The first character must be a digit because strtoull accepts a minus sign and wraps:
		// "-18446744073709551615" would come out as 1 and pass the upper bound. The same test
		// refuses a plus sign and leading blanks.
		if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))
		    || errno != 0 || *end != '\0' || seed > UINT32_MAX)
			return bad(what,
				   "bad fault_seed '" + value
					   + "': expected an integer from 0 to 4294967295");
		f->fault_seed = static_cast<uint32_t>(seed);
		return KeyCheck::Good;
	}
	if (key == "stuck") {
		std::vector<std::string> w = words(value);
		double from, span;
		// from may be 0, but the span must be longer than 0. Both are stored once the pair is
		// known to be good.
		if (w.size() != 2 || !parse_double(w[0], &from) || !parse_double(w[1], &span)
		    || from < 0.0 || span <= 0.0)
			return bad(what,
				   "bad stuck '" + value
					   + "': expected two numbers, 'from seconds', from 0 or "
					     "more and seconds greater than 0");
		f->stuck_from = from;
		f->stuck_for = span;
		return KeyCheck::Good;
	}
	return KeyCheck::NotMine;
}

// A profile's path as written in the file that names it: relative paths from that file's
// directory.
std::string profile_path(const std::string &source, const std::string &path)
{
	if (path.empty() || path[0] == '/')
		return path;
	// The slash stays with the folder: source "conf/cam.ini" and path "head.ini" give
	// "conf/head.ini". A source without a slash leaves the path as written, relative to the
	// working directory.
	size_t slash = source.rfind('/');
	return slash == std::string::npos ? path : source.substr(0, slash + 1) + path;
}

// --- The file -------------------------------------------------------------------------------

class Parser
{
public:
	// error may be null: the places that write a message test it first. When given, it must
	// outlive the Parser.
	Parser(const std::string &source, std::string *error) : source_(source), error_(error) { }

	bool parse(std::istream &in, CameraDescription *out);

private:
	// Returns false every time, so callers can write "return fail(...)" or "ok || fail(...)". The
	// file named is whatever source_ holds at that moment, which profile() relies on.
	bool fail(int line, const std::string &what)
	{
		if (error_)
			*error_ = source_ + ":" + std::to_string(line) + ": " + what;
		return false;
	}

	bool section(int line, const std::string &text);
	bool view_key(int line, const std::string &key, const std::string &value);
	bool param_key(int line, const std::string &key, const std::string &value);
	bool finish_view();
	bool profile(int line, const std::string &value);
	bool scene_section(int line, const std::vector<std::string> &parts,
			   const std::string &text);
	bool scene_key_line(int line, const std::string &key, const std::string &value);

	// Tells parse() which reader gets a key, and finish_view() which checks the section now ending
	// needs.
	enum class Section { None, View, Params, Scene, Object, Occluder };

	// The file now being read: messages name it, and relative paths start from its folder.
	// profile() replaces it for a while and must put it back on each way out.
	std::string source_;
	std::string *error_;
	// Built up in place and moved away by a successful parse(), so a Parser serves for one file.
	CameraDescription camera_;
	Section section_ = Section::None;
	// Where finish_view() places a fault when the key concerned was left at its default.
	int section_line_ = 0;
	bool seen_params_ = false;
	// Points into camera_.views, and is null outside a [view N] section. Adding a view can move
	// the elements, so the pointer is taken afresh after each push_back.
	ViewDescription *view_ = nullptr;
	std::map<std::string, int> keys_; // keys of the current section, with their lines
	std::map<std::string, int> param_lines_;
	std::map<int32_t, int> view_lines_;       // view areas described, with their section lines
	std::map<std::string, int> object_lines_; // objects described, likewise
	bool seen_scene_ = false;
};

bool Parser::section(int line, const std::string &text)
{
	// Also refuses a lone "[", so the text has at least two characters when size() - 2 is worked
	// out below. A comment after the bracket is refused as well, because the line then does not
	// end in ']'.
	if (text.back() != ']')
		return fail(line,
			    "bad section header '" + text + "': expected [view N] or [params]");
	std::vector<std::string> parts = words(text.substr(1, text.size() - 2));

	if (parts.size() == 1 && parts[0] == "params") {
		if (seen_params_)
			return fail(line, "duplicate section [params]");
		seen_params_ = true;
		section_ = Section::Params;
		section_line_ = line;
		view_ = nullptr;
		keys_.clear();
		return true;
	}

	if (!parts.empty()
	    && (parts[0] == "scene" || parts[0] == "object" || parts[0] == "occluder"))
		return scene_section(line, parts, text);
	if (parts.empty() || parts[0] != "view")
		return fail(line,
			    "unknown section '" + text
				    + "': expected [view N], [params], [scene], [object NAME] or "
				      "[occluder NAME]");
	if (parts.size() != 2)
		return fail(line, "bad section header '" + text + "': expected [view N]");

	int32_t number;
	if (!parse_int(parts[1], 0, INT32_MAX, &number))
		return fail(line,
			    "bad view area number '" + parts[1]
				    + "': expected an integer from 0 to 2147483647");
	// Compared as a number, not as text, so [view 1] and [view 01] count as the same view area.
	auto seen = view_lines_.find(number);
	if (seen != view_lines_.end())
		return fail(line,
			    "duplicate section [view " + std::to_string(number)
				    + "] (first on line " + std::to_string(seen->second) + ")");
	view_lines_.emplace(number, line);

	// The view starts complete with defaults, and its keys then overwrite single fields.
	camera_.views.push_back(default_view(number));
	view_ = &camera_.views.back();
	section_ = Section::View;
	section_line_ = line;
	keys_.clear();
	return true;
}

// Reads one key of the current view, from the description itself or, through profile(), from a
// profile; view_ must be set. Several branches write straight into the view before the value is
// fully checked. That does no harm, because a false return ends the whole parse and camera_ is not
// handed out.
bool Parser::view_key(int line, const std::string &key, const std::string &value)
{
	ViewDescription &v = *view_;
	std::vector<std::string> w = words(value);

	// Must come before any use of w[0], which does not exist when the value has no words.
	auto one_word = [&]() -> bool {
		if (w.size() == 1)
			return true;
		return fail(line, key + " takes one value, got '" + value + "'");
	};
	auto rate = [&](double *place) -> bool {
		if (!one_word())
			return false;
		if (!parse_double(w[0], place) || *place <= 0.0)
			return fail(line,
				    "bad " + key + " '" + value
					    + "': expected a number greater than 0");
		return true;
	};
	auto range = [&](double *lo, double *hi) -> bool {
		if (w.size() != 2 || !parse_double(w[0], lo) || !parse_double(w[1], hi))
			return fail(line,
				    "bad " + key + " '" + value
					    + "': expected two numbers, 'min max'");
		// min equal to max is allowed and leaves the axis a single position. Whether the start
		// position fits is left to finish_view(), since position may be set on a later line.
		if (*lo < -1.0 || *hi > 1.0 || *lo > *hi)
			return fail(line,
				    "bad " + key + " '" + value
					    + "': expected -1 <= min <= max <= 1");
		return true;
	};
	auto size = [&](int32_t *width, int32_t *height) -> bool {
		if (!one_word())
			return false;
		if (!parse_size(w[0], width, height))
			return fail(line,
				    "bad " + key + " '" + value
					    + "': expected WIDTHxHEIGHT, each from 0 to 65535");
		return true;
	};

	if (key == "max_resolution") {
		if (!size(&v.max_width, &v.max_height))
			return false;
		// parse_size() lets 0 through, which min_resolution and stream accept, so the maximum
		// needs its own test.
		if (v.max_width == 0 || v.max_height == 0)
			return fail(line,
				    "bad max_resolution '" + value
					    + "': width and height must be greater than 0");
		return true;
	}
	if (key == "min_resolution")
		return size(&v.min_width, &v.min_height);
	if (key == "stream")
		return size(&v.stream_width, &v.stream_height);
	if (key == "fov") {
		std::string what;
		return fov_value(value, &v.fov_h_deg, &v.fov_v_deg, &what) || fail(line, what);
	}
	if (key == "max_speed") {
		if (!one_word())
			return false;
		if (!parse_int(w[0], 0, 100, &v.max_speed_percent))
			return fail(line,
				    "bad max_speed '" + value
					    + "': expected an integer percentage from 0 to 100");
		return true;
	}
	if (key == "pan_range")
		return range(&v.pan_min, &v.pan_max);
	if (key == "tilt_range")
		return range(&v.tilt_min, &v.tilt_max);
	if (key == "pan_rate")
		return rate(&v.pan_rate);
	if (key == "tilt_rate")
		return rate(&v.tilt_rate);
	if (key == "zoom_rate")
		return rate(&v.zoom_rate);
	if (key == "position") {
		if (w.size() != 3 || !parse_double(w[0], &v.pan) || !parse_double(w[1], &v.tilt)
		    || !parse_double(w[2], &v.zoom_factor))
			return fail(line,
				    "bad position '" + value
					    + "': expected three numbers, 'pan tilt zoom_factor'");
		return true;
	}
	if (key == "profile")
		return profile(line, value);
	std::string what;
	// Dynamics keys are tried first, then faults. NotMine from both means nobody knows the key;
	// Bad means it is known and what already holds the reason.
	KeyCheck check = dynamics_key(key, value, &v.dynamics, &what);
	if (check == KeyCheck::NotMine)
		check = fault_key(key, value, &v.faults, &what);
	if (check == KeyCheck::Bad)
		return fail(line, what);
	if (check == KeyCheck::Good)
		return true;
	return fail(line, "unknown key '" + key + "' in [view " + std::to_string(v.view) + "]");
}

// "profile = FILE": the keys of a measured profile, as if written at this line. A profile
// holds only the rates, the head dynamics, the pan and tilt limits and the field of view;
// its faults are named by its own file and line.
bool Parser::profile(int line, const std::string &value)
{
	// source_ is still the description here, so the path starts from its folder, and a profile
	// that cannot be read is reported at the line naming it.
	const std::string path = profile_path(source_, value);
	std::string contents, why;
	switch (read_regular_file(path, MAX_PROFILE_BYTES, &contents, &why)) {
	case ReadFault::Open:
		return fail(line, "profile '" + value + "': cannot open " + path + ": " + why);
	case ReadFault::Read:
		// The fault is the line that names it.
		return fail(line, "profile '" + value + "': cannot read " + path + ": " + why);
	case ReadFault::None:
		break;
	}
	std::istringstream in(contents);
	// A copy, because source_ is overwritten next and the name is needed both to restore it and in
	// the duplicate message below.
	const std::string outer = source_;
	const int outer_line = line;
	source_ = path;
	// In back(fail(...)) the argument is evaluated first, so the message is written with the
	// profile's name before source_ changes back.
	auto back = [&](bool ok) {
		source_ = outer;
		return ok;
	};

	std::map<std::string, int> own; // keys of the profile, with their lines
	std::string raw;
	int n = 0;
	while (std::getline(in, raw)) {
		n++;
		if (raw.find('\0') != std::string::npos)
			return back(fail(n, "a NUL byte in the line"));
		std::string text = trim(raw);
		size_t hash = text.find('#');
		// A '#' starts a comment anywhere in a profile line, as its values are numbers, points or
		// on/off. A line that is all comment becomes empty and is skipped.
		if (hash != std::string::npos)
			text = trim(text.substr(0, hash));
		if (text.empty() || text[0] == ';')
			continue;
		size_t eq = text.find('=');
		if (eq == std::string::npos)
			return back(fail(n, "expected 'key = value', got '" + text + "'"));
		std::string key = trim(text.substr(0, eq));
		std::string val = trim(text.substr(eq + 1));
		if (key.empty())
			return back(fail(n, "missing key before '='"));
		if (val.empty())
			return back(fail(n, "missing value for '" + key + "'"));
		// A throwaway target: dynamics_key() is called just to learn whether the key belongs,
		// without touching the view. A bad value passes this test and is reported by view_key()
		// further down.
		HeadDynamics probe;
		std::string what;
		// The rates and ranges are compared by name because dynamics_key() gives NotMine for them.
		// Fault keys, position, resolutions and "profile" itself are refused, so profiles cannot
		// nest.
		if (key != "pan_rate" && key != "tilt_rate" && key != "zoom_rate"
		    && key != "pan_range" && key != "tilt_range" && key != "fov"
		    && dynamics_key(key, val, &probe, &what) == KeyCheck::NotMine)
			return back(fail(n,
					 "'" + key
						 + "' does not belong in a profile: it holds the "
						   "rates, the head dynamics, the limits and the "
						   "field of view"));
		// Two separate tests: own holds lines of the profile, keys_ holds lines of the
		// description, and the messages differ because the line numbers belong to different files.
		if (own.count(key))
			return back(fail(n,
					 "duplicate key '" + key + "' (first set on line "
						 + std::to_string(own[key]) + ")"));
		auto seen = keys_.find(key);
		if (seen != keys_.end())
			return back(fail(n,
					 "duplicate key '" + key + "' (first set on line "
						 + std::to_string(seen->second) + " of " + outer
						 + ")"));
		own[key] = n;
		// view_key() has already written the message, with the profile's name and line n, so only
		// source_ is left to restore.
		if (!view_key(n, key, val))
			return back(false);
	}
	// The section's own later lines see the profile's keys as set on its line.
	for (const auto &entry : own)
		keys_[entry.first] = outer_line;
	return back(true);
}

// Stores the value as text, unchecked. Unlike in the other sections, a '#' stays part of it and it
// may be empty.
bool Parser::param_key(int line, const std::string &key, const std::string &value)
{
	// The key arrives trimmed, so this finds blanks inside the name.
	if (key.find_first_of(" \t") != std::string::npos)
		return fail(line, "bad parameter name '" + key + "': it may not contain blanks");
	auto seen = param_lines_.find(key);
	if (seen != param_lines_.end())
		return fail(line,
			    "duplicate parameter '" + key + "' (first set on line "
				    + std::to_string(seen->second) + ")");
	param_lines_[key] = line;
	camera_.params[key] = value;
	return true;
}

// Checks that need the whole section: values that depend on each other.
bool Parser::finish_view()
{
	// section_ still names the section that is ending, so the occluder added last is the one to
	// check.
	if (section_ == Section::Occluder) {
		const OccluderDescription &o = camera_.scene.occluders.back();
		if (!o.pan_given || !o.tilt_given)
			return fail(o.line, "[occluder " + o.name + "] needs both pan and tilt spans");
	}
	if (!view_)
		return true;
	ViewDescription &v = *view_;
	// Points a message at the key's own line, or at the section header when the key was not given.
	auto line_of = [&](const char *key) {
		auto it = keys_.find(key);
		return it != keys_.end() ? it->second : section_line_;
	};

	// Can fail without a min_resolution line: "max_resolution = 300x200" alone leaves the default
	// minimum of 320x180, which is wider, and the fault is put on the section header.
	if (v.min_width > v.max_width || v.min_height > v.max_height)
		return fail(
			line_of("min_resolution"),
			"min_resolution " + std::to_string(v.min_width) + "x"
				+ std::to_string(v.min_height) + " is larger than max_resolution "
				+ std::to_string(v.max_width) + "x" + std::to_string(v.max_height));
	// A negative width means no stream key, since parse_size() yields nothing below 0. Filling it
	// in has to wait until here, because max_resolution may come after any other key.
	if (v.stream_width < 0) {
		v.stream_width = v.max_width;
		v.stream_height = v.max_height;
	}
	// Checks a defaulted position as well: "pan_range = 0.2 1" without a position fails, because
	// pan is then 0.
	if (v.pan < v.pan_min || v.pan > v.pan_max)
		return fail(line_of("position"),
			    "position pan " + format_number(v.pan) + " is outside pan_range "
				    + format_number(v.pan_min) + " " + format_number(v.pan_max));
	if (v.tilt < v.tilt_min || v.tilt > v.tilt_max)
		return fail(line_of("position"),
			    "position tilt " + format_number(v.tilt) + " is outside tilt_range "
				    + format_number(v.tilt_min) + " " + format_number(v.tilt_max));
	// With the default resolutions the limit is 1920 / 320 = 6, so a zoom factor of 6 passes and
	// 6.5 does not.
	double limit = zoom_limit(v);
	if (v.zoom_factor < 1.0 || v.zoom_factor > limit)
		return fail(line_of("position"),
			    "position zoom factor " + format_number(v.zoom_factor)
				    + " is outside 1 to " + format_number(limit)
				    + " (max_resolution width / min_resolution width)");
	// Marks the view as done, so its checks do not run again.
	view_ = nullptr;
	return true;
}

// [scene] and [object NAME]: their values are read in scene_description.cpp.
bool Parser::scene_section(int line, const std::vector<std::string> &parts, const std::string &text)
{
	// Handles the three scene headers; section() passes no others, so the last branch is [object
	// NAME]. Each branch appends or selects its target before the shared state is reset at the
	// end.
	if (parts[0] == "scene") {
		if (parts.size() != 1)
			return fail(line, "bad section header '" + text + "': expected [scene]");
		if (seen_scene_)
			return fail(line, "duplicate section [scene]");
		seen_scene_ = true;
		section_ = Section::Scene;
	} else if (parts[0] == "occluder") {
		if (parts.size() != 2 || !object_name_ok(parts[1]))
			return fail(line,
				    "bad section header '" + text
					    + "': expected [occluder NAME], NAME of letters, digits, "
					      "'_', '-' and '.'");
		for (const OccluderDescription &o : camera_.scene.occluders)
			if (o.name == parts[1])
				return fail(line,
					    "duplicate section [occluder " + parts[1]
						    + "] (first on line " + std::to_string(o.line)
						    + ")");
		OccluderDescription occluder;
		occluder.name = parts[1];
		occluder.line = line;
		camera_.scene.occluders.push_back(occluder);
		section_ = Section::Occluder;
	} else {
		if (parts.size() != 2 || !object_name_ok(parts[1]))
			return fail(line,
				    "bad section header '" + text
					    + "': expected [object NAME], NAME of letters, digits, "
					      "'_', '-' and '.'");
		// Looked up in a map, as views are: linear in the number of sections.
		auto first = object_lines_.emplace(parts[1], line);
		// emplace() leaves an existing entry alone, so on a repeated name first.first still points
		// at the earlier line for the message.
		if (!first.second)
			return fail(line,
				    "duplicate section [object " + parts[1] + "] (first on line "
					    + std::to_string(first.first->second) + ")");
		ObjectDescription object;
		object.name = parts[1];
		object.line = line;
		camera_.scene.objects.push_back(object);
		section_ = Section::Object;
	}
	section_line_ = line;
	// With view_ null, finish_view() skips the view checks when this section ends.
	view_ = nullptr;
	keys_.clear();
	return true;
}

// parse() calls this for the scene, occluder and object sections, so the last branch is an object.
// Its header has just been appended, which makes back() the right element and never an empty list.
bool Parser::scene_key_line(int line, const std::string &key, const std::string &value)
{
	std::string what;
	bool ok;
	if (section_ == Section::Scene) {
		size_t slash = source_.find_last_of('/');
		std::string folder
			= slash == std::string::npos ? std::string() : source_.substr(0, slash);
		// For "/cam.ini" the slash is at 0 and the cut would give an empty folder, the same as for
		// a bare "cam.ini"; "/" keeps the two apart.
		if (slash == 0)
			folder = "/";
		ok = scene_key(key, value, folder, &camera_.scene, &what);
		if (key == "backdrop")
			camera_.scene.backdrop_line = line;
	} else if (section_ == Section::Occluder) {
		ok = occluder_key(key, value, &camera_.scene.occluders.back(), &what);
	} else {
		ok = object_key(key, value, &camera_.scene.objects.back(), &what);
	}
	return ok || fail(line, what);
}

bool Parser::parse(std::istream &in, CameraDescription *out)
{
	std::string raw;
	int line = 0;
	while (std::getline(in, raw)) {
		line++;
		// It would end the text early wherever the line is taken apart.
		if (raw.find('\0') != std::string::npos)
			return fail(line, "a NUL byte in the line");
		std::string text = trim(raw);
		// Whole-line comments go here for all sections; comments after a value are cut further
		// down, by a rule that depends on the section.
		if (text.empty() || text[0] == '#' || text[0] == ';')
			continue;

		if (text[0] == '[') {
			// finish_view() must run first: its checks need view_, keys_ and section_line_ of the
			// old section, which section() replaces.
			if (!finish_view() || !section(line, text))
				return false;
			continue;
		}

		// Splits at the first '=', so a value may hold more of them: "a = b=c" gives key "a" and
		// value "b=c".
		size_t eq = text.find('=');
		if (eq == std::string::npos)
			return fail(line,
				    "expected 'key = value' or a [section], got '" + text + "'");
		std::string key = trim(text.substr(0, eq));
		std::string value = trim(text.substr(eq + 1));
		if (key.empty())
			return fail(line, "missing key before '='");
		if (section_ == Section::None)
			return fail(line, "'" + key + "' outside a section: start with [view N]");

		if (section_ == Section::View || section_ == Section::Scene
		    || section_ == Section::Object || section_ == Section::Occluder) {
			// View values are numbers and sizes: a '#' starts a comment. In
			// the scene's sections only after a blank: a colour is #rrggbb.
			if (section_ != Section::View)
				value = without_comment(value);
			else if (const size_t hash = value.find('#'); hash != std::string::npos)
				value = trim(value.substr(0, hash));
			// keys_ is emptied at each accepted section header, so the same key may appear in two
			// views but not twice in one.
			auto seen = keys_.find(key);
			if (seen != keys_.end())
				return fail(line,
					    "duplicate key '" + key + "' (first set on line "
						    + std::to_string(seen->second) + ")");
			keys_[key] = line;
			// Tested after the comment is cut, so "pan_rate = # later" counts as a missing value.
			if (value.empty())
				return fail(line, "missing value for '" + key + "'");
			if (!(section_ == Section::View ? view_key(line, key, value)
							: scene_key_line(line, key, value)))
				return false;
		} else if (!param_key(line, key, value)) {
			return false;
		}
	}
	// getline() ends the loop in the same way at the end of the text and at a read error; bad()
	// tells them apart.
	if (in.bad()) {
		const int why = errno != 0 ? errno : EIO;
		if (line > 0)
			return fail(line, std::string("read error: ") + std::strerror(why));
		// Not one line could be read (a directory, say).
		if (error_)
			*error_ = source_ + ": cannot read: " + std::strerror(why);
		return false;
	}
	// No header follows the last section, so its checks are run here.
	if (!finish_view())
		return false;
	if (camera_.views.empty()) {
		if (error_)
			*error_ = source_
				+ ": no view area: the file needs at least one [view N] section";
		return false;
	}

	// source_ is the description's own name again by now, as profile() restores it on each return.
	camera_.source = source_;
	*out = std::move(camera_);
	return true;
}

} // namespace

// Returns null when the number is unknown. The pointer leads into views, so it holds until that
// list changes or the description goes away.
const ViewDescription *CameraDescription::find(int32_t view) const
{
	for (const ViewDescription &v : views)
		if (v.view == view)
			return &v;
	return nullptr;
}

// source is not opened: it names the text in messages and gives the folder for relative paths.
// error may be null.
bool parse(const std::string &text, const std::string &source, CameraDescription *out,
	   std::string *error)
{
	std::istringstream in(text);
	return Parser(source, error).parse(in, out);
}

bool load(const std::string &path, CameraDescription *out, std::string *error)
{
	std::string text, why;
	// The whole file is in memory before parsing starts, so opening and reading faults are
	// reported here with the path and no line number.
	const ReadFault fault = read_regular_file(path, MAX_DESCRIPTION_BYTES, &text, &why);
	if (fault != ReadFault::None) {
		if (error)
			*error = path
				+ (fault == ReadFault::Open ? ": cannot open: " : ": cannot read: ")
				+ why;
		return false;
	}
	std::istringstream in(text);
	return Parser(path, error).parse(in, out);
}

// View area 3 gives "PTZ.Various.V3.MaxProportionalSpeed".
std::string max_speed_param(int32_t view)
{
	return "PTZ.Various.V" + std::to_string(view) + ".MaxProportionalSpeed";
}

double zoom_limit(const ViewDescription &view)
{
	// min_resolution may be 0, which would divide by zero; such a view gets the limit 1, so
	// finish_view() accepts no zoom factor but 1.
	if (view.min_width <= 0)
		return 1.0;
	// The cast keeps the fraction: 1920 over 1280 is 1.5, where integer division would give 1.
	return static_cast<double>(view.max_width) / view.min_width;
}

} // namespace vantrel::description
