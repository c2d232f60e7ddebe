// camera_description.cpp - reads the camera description file and loads it into the stand-ins
#include "camera_description.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "standins.h"

namespace vantrel::description {

namespace {

std::string trim(const std::string &s)
{
	const char *blanks = " \t\r\n";
	size_t first = s.find_first_not_of(blanks);
	if (first == std::string::npos)
		return {};
	size_t last = s.find_last_not_of(blanks);
	return s.substr(first, last - first + 1);
}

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
	if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	char *end = nullptr;
	long v = std::strtol(s.c_str(), &end, 10);
	if (errno != 0 || *end != '\0' || v < lo || v > hi)
		return false;
	*out = static_cast<int32_t>(v);
	return true;
}

// Whole-token finite decimal number.
bool parse_double(const std::string &s, double *out)
{
	if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
		return false;
	errno = 0;
	char *end = nullptr;
	double v = std::strtod(s.c_str(), &end);
	if (errno != 0 || *end != '\0' || !std::isfinite(v))
		return false;
	*out = v;
	return true;
}

// "WIDTHxHEIGHT", both from 0 to 65535.
bool parse_size(const std::string &s, int32_t *width, int32_t *height)
{
	size_t x = s.find('x');
	if (x == std::string::npos)
		return false;
	return parse_int(s.substr(0, x), 0, 65535, width)
		&& parse_int(s.substr(x + 1), 0, 65535, height);
}

std::string format_number(double v)
{
	std::ostringstream out;
	out << v;
	return out.str();
}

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
	return v;
}

class Parser
{
public:
	Parser(const std::string &source, std::string *error) : source_(source), error_(error) { }

	bool parse(std::istream &in, CameraDescription *out);

private:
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

	enum class Section { None, View, Params };

	std::string source_;
	std::string *error_;
	CameraDescription camera_;
	Section section_ = Section::None;
	int section_line_ = 0;
	bool seen_params_ = false;
	ViewDescription *view_ = nullptr;
	std::map<std::string, int> keys_; // keys of the current section, with their lines
	std::map<std::string, int> param_lines_;
	std::map<int32_t, int> view_lines_; // view areas described, with their section lines
};

bool Parser::section(int line, const std::string &text)
{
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

	if (parts.empty() || parts[0] != "view")
		return fail(line, "unknown section '" + text + "': expected [view N] or [params]");
	if (parts.size() != 2)
		return fail(line, "bad section header '" + text + "': expected [view N]");

	int32_t number;
	if (!parse_int(parts[1], 0, INT32_MAX, &number))
		return fail(line,
			    "bad view area number '" + parts[1]
				    + "': expected an integer from 0 to 2147483647");
	auto seen = view_lines_.find(number);
	if (seen != view_lines_.end())
		return fail(line,
			    "duplicate section [view " + std::to_string(number)
				    + "] (first on line " + std::to_string(seen->second) + ")");
	view_lines_.emplace(number, line);

	camera_.views.push_back(default_view(number));
	view_ = &camera_.views.back();
	section_ = Section::View;
	section_line_ = line;
	keys_.clear();
	return true;
}

bool Parser::view_key(int line, const std::string &key, const std::string &value)
{
	ViewDescription &v = *view_;
	std::vector<std::string> w = words(value);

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
	return fail(line, "unknown key '" + key + "' in [view " + std::to_string(v.view) + "]");
}

bool Parser::param_key(int line, const std::string &key, const std::string &value)
{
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
	if (!view_)
		return true;
	ViewDescription &v = *view_;
	auto line_of = [&](const char *key) {
		auto it = keys_.find(key);
		return it != keys_.end() ? it->second : section_line_;
	};

	if (v.min_width > v.max_width || v.min_height > v.max_height)
		return fail(
			line_of("min_resolution"),
			"min_resolution " + std::to_string(v.min_width) + "x"
				+ std::to_string(v.min_height) + " is larger than max_resolution "
				+ std::to_string(v.max_width) + "x" + std::to_string(v.max_height));
	if (v.stream_width < 0) {
		v.stream_width = v.max_width;
		v.stream_height = v.max_height;
	}
	if (v.pan < v.pan_min || v.pan > v.pan_max)
		return fail(line_of("position"),
			    "position pan " + format_number(v.pan) + " is outside pan_range "
				    + format_number(v.pan_min) + " " + format_number(v.pan_max));
	if (v.tilt < v.tilt_min || v.tilt > v.tilt_max)
		return fail(line_of("position"),
			    "position tilt " + format_number(v.tilt) + " is outside tilt_range "
				    + format_number(v.tilt_min) + " " + format_number(v.tilt_max));
	double limit = zoom_limit(v);
	if (v.zoom_factor < 1.0 || v.zoom_factor > limit)
		return fail(line_of("position"),
			    "position zoom factor " + format_number(v.zoom_factor)
				    + " is outside 1 to " + format_number(limit)
				    + " (max_resolution width / min_resolution width)");
	view_ = nullptr;
	return true;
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
		if (text.empty() || text[0] == '#' || text[0] == ';')
			continue;

		if (text[0] == '[') {
			if (!finish_view() || !section(line, text))
				return false;
			continue;
		}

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

		if (section_ == Section::View) {
			// View values are numbers and sizes: a '#' starts a comment.
			size_t hash = value.find('#');
			if (hash != std::string::npos)
				value = trim(value.substr(0, hash));
			auto seen = keys_.find(key);
			if (seen != keys_.end())
				return fail(line,
					    "duplicate key '" + key + "' (first set on line "
						    + std::to_string(seen->second) + ")");
			keys_[key] = line;
			if (value.empty())
				return fail(line, "missing value for '" + key + "'");
			if (!view_key(line, key, value))
				return false;
		} else if (!param_key(line, key, value)) {
			return false;
		}
	}
	if (in.bad())
		return fail(line, "read error");
	if (!finish_view())
		return false;
	if (camera_.views.empty()) {
		if (error_)
			*error_ = source_
				+ ": no view area: the file needs at least one [view N] section";
		return false;
	}

	camera_.source = source_;
	*out = std::move(camera_);
	return true;
}

} // namespace

const ViewDescription *CameraDescription::find(int32_t view) const
{
	for (const ViewDescription &v : views)
		if (v.view == view)
			return &v;
	return nullptr;
}

bool parse(const std::string &text, const std::string &source, CameraDescription *out,
	   std::string *error)
{
	std::istringstream in(text);
	return Parser(source, error).parse(in, out);
}

bool load(const std::string &path, CameraDescription *out, std::string *error)
{
	std::ifstream in(path);
	if (!in) {
		if (error)
			*error = path + ": cannot open: " + std::strerror(errno);
		return false;
	}
	return Parser(path, error).parse(in, out);
}

std::string max_speed_param(int32_t view)
{
	return "PTZ.Various.V" + std::to_string(view) + ".MaxProportionalSpeed";
}

double zoom_limit(const ViewDescription &view)
{
	if (view.min_width <= 0)
		return 1.0;
	return static_cast<double>(view.max_width) / view.min_width;
}

void apply_to_standins(const CameraDescription &camera)
{
	for (const ViewDescription &v : camera.views) {
		standin::set_max_resolution(v.view, v.max_width, v.max_height);
		resolution_aspect_t aspect = {};
		aspect.aspect = 0;
		aspect.min_width = v.min_width;
		aspect.min_height = v.min_height;
		aspect.reserved = 0;
		standin::set_minimum_resolution(v.view, aspect);
		standin::set_param(max_speed_param(v.view), std::to_string(v.max_speed_percent));
	}
	// Set last, so that a [params] entry overrides a view's max_speed.
	for (const auto &[name, value] : camera.params)
		standin::set_param(name, value);
}

} // namespace vantrel::description
