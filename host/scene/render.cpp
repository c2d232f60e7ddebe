// render.cpp - draws the window of the scene a head points at, and encodes it as a JPEG
#include "render.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fontconfig/fontconfig.h>
#include <turbojpeg.h>

#include "regular_file.h"

namespace vantrel::scene {

namespace {

// Paints one view's window of the scene with cairo and compresses the result to a JPEG. A Renderer
// owns a single surface, and each drawing goes over the last one, so the surface it returns holds
// a picture only until the next call. The layers go on from back to front, and each builds its own
// Mapping from the same window to turn degrees into pixels and to repeat what shows across the pan
// seam. JpegEncoder then reads the surface's pixels into bytes that own their memory and so
// outlast the next drawing.
struct Rgb {
	double r, g, b;
};

// A straight blend: f = 0 gives a, f = 1 gives b. f is not clamped, so callers keep it from 0 to
// 1.
Rgb mixed(Rgb a, Rgb b, double f)
{
	return { a.r + f * (b.r - a.r), a.g + f * (b.g - a.g), a.b + f * (b.b - a.b) };
}

void set_colour(cairo_t *cr, Rgb c, double alpha = 1.0)
{
	cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Landmarks of the drawn backdrop, in degrees (pan, tilt above the horizon).
struct Point {
	double pan, tilt;
};

// The shape is placed by the middle of its pan range, so an outline must not cross the 180 degree
// seam: points at 179 and -179 would count as 358 degrees wide.
struct Landmark {
	Rgb colour;
	std::vector<Point> outline; // a closed polygon
};

const std::vector<Landmark> &landmarks()
{
	// Built on the first call and kept; the list's order is the painting order, later shapes over
	// earlier ones.
	static const std::vector<Landmark> list = {
		// Mountain ranges on the horizon.
		{ { 0.45, 0.50, 0.62 },
		  { { -178, 0 },
		    { -165, 9 },
		    { -152, 5 },
		    { -140, 12 },
		    { -128, 4 },
		    { -118, 0 } } },
		{ { 0.50, 0.55, 0.66 }, { { 22, 0 }, { 36, 7 }, { 47, 3 }, { 60, 9 }, { 78, 0 } } },
		{ { 0.42, 0.47, 0.58 }, { { -72, 0 }, { -60, 5 }, { -52, 2 }, { -40, 0 } } },
		{ { 0.47, 0.52, 0.63 }, { { 150, 0 }, { 162, 6 }, { 175, 0 } } },
		// A tower at 0 degrees, a house at -95, trees.
		{ { 0.35, 0.32, 0.30 }, { { -0.7, 0 }, { -0.5, 14 }, { 0.5, 14 }, { 0.7, 0 } } },
		{ { 0.85, 0.15, 0.12 }, { { -1.2, 14 }, { 0, 16.5 }, { 1.2, 14 } } },
		{ { 0.80, 0.72, 0.55 }, { { -100, 0 }, { -100, 4 }, { -90, 4 }, { -90, 0 } } },
		{ { 0.55, 0.20, 0.15 }, { { -101, 4 }, { -95, 7 }, { -89, 4 } } },
		{ { 0.13, 0.38, 0.16 }, { { -27, 0 }, { -25, 6 }, { -23, 0 } } },
		{ { 0.13, 0.38, 0.16 }, { { -21, 0 }, { -19.5, 4.5 }, { -18, 0 } } },
		{ { 0.13, 0.38, 0.16 }, { { 88, 0 }, { 90, 6 }, { 92, 0 } } },
		{ { 0.13, 0.38, 0.16 }, { { 128, 0 }, { 130, 5 }, { 132, 0 } } },
	};
	return list;
}

const Rgb SKY_LOW { 0.78, 0.88, 0.97 }, SKY_HIGH { 0.22, 0.42, 0.78 };
// NEAR is the band just below the horizon, FAR the one straight down.
const Rgb GROUND_NEAR { 0.42, 0.62, 0.30 }, GROUND_FAR { 0.20, 0.36, 0.16 };
// Painted over the whole picture first, so it stays visible where a window reaches past 90 degrees
// of tilt or past the edge of a backdrop picture.
const Rgb OUTSIDE { 0.5, 0.5, 0.5 };

// Maps scene degrees to the picture's pixels for one window.
class Mapping
{
public:
	// The scale is the same all over the window, with no lens distortion: 1920 pixels over 60
	// degrees are 32 pixels a degree. The window's width and height in degrees must not be zero.
	Mapping(const Window &w, int width, int height)
		: window_(w), width_(width), height_(height), px_per_pan_(width / w.width_deg),
		  px_per_tilt_(height / w.height_deg)
	{ }

	// The pan offsets (0 and whole turns) at which pan_deg shows in the window.
	std::vector<double> x_of(double pan_deg, double margin_deg) const
	{
		// The results are pixel positions, one for each place the thing shows and none when it is
		// out of the window. margin_deg is half the thing's width, so it is still drawn while only
		// its edge reaches in.
		std::vector<double> xs;
		double d = wrap_degrees(pan_deg - window_.centre_pan_deg);
		// In a window 360 degrees wide, something 170 degrees right of the centre with a margin of
		// 20 shows twice: 170 and -190 are both within 200.
		for (double turn : { -360.0, 0.0, 360.0 })
			if (std::fabs(d + turn) <= window_.width_deg / 2 + margin_deg)
				xs.push_back(x(d + turn));
		return xs;
	}
	double x(double dpan_deg) const { return width_ / 2.0 + dpan_deg * px_per_pan_; }
	double y(double tilt_deg) const
	{
		// cairo's y grows downwards and tilt upwards, hence the minus.
		return height_ / 2.0 - (tilt_deg - window_.centre_tilt_deg) * px_per_tilt_;
	}
	double px_per_pan() const { return px_per_pan_; }
	double px_per_tilt() const { return px_per_tilt_; }

private:
	Window window_;
	int width_, height_;
	double px_per_pan_, px_per_tilt_;
};

// Text with a dark shadow, readable on sky, ground and objects alike. Glyphs
// come from cairo's cache, so this costs two blits, not a path.
void outlined_text(cairo_t *cr, double x, double y, const char *text, Rgb colour)
{
	// The shadow goes first so that the text lies on top of it. The source colour is left changed,
	// so a caller sets its own again before it paints.
	cairo_move_to(cr, x + 1, y + 1);
	cairo_set_source_rgba(cr, 0, 0, 0, 0.75);
	cairo_show_text(cr, text);
	cairo_move_to(cr, x, y);
	set_colour(cr, colour);
	cairo_show_text(cr, text);
}

double text_width(cairo_t *cr, const char *text)
{
	cairo_text_extents_t e;
	cairo_text_extents(cr, text, &e);
	// The advance, not the inked width, in the font size set on cr at the time; set the size
	// before measuring.
	return e.x_advance;
}

} // namespace

void TurboJpegDeleter::operator()(void *handle) const
{
	// unique_ptr skips its deleter for null, so a handle that was never made does not get here.
	tjDestroy(handle);
}

void TurboJpegFree::operator()(unsigned char *buffer) const
{
	// Memory from tjAlloc goes back through TurboJPEG's own free, which need not be the program's.
	tjFree(buffer);
}

void release_drawing_caches()
{
	// cairo goes first because its cached fonts refer to fontconfig's data. Call this only when no
	// cairo object is left and nothing is drawing, as cairo demands.
	cairo_debug_reset_static_data();
	FcFini();
}

// why may be null and is written only on a refusal. A picture of exactly the greatest width and
// height passes.
bool picture_size_ok(int32_t width, int32_t height, std::string *why)
{
	if (width <= 0 || height <= 0) {
		if (why)
			*why = "the stream is " + std::to_string(width) + "x"
				+ std::to_string(height) + ": no picture";
		return false;
	}
	if (width > MAX_PICTURE_WIDTH || height > MAX_PICTURE_HEIGHT) {
		if (why)
			*why = "the stream is " + std::to_string(width) + "x"
				+ std::to_string(height) + ", larger than the simulator draws ("
				+ std::to_string(MAX_PICTURE_WIDTH) + "x"
				+ std::to_string(MAX_PICTURE_HEIGHT) + " at most)";
		return false;
	}
	return true;
}

std::unique_ptr<Backdrop> Backdrop::load(const description::SceneDescription &scene,
					 std::string *error)
{
	// Read whole, from a regular file only (a FIFO would hang the open, a
	// device never end), within a size limit.
	std::string png, why;
	// The checks run from cheap to costly, and the first to fail returns null with the reason, if
	// error is given. The size limit here is on the file; the one on pixels comes later, since a
	// small file can unpack to a huge picture.
	const description::ReadFault fault
		= description::read_regular_file(scene.backdrop, MAX_BACKDROP_BYTES, &png, &why);
	if (fault != description::ReadFault::None) {
		if (error)
			*error = "backdrop '" + scene.backdrop + "': "
				+ (fault == description::ReadFault::Open ? "cannot open it: "
									 : "cannot read it: ")
				+ why;
		return nullptr;
	}
	// cairo tells a file that is no PNG as "out of memory": look at its
	// signature first, and at its size (the IHDR chunk) before it is decoded.
	static const unsigned char PNG_SIGNATURE[8]
		= { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
	const auto *bytes = reinterpret_cast<const unsigned char *>(png.data());
	if (png.size() < sizeof(PNG_SIGNATURE)
	    || std::memcmp(bytes, PNG_SIGNATURE, sizeof(PNG_SIGNATURE)) != 0) {
		if (error)
			*error = "backdrop '" + scene.backdrop + "': not a PNG file";
		return nullptr;
	}
	// PNG numbers are big-endian: 00 00 07 80 is 1920. Each byte is widened before the shift, as a
	// byte of 0x80 or more shifted by 24 would not fit a signed int.
	auto be32 = [bytes](size_t at) {
		return (uint32_t { bytes[at] } << 24) | (uint32_t { bytes[at + 1] } << 16)
			| (uint32_t { bytes[at + 2] } << 8) | uint32_t { bytes[at + 3] };
	};
	// The signature takes 8 bytes and the chunk length 4, so the name is at 12, the width at 16
	// and the height at 20 to 23: 24 bytes in all.
	if (png.size() < 24 || std::memcmp(bytes + 12, "IHDR", 4) != 0) {
		if (error)
			*error = "backdrop '" + scene.backdrop
				+ "': not a PNG file (no IHDR chunk)";
		return nullptr;
	}
	// 64 bits wide, so that the product of two 32-bit sides cannot overflow and slip under the
	// limit.
	const uint64_t width = be32(16), height = be32(20);
	if (width * height > MAX_BACKDROP_PIXELS || width > MAX_BACKDROP_SIDE
	    || height > MAX_BACKDROP_SIDE) {
		if (error)
			*error = "backdrop '" + scene.backdrop + "': " + std::to_string(width) + "x"
				+ std::to_string(height)
				+ " pixels, more than a backdrop may have ("
				+ std::to_string(MAX_BACKDROP_PIXELS) + " pixels, "
				+ std::to_string(MAX_BACKDROP_SIDE) + " a side)";
		return nullptr;
	}
	// Refers to the local png, which is enough because cairo does all its reading within the call
	// below.
	struct Reader {
		const std::string &png;
		size_t at;
	} reader { png, 0 };
	UniqueCairoSurface surface(cairo_image_surface_create_from_png_stream(
		[](void *closure, unsigned char *data, unsigned int length) {
			auto *r = static_cast<Reader *>(closure);
			// at never passes the end, so the subtraction cannot wrap; a file cut short ends as a
			// read error instead of a read beyond the string.
			if (r->png.size() - r->at < length)
				return CAIRO_STATUS_READ_ERROR;
			std::memcpy(data, r->png.data() + r->at, length);
			r->at += length;
			return CAIRO_STATUS_SUCCESS;
		},
		&reader));
	// cairo returns a surface in an error state rather than null, so the status is what tells a
	// failure.
	cairo_status_t status = cairo_surface_status(surface.get());
	if (status != CAIRO_STATUS_SUCCESS) {
		if (error)
			*error = "backdrop '" + scene.backdrop + "': "
				+ (status == CAIRO_STATUS_READ_ERROR
					   ? std::string("not a PNG file")
					   : cairo_status_to_string(status));
		return nullptr;
	}
	auto backdrop = std::unique_ptr<Backdrop>(new Backdrop());
	backdrop->surface_ = std::move(surface);
	return backdrop;
}

// Text grows with the picture but never falls below 10 pixels: 1920x1080 gives the lesser of 48
// and 45, so 45, while 320x180 would give 7.5 and gets 10. surface_ is sized from width_ and
// height_, so the class must declare those two before it.
Renderer::Renderer(const description::ViewDescription &view,
		   const description::SceneDescription &scene, const Backdrop *backdrop)
	: view_(view), scene_(scene), backdrop_(backdrop), width_(view.stream_width),
	  height_(view.stream_height),
	  font_px_(std::max(10.0, std::min(view.stream_width / 40.0, view.stream_height / 24.0))),
	  surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_))
{ }

cairo_surface_t *Renderer::draw(const PictureInput &input)
{
	return draw_into([this, &input](cairo_t *cr) {
		Window window = window_of(view_, input.head);
		draw_backdrop(cr, window);
		// The grid belongs to the drawn backdrop only, and goes on before the objects so that its
		// lines do not cross them.
		if (!backdrop_)
			draw_grid(cr, window);
		draw_objects(cr, window, input);
		draw_occluders(cr, window);
		draw_overlay(cr, input);
	});
}

cairo_surface_t *Renderer::draw_scenery(const HeadPose &head)
{
	// The backdrop alone, without grid, objects or status line. It replaces whatever draw() left
	// on the surface.
	return draw_into([this, &head](cairo_t *cr) { draw_backdrop(cr, window_of(view_, head)); });
}

cairo_surface_t *Renderer::draw_into(const std::function<void(cairo_t *)> &paint)
{
	// A new context for each picture, so no clip, path or line width carries over. The font set
	// here is the one the layers measure and lay out their text with.
	UniqueCairo cr(cairo_create(surface_.get()));
	cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL,
			       CAIRO_FONT_WEIGHT_BOLD);
	cairo_set_font_size(cr.get(), font_px_);
	paint(cr.get());
	cr.reset();
	// Pending drawing must reach the pixels before they are read directly. The caller borrows the
	// surface and does not free it.
	cairo_surface_flush(surface_.get());
	return surface_.get();
}

void Renderer::draw_backdrop(cairo_t *cr, const Window &window)
{
	if (backdrop_)
		draw_picture_backdrop(cr, window);
	else
		draw_drawn_backdrop(cr, window);
}

void Renderer::draw_drawn_backdrop(cairo_t *cr, const Window &window)
{
	Mapping map(window, width_, height_);

	// Sky and ground in bands of 10 degrees, edges on whole pixels so that
	// they are plain fills.
	cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
	double top = window.centre_tilt_deg + window.height_deg / 2;
	double bottom = window.centre_tilt_deg - window.height_deg / 2;
	set_colour(cr, OUTSIDE);
	cairo_paint(cr);
	// Bands -9 to 8 cover tilt -90 to 90; band k runs from 10k to 10k + 10 degrees.
	for (int band = -9; band < 9; band++) {
		double lo = band * 10.0, hi = lo + 10.0;
		if (hi < bottom || lo > top)
			continue;
		// Both blends start at the horizon: band 0 is pure SKY_LOW and 8 SKY_HIGH, band -1 is pure
		// GROUND_NEAR and -9 GROUND_FAR.
		Rgb c = band >= 0 ? mixed(SKY_LOW, SKY_HIGH, band / 8.0)
				  : mixed(GROUND_NEAR, GROUND_FAR, (-band - 1) / 8.0);
		// Tints every other ground band. The remainder of a negative odd number is -1 in C++, so
		// the test is against 0, not 1.
		if (band < 0 && band % 2 != 0)
			c = mixed(c, { 0.35, 0.30, 0.18 }, 0.18);
		// Neighbouring bands round the same edge, so they meet without gap or overlap: an edge at
		// 359.6 is 360 for both.
		double y0 = std::round(std::max(0.0, map.y(hi)));
		double y1 = std::round(std::min(static_cast<double>(height_), map.y(lo)));
		cairo_rectangle(cr, 0, y0, width_, y1 - y0);
		set_colour(cr, c);
		cairo_fill(cr);
	}

	// Smoothing is for the slanted outlines from here on.
	cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
	for (const Landmark &mark : landmarks()) {
		double lo = mark.outline.front().pan, hi = lo;
		for (const Point &p : mark.outline) {
			lo = std::min(lo, p.pan);
			hi = std::max(hi, p.pan);
		}
		for (double x0 : map.x_of((lo + hi) / 2, (hi - lo) / 2)) {
			double mid = (lo + hi) / 2;
			// Points are placed from the shape's middle, not wrapped one by one, which could throw
			// some to the far side of the picture. The path is empty here, so the first
			// cairo_line_to only sets the start.
			for (const Point &p : mark.outline)
				cairo_line_to(cr, x0 + (p.pan - mid) * map.px_per_pan(),
					      map.y(p.tilt));
			cairo_close_path(cr);
			set_colour(cr, mark.colour);
			cairo_fill(cr);
		}
	}
	// The sun, high in the east-south-east.
	for (double x : map.x_of(110, 4)) {
		cairo_save(cr);
		cairo_translate(cr, x, map.y(35));
		cairo_scale(cr, 3.0 * map.px_per_pan(), 3.0 * map.px_per_tilt());
		// A unit circle, scaled to a radius of 3 degrees each way. cairo_restore undoes the scale
		// but keeps the path, so the fill after it still covers the ellipse.
		cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
		cairo_restore(cr);
		set_colour(cr, { 1.0, 0.88, 0.35 });
		cairo_fill(cr);
	}
}

void Renderer::draw_grid(cairo_t *cr, const Window &window)
{
	Mapping map(window, width_, height_);
	double top = window.centre_tilt_deg + window.height_deg / 2;
	double bottom = window.centre_tilt_deg - window.height_deg / 2;

	// A line every 10 degrees, labelled, the horizon stronger.
	cairo_set_line_width(cr, 1.0);
	char label[32];
	// Lines are counted in tens of degrees without wrapping, so a window from 150 to 190 gives 15
	// to 19 and the loop need not know about the seam.
	int first_pan
		= static_cast<int>(std::floor((window.centre_pan_deg - window.width_deg / 2) / 10));
	int last_pan
		= static_cast<int>(std::ceil((window.centre_pan_deg + window.width_deg / 2) / 10));
	// At most 37 lines, the number from -180 to 180, however wide the window is.
	for (int k = first_pan; k <= last_pan && k - first_pan <= 36; k++) {
		double pan = wrap_degrees(k * 10.0);
		for (double x : map.x_of(pan, 0.0)) {
			// The middle of a pixel column: a line one pixel wide then fills that column instead
			// of blurring over two.
			double px = std::floor(x) + 0.5;
			cairo_move_to(cr, px, 0);
			cairo_line_to(cr, px, height_);
			cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
			cairo_stroke(cr);
			std::snprintf(label, sizeof(label), "%d°",
				      static_cast<int>(std::lround(pan)));
			outlined_text(cr, px + 3, height_ - font_px_ * 0.4, label, { 1, 1, 1 });
		}
	}
	for (int k = -9; k <= 9; k++) {
		double tilt = k * 10.0;
		if (tilt < bottom || tilt > top)
			continue;
		double py = std::floor(map.y(tilt)) + 0.5;
		cairo_move_to(cr, 0, py);
		cairo_line_to(cr, width_, py);
		cairo_set_line_width(cr, k == 0 ? 2.0 : 1.0);
		cairo_set_source_rgba(cr, 1, 1, 1, k == 0 ? 0.8 : 0.45);
		cairo_stroke(cr);
		// At the right edge: the status line covers the top left. Not where it
		// would be cut off at the top or run into the pan labels at the bottom.
		const double baseline = py - 3;
		if (baseline < font_px_ || baseline > height_ - font_px_ * 1.5)
			continue;
		std::snprintf(label, sizeof(label), "%+d°", k * 10);
		outlined_text(cr, width_ - text_width(cr, label) - 4, baseline, label, { 1, 1, 1 });
	}

	// The four quarters, big, above the horizon.
	cairo_set_font_size(cr, font_px_ * 2.2);
	static const struct {
		double pan;
		const char *name;
	} quarters[] = { { 0, "N" }, { 90, "E" }, { 180, "S" }, { -90, "W" } };
	// The margin of 5 degrees lets a letter slide off the edge instead of vanishing. "S" lies on
	// the seam, so a full turn centred on 0 shows it at both ends.
	for (const auto &q : quarters)
		for (double x : map.x_of(q.pan, 5))
			outlined_text(cr, x - text_width(cr, q.name) / 2, map.y(24), q.name,
				      { 1.0, 0.95, 0.6 });
	// The names and the status line drawn later in this context are laid out for the normal size.
	cairo_set_font_size(cr, font_px_);
}

void Renderer::draw_picture_backdrop(cairo_t *cr, const Window &window)
{
	Mapping map(window, width_, height_);
	set_colour(cr, OUTSIDE);
	cairo_paint(cr);

	cairo_surface_t *image = backdrop_->surface();
	// The scene gives its limits as fractions of 180 degrees: -1 to 1 is the full turn.
	double pan0 = scene_.backdrop_pan_min * 180, pan1 = scene_.backdrop_pan_max * 180;
	double tilt0 = scene_.backdrop_tilt_min * 180, tilt1 = scene_.backdrop_tilt_max * 180;
	double image_w = cairo_image_surface_get_width(image);
	double image_h = cairo_image_surface_get_height(image);
	double span_w = pan1 - pan0;
	// A picture of the full turn is drawn twice when the window crosses its seam: centred on 170
	// and 40 wide, its middle lies at -170 and at 190, both within 200.
	for (double x_mid : map.x_of((pan0 + pan1) / 2, span_w / 2)) {
		double x_left = x_mid - span_w / 2 * map.px_per_pan();
		// The picture's first row is its highest tilt.
		double y_top = map.y(tilt1);
		double sx = span_w * map.px_per_pan() / image_w;
		double sy = (tilt1 - tilt0) * map.px_per_tilt() / image_h;
		// Saved for each copy, as the clip of the first would otherwise cut away the second.
		cairo_save(cr);
		cairo_rectangle(cr, x_left, y_top, span_w * map.px_per_pan(),
				(tilt1 - tilt0) * map.px_per_tilt());
		cairo_clip(cr);
		cairo_translate(cr, x_left, y_top);
		// After the translation, so that the offset stays in output pixels and only the image is
		// scaled.
		cairo_scale(cr, sx, sy);
		cairo_set_source_surface(cr, image, 0, 0);
		// Nearest pixel: a bilinear scale of the whole picture costs as much as
		// its encoding; zoomed in, the picture's own pixels show.
		cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_FAST);
		cairo_paint(cr);
		cairo_restore(cr);
	}
}

void Renderer::draw_objects(cairo_t *cr, const Window &window, const PictureInput &input)
{
	Mapping map(window, width_, height_);
	// Objects and poses are paired by index; the loop ends with the shorter list.
	for (size_t i = 0; i < scene_.objects.size() && i < input.objects.size(); i++) {
		const description::ObjectDescription &o = scene_.objects[i];
		const ObjectPose &pose = input.objects[i];
		// Out of the scene, or behind an occluder (which is drawn over it next).
		if (!description::present_at(o, input.time_s) || occluded(scene_, pose))
			continue;
		double w = o.width_deg * map.px_per_pan(), h = o.height_deg * map.px_per_tilt();
		// Poses are fractions of 180 degrees, sizes are degrees: a pan of 0.5 is 90.
		for (double x : map.x_of(pose.pan * 180, o.width_deg / 2)) {
			double y = map.y(pose.tilt * 180);
			if (o.round) {
				cairo_save(cr);
				cairo_translate(cr, x, y);
				cairo_scale(cr, w / 2, h / 2);
				cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
				cairo_restore(cr);
			} else {
				cairo_rectangle(cr, x - w / 2, y - h / 2, w, h);
			}
			cairo_set_source_rgb(cr, o.colour.red / 255.0, o.colour.green / 255.0,
					     o.colour.blue / 255.0);
			cairo_fill(cr);
			// The name is centred above the shape; later objects paint over earlier ones and their
			// names.
			outlined_text(cr, x - text_width(cr, o.name.c_str()) / 2,
				      y - h / 2 - font_px_ * 0.4, o.name.c_str(), { 1, 1, 1 });
		}
	}
}

void Renderer::draw_occluders(cairo_t *cr, const Window &window)
{
	Mapping map(window, width_, height_);
	for (const description::OccluderDescription &o : scene_.occluders) {
		// pan_min must be the smaller, even for an occluder near the seam: a negative width would
		// place it wrongly.
		double width_deg = (o.pan_max - o.pan_min) * 180.0;
		double w = width_deg * map.px_per_pan();
		double top = map.y(o.tilt_max * 180.0), bottom = map.y(o.tilt_min * 180.0);
		// Half the sum times 180: 0.2 and 0.4 give a middle of 54 degrees and a width of 36.
		for (double x : map.x_of((o.pan_min + o.pan_max) * 90.0, width_deg / 2)) {
			cairo_rectangle(cr, x - w / 2, top, w, bottom - top);
			cairo_set_source_rgb(cr, o.colour.red / 255.0, o.colour.green / 255.0,
					     o.colour.blue / 255.0);
			cairo_fill(cr);
		}
	}
}

void Renderer::draw_overlay(cairo_t *cr, const PictureInput &input)
{
	// The view's centre: a cross with a gap, leaving the centre itself free.
	double cx = std::floor(width_ / 2.0) + 0.5, cy = std::floor(height_ / 2.0) + 0.5;
	double gap = font_px_ * 0.5, arm = font_px_ * 1.5;
	const double dirs[4][2] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
	// Two passes, a wide dark one and then a thin white one over it, so that the cross shows on
	// light and dark alike.
	for (double width : { 3.0, 1.0 }) {
		for (const auto &d : dirs) {
			cairo_move_to(cr, cx + d[0] * gap, cy + d[1] * gap);
			cairo_line_to(cr, cx + d[0] * arm, cy + d[1] * arm);
		}
		cairo_set_line_width(cr, width);
		if (width > 1.0)
			cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
		else
			cairo_set_source_rgb(cr, 1, 1, 1);
		cairo_stroke(cr);
	}

	char status[128];
	// Pan and tilt are turned from fractions into degrees, 0.25 into +45.0; a text too long for
	// the buffer is cut, not overrun.
	std::snprintf(status, sizeof(status),
		      "view %d  pan %+.1f°  tilt %+.1f°  zoom %.2fx  %.1f s", view_.view,
		      input.head.pan * 180, input.head.tilt * 180, input.head.zoom, input.time_s);
	double pad = font_px_ * 0.3;
	// The box is measured from this text, so it follows the digits as they change.
	cairo_rectangle(cr, 0, 0, text_width(cr, status) + 2 * pad, font_px_ * 1.4);
	cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
	cairo_fill(cr);
	cairo_move_to(cr, pad, font_px_ * 1.05);
	cairo_set_source_rgb(cr, 1, 1, 1);
	cairo_show_text(cr, status);
}

// A failed tjInitCompress leaves the handle null; encode() reports it.
JpegEncoder::JpegEncoder(int quality) : quality_(quality), handle_(tjInitCompress())
{ }

UniqueGBytes JpegEncoder::encode(cairo_surface_t *surface, std::string *error)
{
	cairo_format_t format = cairo_image_surface_get_format(surface);
	if (!handle_ || (format != CAIRO_FORMAT_RGB24 && format != CAIRO_FORMAT_ARGB32)) {
		if (error)
			*error = handle_ ? "cannot encode this surface format" : tjGetErrorStr();
		return nullptr;
	}
	cairo_surface_flush(surface);
	int width = cairo_image_surface_get_width(surface);
	int height = cairo_image_surface_get_height(surface);
	// Bytes from one row to the next, which may be more than four a pixel, so TurboJPEG is told
	// it.
	int stride = cairo_image_surface_get_stride(surface);
	// cairo keeps a pixel as one native-endian 32-bit word 0xAARRGGBB.
	int pixel_format = G_BYTE_ORDER == G_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;

	// The largest a JPEG of this size and subsampling can get, which is what lets TJFLAG_NOREALLOC
	// hold below.
	unsigned long size = tjBufSize(width, height, TJSAMP_420);
	std::unique_ptr<unsigned char, TurboJpegFree> jpeg(tjAlloc(static_cast<int>(size)));
	if (!jpeg) {
		if (error)
			*error = "out of memory for a " + std::to_string(width) + "x"
				+ std::to_string(height) + " JPEG";
		return nullptr;
	}
	// tjCompress2 wants a pointer it could change; without reallocation it stays equal to
	// jpeg.get(), so releasing jpeg later hands over the same buffer. size comes back as the bytes
	// really used.
	unsigned char *out = jpeg.get();
	if (tjCompress2(handle_.get(), cairo_image_surface_get_data(surface), width, stride, height,
			pixel_format, &out, &size, TJSAMP_420, quality_,
			TJFLAG_NOREALLOC | TJFLAG_FASTDCT)
	    != 0) {
		if (error)
			*error = tjGetErrorStr2(handle_.get());
		return nullptr;
	}
	// The JPEG is handed out in TurboJPEG's own buffer, freed with the bytes.
	return UniqueGBytes(g_bytes_new_with_free_func(
		out, size, [](gpointer data) { tjFree(static_cast<unsigned char *>(data)); },
		jpeg.release()));
}

} // namespace vantrel::scene
