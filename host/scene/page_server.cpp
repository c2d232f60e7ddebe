// page_server.cpp - the live page's files, the scene map, and the state WebSocket with its checks
#include "page_server.h"

#include "json_text.h"
#include "websocket_upgrade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include <json-glib/json-glib.h>
#include <sys/socket.h>

// Made by glib-compile-resources from page/page.gresource.xml.
extern "C" {
GResource *vantrel_page_get_resource(void);
void vantrel_page_register_resource(void);
}

namespace vantrel::scene {

namespace {

constexpr const char *RESOURCE_DIR = "/org/vantrel/camsim/page/";
constexpr const char *LIVE_PATH = "/live";
// A page is sent a state while less than this is waiting in its socket, and
// a picture while less than the second is: pictures give way to states, and
// a slow link holds one picture and little else. The socket's buffer is much
// larger, so that what is sent fits whole and the WebSocket connection itself
// never has to hold anything back.
constexpr int STATE_UNSENT_LIMIT = 32 * 1024;
constexpr int PICTURE_UNSENT_LIMIT = 8 * 1024;
// While a page's link is busy (more than the picture limit unsent), it is sent
// at most this many states a second, so that states do not crowd out pictures.
constexpr double BUSY_STATES_PER_SECOND = 10.0;
constexpr int SEND_BUFFER = 256 * 1024;
// A reply to a page's message goes while less than this is unsent: a picture
// on its way leaves room for it, and the kernel (which gives the socket twice
// SEND_BUFFER) always takes it whole; past it, the page does not read what it
// asks for, and its replies are dropped rather than queued in libsoup.
constexpr int REPLY_UNSENT_LIMIT = SEND_BUFFER;
constexpr double MAX_STATES_PER_SECOND = 60.0;
// A page is sent a state at least this often, with its pictures or without;
// ticks slower than this are made up by a timer.
constexpr double MIN_STATES_PER_SECOND = 10.0;
// The states of pictures being drawn kept per view area: a picture is drawn
// from one for each width asked, and a frame's pictures are drawn before the next.
constexpr size_t MOMENTS_KEPT = 8;
constexpr size_t MAX_OVERVIEW_WAITING = 32;
// A page's pictures are as wide as it shows them, rounded up to a multiple of this.
constexpr int64_t PICTURE_WIDTH_STEP = 16;
// The map: 4 pixels a degree over the whole sphere of directions.
constexpr int OVERVIEW_WIDTH = 1440, OVERVIEW_HEIGHT = 720;

// The page's files never change while the program runs, but a newer program
// may serve others at the same address: always asked for again.
void set_page_headers(SoupServerMessage *message)
{
	SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
	soup_message_headers_replace(headers, "Cache-Control", "no-cache");
	soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
}

GResource *page_resource()
{
	// The static's initialiser runs once, so the resource is registered a single time however
	// often it is asked for.
	static GResource *resource = [] {
		vantrel_page_register_resource();
		return vantrel_page_get_resource();
	}();
	return resource;
}

const char *content_type(const std::string &name)
{
	static const struct {
		const char *suffix, *type;
	} types[] = {
		{ ".html", "text/html; charset=utf-8" },
		{ ".css", "text/css; charset=utf-8" },
		{ ".js", "text/javascript; charset=utf-8" },
		{ ".svg", "image/svg+xml" },
	};
	for (const auto &t : types) {
		size_t n = std::strlen(t.suffix);
		// The length is checked first because size() - n would wrap round for a name shorter than
		// the suffix.
		if (name.size() >= n && name.compare(name.size() - n, n, t.suffix) == 0)
			return t.type;
	}
	return "application/octet-stream";
}

std::string address_text(GSocketAddress *address)
{
	if (!address || !G_IS_INET_SOCKET_ADDRESS(address))
		return "unknown";
	auto *inet = G_INET_SOCKET_ADDRESS(address);
	GInetAddress *ip = g_inet_socket_address_get_address(inet);
	UniqueGChars text(g_inet_address_to_string(ip));
	bool v6 = g_inet_address_get_family(ip) == G_SOCKET_FAMILY_IPV6;
	return std::string(v6 ? "[" : "") + text.get() + (v6 ? "]" : "") + ":"
		+ std::to_string(g_inet_socket_address_get_port(inet));
}

std::string error_json(const std::string &message)
{
	return "{\"type\":\"error\",\"message\":" + json_string(message) + "}";
}

// The highest speed as the module reads it: the parameter's text.
std::string max_speed_text(const description::CameraDescription &camera,
			   const description::ViewDescription &view)
{
	// The text in params wins over max_speed_percent, so that the page shows what the module is
	// given.
	auto it = camera.params.find(description::max_speed_param(view.view));
	return it != camera.params.end() ? it->second : std::to_string(view.max_speed_percent);
}

UniqueGBytes draw_overview(const description::SceneDescription &scene, const Backdrop *backdrop,
			   std::string *error)
{
	// A view area of the whole sphere lets the ordinary Renderer draw the map: 1440 pixels over
	// 360 degrees and 720 over 180 are the same 4 a degree.
	description::ViewDescription map {};
	map.stream_width = OVERVIEW_WIDTH;
	map.stream_height = OVERVIEW_HEIGHT;
	map.fov_h_deg = 360.0;
	map.fov_v_deg = 180.0;
	Renderer renderer(map, scene, backdrop);
	JpegEncoder encoder(85);
	return encoder.encode(renderer.draw_scenery({ 0.0, 0.0, 1.0 }), error);
}

// A member's number, if it is one (JSON integers included) and finite.
bool member_number(JsonObject *object, const char *name, double *out, std::string *error)
{
	// A null node means the member is missing, while a JSON null, object, array, text or boolean
	// is there but no number; the two cases get different messages.
	JsonNode *node = json_object_get_member(object, name);
	GType type = node && JSON_NODE_HOLDS_VALUE(node) ? json_node_get_value_type(node)
							 : G_TYPE_INVALID;
	if (type != G_TYPE_DOUBLE && type != G_TYPE_INT64) {
		*error = std::string(node ? "'" : "no '") + name
			+ (node ? "' is not a number" : "': a point message needs it");
		return false;
	}
	*out = json_node_get_double(node);
	if (!std::isfinite(*out)) {
		*error = std::string("'") + name + "' is not a finite number";
		return false;
	}
	return true;
}

bool within(double value, double lo, double hi, const char *name, const std::string &unit,
	    std::string *error)
{
	// Both limits are allowed values. Written as a test for being inside, so that a NaN would be
	// refused too.
	if (value >= lo && value <= hi)
		return true;
	*error = std::string(name) + " " + json_number(value)
		+ " is outside the view area's limits " + json_number(lo) + " to " + json_number(hi)
		+ unit;
	return false;
}

// Whether the text starts an object or an array.
bool structured_text(const std::string &text)
{
	const size_t first = text.find_first_not_of(" \t\r\n");
	return first != std::string::npos && (text[first] == '{' || text[first] == '[');
}

// An object or array is checked before json-glib reads it: json-glib 1.6 keeps
// the tree of a first value when a second follows, and never frees it. Other
// text is json-glib's to refuse first ("not JSON").
bool fit_for_json_glib(const std::string &text, std::string *error)
{
	std::string why;
	if (structured_text(text) && !json_text_plain(text, &why)) {
		*error = "not a plain JSON message: " + why;
		return false;
	}
	return true;
}

} // namespace

bool parse_point(const std::string &text, const description::CameraDescription &camera,
		 PointRequest *out, std::string *error)
{
	std::string why;
	const bool structured = structured_text(text);
	if (!fit_for_json_glib(text, error))
		return false;
	UniqueGObject<JsonParser> parser(json_parser_new());
	// json-glib keeps the last of a member given twice: each is seen here.
	struct Members {
		std::map<JsonObject *, std::set<std::string>> names;
		std::string twice;
	} members_seen;
	g_signal_connect(
		parser.get(), "object-member",
		G_CALLBACK(+[](JsonParser *, JsonObject *object, gchar *name, gpointer data) {
			auto *m = static_cast<Members *>(data);
			if (!m->names[object].insert(name).second && m->twice.empty())
				m->twice = name;
		}),
		&members_seen);
	UniqueGError gerror;
	if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()),
					GErrorOut(gerror))) {
		*error = std::string("not JSON: ") + (gerror ? gerror->message : "empty");
		return false;
	}
	JsonNode *root = json_parser_get_root(parser.get());
	if (!root) {
		*error = "not JSON: the message is empty";
		return false;
	}
	if (!structured && !json_text_plain(text, &why)) {
		*error = "not a plain JSON message: " + why;
		return false;
	}
	if (!members_seen.twice.empty()) {
		*error = "member '" + members_seen.twice + "' is given twice";
		return false;
	}
	if (!JSON_NODE_HOLDS_OBJECT(root)) {
		*error = "expected a JSON object: "
			 "{\"type\":\"point\",\"view\":N,\"pan_deg\":P,\"tilt_deg\":T,\"zoom\":Z}";
		return false;
	}
	JsonObject *object = json_node_get_object(root);

	static const char *const known[]
		= { "type", "view", "pan_deg", "tilt_deg", "zoom", "speed" };
	std::unique_ptr<GList, decltype(&g_list_free)> members(json_object_get_members(object),
							       &g_list_free);
	for (GList *m = members.get(); m; m = m->next) {
		const char *name = static_cast<const char *>(m->data);
		if (std::none_of(std::begin(known), std::end(known),
				 [name](const char *k) { return std::strcmp(k, name) == 0; })) {
			*error = std::string("unknown member '") + name
				+ "': a point message has type, view, pan_deg, tilt_deg, zoom and "
				  "speed";
			return false;
		}
	}

	JsonNode *type = json_object_get_member(object, "type");
	if (!type || !JSON_NODE_HOLDS_VALUE(type) || json_node_get_value_type(type) != G_TYPE_STRING
	    || std::strcmp(json_node_get_string(type), "point") != 0) {
		*error = "'type' is not \"point\" (nor \"watch\"): pointing and what to watch is "
			 "all a page may ask for";
		return false;
	}
	JsonNode *view_node = json_object_get_member(object, "view");
	if (!view_node || !JSON_NODE_HOLDS_VALUE(view_node)
	    || json_node_get_value_type(view_node) != G_TYPE_INT64) {
		*error = view_node ? "'view' is not an integer"
				   : "no 'view': a point message needs it";
		return false;
	}
	const gint64 number = json_node_get_int(view_node);
	const description::ViewDescription *view = number >= std::numeric_limits<int32_t>::min()
			&& number <= std::numeric_limits<int32_t>::max()
		? camera.find(static_cast<int32_t>(number))
		: nullptr;
	if (!view) {
		*error = "no view area " + std::to_string(number);
		return false;
	}

	PointRequest request;
	request.view = view->view;
	if (!member_number(object, "pan_deg", &request.pan_deg, error)
	    || !member_number(object, "tilt_deg", &request.tilt_deg, error)
	    || !member_number(object, "zoom", &request.zoom, error))
		return false;
	if (!within(request.pan_deg, view->pan_min * 180, view->pan_max * 180, "pan_deg",
		    " degrees", error)
	    || !within(request.tilt_deg, view->tilt_min * 180, view->tilt_max * 180, "tilt_deg",
		       " degrees", error)
	    || !within(request.zoom, 1.0, description::zoom_limit(*view), "zoom", "", error))
		return false;
	if (json_object_has_member(object, "speed")) {
		if (!member_number(object, "speed", &request.speed, error))
			return false;
		if (!(request.speed > 0.0 && request.speed <= 1.0)) {
			*error = "speed " + json_number(request.speed)
				+ " is not a fraction of the view area's highest speed: above 0, "
				  "at most 1";
			return false;
		}
	}
	*out = std::move(request);
	return true;
}

namespace {

// Whether a page's message is a watch message (else it is taken as a point).
bool watch_message(const std::string &text)
{
	UniqueGObject<JsonParser> parser(json_parser_new());
	if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()),
					nullptr))
		return false;
	JsonNode *root = json_parser_get_root(parser.get());
	if (!root || !JSON_NODE_HOLDS_OBJECT(root))
		return false;
	JsonNode *type = json_object_get_member(json_node_get_object(root), "type");
	return type && JSON_NODE_HOLDS_VALUE(type)
		&& json_node_get_value_type(type) == G_TYPE_STRING
		&& std::strcmp(json_node_get_string(type), "watch") == 0;
}

// The width a page is given a view area's pictures at, shown `shown` pixels
// wide: that rounded up to a multiple of PICTURE_WIDTH_STEP (so that pages of
// about one size share one picture), 0 (the stream's) when that is no smaller.
int32_t picture_width(const description::ViewDescription &view, int64_t shown)
{
	const int64_t width
		= (shown + PICTURE_WIDTH_STEP - 1) / PICTURE_WIDTH_STEP * PICTURE_WIDTH_STEP;
	return width >= view.stream_width ? 0 : static_cast<int32_t>(width);
}

// {"type":"watch","views":[N,...],"widths":[W,...]}: the view areas whose
// pictures the page wants, and (optionally, one for each) the width in pixels
// it shows them at. Gives each view area with the width of its pictures.
bool parse_watch(const std::string &text, const description::CameraDescription &camera,
		 std::vector<std::pair<int32_t, int32_t>> *views, std::string *error)
{
	UniqueGObject<JsonParser> parser(json_parser_new());
	if (!json_parser_load_from_data(parser.get(), text.data(), static_cast<gssize>(text.size()),
					nullptr)) {
		*error = "not JSON";
		return false;
	}
	JsonObject *object = json_node_get_object(json_parser_get_root(parser.get()));
	std::unique_ptr<GList, decltype(&g_list_free)> members(json_object_get_members(object),
							       &g_list_free);
	for (GList *m = members.get(); m; m = m->next) {
		const char *name = static_cast<const char *>(m->data);
		if (std::strcmp(name, "type") != 0 && std::strcmp(name, "views") != 0
		    && std::strcmp(name, "widths") != 0) {
			*error = std::string("unknown member '") + name
				+ "': a watch message has type, views and widths";
			return false;
		}
	}
	JsonNode *list = json_object_get_member(object, "views");
	if (!list || !JSON_NODE_HOLDS_ARRAY(list)) {
		*error = list ? "'views' is not an array" : "no 'views': a watch message needs it";
		return false;
	}
	JsonArray *array = json_node_get_array(list);
	JsonNode *widths_node = json_object_get_member(object, "widths");
	JsonArray *widths = nullptr;
	if (widths_node) {
		if (!JSON_NODE_HOLDS_ARRAY(widths_node)) {
			*error = "'widths' is not an array";
			return false;
		}
		widths = json_node_get_array(widths_node);
		if (json_array_get_length(widths) != json_array_get_length(array)) {
			*error = "'widths' does not have one width for each of 'views'";
			return false;
		}
	}
	std::vector<std::pair<int32_t, int32_t>> out;
	for (guint i = 0; i < json_array_get_length(array); i++) {
		JsonNode *node = json_array_get_element(array, i);
		if (!JSON_NODE_HOLDS_VALUE(node)
		    || json_node_get_value_type(node) != G_TYPE_INT64) {
			*error = "'views' holds something that is not an integer";
			return false;
		}
		const gint64 number = json_node_get_int(node);
		const description::ViewDescription *view
			= number >= std::numeric_limits<int32_t>::min()
				&& number <= std::numeric_limits<int32_t>::max()
			? camera.find(static_cast<int32_t>(number))
			: nullptr;
		if (!view) {
			*error = "no view area " + std::to_string(number);
			return false;
		}
		int32_t width = 0;
		if (widths) {
			JsonNode *w = json_array_get_element(widths, i);
			if (!JSON_NODE_HOLDS_VALUE(w) || json_node_get_value_type(w) != G_TYPE_INT64
			    || json_node_get_int(w) < 1) {
				*error = "'widths' holds something that is not an integer above 0";
				return false;
			}
			width = picture_width(*view, json_node_get_int(w));
		}
		auto known = std::find_if(out.begin(), out.end(),
					  [view](const auto &v) { return v.first == view->view; });
		if (known == out.end())
			out.emplace_back(view->view, width);
	}
	*views = std::move(out);
	return true;
}

// A state's members after type and seq, up to the calls: the same for every page.
std::string state_body(const LiveState &state)
{
	std::string heads;
	for (const LiveHead &h : state.heads)
		heads += std::string(heads.empty() ? "" : ",")
			+ "{\"view\":" + std::to_string(h.view)
			+ ",\"published\":{\"pan_deg\":" + json_number(h.published_pan_deg)
			+ ",\"tilt_deg\":" + json_number(h.published_tilt_deg)
			+ ",\"zoom\":" + json_number(h.published_zoom)
			+ "},\"moving\":" + (h.moving ? "true" : "false") + "}";
	std::string detections;
	for (const LiveDetections &d : state.detections) {
		std::string found;
		for (const LiveDetections::Found &f : d.found)
			found += std::string(found.empty() ? "" : ",")
				+ "{\"label\":" + json_string(f.label)
				+ ",\"x\":" + json_number(f.x) + ",\"y\":" + json_number(f.y)
				+ ",\"w\":" + json_number(f.w) + ",\"h\":" + json_number(f.h) + "}";
		detections += std::string(detections.empty() ? "" : ",") + "{\"view\":"
			+ std::to_string(d.view) + ",\"picture\":" + std::to_string(d.picture)
			+ ",\"time\":" + json_number(d.time_s) + ",\"found\":[" + found + "]}";
	}
	return "\"monotonic\":" + json_number(state.monotonic_s)
		+ ",\"wall\":" + json_number(state.wall_s) + ",\"truth\":" + to_json(state.truth)
		+ ",\"heads\":[" + heads + "],\"detections\":[" + detections + "]";
}

// Whether each head is moving: a page is sent a state at once when one
// starts or stops.
std::vector<bool> moving_of(const LiveState &state)
{
	std::vector<bool> moving;
	for (const LiveHead &h : state.heads)
		moving.push_back(h.moving);
	return moving;
}

} // namespace

struct PageServer::Page final : PictureServer::Sink {
	void picture(int32_t view, GBytes *jpeg, double time_s, const HeadPose &head) override
	{
		server->on_picture(*this, view, jpeg, time_s, head);
	}

	struct Slot {
		UniqueGBytes jpeg; // the newest picture not yet sent, if any
		double time_s = 0.0;
		std::shared_ptr<const std::string> state; // state_body() of its moment, if known
		HeadPose head {};
		gint64 came_us = 0; // when it came from the picture server
	};

	PageServer *server;
	std::map<int32_t, Slot> slots; // by view area
	UniqueGObject<SoupWebsocketConnection> connection;
	UniqueGObject<GSocket> socket;
	std::string name;       // "page@ADDRESS:PORT", the sender of its moves
	uint64_t next_call = 0; // number of the first call not yet sent to it
	gint64 state_us = 0;    // when it was last sent a state, with a picture or not
	bool stated = false;    // sent a state of its own since the hello
	// The calls up to this number were followed by a state of its own: a
	// call that came with a picture's state (of a moment maybe before it) is
	// followed by one all the same, where what it did shows.
	uint64_t stated_calls = 0;
	std::vector<bool> moving; // each head's moving in that last state
	gulong message_id = 0, closed_id = 0;
	bool closed = false; // let go of at the next state, outside libsoup's signals
};

// What the map's drawing thread delivers to, while the server is there.
struct PageServer::Overview {
	PageServer *server;
	// Where the drawing thread hands its result back. Null stands for the global default context,
	// which g_main_context_invoke_full accepts.
	GMainContext *context;
};

PageServer::PageServer(const description::CameraDescription &camera, const Backdrop *backdrop,
		       PictureServer *pictures, double rate_hz, double fps, Now now, Point point)
	: camera_(camera), backdrop_(backdrop), pictures_(pictures), rate_hz_(rate_hz), fps_(fps),
	  now_(std::move(now)), point_(std::move(point)),
	  tick_step_(rate_hz >= MIN_STATES_PER_SECOND
			     ? static_cast<unsigned>(std::ceil(rate_hz / MAX_STATES_PER_SECOND))
			     : 0)
{ }

PageServer::~PageServer()
{
	timer_.reset();
	for (auto &page : pages_) {
		if (pictures_)
			pictures_->unwatch(page.get());
		if (!page->closed) {
			g_signal_handler_disconnect(page->connection.get(), page->message_id);
			g_signal_handler_disconnect(page->connection.get(), page->closed_id);
			if (soup_websocket_connection_get_state(page->connection.get())
			    == SOUP_WEBSOCKET_STATE_OPEN)
				soup_websocket_connection_close(page->connection.get(),
								SOUP_WEBSOCKET_CLOSE_GOING_AWAY,
								"the camera is stopping");
		}
	}
	pages_.clear();
	overview_.reset(); // a map drawn from now on is dropped
	std::vector<Waiting> waiting = std::move(overview_waiting_);
	for (Waiting &w : waiting) {
		g_signal_handler_disconnect(w.message.get(), w.finished_id);
		answer_text(w.message.get(), SOUP_STATUS_SERVICE_UNAVAILABLE,
			    "the camera is stopping");
		soup_server_message_unpause(w.message.get());
	}
	if (overview_thread_.joinable())
		overview_thread_.join();
}

void PageServer::attach(HttpServer &http)
{
	loopback_ = http.loopback();
	GResource *resource = page_resource();
	UniqueGError error;
	const UniqueGStrv names(g_resource_enumerate_children(
		resource, RESOURCE_DIR, G_RESOURCE_LOOKUP_FLAGS_NONE, GErrorOut(error)));
	for (gchar **name = names.get(); name && *name; name++) {
		std::string file = *name;
		http.add_route(
			file == "index.html" ? "/" : "/page/" + file,
			[this, file](SoupServerMessage *m, const Query &) { on_file(m, file); });
	}
	http.add_route("/overview.jpg",
		       [this](SoupServerMessage *m, const Query &) { on_overview(m); });

	SoupServer *soup = http.soup();
	// Loopback states need no compression, and a page's messages are small.
	soup_server_remove_websocket_extension(soup, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
	// Both take /live and every path under it: each such request is checked,
	// and only /live itself is upgraded (by hand: see websocket_upgrade.h).
	soup_server_add_early_handler(soup, LIVE_PATH, on_early, this, nullptr);
	soup_server_add_handler(soup, LIVE_PATH, on_live, this, nullptr);
}

void PageServer::on_file(SoupServerMessage *message, const std::string &name)
{
	// The bytes refer to the resource built into the program, and appending them to the body adds
	// a reference.
	UniqueGBytes bytes(g_resource_lookup_data(page_resource(), (RESOURCE_DIR + name).c_str(),
						  G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
	if (!bytes) {
		answer_text(message, SOUP_STATUS_NOT_FOUND, "no such page '" + name + "'");
		return;
	}
	set_page_headers(message);
	SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
	if (name == "index.html")
		// Everything the page uses comes from here: nothing from outside runs in it.
		soup_message_headers_replace(
			headers, "Content-Security-Policy",
			"default-src 'self'; img-src 'self' blob:; connect-src 'self'; "
			"object-src 'none'; base-uri 'none'; frame-ancestors 'none'");
	soup_message_headers_set_content_type(headers, content_type(name), nullptr);
	soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
	soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes.get());
}

void PageServer::on_overview(SoupServerMessage *message)
{
	// A failure is remembered like a picture: the map is drawn at most once, and later requests
	// get the same outcome at once.
	if (overview_jpeg_ || !overview_error_.empty()) {
		answer_overview(message);
		return;
	}
	if (overview_waiting_.size() >= MAX_OVERVIEW_WAITING) {
		soup_message_headers_replace(soup_server_message_get_response_headers(message),
					     "Retry-After", "1");
		answer_text(message, SOUP_STATUS_SERVICE_UNAVAILABLE,
			    "too many requests waiting for the map");
		return;
	}
	// Held until the map is drawn, unless its client goes first.
	soup_server_message_pause(message);
	gulong id = g_signal_connect(message, "finished", G_CALLBACK(on_overview_gone), this);
	// The reference keeps the paused message alive until it is answered or its client leaves; the
	// id is needed to disconnect the handler in either case.
	overview_waiting_.push_back({ ref_gobject(message), id });
	// A drawing is already under way; its result will answer this request along with the others.
	if (overview_)
		return;
	overview_ = std::make_shared<Overview>(
		Overview { this, g_main_context_get_thread_default() });
	std::weak_ptr<Overview> inbox = overview_;
	// The thread gets no this pointer, only a weak inbox and the addresses of the scene and
	// backdrop, which must not change while it draws.
	overview_thread_ = std::thread([inbox, &scene = camera_.scene, backdrop = backdrop_] {
		struct Result {
			std::weak_ptr<Overview> inbox;
			UniqueGBytes jpeg;
			std::string error;
		};
		auto result = std::make_unique<Result>(Result { inbox, nullptr, {} });
		result->jpeg = draw_overview(scene, backdrop, &result->error);
		// If the server has already let go of the inbox, the result is simply freed here.
		std::shared_ptr<Overview> there = inbox.lock();
		if (!there)
			return;
		// The context owns the result from here on, and frees it once run.
		g_main_context_invoke_full(
			there->context, G_PRIORITY_DEFAULT,
			[](gpointer data) {
				auto *r = static_cast<Result *>(data);
				// Looked up again because the server may have gone between the drawing thread's
				// check and this call.
				if (std::shared_ptr<Overview> o = r->inbox.lock())
					o->server->overview_done(std::move(r->jpeg), r->error);
				return G_SOURCE_REMOVE;
			},
			result.release(),
			[](gpointer data) { delete static_cast<Result *>(data); });
	});
}

// Runs through the context that the first map request came in on. Either the picture or a
// non-empty error is set from here on, which is what on_overview() tests to answer directly.
void PageServer::overview_done(UniqueGBytes jpeg, const std::string &error)
{
	overview_jpeg_ = std::move(jpeg);
	overview_error_ = overview_jpeg_ ? std::string() : "the map cannot be drawn: " + error;
	// The list is emptied before anything is answered, so no entry can be handled twice.
	std::vector<Waiting> waiting = std::move(overview_waiting_);
	for (Waiting &w : waiting) {
		// The handler is for clients that leave while waiting. This one is being answered, so it
		// goes before the message can finish.
		g_signal_handler_disconnect(w.message.get(), w.finished_id);
		answer_overview(w.message.get());
		// Resuming is what sends the answer, so status, headers and body must be set by now.
		soup_server_message_unpause(w.message.get());
	}
}

void PageServer::on_overview_gone(SoupServerMessage *message, gpointer user_data)
{
	auto *self = static_cast<PageServer *>(user_data);
	auto &waiting = self->overview_waiting_;
	auto it = std::find_if(waiting.begin(), waiting.end(),
			       [message](const Waiting &w) { return w.message.get() == message; });
	if (it == waiting.end())
		return;
	// Done while the entry still holds its id and its reference; the erase below drops both.
	g_signal_handler_disconnect(message, it->finished_id);
	waiting.erase(it); // nothing is sent, nothing resumed
}

void PageServer::answer_overview(SoupServerMessage *message)
{
	// Call only once overview_done() has run: without a picture this sends overview_error_ as the
	// reason.
	if (!overview_jpeg_) {
		answer_text(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, overview_error_);
		return;
	}
	set_page_headers(message);
	soup_message_headers_set_content_type(soup_server_message_get_response_headers(message),
					      "image/jpeg", nullptr);
	soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
	soup_message_body_append_bytes(soup_server_message_get_response_body(message),
				       overview_jpeg_.get());
}

bool PageServer::handshake_allowed(SoupServerMessage *message, std::string *why) const
{
	SoupMessageHeaders *headers = soup_server_message_get_request_headers(message);
	const char *host = soup_message_headers_get_one(headers, "Host");
	const char *origin = soup_message_headers_get_one(headers, "Origin");
	if (!host || !*host) {
		*why = "no Host header";
		return false;
	}
	// A name that resolves to this machine only for a while (DNS rebinding)
	// must not reach a camera that serves only this machine.
	if (loopback_ && !loopback_host(host)) {
		*why = std::string("host '") + host
			+ "' is not this machine: the camera serves only this machine";
		return false;
	}
	// Any page a browser shows may open a WebSocket anywhere; only the
	// camera's own page may point it.
	if (origin && g_ascii_strcasecmp(origin, (std::string("http://") + host).c_str()) != 0) {
		*why = std::string("origin '") + origin + "' is not this camera's page (http://"
			+ host + ")";
		return false;
	}
	return true;
}

void PageServer::on_early(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
			  gpointer user_data)
{
	auto *self = static_cast<PageServer *>(user_data);
	std::string why;
	if (!self->handshake_allowed(message, &why))
		answer_text(message, SOUP_STATUS_FORBIDDEN, why);
	else if (!path || std::strcmp(path, LIVE_PATH) != 0)
		answer_text(message, SOUP_STATUS_NOT_FOUND,
			    std::string("no such page '") + (path ? path : "") + "'");
}

void PageServer::on_live(SoupServer *, SoupServerMessage *message, const char *path, GHashTable *,
			 gpointer user_data)
{
	auto *self = static_cast<PageServer *>(user_data);
	std::string why;
	if (!path || std::strcmp(path, LIVE_PATH) != 0) {
		answer_text(message, SOUP_STATUS_NOT_FOUND,
			    std::string("no such page '") + (path ? path : "") + "'");
	} else if (!self->handshake_allowed(message, &why)) {
		answer_text(message, SOUP_STATUS_FORBIDDEN, why);
	} else if (!answer_websocket_handshake(
			   message, MAX_PAYLOAD, MAX_PAYLOAD,
			   [self](SoupServerMessage *m, SoupWebsocketConnection *c) {
				   self->open_page(m, c);
			   },
			   &why)) {
		answer_text(message, SOUP_STATUS_BAD_REQUEST,
			    "/live is the state WebSocket: " + why);
	}
}

void PageServer::open_page(SoupServerMessage *message, SoupWebsocketConnection *connection)
{
	auto page = std::make_unique<Page>();
	page->server = this;
	page->connection = ref_gobject(connection);
	page->socket = ref_gobject(soup_server_message_get_socket(message));
	if (page->socket)
		g_socket_set_option(page->socket.get(), SOL_SOCKET, SO_SNDBUF, SEND_BUFFER,
				    nullptr);
	page->name = "page@" + address_text(soup_server_message_get_remote_address(message));
	page->message_id
		= g_signal_connect(connection, "message", G_CALLBACK(on_message), page.get());
	page->closed_id = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), page.get());
	if (pages_.empty())
		ticks_ = 0; // the first state at the next tick
	pages_.push_back(std::move(page));
	Page &added = *pages_.back();
	send(added, hello(added));
	added.next_call = first_call_ + calls_.size(); // the hello had the ring
	added.stated_calls = added.next_call;
	if (pictures_)
		for (const description::ViewDescription &v : camera_.views)
			pictures_->watch(v.view, &added);
	update_timer();
}

std::string PageServer::hello(const Page &page) const
{
	std::string views;
	for (const description::ViewDescription &v : camera_.views) {
		double zoom_limit = description::zoom_limit(v);
		views += std::string(views.empty() ? "" : ",") + "{\"view\":"
			+ std::to_string(v.view) + ",\"stream\":[" + std::to_string(v.stream_width)
			+ "," + std::to_string(v.stream_height) + "],\"picture\":"
			+ (picture_size_ok(v.stream_width, v.stream_height, nullptr) ? "true"
										     : "false")
			+ ",\"fov\":" + json_pair(v.fov_h_deg, v.fov_v_deg)
			+ ",\"pan_range\":" + json_pair(v.pan_min, v.pan_max) + ",\"tilt_range\":"
			+ json_pair(v.tilt_min, v.tilt_max) + ",\"zoom_limit\":"
			+ json_number(zoom_limit) + ",\"zoom_limit_without_upscaling\":"
			+ (v.stream_width > 0
				   ? json_number(static_cast<double>(v.max_width) / v.stream_width)
				   : "null")
			+ ",\"max_speed\":" + json_string(max_speed_text(camera_, v))
			+ ",\"home\":{\"pan_deg\":" + json_number(v.pan * 180)
			+ ",\"tilt_deg\":" + json_number(v.tilt * 180)
			+ ",\"zoom\":" + json_number(v.zoom_factor) + "}}";
	}
	std::string objects;
	for (const description::ObjectDescription &o : camera_.scene.objects)
		objects += std::string(objects.empty() ? "" : ",") + "{\"name\":"
			+ json_string(o.name) + ",\"size\":" + json_pair(o.width_deg, o.height_deg)
			+ ",\"colour\":" + json_colour(o.colour)
			+ ",\"shape\":" + json_string(o.round ? "round" : "box") + "}";
	std::string calls;
	for (const std::string &line : calls_)
		calls += (calls.empty() ? "" : ",") + line;
	// The file's name only: where it lies on this machine is no page's business.
	const UniqueGChars camera_name(g_path_get_basename(camera_.source.c_str()));
	return "{\"type\":\"hello\",\"you\":" + json_string(page.name) + ",\"camera\":"
		+ json_string(camera_name.get()) + ",\"rate\":" + json_number(rate_hz_)
		+ ",\"fps\":" + json_number(fps_) + ",\"max_message\":"
		+ std::to_string(MAX_MESSAGE) + ",\"views\":[" + views + "],\"objects\":[" + objects
		+ "],\"overview\":{\"src\":\"/overview.jpg\",\"pan_range\":[-1,1],"
		  "\"tilt_range\":[-0.5,0.5]},\"calls_from\":"
		+ std::to_string(first_call_) + ",\"calls\":[" + calls + "]}";
}

// Tells whether publish() is to be called at this tick. While a page is open it counts the call as
// a tick, so ask once per tick: with a step of 2, counts 0, 2 and 4 are due.
bool PageServer::state_due()
{
	if (tick_step_ == 0)
		return false;
	if (!any_open())
		return !pages_.empty(); // publish() lets the closed ones go
	return ticks_++ % tick_step_ == 0;
}

void PageServer::publish(const LiveState &state)
{
	pages_.erase(std::remove_if(pages_.begin(), pages_.end(),
				    [](const std::unique_ptr<Page> &p) { return p->closed; }),
		     pages_.end());
	update_timer();
	if (pages_.empty())
		return;

	// A page that gets pictures gets the states with them; one of its own
	// only for what it must see at once, or when no state came for a while.
	const std::vector<bool> moving = moving_of(state);
	const uint64_t calls_end = first_call_ + calls_.size();
	const gint64 now = g_get_monotonic_time();
	// No page goes longer than 1 / MIN_STATES_PER_SECOND without a state: one
	// is due at the last tick before that.
	const double tick_us
		= tick_step_ ? 1e6 * tick_step_ / rate_hz_ : 1e6 / MIN_STATES_PER_SECOND;
	std::string body; // made for the first page due a state
	// By index: a page may close while it is sent to (and is then let go of later).
	for (size_t i = 0; i < pages_.size(); i++) {
		Page &page = *pages_[i];
		const bool due = !page.stated || page.stated_calls < calls_end || page.moving != moving
			|| now - page.state_us + tick_us > 1e6 / MIN_STATES_PER_SECOND;
		if (!page.closed && due && state_welcome(page)) {
			if (body.empty())
				body = state_body(state);
			send(page, state_message(page, body));
			page.state_us = now;
			page.stated = true;
			page.stated_calls = calls_end;
			page.moving = moving;
		}
		if (!page.closed)
			send_pictures(page);
	}
}

std::string PageServer::state_message(Page &page, const std::string &body)
{
	return "{\"type\":\"state\",\"seq\":" + std::to_string(++states_) + "," + body
		+ calls_for(page) + "}";
}

void PageServer::picture_moment(int32_t view, double time_s, const LiveState &state)
{
	auto &kept = moments_[view];
	kept.emplace_back(time_s, std::make_shared<const std::string>(state_body(state)));
	while (kept.size() > MOMENTS_KEPT)
		kept.pop_front();
}

// Moves the page's position on, so call it only when the text is about to be sent.
std::string PageServer::calls_for(Page &page)
{
	const uint64_t end = first_call_ + calls_.size();
	// Calls that have dropped out of the ring cannot be sent: with 10 to 14 kept and next_call at
	// 7, from is 10, and calls_from shows the page that 7 to 9 are missing.
	const uint64_t from = std::max(page.next_call, first_call_);
	std::string calls;
	for (uint64_t n = from; n < end; n++)
		calls += (calls.empty() ? "" : ",") + calls_[n - first_call_];
	page.next_call = end;
	return ",\"calls_from\":" + std::to_string(from) + ",\"calls\":[" + calls + "]";
}

void PageServer::add_call(std::string line)
{
	calls_.push_back(std::move(line));
	if (calls_.size() > CALLS_KEPT) {
		calls_.pop_front();
		// The front line's number rises as a line is dropped, so each remaining call keeps its
		// number, first_call_ plus its index.
		first_call_++;
	}
}

bool PageServer::can_take(const Page &page, int limit) const
{
	// What the kernel holds for the page and has not yet had taken: while it is
	// little, a message written now goes out whole and nothing queues in libsoup.
	const int waiting = unsent_bytes(page.socket.get());
	return waiting >= 0 && waiting < limit;
}

bool PageServer::state_welcome(const Page &page) const
{
	if (can_take(page, PICTURE_UNSENT_LIMIT))
		return true;
	return can_take(page, STATE_UNSENT_LIMIT)
		&& g_get_monotonic_time() - page.state_us >= 1e6 / BUSY_STATES_PER_SECOND;
}

void PageServer::on_picture(Page &page, int32_t view, GBytes *jpeg, double time_s,
			    const HeadPose &head)
{
	if (page.closed)
		return;
	Page::Slot &slot = page.slots[view];
	slot.jpeg.reset(g_bytes_ref(jpeg));
	slot.time_s = time_s;
	slot.head = head;
	slot.came_us = g_get_monotonic_time();
	slot.state.reset();
	for (const auto &[t, body] : moments_[view])
		if (t == time_s)
			slot.state = body;
	send_pictures(page);
}

void PageServer::send_pictures(Page &page)
{
	if (!can_take(page, PICTURE_UNSENT_LIMIT)
	    || soup_websocket_connection_get_state(page.connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
		return;
	gint64 oldest_us = 0; // when the picture waiting longest came
	for (const auto &[number, slot] : page.slots)
		if (slot.jpeg && (!oldest_us || slot.came_us < oldest_us))
			oldest_us = slot.came_us;
	if (!oldest_us)
		return;
	// The pictures of one moment go together: while another view area's
	// picture for this page is being drawn, those waiting wait for it (at
	// most half a frame period: a picture that fails to draw holds nothing
	// up longer).
	const gint64 now = g_get_monotonic_time();
	if (pictures_ && now - oldest_us < static_cast<gint64>(0.5e6 / fps_))
		for (const description::ViewDescription &v : camera_.views)
			if (pictures_->drawing(&page, v.view))
				return;
	// One binary message: for each picture, the length of its JSON head
	// (4 bytes, little-endian), the head (with the JPEG's length and the
	// state of the picture's moment), the JPEG.
	GByteArray *message = g_byte_array_new();
	for (auto &[view, slot] : page.slots) {
		if (!slot.jpeg)
			continue;
		gsize size = 0;
		const void *data = g_bytes_get_data(slot.jpeg.get(), &size);
		std::string head = "{\"view\":" + std::to_string(view)
			+ ",\"seq\":" + std::to_string(++pictures_sent_)
			+ ",\"time\":" + json_number(slot.time_s) + ",\"pose\":["
			+ json_number(slot.head.pan) + "," + json_number(slot.head.tilt) + ","
			+ json_number(slot.head.zoom) + "],\"bytes\":" + std::to_string(size);
		if (slot.state) {
			head += ",\"state\":" + state_message(page, *slot.state);
			page.state_us = now;
		}
		head += "}";
		const uint32_t n = static_cast<uint32_t>(head.size());
		const guint8 length[4]
			= { static_cast<guint8>(n), static_cast<guint8>(n >> 8),
			    static_cast<guint8>(n >> 16), static_cast<guint8>(n >> 24) };
		g_byte_array_append(message, length, 4);
		g_byte_array_append(message, reinterpret_cast<const guint8 *>(head.data()),
				    static_cast<guint>(head.size()));
		g_byte_array_append(message, static_cast<const guint8 *>(data),
				    static_cast<guint>(size));
		slot.jpeg.reset();
		slot.state.reset();
	}
	UniqueGBytes bytes(g_byte_array_free_to_bytes(message));
	soup_websocket_connection_send_message(page.connection.get(), SOUP_WEBSOCKET_DATA_BINARY,
					       bytes.get());
}

void PageServer::send(Page &page, const std::string &text)
{
	// A connection can be closing before its closed signal has arrived, so page.closed alone would
	// not tell.
	if (soup_websocket_connection_get_state(page.connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
		soup_websocket_connection_send_text(page.connection.get(), text.c_str());
}

void PageServer::on_message(SoupWebsocketConnection *, gint type, GBytes *message,
			    gpointer user_data)
{
	auto *page = static_cast<Page *>(user_data);
	page->server->on_page_message(*page, type, message);
}

void PageServer::on_page_message(Page &page, int type, GBytes *message)
{
	gsize size = 0;
	const char *data = static_cast<const char *>(g_bytes_get_data(message, &size));
	std::string why;
	PointRequest request;
	if (type != SOUP_WEBSOCKET_DATA_TEXT) {
		why = "a binary message: a page sends JSON text";
	} else if (size > MAX_MESSAGE) {
		why = "a message of " + std::to_string(size) + " bytes: at most "
			+ std::to_string(MAX_MESSAGE) + " are taken";
	} else if (!fit_for_json_glib(std::string(data, size), &why)) {
		// Refused before any reader hands it to json-glib.
	} else if (watch_message(std::string(data, size))) {
		std::vector<std::pair<int32_t, int32_t>> views;
		if (parse_watch(std::string(data, size), camera_, &views, &why)) {
			// Only these from now on: the others' pictures waiting are dropped.
			const auto watched = [&views](int32_t number) {
				return std::any_of(
					views.begin(), views.end(),
					[number](const auto &v) { return v.first == number; });
			};
			if (pictures_) {
				// Those it keeps at their (maybe new) width, without a
				// picture drawn at once for a view area it watched already.
				for (const description::ViewDescription &v : camera_.views)
					if (!watched(v.view))
						pictures_->unwatch(&page, v.view);
				for (const auto &[v, width] : views)
					pictures_->watch(v, &page, width);
			}
			for (auto &[number, slot] : page.slots)
				if (!watched(number))
					slot.jpeg.reset();
			std::string list;
			for (const auto &[v, width] : views)
				list += (list.empty() ? "" : ",") + std::to_string(v);
			if (can_take(page, REPLY_UNSENT_LIMIT))
				send(page, "{\"type\":\"watching\",\"views\":[" + list + "]}");
			return;
		}
	} else if (parse_point(std::string(data, size), camera_, &request, &why)) {
		request.sender = page.name;
		if (point_(request, &why)) {
			// A reply is bounded too (REPLY_UNSENT_LIMIT): a page that sends
			// and does not read has its replies dropped, not queued.
			if (can_take(page, REPLY_UNSENT_LIMIT))
				send(page,
				     "{\"type\":\"pointed\",\"view\":"
					     + std::to_string(request.view)
					     + ",\"pan_deg\":" + json_number(request.pan_deg)
					     + ",\"tilt_deg\":" + json_number(request.tilt_deg)
					     + ",\"zoom\":" + json_number(request.zoom) + "}");
			return;
		}
	}
	if (can_take(page, REPLY_UNSENT_LIMIT))
		send(page, error_json(why));
}

void PageServer::on_closed(SoupWebsocketConnection *connection, gpointer user_data)
{
	auto *page = static_cast<Page *>(user_data);
	g_signal_handler_disconnect(connection, page->message_id);
	g_signal_handler_disconnect(connection, page->closed_id);
	page->closed = true;
	page->slots.clear();
	if (page->server->pictures_)
		page->server->pictures_->unwatch(page);
}

bool PageServer::any_open() const
{
	return std::any_of(pages_.begin(), pages_.end(),
			   [](const std::unique_ptr<Page> &p) { return !p->closed; });
}

// Brings the timer in line with the pages and may be called at any change: it runs only when ticks
// are too slow to publish by (tick_step_ 0) and a page is open. A running timer is left alone, so
// a new page does not delay the next state.
void PageServer::update_timer()
{
	if (tick_step_ != 0 || !any_open()) {
		timer_.reset();
		return;
	}
	if (timer_)
		return;
	// 1000 / 10 gives one state every 100 ms.
	timer_.reset(g_timeout_source_new(static_cast<guint>(1000.0 / MIN_STATES_PER_SECOND)));
	g_source_set_callback(timer_.get(), on_timer, this, nullptr);
	// Attached to the calling thread's context, so this has to be called on the thread that runs
	// the main loop.
	g_source_attach(timer_.get(), g_main_context_get_thread_default());
}

gboolean PageServer::on_timer(gpointer user_data)
{
	auto *self = static_cast<PageServer *>(user_data);
	// No tick supplies a state here, so the now_ callback is asked for the current one.
	self->publish(self->now_());
	return G_SOURCE_CONTINUE;
}

} // namespace vantrel::scene
