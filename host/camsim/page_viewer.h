// page_viewer.h - the camera's pictures and live page over HTTP, as one viewer of the camera
//
// Serves the MJPEG streams and snapshots (scene::PictureServer) and the live
// page (scene::PageServer) on one HTTP server: the page is shown each call the
// camera answered and, when due, its state at a tick, and a page's click goes
// to the camera as the Move a script sends for that point (pointing.h). A
// build without the HTTP server (VANTREL_HTTP=OFF) has this viewer too, but
// it cannot start.
#pragma once

#include <memory>
#include <string>

#include "picture_options.h"
#include "viewer.h"

namespace vantrel::scene {
class Backdrop;
}

namespace vantrel::camsim {

class Analytics;

class PageViewer final : public Viewer
{
public:
	// Whether this build serves pictures at all, and what it says when asked to.
	static constexpr bool BUILT = VANTREL_HTTP;
	static constexpr const char *NOT_BUILT
		= "this build serves no pictures (built without libsoup, VANTREL_HTTP=OFF)";

	// camera, analytics and backdrop (when not null) must outlive the viewer;
	// the page shows what analytics hands out.
	PageViewer(Camera &camera, Analytics *analytics, const scene::Backdrop *backdrop,
		   double rate_hz, scene::PictureOptions pictures);
	~PageViewer() override;

	PageViewer(const PageViewer &) = delete;
	PageViewer &operator=(const PageViewer &) = delete;

	// Listens at address. False, with a message, when it cannot (nothing is left
	// listening).
	bool start(const scene::ListenAddress &address, std::string *error);
	// Closes every connection, then the servers; before the camera stops.
	void stop();

	// "http://ADDRESS:PORT" once started, else "".
	std::string url() const;
	// The pictures are served only to this machine (a loopback address), or not at all.
	bool local() const;

	void call_seen(const SeenCall &call) override;
	bool tick_due(double time_s) override;
	void tick(const Moment &moment) override;

private:
	struct Servers;

	Camera &camera_;
	Analytics *analytics_;
	const scene::Backdrop *backdrop_;
	double rate_hz_;
	scene::PictureOptions pictures_;
	std::unique_ptr<Servers> servers_;
};

} // namespace vantrel::camsim
