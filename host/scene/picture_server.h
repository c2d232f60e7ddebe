// picture_server.h - the camera's pictures over HTTP: MJPEG streams and snapshots of view areas
//
//   GET /vorlin-cgi/mjpg/video.cgi?camera=N   multipart/x-mixed-replace of JPEGs at the frame rate
//   GET /snapshot?camera=N                    one JPEG
//
// Every picture carries X-Scene-Time (the simulator's time it shows) and
// X-Head-Pose (the head's pan, tilt and zoom it was drawn at).
//
// Pictures are drawn only while someone watches: a view area's frame timer
// runs while it has stream clients, a snapshot draws one picture. Each stream
// client has one frame slot: a frame that arrives while the client is still
// being written to replaces the one waiting, so a slow or stalled client
// loses frames and never holds more than two, and never holds up the others.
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
	void on_frame(int32_t view, UniqueGBytes jpeg, double time_s, const HeadPose &head,
		      const std::string &error);
	void send(Client &client, GBytes *jpeg, double time_s, const HeadPose &pose);
	void drop_client(Client *client);
	void end_snapshot(Feed &feed, SoupServerMessage *message, bool resume);
	void update_timer(Feed &feed);

	static gboolean on_frame_timer(gpointer data);
	static void on_wrote_chunk(SoupServerMessage *message, gpointer data);
	static void on_stream_finished(SoupServerMessage *message, gpointer data);
	static void on_snapshot_finished(SoupServerMessage *message, gpointer data);

	const description::CameraDescription &camera_;
	Now now_;
	PictureOptions options_;
	std::map<int32_t, std::unique_ptr<Feed>> feeds_;
	size_t viewers_ = 0;
	size_t snapshots_ = 0;
	FrameWorker worker_; // last: it delivers into the feeds
};

} // namespace vantrel::scene
