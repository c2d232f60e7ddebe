// scene_description.cpp - reads the values of the [scene] and [object NAME] sections
#include "scene_description.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace vantrel::description {

namespace {

// Turns the text of one key's value into fields of a scene, an object or an occluder. The key
// functions further down choose a reader by the key's name; the readers share a small scanner that
// moves a position along the text. A refusal goes through fail(), whose false is returned straight
// up to the caller together with the message. Keys of one object also depend on what was read
// before: waypoints refuse an earlier pan or tilt, and the other way round.
constexpr double MAX_LATENCY_S = 10.0;
constexpr double MAX_RATE_HZ = 1000.0;

bool blank(char c)
{
	return c == ' ' || c == '\t';
}

void skip_blanks(const std::string &text, size_t *pos)
{
	while (*pos < text.size() && blank(text[*pos]))
		(*pos)++;
}

// A number at text[*pos] (blanks before it skipped); *pos moves past it.
bool number_at(const std::string &text, size_t *pos, double *out)
{
	// Works on a copy of the position, so a failed read leaves both *pos and *out as they were;
	// sine_term needs this to go on with a bare "sin(".
	size_t i = *pos;
	skip_blanks(text, &i);
	const char *first = text.data() + i;
	const char *last = text.data() + text.size();
	// from_chars takes no '+'; a '+' here is a sign, not an operator.
	bool plus = first < last && *first == '+';
	double v = 0.0;
	auto [end, ec] = std::from_chars(first + (plus ? 1 : 0), last, v);
	// from_chars also accepts "inf" and "nan", which the isfinite test turns away.
	if (ec != std::errc() || !std::isfinite(v))
		return false;
	*pos = static_cast<size_t>(end - text.data());
	*out = v;
	return true;
}

// Numbers separated by blanks, as many as out has places, and nothing else.
bool numbers(const std::string &text, std::initializer_list<double *> out)
{
	size_t pos = 0;
	for (double *place : out) {
		// The character at which the previous number ended must be a blank. Without this test
		// "1-2" would pass as the two numbers 1 and -2.
		size_t before = pos;
		if (!number_at(text, &pos, place) || (before > 0 && !blank(text[before])))
			return false;
	}
	skip_blanks(text, &pos);
	return pos == text.size();
}

bool two_numbers(const std::string &value, double *a, double *b)
{
	return numbers(value, { a, b });
}

std::string shown(double v)
{
	// A stream drops trailing zeros, so a limit reads 0.5 in a message where std::to_string would
	// give 0.500000.
	std::ostringstream out;
	out << v;
	return out.str();
}

bool take(const std::string &text, size_t *pos, const char *word)
{
	// Blanks are passed over even when the word does not follow. The word itself must match
	// exactly, so "sin (" is not taken for "sin(".
	skip_blanks(text, pos);
	size_t n = std::strlen(word);
	if (text.compare(*pos, n, word) != 0)
		return false;
	*pos += n;
	return true;
}

// One term after its sign: NUMBER, or [NUMBER [*]] sin(PERIOD [, PHASE]) / cos(...).
bool sine_term(const std::string &text, size_t *pos, double sign, SineSum *sum)
{
	// Stays 1 when no number is given, so "sin(10)" equals "1 sin(10)".
	double amplitude = 1.0;
	size_t at = *pos;
	bool has_number = number_at(text, &at, &amplitude);
	if (has_number)
		*pos = at;
	take(text, pos, "*");
	double phase_shift = 0.0;
	if (take(text, pos, "sin(")) {
	} else if (take(text, pos, "cos(")) {
		// A cosine is stored as a sine 90 degrees ahead, so the sum holds one kind of term:
		// "cos(10, 30)" becomes period 10, phase 120.
		phase_shift = 90.0;
	} else if (has_number) {
		// Plain numbers add up in the offset, wherever they stand in the sum.
		sum->offset += sign * amplitude;
		return true;
	} else {
		return false;
	}
	double period = 0.0, phase = 0.0;
	// The term divides time by the period, so 0 must not get through.
	if (!number_at(text, pos, &period) || period <= 0.0)
		return false;
	// The phase may be left out and is then 0, but a comma must be followed by a number.
	if (take(text, pos, ",") && !number_at(text, pos, &phase))
		return false;
	if (!take(text, pos, ")"))
		return false;
	sum->terms.push_back({ sign * amplitude, period, phase + phase_shift });
	return true;
}

bool sine_sum(const std::string &text, SineSum *out)
{
	// Built apart and moved to *out only when the whole text has been read, so a bad sum changes
	// nothing there.
	SineSum sum;
	size_t pos = 0;
	double sign = 1.0;
	for (;;) {
		// A minus before the term flips the sign its operator set: "1 - -2" gives 3. It also
		// covers "-sin(10)", where no number follows the minus.
		if (take(text, &pos, "-"))
			sign = -sign;
		if (!sine_term(text, &pos, sign, &sum))
			return false;
		skip_blanks(text, &pos);
		if (pos == text.size())
			break;
		if (text[pos] == '+')
			sign = 1.0;
		else if (text[pos] == '-')
			sign = -1.0;
		else
			return false;
		// The next round demands a term after the operator, so a text that ends in '+' or '-'
		// fails.
		pos++;
	}
	*out = std::move(sum);
	return true;
}

// The furthest from 0 that a sum of sines can reach.
double reach(const SineSum &sum)
{
	// Periods and phases are ignored, so this is an upper bound: "sin(10) - sin(10)" counts as 2
	// although it is 0 at all times.
	double r = std::fabs(sum.offset);
	for (const SineTerm &t : sum.terms)
		r += std::fabs(t.amplitude);
	return r;
}

bool hex_colour(const std::string &s, Colour *out)
{
	if (s.size() != 7 || s[0] != '#')
		return false;
	unsigned value = 0;
	// Parsing stops at the first character that is not a hex digit, so the end is compared too.
	// "#e03020" gives red 224, green 48, blue 32.
	auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), value, 16);
	if (ec != std::errc() || end != s.data() + s.size())
		return false;
	*out = { static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
		 static_cast<uint8_t>(value) };
	return true;
}

bool named_colour(const std::string &s, Colour *out)
{
	// Names match in lower case only. The message in colour_value lists the same names, so a new
	// one has to be added in both places.
	static const struct {
		const char *name;
		Colour colour;
	} names[] = {
		{ "red", { 224, 48, 32 } },     { "orange", { 255, 140, 0 } },
		{ "yellow", { 250, 215, 30 } }, { "green", { 40, 170, 60 } },
		{ "blue", { 40, 80, 220 } },    { "magenta", { 210, 40, 200 } },
		{ "cyan", { 30, 200, 220 } },   { "white", { 255, 255, 255 } },
		{ "black", { 0, 0, 0 } },
	};
	for (const auto &n : names)
		if (s == n.name) {
			*out = n.colour;
			return true;
		}
	return false;
}

bool fail(std::string *what, const std::string &text)
{
	// The result is false in every case, so a reader can refuse and report in one return
	// statement. A null what drops the message.
	if (what)
		*what = text;
	return false;
}

bool span(const std::string &key, const std::string &value, double lo, double hi, double *min,
	  double *max, std::string *what)
{
	if (!two_numbers(value, min, max))
		return fail(what,
			    "bad " + key + " '" + value + "': expected two numbers, 'min max'");
	// The limits themselves are allowed, but equal ends are not, so an accepted span has some
	// width.
	if (*min < lo || *max > hi || *min >= *max)
		return fail(what,
			    "bad " + key + " '" + value + "': expected " + shown(lo)
				    + " <= min < max <= " + shown(hi));
	return true;
}

// With lo_open the lower limit itself is refused: detection_rate must be above 0, while
// detection_latency may be 0. *out is written only on success.
bool bounded(const std::string &key, const std::string &value, double lo, double hi, bool lo_open,
	     double *out, std::string *what)
{
	double v = 0.0;
	if (!numbers(value, { &v }) || v < lo || v > hi || (lo_open && v == lo))
		return fail(what,
			    "bad " + key + " '" + value + "': expected a number "
				    + (lo_open ? "greater than " : "from ") + shown(lo)
				    + (lo_open ? " up to " : " to ") + shown(hi));
	*out = v;
	return true;
}

bool waypoint_list(const std::string &value, std::vector<Waypoint> *out, std::string *what)
{
	const std::string expected = "bad waypoints '" + value
		+ "': expected 'time pan tilt, time pan tilt, ...', times from 0 and rising, "
		  "pan -1 to 1, tilt -0.5 to 0.5";
	std::vector<Waypoint> points;
	std::string item;
	std::istringstream in(value);
	while (std::getline(in, item, ',')) {
		Waypoint p {};
		if (!numbers(item, { &p.time_s, &p.pan, &p.tilt }))
			return fail(what, expected);
		// The first time must be exactly 0 and each later one strictly greater, so no two
		// waypoints share a time and no interval has zero length.
		bool rising = points.empty() ? p.time_s == 0.0 : p.time_s > points.back().time_s;
		if (!rising || std::fabs(p.pan) > 1.0 || std::fabs(p.tilt) > 0.5)
			return fail(what, expected);
		points.push_back(p);
	}
	// getline yields no empty item after a final comma, so that case is caught here. The test for
	// no points comes first and keeps back() from being called on an empty value.
	if (points.empty() || value.back() == ',')
		return fail(what, expected);
	*out = std::move(points);
	return true;
}

// "from to, from to, ...": spans of the clock, each from < to, in rising order.
bool span_list(const std::string &value, std::vector<TimeSpan> *out, std::string *what)
{
	const std::string expected = "bad present '" + value
		+ "': expected 'from to, from to, ...', seconds from 0, each from < to, "
		  "the spans in order and apart";
	std::vector<TimeSpan> spans;
	std::string item;
	std::istringstream in(value);
	while (std::getline(in, item, ',')) {
		TimeSpan s {};
		// Spans that touch are refused as well: "0 5, 5 9" fails and has to be written "0 9".
		if (!numbers(item, { &s.from_s, &s.to_s }) || s.from_s < 0.0 || s.from_s >= s.to_s
		    || (!spans.empty() && s.from_s <= spans.back().to_s))
			return fail(what, expected);
		spans.push_back(s);
	}
	if (spans.empty() || value.back() == ',')
		return fail(what, expected);
	*out = std::move(spans);
	return true;
}

bool colour_value(const std::string &value, Colour *out, std::string *what)
{
	if (!hex_colour(value, out) && !named_colour(value, out))
		return fail(what,
			    "bad colour '" + value
				    + "': expected #rrggbb or one of red, orange, yellow, "
				      "green, blue, magenta, cyan, white, black");
	return true;
}

} // namespace

bool present_at(const ObjectDescription &object, double time_s)
{
	if (object.present.empty())
		return true;
	for (const TimeSpan &s : object.present)
		if (time_s >= s.from_s && time_s < s.to_s)
			return true;
	return false;
}

std::string without_comment(const std::string &value)
{
	// Starting at 1 keeps a leading '#' as part of the value: "#e03020 # brick" becomes "#e03020",
	// with the blanks before the comment cut off too.
	for (size_t i = 1; i < value.size(); i++)
		if (value[i] == '#' && blank(value[i - 1])) {
			size_t end = value.find_last_not_of(" \t", i - 1);
			return end == std::string::npos ? std::string() : value.substr(0, end + 1);
		}
	return value;
}

bool object_name_ok(const std::string &name)
{
	if (name.empty() || name.size() > 64)
		return false;
	// isalnum is undefined for negative values, which a plain char may hold, hence the cast.
	for (char c : name)
		if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-'
		    && c != '.')
			return false;
	return true;
}

bool fov_value(const std::string &value, double *horizontal_deg, double *vertical_deg,
	       std::string *what)
{
	double h = 0.0, v = 0.0;
	if (!two_numbers(value, &h, &v) || !(h > 0.0 && h <= 360.0) || !(v > 0.0 && v <= 180.0))
		return fail(
			what,
			"bad fov '" + value
				+ "': expected 'horizontal vertical' in degrees, 0 < horizontal "
				  "<= 360, 0 < vertical <= 180");
	*horizontal_deg = h;
	*vertical_deg = v;
	return true;
}

bool scene_key(const std::string &key, const std::string &value, const std::string &folder,
	       SceneDescription *scene, std::string *what)
{
	if (key == "backdrop") {
		// An absolute path is kept as it is, and so is any path when the folder is empty.
		// Otherwise "yard.png" in folder "cams" becomes "cams/yard.png".
		scene->backdrop = value[0] == '/' || folder.empty() ? value : folder + "/" + value;
		return true;
	}
	if (key == "backdrop_pan")
		return span(key, value, -1.0, 1.0, &scene->backdrop_pan_min,
			    &scene->backdrop_pan_max, what);
	if (key == "backdrop_tilt")
		return span(key, value, -0.5, 0.5, &scene->backdrop_tilt_min,
			    &scene->backdrop_tilt_max, what);
	if (key == "detection_rate")
		return bounded(key, value, 0.0, MAX_RATE_HZ, true, &scene->detection_rate_hz, what);
	if (key == "detection_latency")
		return bounded(key, value, 0.0, MAX_LATENCY_S, false, &scene->detection_latency_s,
			       what);
	if (key == "detection_noise")
		return bounded(key, value, 0.0, 1.0, false, &scene->detection_noise, what);
	if (key == "detection_miss")
		return bounded(key, value, 0.0, 1.0, false, &scene->detection_miss, what);
	if (key == "detection_false")
		return bounded(key, value, 0.0, 1.0, false, &scene->detection_false, what);
	if (key == "track_memory")
		return bounded(key, value, 0.0, 600.0, false, &scene->track_memory_s, what);
	if (key == "seed") {
		uint32_t seed = 0;
		auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
		// from_chars reports a number too big for 32 bits and takes no minus sign; the end test
		// refuses trailing text such as "12x".
		if (ec != std::errc() || end != value.data() + value.size())
			return fail(what,
				    "bad seed '" + value
					    + "': expected an integer from 0 to 4294967295");
		scene->seed = seed;
		return true;
	}
	return fail(what, "unknown key '" + key + "' in [scene]");
}

bool object_key(const std::string &key, const std::string &value, ObjectDescription *object,
		std::string *what)
{
	const std::string section = "[object " + object->name + "]";
	if (key == "size") {
		double w = 0.0, h = 0.0;
		if (!two_numbers(value, &w, &h) || !(w > 0.0 && w <= 180.0)
		    || !(h > 0.0 && h <= 180.0))
			return fail(what,
				    "bad size '" + value
					    + "': expected 'width height' in degrees, each above 0 "
					      "and at most 180");
		object->width_deg = w;
		object->height_deg = h;
		return true;
	}
	if (key == "colour")
		return colour_value(value, &object->colour, what);
	if (key == "class") {
		if (!object_name_ok(value))
			return fail(what,
				    "bad class '" + value
					    + "': expected a word of letters, digits, '_', '-' and '.'");
		object->kind = value;
		return true;
	}
	if (key == "present")
		return span_list(value, &object->present, what);
	if (key == "shape") {
		if (value != "box" && value != "round")
			return fail(what, "bad shape '" + value + "': expected box or round");
		object->round = value == "round";
		return true;
	}
	if (key == "waypoints") {
		// The flag is needed because "pan = 0" leaves a sum that looks just like the default one.
		if (object->sines)
			return fail(what,
				    "waypoints and pan/tilt cannot both be given in " + section);
		return waypoint_list(value, &object->waypoints, what);
	}
	if (key == "pan" || key == "tilt") {
		// Testing for an empty list is enough here, since waypoint_list never stores one.
		if (!object->waypoints.empty())
			return fail(what,
				    key + " and waypoints cannot both be given in " + section);
		SineSum sum;
		if (!sine_sum(value, &sum))
			return fail(
				what,
				"bad " + key + " '" + value
					+ "': expected a sum of numbers and sines, e.g. "
					  "'0.1 sin(10) - 0.05' (A sin(PERIOD_S [, PHASE_DEG]), "
					  "cos(...) likewise)");
		// Only tilt has a limit here, and it is judged by the bound: "0.3 sin(10) + 0.3" reaches
		// 0.6 and is refused.
		if (key == "tilt" && reach(sum) > 0.5)
			return fail(what,
				    "tilt '" + value + "' reaches " + shown(reach(sum))
					    + ", beyond -0.5 to 0.5 (straight down or up)");
		(key == "pan" ? object->pan : object->tilt) = std::move(sum);
		// Set by either axis; the one not given keeps its default sum, which is 0.
		object->sines = true;
		return true;
	}
	return fail(what, "unknown key '" + key + "' in " + section);
}

bool occluder_key(const std::string &key, const std::string &value,
		  OccluderDescription *occluder, std::string *what)
{
	if (key == "pan") {
		// Tells a given span from the default 0 to 0, which span() itself would refuse. It records
		// that the key was there, whatever its value.
		occluder->pan_given = true;
		return span(key, value, -1.0, 1.0, &occluder->pan_min, &occluder->pan_max, what);
	}
	if (key == "tilt") {
		occluder->tilt_given = true;
		return span(key, value, -0.5, 0.5, &occluder->tilt_min, &occluder->tilt_max,
			    what);
	}
	if (key == "colour")
		return colour_value(value, &occluder->colour, what);
	return fail(what, "unknown key '" + key + "' in [occluder " + occluder->name + "]");
}

} // namespace vantrel::description
