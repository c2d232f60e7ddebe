// picture_server.h - the camera's pictures over HTTP: MJPEG streams and snapshots of view areas
//
//   GET /vorlin-cgi/mjpg/video.cgi?camera=N   multipart/x-mixed-replace of JPEGs at the frame rate
//   GET /snapshot?camera=N                    one JPEG
//
// Every picture carries X-Scene-Time (the simulator's time it shows) and
// X-Head-Pose (the head's pan, tilt and zoom it was drawn at).
//
// Pictures are drawn only while someone watches: a view area's frame timer
// runs while it has stream clients or sinks (a live page's socket), a
// snapshot draws one picture, at the frame rate with no drift. Each stream
// client has one frame slot: a picture goes out only once the client's link
// has taken nearly all of the one before; a newer one replaces the one
// waiting. A slow or stalled client loses frames, each picture it gets is
// fresh, and it never holds up the others.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_worker.h"
#include "http_server.h"

namespace vantrel::scene {

class PictureServer
{
public:
	// What a picture of a view area shows now; called on the main context.
	using Now = std::function<PictureInput(const description::ViewDescription &view)>;

	// camera (and backdrop, when not null) must outlive the server.
	PictureServer(const description::CameraDescription &camera, const Backdrop *backdrop,
		      Now now, PictureOptions options);
	~PictureServer(); // ends every stream and snapshot still open

	PictureServer(const PictureServer &) = delete;
	PictureServer &operator=(const PictureServer &) = delete;

	// A viewer other than an HTTP stream: given every picture of the view
	// areas it watches as it is drawn, and keeping its own frame slot.
	class Sink
	{
	public:
		virtual void picture(int32_t view, GBytes *jpeg, double time_s,
				     const HeadPose &head)
			= 0;

	protected:
		~Sink() = default;
	};
	// While a view area is watched its pictures are drawn; the first at once.
	// A view area without a picture (a 0x0 stream) is not watched: false.
	// width 0 is the stream's size; a width from 1 to the stream's has the
	// sink given pictures that wide (the same window, the height in the
	// stream's proportion), drawn once a frame for all sinks of that width.
	// Watched again, a sink takes the new width.
	bool watch(int32_t view, Sink *sink, int32_t width = 0);
	void unwatch(Sink *sink); // every view area it watches
	void unwatch(Sink *sink, int32_t view);
	// Whether a picture of the view area is being drawn for the sink.
	bool drawing(const Sink *sink, int32_t view) const;

	// Adds the routes; the HTTP server must be closed before this server goes.
	void attach(HttpServer &http);

	size_t viewers() const { return viewers_; }

private:
	struct Client;
	struct Feed;

	void on_stream(SoupServerMessage *message, const Query &query);
	void on_snapshot(SoupServerMessage *message, const Query &query);
	Feed *feed_for(SoupServerMessage *message, const Query &query);

	void request_frame(Feed &feed);
	void on_frame(int32_t view, int32_t width, UniqueGBytes jpeg, double time_s,
		      const HeadPose &head, const std::string &error);
	void give_sinks(Feed &feed, int32_t width, GBytes *jpeg, double time_s,
			const HeadPose &head);
	void send(Client &client, GBytes *jpeg, double time_s, const HeadPose &pose);
	void drop_client(Client *client);
	void end_snapshot(Feed &feed, SoupServerMessage *message, bool resume);
	void update_timer(Feed &feed);

	bool link_free(Client &client) const;
	gint64 next_frame_after(gint64 now_us) const;

	static gboolean on_frame_timer(gpointer data);
	static void on_wrote_chunk(SoupServerMessage *message, gpointer data);
	static void on_stream_finished(SoupServerMessage *message, gpointer data);
	static void on_snapshot_finished(SoupServerMessage *message, gpointer data);

	const description::CameraDescription &camera_;
	Now now_;
	PictureOptions options_;
	gint64 start_us_; // every view area's frames fall on this plus whole frame periods
	std::map<int32_t, std::unique_ptr<Feed>> feeds_;
	size_t viewers_ = 0;
	size_t snapshots_ = 0;
	FrameWorker worker_; // last: it delivers into the feeds
};

} // namespace vantrel::scene
