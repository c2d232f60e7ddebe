// picture_server.cpp - MJPEG streams with one frame slot per client, and snapshots
#include "picture_server.h"

#include "view_number.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <sys/socket.h>

namespace vantrel::scene {

namespace {

constexpr const char *BOUNDARY = "vantrelframe";
// Kernel buffering per stream client: room for a large picture whole, so
// that it is handed to the kernel at once.
constexpr int STREAM_SEND_BUFFER = 256 * 1024;
// A client's next picture is written only while its link holds less than
// this of the one before: a slow link is sent fewer pictures, never a queue.
constexpr int STREAM_UNSENT_LIMIT = 16 * 1024;

// A frame timer's source: dispatched at its ready time, which is moved on by
// exactly one frame period each time, so the rate does not drift.
GSourceFuncs frame_source_funcs = {
	nullptr,
	nullptr,
	[](GSource *, GSourceFunc callback, gpointer data) -> gboolean { return callback(data); },
	nullptr,
	nullptr,
	nullptr,
};

std::string view_list(const description::CameraDescription &camera)
{
	std::string list;
	for (const description::ViewDescription &v : camera.views)
		list += (list.empty() ? "" : ", ") + std::to_string(v.view);
	return list;
}

// "PAN TILT ZOOM": the pose a picture was drawn at, in fractions of 180
// degrees and the zoom factor, so that a viewer can map its pixels to the scene.
std::string head_pose_text(const HeadPose &head)
{
	return json_number(head.pan) + " " + json_number(head.tilt) + " " + json_number(head.zoom);
}

// retry_after is in seconds, as text: a refused stream is told 5, a refused snapshot 1.
void answer_busy(SoupServerMessage *message, const char *retry_after, const std::string &reason)
{
	soup_message_headers_replace(soup_server_message_get_response_headers(message),
				     "Retry-After", retry_after);
	answer_text(message, SOUP_STATUS_SERVICE_UNAVAILABLE, reason);
}

} // namespace

// Owned by its feed, and held by pointer because two signal handlers carry its address: it must
// not move, nor be freed before drop_client disconnects them.
struct PictureServer::Client {
	Feed *feed;
	UniqueGObject<SoupServerMessage> message;
	gulong wrote_id = 0, finished_id = 0;
	int outstanding = 0; // chunks appended and not yet written
	UniqueGBytes slot;   // the newest frame not yet sent
	double slot_time = 0.0;
	HeadPose slot_head {};
};

struct PictureServer::Feed {
	const description::ViewDescription *view;
	std::vector<std::unique_ptr<Client>> clients;
	struct Snapshot {
		UniqueGObject<SoupServerMessage> message;
		gulong finished_id;
	};
	std::vector<Snapshot> snapshots;
	struct Watcher {
		Sink *sink;
		int32_t width; // of its pictures; 0 for the stream's
	};
	std::vector<Watcher> sinks;
	UniqueGSource timer;
	gint64 next_frame_us = 0;    // the timer's next ready time
	std::set<int32_t> in_flight; // the widths of the pictures being drawn (0: the stream's)
	PictureServer *server;
};

PictureServer::PictureServer(const description::CameraDescription &camera, const Backdrop *backdrop,
			     Now now, PictureOptions options)
	: camera_(camera), now_(std::move(now)), options_(options),
	  start_us_(g_get_monotonic_time()),
	  worker_(camera, backdrop,
		  [this](int32_t view, int32_t width, UniqueGBytes jpeg, double time_s,
			 const HeadPose &head, const std::string &error) {
			  on_frame(view, width, std::move(jpeg), time_s, head, error);
		  })
{
	for (const description::ViewDescription &v : camera_.views) {
		auto feed = std::make_unique<Feed>();
		feed->view = &v;
		feed->server = this;
		feeds_[v.view] = std::move(feed);
	}
}

PictureServer::~PictureServer()
{
	for (auto &[number, feed] : feeds_) {
		feed->timer.reset();
		while (!feed->snapshots.empty()) {
			SoupServerMessage *message = feed->snapshots.back().message.get();
			answer_text(message, SOUP_STATUS_SERVICE_UNAVAILABLE,
				    "the camera is stopping");
			end_snapshot(*feed, message, true);
		}
		while (!feed->clients.empty())
			drop_client(feed->clients.back().get());
		feed->sinks.clear();
	}
}

bool PictureServer::watch(int32_t view, Sink *sink, int32_t width)
{
	auto it = feeds_.find(view);
	if (it == feeds_.end()
	    || !picture_size_ok(it->second->view->stream_width, it->second->view->stream_height,
				nullptr))
		return false;
	Feed &feed = *it->second;
	// The stream's own width is the stream's picture, drawn once for everyone.
	if (width < 0 || width >= feed.view->stream_width)
		width = 0;
	auto known = std::find_if(feed.sinks.begin(), feed.sinks.end(),
				  [sink](const Feed::Watcher &w) { return w.sink == sink; });
	if (known != feed.sinks.end() && known->width == width)
		return true;
	if (known != feed.sinks.end())
		known->width = width;
	else
		feed.sinks.push_back({ sink, width });
	update_timer(feed);
	request_frame(feed);
	return true;
}

void PictureServer::unwatch(Sink *sink)
{
	for (auto &[number, feed] : feeds_)
		unwatch(sink, number);
}

void PictureServer::unwatch(Sink *sink, int32_t view)
{
	auto it = feeds_.find(view);
	if (it == feeds_.end())
		return;
	auto &sinks = it->second->sinks;
	sinks.erase(std::remove_if(sinks.begin(), sinks.end(),
				   [sink](const Feed::Watcher &w) { return w.sink == sink; }),
		    sinks.end());
	update_timer(*it->second);
}

void PictureServer::attach(HttpServer &http)
{
	http.add_route("/vorlin-cgi/mjpg/video.cgi",
		       [this](SoupServerMessage *m, const Query &q) { on_stream(m, q); });
	http.add_route("/snapshot",
		       [this](SoupServerMessage *m, const Query &q) { on_snapshot(m, q); });
}

PictureServer::Feed *PictureServer::feed_for(SoupServerMessage *message, const Query &query)
{
	const std::string *camera = query.find("camera");
	int32_t number = 0;
	if (!camera || query.count("camera") != 1) {
		answer_text(message, SOUP_STATUS_BAD_REQUEST,
			    camera ? "camera is given more than once: expected one camera=N"
				   : "no camera: expected camera=N, N a view area number");
		return nullptr;
	}
	if (!description::parse_view_number(*camera, &number)) {
		answer_text(message, SOUP_STATUS_BAD_REQUEST,
			    "bad camera '" + *camera
				    + "': expected a view area number as digits, without a sign "
				      "or leading zeros");
		return nullptr;
	}
	auto it = feeds_.find(number);
	if (it == feeds_.end()) {
		answer_text(message, SOUP_STATUS_NOT_FOUND,
			    "no view area " + *camera + ": this camera has view areas "
				    + view_list(camera_));
		return nullptr;
	}
	std::string why;
	const description::ViewDescription &view = *it->second->view;
	if (!picture_size_ok(view.stream_width, view.stream_height, &why)) {
		answer_text(message, SOUP_STATUS_NOT_FOUND, "view area " + *camera + ": " + why);
		return nullptr;
	}
	return it->second.get();
}

void PictureServer::on_stream(SoupServerMessage *message, const Query &query)
{
	Feed *feed = feed_for(message, query);
	if (!feed)
		return;
	// viewers_ counts the streams of all feeds together. The test comes before any stream header
	// is set, so a refusal goes out as a plain 503.
	if (viewers_ >= options_.max_viewers) {
		answer_busy(message, "5",
			    "too many viewers: " + std::to_string(viewers_)
				    + " streams are open, the most this camera serves");
		return;
	}

	SoupMessageHeaders *headers = soup_server_message_get_response_headers(message);
	soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
	soup_message_headers_set_content_type(
		headers, (std::string("multipart/x-mixed-replace;boundary=") + BOUNDARY).c_str(),
		nullptr);
	soup_message_headers_replace(headers, "Cache-Control", "no-store");
	soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
	// A HEAD request leaves here with its headers only, before a client exists, so it takes no
	// viewer place and starts no timer. libsoup interns method names, which makes comparing the
	// pointers enough.
	if (soup_server_message_get_method(message) == SOUP_METHOD_HEAD)
		return;
	// The stream has no length to announce, so it goes out in chunks as pictures arrive.
	soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
	// Written chunks are let go of at once, not kept for the whole response.
	soup_message_body_set_accumulate(soup_server_message_get_response_body(message), FALSE);
	if (GSocket *socket = soup_server_message_get_socket(message))
		g_socket_set_option(socket, SOL_SOCKET, SO_SNDBUF, STREAM_SEND_BUFFER, nullptr);

	auto client = std::make_unique<Client>();
	client->feed = feed;
	client->message = ref_gobject(message);
	client->wrote_id = g_signal_connect(message, "wrote-chunk", G_CALLBACK(on_wrote_chunk),
					    client.get());
	client->finished_id = g_signal_connect(message, "finished", G_CALLBACK(on_stream_finished),
					       client.get());
	// This moves the owning pointer, not the Client, so the address given to the handlers above
	// stays good. The client must be in the list before update_timer, which looks at whether the
	// list is empty.
	feed->clients.push_back(std::move(client));
	viewers_++;
	update_timer(*feed);
	request_frame(*feed); // the first picture at once, not a frame period later
}

void PictureServer::on_snapshot(SoupServerMessage *message, const Query &query)
{
	Feed *feed = feed_for(message, query);
	if (!feed)
		return;
	if (snapshots_ >= options_.max_snapshots) {
		answer_busy(message, "1",
			    "too many snapshots waiting: " + std::to_string(snapshots_));
		return;
	}
	// The response is held back until end_snapshot resumes it. The handler gets the feed rather
	// than the entry, since entries move as the vector changes.
	soup_server_message_pause(message);
	gulong id = g_signal_connect(message, "finished", G_CALLBACK(on_snapshot_finished), feed);
	feed->snapshots.push_back({ ref_gobject(message), id });
	snapshots_++;
	request_frame(*feed);
}

void PictureServer::update_timer(Feed &feed)
{
	if (feed.clients.empty() && feed.sinks.empty()) {
		feed.timer.reset();
		return;
	}
	if (feed.timer)
		return;
	feed.timer.reset(g_source_new(&frame_source_funcs, sizeof(GSource)));
	feed.next_frame_us = next_frame_after(g_get_monotonic_time());
	g_source_set_ready_time(feed.timer.get(), feed.next_frame_us);
	g_source_set_callback(feed.timer.get(), on_frame_timer, &feed, nullptr);
	g_source_attach(feed.timer.get(), g_main_context_get_thread_default());
}

gboolean PictureServer::on_frame_timer(gpointer data)
{
	auto *feed = static_cast<Feed *>(data);
	// Frame k is due at the start plus k periods, however late this one ran;
	// after a stall the timer starts again from now rather than catching up.
	const double period_us = 1e6 / feed->server->options_.fps;
	const gint64 now = g_get_monotonic_time();
	feed->next_frame_us = feed->server->next_frame_after(feed->next_frame_us + 1);
	if (feed->next_frame_us <= now - static_cast<gint64>(period_us))
		feed->next_frame_us = feed->server->next_frame_after(now);
	g_source_set_ready_time(feed->timer.get(), feed->next_frame_us);
	feed->server->request_frame(*feed);
	return G_SOURCE_CONTINUE;
}

gint64 PictureServer::next_frame_after(gint64 now_us) const
{
	// Every view area's frames fall on the same instants (the server's start
	// plus whole frame periods): the pictures of one moment of all view areas
	// are drawn together, and a page gets them together.
	const double period_us = 1e6 / options_.fps;
	const double periods = std::floor(static_cast<double>(now_us - start_us_) / period_us) + 1;
	return start_us_ + static_cast<gint64>(std::llround(periods * period_us));
}

bool PictureServer::drawing(const Sink *sink, int32_t view) const
{
	auto it = feeds_.find(view);
	if (it == feeds_.end())
		return false;
	const Feed &feed = *it->second;
	return std::any_of(feed.sinks.begin(), feed.sinks.end(), [&](const Feed::Watcher &w) {
		return w.sink == sink && feed.in_flight.count(w.width) > 0;
	});
}

void PictureServer::request_frame(Feed &feed)
{
	// One picture of each width someone watches: the stream's for the
	// streams and snapshots, each other width a sink asked for.
	std::set<int32_t> widths;
	if (!feed.clients.empty() || !feed.snapshots.empty())
		widths.insert(0);
	for (const Feed::Watcher &w : feed.sinks)
		widths.insert(w.width);
	PictureInput input;
	bool taken = false;
	for (int32_t width : widths) {
		// A picture still being drawn serves this request too; none is queued.
		if (!feed.in_flight.insert(width).second)
			continue;
		if (!taken) {
			input = now_(*feed.view);
			taken = true;
		}
		worker_.request(feed.view->view, input, width);
	}
}

void PictureServer::on_frame(int32_t view, int32_t width, UniqueGBytes jpeg, double time_s,
			     const HeadPose &head, const std::string &error)
{
	auto it = feeds_.find(view);
	if (it == feeds_.end())
		return;
	Feed &feed = *it->second;
	feed.in_flight.erase(width);
	if (width != 0) {
		if (jpeg)
			give_sinks(feed, width, jpeg.get(), time_s, head);
		return;
	}

	while (!feed.snapshots.empty()) {
		SoupServerMessage *message = feed.snapshots.back().message.get();
		if (jpeg) {
			soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
			SoupMessageHeaders *headers
				= soup_server_message_get_response_headers(message);
			soup_message_headers_replace(headers, "Cache-Control", "no-store");
			soup_message_headers_set_content_type(headers, "image/jpeg", nullptr);
			soup_message_headers_replace(headers, "X-Scene-Time",
						     json_number(time_s).c_str());
			soup_message_headers_replace(headers, "X-Head-Pose",
						     head_pose_text(head).c_str());
			soup_message_body_append_bytes(
				soup_server_message_get_response_body(message), jpeg.get());
		} else {
			answer_text(message, SOUP_STATUS_INTERNAL_SERVER_ERROR,
				    "view area " + std::to_string(view) + ": " + error);
		}
		end_snapshot(feed, message, true);
	}
	if (!jpeg)
		return;
	for (auto &client : feed.clients) {
		if (client->outstanding == 0 && link_free(*client)) {
			client->slot.reset();
			send(*client, jpeg.get(), time_s, head);
		} else {
			client->slot.reset(g_bytes_ref(jpeg.get()));
			client->slot_time = time_s;
			client->slot_head = head;
		}
	}
	give_sinks(feed, 0, jpeg.get(), time_s, head);
}

void PictureServer::give_sinks(Feed &feed, int32_t width, GBytes *jpeg, double time_s,
			       const HeadPose &head)
{
	// A sink may let go of itself (or watch at another width) while it is
	// given the picture.
	std::vector<Sink *> sinks;
	for (const Feed::Watcher &w : feed.sinks)
		if (w.width == width)
			sinks.push_back(w.sink);
	for (Sink *sink : sinks) {
		auto still
			= std::find_if(feed.sinks.begin(), feed.sinks.end(),
				       [sink](const Feed::Watcher &w) { return w.sink == sink; });
		if (still != feed.sinks.end() && still->width == width)
			sink->picture(feed.view->view, jpeg, time_s, head);
	}
}

bool PictureServer::link_free(Client &client) const
{
	// A socket that cannot tell is written to as soon as the last picture is.
	const int unsent = unsent_bytes(soup_server_message_get_socket(client.message.get()));
	return unsent < STREAM_UNSENT_LIMIT;
}

void PictureServer::send(Client &client, GBytes *jpeg, double time_s, const HeadPose &pose)
{
	std::string head = std::string("--") + BOUNDARY
		+ "\r\nContent-Type: image/jpeg\r\nContent-Length: "
		+ std::to_string(g_bytes_get_size(jpeg)) + "\r\nX-Scene-Time: "
		+ json_number(time_s) + "\r\nX-Head-Pose: " + head_pose_text(pose) + "\r\n\r\n";
	SoupMessageBody *body = soup_server_message_get_response_body(client.message.get());
	// The part's header is a local string and must be copied; the JPEG is shared by reference and
	// the line end is a literal.
	soup_message_body_append(body, SOUP_MEMORY_COPY, head.data(), head.size());
	soup_message_body_append_bytes(body, jpeg);
	soup_message_body_append(body, SOUP_MEMORY_STATIC, "\r\n", 2);
	// Must equal the number of chunks appended above, since on_wrote_chunk takes off one for each.
	// Counting too many would leave the client busy for good.
	client.outstanding += 3;
	// libsoup pauses a chunked response that has run out of chunks, so each new picture has to
	// wake it.
	soup_server_message_unpause(client.message.get());
}

void PictureServer::on_wrote_chunk(SoupServerMessage *, gpointer data)
{
	auto *client = static_cast<Client *>(data);
	// A slot that cannot go yet waits for the next frame, which replaces it.
	if (--client->outstanding > 0 || !client->slot || !client->feed->server->link_free(*client))
		return;
	UniqueGBytes next = std::move(client->slot);
	client->feed->server->send(*client, next.get(), client->slot_time, client->slot_head);
}

void PictureServer::on_stream_finished(SoupServerMessage *, gpointer data)
{
	auto *client = static_cast<Client *>(data);
	// The client is destroyed in this call; nothing may use it afterwards.
	client->feed->server->drop_client(client);
}

void PictureServer::drop_client(Client *client)
{
	Feed &feed = *client->feed;
	// Both handlers carry the raw client pointer, so they are disconnected before the client is
	// freed.
	g_signal_handler_disconnect(client->message.get(), client->wrote_id);
	g_signal_handler_disconnect(client->message.get(), client->finished_id);
	auto it = std::find_if(
		feed.clients.begin(), feed.clients.end(),
		[client](const std::unique_ptr<Client> &c) { return c.get() == client; });
	if (it == feed.clients.end())
		return;
	std::unique_ptr<Client> gone = std::move(*it);
	feed.clients.erase(it);
	viewers_--;
	// Comes after the erase, so that the last client's leaving stops the timer.
	update_timer(feed);
}

void PictureServer::on_snapshot_finished(SoupServerMessage *message, gpointer data)
{
	auto *feed = static_cast<Feed *>(data);
	// Its connection is gone: nothing is sent, nothing resumed.
	feed->server->end_snapshot(*feed, message, false);
}

// resume is true when an answer has been filled in and false when the message has already
// finished. A message not in the list is ignored.
void PictureServer::end_snapshot(Feed &feed, SoupServerMessage *message, bool resume)
{
	auto it = std::find_if(
		feed.snapshots.begin(), feed.snapshots.end(),
		[message](const Feed::Snapshot &s) { return s.message.get() == message; });
	if (it == feed.snapshots.end())
		return;
	// Keeps the message's reference until the function returns, as the disconnect and the resume
	// below still need it.
	Feed::Snapshot snapshot = std::move(*it);
	feed.snapshots.erase(it);
	snapshots_--;
	g_signal_handler_disconnect(message, snapshot.finished_id);
	if (resume)
		soup_server_message_unpause(message);
}

} // namespace vantrel::scene
