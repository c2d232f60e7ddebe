// page_viewer.cpp - what the camera shows on its pictures and live page, and the page's pointing
#include "page_viewer.h"

#include <chrono>
#include <cmath>

#include <glib.h>

#include "analytics.h"
#include "call_json.h"

#if VANTREL_HTTP
#include "http_server.h"
#include "page_server.h"
#include "picture_server.h"
#include "pointing.h"
#endif

namespace vantrel::camsim {

#if VANTREL_HTTP

namespace {

// Serves the camera's pictures and live page over HTTP, feeds the page with states and seen calls,
// and turns its clicks into camera moves. Each state is built from one Moment, so its heads and
// detections belong together; it goes out with a picture, from tick(), or when the page server
// asks. tick() relies on a started server, which tick_due() checks. Without VANTREL_HTTP, start()
// fails and the other methods do nothing.
double seconds_of(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double>(t.time_since_epoch()).count();
}

scene::LiveState live_state(const Moment &moment, Analytics *analytics)
{
	scene::LiveState live;
	live.truth = moment.scene_state();
	live.monotonic_s = seconds_of(moment.at());
	// The wall clock of the same moment: now, less what passed since.
	live.wall_s = g_get_real_time() / 1e6
		- (seconds_of(std::chrono::steady_clock::now()) - live.monotonic_s);
	for (const HeadState &head : moment.heads()) {
		// The zoom factor comes from the published quelm: 5000 is s = 4999 / 9998 = 0.5, which
		// with a zoom limit of 3 gives 1 / (0.5 + 0.5 / 3) = 1.5.
		const PublishedPosition &p = head.published;
		live.heads.push_back(
			{ head.view->view, p.pan_deg, p.tilt_deg,
			  zoom_factor_of(spaced_zoom_of_quelm(p.zoom_quelm), head.zoom_limit),
			  head.moving });
		// What vantrel.detections would get now.
		const scene::DetectionFrame *frame = analytics
			? analytics->current(head.view->view, moment.time_s())
			: nullptr;
		// A view without a frame gets no entry, while a frame that found nothing still adds one
		// with an empty list.
		if (!frame)
			continue;
		scene::LiveDetections found { head.view->view, frame->index, frame->time_s, {} };
		for (const scene::Detection &d : frame->detections)
			// What the analytics calls it: its class and track number, "ball#3".
			found.found.push_back({ d.kind + "#" + std::to_string(d.track), d.box.x, d.box.y,
						d.box.w, d.box.h });
		live.detections.push_back(std::move(found));
	}
	return live;
}

scene::PictureInput picture_input(const Moment &moment, int32_t view)
{
	scene::PictureInput input;
	input.time_s = moment.time_s();
	for (const HeadState &head : moment.heads())
		if (head.view->view == view)
			input.head = head.pose;
	input.objects = moment.objects();
	return input;
}

// A page's click, taken as the coordinator takes a Move, and recorded alike.
bool point_from_page(Camera &camera, const scene::PointRequest &request, std::string *error)
{
	// error must not be null: both refusals below write to it unchecked.
	const description::ViewDescription *view = camera.description().find(request.view);
	if (!view) {
		*error = "no view area " + std::to_string(request.view);
		return false;
	}
	// The Move a script sends for the same point through the module.
	const services::Reply reply
		= camera.move(move_call(*view,
					point_command(*view, request.pan_deg, request.tilt_deg,
						      request.zoom, request.speed),
					"vantrel-camsim page", request.sender));
	if (reply.kind == services::Reply::Kind::Error) {
		*error = reply.error_message;
		return false;
	}
	return true;
}

} // namespace

// Members go in reverse order, so the page server, which is given a raw pointer to the picture
// server, is destroyed before it.
struct PageViewer::Servers {
	std::unique_ptr<scene::HttpServer> http;
	std::unique_ptr<scene::PictureServer> pictures;
	std::unique_ptr<scene::PageServer> page;
};

PageViewer::PageViewer(Camera &camera, Analytics *analytics, const scene::Backdrop *backdrop,
		       double rate_hz, scene::PictureOptions pictures)
	: camera_(camera), analytics_(analytics), backdrop_(backdrop), rate_hz_(rate_hz),
	  pictures_(pictures)
{ }

PageViewer::~PageViewer()
{
	// The servers' callbacks capture this, so they must be gone before the viewer is.
	stop();
}

bool PageViewer::start(const scene::ListenAddress &address, std::string *error)
{
	const description::CameraDescription &camera = camera_.description();
	auto servers = std::make_unique<Servers>();
	servers->pictures = std::make_unique<scene::PictureServer>(
		camera, backdrop_,
		[this](const description::ViewDescription &view) {
			// While a page watches, the camera as a whole at the picture's
			// moment: the page gets that state with the picture.
			if (!servers_ || !servers_->page || servers_->page->pages() == 0)
				return picture_input(camera_.now_of(view.view), view.view);
			// Taken once for both uses: a second now() could give the page a later state than the
			// picture shows.
			const Moment moment = camera_.now();
			servers_->page->picture_moment(view.view, moment.time_s(),
						       live_state(moment, analytics_));
			return picture_input(moment, view.view);
		},
		pictures_);
	servers->http = std::make_unique<scene::HttpServer>();
	servers->pictures->attach(*servers->http);
	servers->page = std::make_unique<scene::PageServer>(
		camera, backdrop_, servers->pictures.get(), rate_hz_, pictures_.fps,
		[this] { return live_state(camera_.now(), analytics_); },
		[this](const scene::PointRequest &request, std::string *why) {
			return point_from_page(camera_, request, why);
		});
	servers->page->attach(*servers->http);
	// Set before listen(), because the picture callback and the stop() after a failure both work
	// through servers_.
	servers_ = std::move(servers);
	if (!servers_->http->listen(address, error)) {
		stop();
		return false;
	}
	return true;
}

void PageViewer::stop()
{
	// True after a failed start() or an earlier stop(), so the destructor may call this again.
	if (!servers_)
		return;
	// Connections first: their ends reach the picture server while it is there.
	servers_->http->close();
	// The page goes before the pictures it points to, and the HTTP server both were attached to
	// goes last.
	servers_->page.reset();
	servers_->pictures.reset();
	servers_->http.reset();
	servers_.reset();
}

std::string PageViewer::url() const
{
	return servers_ ? servers_->http->base_url() : std::string();
}

bool PageViewer::local() const
{
	// Counts as local while stopped, since nothing is listening.
	return !servers_ || servers_->http->loopback();
}

void PageViewer::call_seen(const SeenCall &call)
{
	// Calls seen while no server runs are dropped, not kept for a later page.
	if (servers_)
		servers_->page->add_call(call_json(call.scene_time_s, call.method, call.path,
						   call.sender, call.args, call.extra, call.reply,
						   call.error_name, call.error_message));
}

bool PageViewer::tick_due(double)
{
	// The page server decides when a state is due; the time passed in is ignored.
	return servers_ && servers_->page->state_due();
}

void PageViewer::tick(const Moment &moment)
{
	// Call only after tick_due() returned true: servers_ is not checked here.
	servers_->page->publish(live_state(moment, analytics_));
}

#else

// Empty but complete, as the defaulted destructor below needs a complete type to delete.
struct PageViewer::Servers { };

PageViewer::PageViewer(Camera &camera, Analytics *analytics, const scene::Backdrop *backdrop,
		       double rate_hz, scene::PictureOptions pictures)
	: camera_(camera), analytics_(analytics), backdrop_(backdrop), rate_hz_(rate_hz),
	  pictures_(pictures)
{ }

PageViewer::~PageViewer() = default;

bool PageViewer::start(const scene::ListenAddress &, std::string *error)
{
	if (error)
		*error = NOT_BUILT;
	return false;
}

void PageViewer::stop()
{ }

std::string PageViewer::url() const
{
	return std::string();
}

bool PageViewer::local() const
{
	return true;
}

void PageViewer::call_seen(const SeenCall &)
{ }

bool PageViewer::tick_due(double)
{
	return false;
}

void PageViewer::tick(const Moment &)
{ }

#endif

} // namespace vantrel::camsim
