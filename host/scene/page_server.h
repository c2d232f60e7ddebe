// page_server.h - the simulator's live page: its files, a map of the scene, the state over a
// WebSocket
//
//   GET /                the page (HTML, CSS and JavaScript modules built into the program)
//   GET /page/NAME       the page's other files
//   GET /overview.jpg    the scene's backdrop, pan -180 to 180 and tilt -90 to 90 degrees
//   GET /live            a WebSocket: the pictures of the view areas it watches, those
//                        of one frame in one binary message (each as wide as the page
//                        shows it, at most the stream's), each with the state of the
//                        moment it shows; a state
//                        as JSON at once when something happened; takes pointing
//
// A page gets the state with each picture (the state of the moment the
// picture shows), and a state of its own at the next tick only when a reader
// must see it promptly: a call, a head starting or stopping, or no state for
// a tenth of a second (a page without pictures; detections come with the
// pictures they are drawn over). A state goes
// only while the page's socket holds little that is not yet sent, and a
// picture only while it holds less still: a slow page skips
// states and pictures and gets the newest next, it never queues them; each
// view area has one picture slot per page, the newest picture replacing the
// one waiting; those waiting go together, held (briefly) for one still being
// drawn. So one connection carries all of a page's live data. Calls come from a ring of the
// last ones, so a page that skipped states still gets every call the ring holds. What a page sends
// is checked whole before anything is done with it; see doc/camsim.md for the protocol.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "picture_server.h"
#include "render.h"

namespace vantrel::scene {

// What the page shows of a head besides where it really is.
struct LiveHead {
	int32_t view;
	double published_pan_deg, published_tilt_deg; // as getPosition reads them
	double published_zoom;                        // zoom factor, likewise
	bool moving;
};

// What the camera's analytics handed out for a view area, as vantrel.detections gets it.
struct LiveDetections {
	int32_t view;
	int64_t picture = -1; // the analysed picture's index, -1 before the first
	double time_s = 0.0;  // its time on the simulator's clock
	struct Found {
		std::string label; // what the analytics calls it
		double x, y, w, h; // the box in the window's coordinates (-1 to 1, y up)
	};
	std::vector<Found> found;
};

struct LiveState {
	SceneState truth;   // where everything really is, as the ground truth writes it
	double monotonic_s; // the monotonic clock (vantrel.now()'s) at truth.time_s
	double wall_s;      // the wall clock, Unix seconds, at truth.time_s
	std::vector<LiveHead> heads;
	std::vector<LiveDetections> detections;
};

// A page asks for a view area to be sent to a point of the scene.
struct PointRequest {
	int32_t view = 0;
	double pan_deg = 0, tilt_deg = 0; // within the view area's limits
	double zoom = 1;                  // zoom factor, 1 to the zoom limit
	double speed = 1;                 // fraction of the view area's highest speed, (0, 1]
	std::string sender;               // "page@ADDRESS:PORT"
};

// Reads a page's message: {"type":"point","view":N,"pan_deg":P,"tilt_deg":T,"zoom":Z}
// with an optional "speed":S, and nothing else, every value finite and within the view area's
// limits. False, with why, for anything else.
bool parse_point(const std::string &text, const description::CameraDescription &camera,
		 PointRequest *out, std::string *error);

class PageServer
{
public:
	// The state now, for a page whose ticks are too slow to send it.
	using Now = std::function<LiveState()>;
	// Sends a view area to a point as the coordinator takes a Move; false with why.
	using Point = std::function<bool(const PointRequest &request, std::string *error)>;

	// Messages from a page above this many bytes are answered with an error;
	// a frame, or a message in frames, above MAX_PAYLOAD ends the connection as
	// soon as it is seen, without more of it being read or kept.
	static constexpr size_t MAX_MESSAGE = 1024;
	static constexpr size_t MAX_PAYLOAD = 64 * 1024;
	static constexpr size_t CALLS_KEPT = 100;

	// camera (and backdrop and pictures, when not null) must outlive the server.
	PageServer(const description::CameraDescription &camera, const Backdrop *backdrop,
		   PictureServer *pictures, double rate_hz, double fps, Now now, Point point);
	~PageServer(); // closes every page's WebSocket; waits for the map being drawn

	PageServer(const PageServer &) = delete;
	PageServer &operator=(const PageServer &) = delete;

	// Adds the routes and the WebSocket; the HTTP server must be closed before this
	// server goes.
	void attach(HttpServer &http);

	// Once per tick of the simulator: whether a page watches and is due a state.
	bool state_due();
	// Sends the state to every page that can take it now and is due one.
	void publish(const LiveState &state);
	// The state at the moment a picture of a view area is taken (its time
	// time_s): each page gets it with that picture.
	void picture_moment(int32_t view, double time_s, const LiveState &state);
	// A call the camera answered: a JSON object, as the call record writes it.
	void add_call(std::string line);

	size_t pages() const { return pages_.size(); }

private:
	struct Page;
	struct Overview;
	struct Waiting {
		UniqueGObject<SoupServerMessage> message;
		gulong finished_id;
	};

	void on_file(SoupServerMessage *message, const std::string &name);
	void on_overview(SoupServerMessage *message);
	void overview_done(UniqueGBytes jpeg, const std::string &error);
	void answer_overview(SoupServerMessage *message);
	bool handshake_allowed(SoupServerMessage *message, std::string *why) const;
	void open_page(SoupServerMessage *message, SoupWebsocketConnection *connection);
	void close_page(Page *page);
	void on_page_message(Page &page, int type, GBytes *message);
	void send(Page &page, const std::string &text);
	std::string state_message(Page &page, const std::string &body);
	void on_picture(Page &page, int32_t view, GBytes *jpeg, double time_s,
			const HeadPose &head);
	void send_pictures(Page &page);
	bool can_take(const Page &page, int limit) const;
	bool state_welcome(const Page &page) const;
	std::string hello(const Page &page) const;
	std::string calls_for(Page &page);
	bool any_open() const; // a page whose socket is not yet closed
	void update_timer();

	static void on_early(SoupServer *server, SoupServerMessage *message, const char *path,
			     GHashTable *query, gpointer user_data);
	static void on_live(SoupServer *server, SoupServerMessage *message, const char *path,
			    GHashTable *query, gpointer user_data);
	static void on_message(SoupWebsocketConnection *connection, gint type, GBytes *message,
			       gpointer user_data);
	static void on_closed(SoupWebsocketConnection *connection, gpointer user_data);
	static gboolean on_timer(gpointer user_data);
	static void on_overview_gone(SoupServerMessage *message, gpointer user_data);

	const description::CameraDescription &camera_;
	const Backdrop *backdrop_;
	PictureServer *pictures_;
	double rate_hz_, fps_;
	uint64_t pictures_sent_ = 0; // numbered from 1, all pages together
	Now now_;
	Point point_;
	bool loopback_ = true; // listening on a loopback address only

	std::vector<std::unique_ptr<Page>> pages_;
	uint64_t states_ = 0; // sent, numbered from 1
	uint64_t ticks_ = 0;  // since the first page came
	unsigned tick_step_;  // a state every this many ticks; 0: from the timer
	UniqueGSource timer_; // for ticks slower than a page wants
	// The states of the pictures being drawn, by view area: (time, state_body()).
	std::map<int32_t, std::deque<std::pair<double, std::shared_ptr<const std::string>>>>
		moments_;
	std::deque<std::string> calls_;
	uint64_t first_call_ = 0; // number of calls_.front()

	// The map of the scene: drawn once, on a thread, when first asked for.
	std::shared_ptr<Overview> overview_;
	UniqueGBytes overview_jpeg_;
	std::string overview_error_;
	std::vector<Waiting> overview_waiting_;
	std::thread overview_thread_;
};

} // namespace vantrel::scene
