// render.h - one view area's picture: the scene window drawn with cairo, encoded by TurboJPEG
//
// A Renderer draws the window a head points at into a cairo image surface of
// the view area's stream size; a JpegEncoder turns that surface into a JPEG
// straight from cairo's pixel layout. Each is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "camera_description.h"
#include "glib_ptr.h"
#include "scene_model.h"

namespace vantrel::scene {

struct CairoSurfaceDeleter {
	void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct CairoDeleter {
	void operator()(cairo_t *cr) const { cairo_destroy(cr); }
};
struct TurboJpegDeleter {
	void operator()(void *handle) const;
};
struct TurboJpegFree {
	void operator()(unsigned char *buffer) const;
};

using UniqueCairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;
using UniqueCairo = std::unique_ptr<cairo_t, CairoDeleter>;
using UniqueTurboJpeg = std::unique_ptr<void, TurboJpegDeleter>; // a tjhandle

// The largest picture drawn: 8K UHD.
constexpr int32_t MAX_PICTURE_WIDTH = 7680;
constexpr int32_t MAX_PICTURE_HEIGHT = 4320;

// Lets go of what cairo and fontconfig keep for the whole process (font
// caches), for a clean exit under a leak checker. Only once nothing drawn
// is left: every renderer, surface and backdrop gone.
void release_drawing_caches();

// Whether a stream size can be drawn; when not, why (for an HTTP answer).
bool picture_size_ok(int32_t width, int32_t height, std::string *why);

// A backdrop picture from a PNG file, shared read-only by every renderer.
class Backdrop
{
public:
	// A backdrop is a regular file of at most MAX_BACKDROP_BYTES, and a PNG
	// of at most MAX_BACKDROP_PIXELS (MAX_BACKDROP_SIDE a side), as its header
	// says before anything is decoded: 128 MiB drawn.
	static constexpr size_t MAX_BACKDROP_BYTES = 64u << 20;
	static constexpr uint64_t MAX_BACKDROP_PIXELS = 8192u * 4096u;
	static constexpr uint64_t MAX_BACKDROP_SIDE = 16384;

	// Loads scene.backdrop; null with a message when it cannot be used.
	static std::unique_ptr<Backdrop> load(const description::SceneDescription &scene,
					      std::string *error);

	cairo_surface_t *surface() const { return surface_.get(); }

private:
	UniqueCairoSurface surface_;
};

// What one picture shows: the head's pose, the time and the objects' poses
// (in the order of the scene's objects).
struct PictureInput {
	HeadPose head { 0.0, 0.0, 1.0 };
	double time_s = 0.0;
	std::vector<ObjectPose> objects;
};

class Renderer
{
public:
	// view and scene (and backdrop, when not null) must outlive the renderer;
	// the stream size must pass picture_size_ok().
	Renderer(const description::ViewDescription &view,
		 const description::SceneDescription &scene, const Backdrop *backdrop);

	// Draws the picture and gives the surface it is in (owned by the renderer,
	// valid until the next draw).
	cairo_surface_t *draw(const PictureInput &input);
	// The backdrop alone, without the grid, objects and overlay: a map of the scene.
	cairo_surface_t *draw_scenery(const HeadPose &head);

private:
	cairo_surface_t *draw_into(const std::function<void(cairo_t *)> &paint);
	void draw_backdrop(cairo_t *cr, const Window &window);
	void draw_drawn_backdrop(cairo_t *cr, const Window &window);
	void draw_grid(cairo_t *cr, const Window &window); // of the drawn backdrop
	void draw_picture_backdrop(cairo_t *cr, const Window &window);
	void draw_objects(cairo_t *cr, const Window &window, const PictureInput &input);
	void draw_occluders(cairo_t *cr, const Window &window);
	void draw_overlay(cairo_t *cr, const PictureInput &input);

	const description::ViewDescription &view_;
	const description::SceneDescription &scene_;
	const Backdrop *backdrop_;
	int width_, height_;
	double font_px_;
	UniqueCairoSurface surface_;
};

class JpegEncoder
{
public:
	explicit JpegEncoder(int quality = 80);

	// The surface (RGB24 or ARGB32) as a JPEG; null with a message on failure.
	UniqueGBytes encode(cairo_surface_t *surface, std::string *error);

private:
	int quality_;
	UniqueTurboJpeg handle_;
};

} // namespace vantrel::scene
