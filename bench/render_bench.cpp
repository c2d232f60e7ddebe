// render_bench.cpp - drawing a view area's picture next to encoding it, timed side by side
//
//   vantrel-bench-render [--rounds=N] [--frames=N]
//
// For each size (640x360, 1920x1080) and backdrop (drawn, a PNG picture), in
// rounds that take every case in turn: draw the picture (cairo), then encode
// it (TurboJPEG), as the simulator does, frame after frame. Prints, per round
// and case, the median of its frames as "round render.<size>.<backdrop>.draw.ns
// VALUE" and "... .encode.ns VALUE" (the lines scripts/bench.sh reads).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "camera_description.h"
#include "render.h"
#include "rounds.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantrel::bench::median;
using vantrel::bench::print_round;
using vantrel::scene::PictureInput;

// A backdrop picture of the whole scene, as a user might give: 3600 x 1800,
// a tenth of a degree per pixel, with enough detail to be a fair load.
void write_backdrop_png(const std::string &path)
{
	vantrel::scene::UniqueCairoSurface surface(
		cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3600, 1800));
	vantrel::scene::UniqueCairo cr(cairo_create(surface.get()));
	for (int i = 0; i < 400; i++) {
		cairo_set_source_rgb(cr.get(), (i * 37 % 255) / 255.0, (i * 91 % 255) / 255.0,
				     (i * 53 % 255) / 255.0);
		cairo_rectangle(cr.get(), (i * 271) % 3600, (i * 113) % 1800, 40 + i % 200,
				30 + i % 120);
		cairo_fill(cr.get());
	}
	cr.reset();
	cairo_surface_write_to_png(surface.get(), path.c_str());
}

// One case: a renderer and an encoder, and the picture it moves on.
struct Case {
	std::string key;
	std::unique_ptr<vantrel::scene::Renderer> renderer;
	vantrel::scene::JpegEncoder encoder;
	PictureInput input;
};

} // namespace

int main(int argc, char **argv)
{
	const long rounds = vantrel::bench::take_option(argc, argv, "--rounds", 9);
	const long frames = vantrel::bench::take_option(argc, argv, "--frames", 30);
	if (argc > 1) {
		std::fprintf(stderr, "usage: vantrel-bench-render [--rounds=N] [--frames=N]\n");
		return 2;
	}

	// The backdrop goes into a folder of this run's own.
	const char *tmp = std::getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-bench-render-XXXXXX";
	if (!mkdtemp(dir.data())) {
		std::perror("vantrel-bench-render: mkdtemp");
		return 2;
	}
	const std::string png = dir + "/backdrop.png";
	write_backdrop_png(png);
	std::string error;
	const char *text = "[view 1]\nstream = 640x360\n[view 2]\nstream = 1920x1080\n"
			   "[object ball]\nsize = 4 4\npan = 0.06\ntilt = -0.025\n";
	vantrel::description::CameraDescription camera;
	if (!vantrel::description::parse(text, "bench.conf", &camera, &error)) {
		std::fprintf(stderr, "vantrel-bench-render: %s\n", error.c_str());
		return 1;
	}
	vantrel::description::SceneDescription with_picture = camera.scene;
	with_picture.backdrop = png;
	std::unique_ptr<vantrel::scene::Backdrop> picture
		= vantrel::scene::Backdrop::load(with_picture, &error);
	unlink(png.c_str());
	rmdir(dir.c_str());
	if (!picture) {
		std::fprintf(stderr, "vantrel-bench-render: %s\n", error.c_str());
		return 1;
	}

	std::vector<std::unique_ptr<Case>> cases;
	for (const auto &view : camera.views)
		for (bool drawn : { true, false }) {
			auto c = std::make_unique<Case>();
			c->key = "render." + std::to_string(view.stream_width) + "x"
				+ std::to_string(view.stream_height) + (drawn ? ".drawn" : ".png");
			c->renderer = std::make_unique<vantrel::scene::Renderer>(
				view, drawn ? camera.scene : with_picture, drawn ? nullptr : picture.get());
			c->input.head = { 0.05, -0.02, 1.7 };
			c->input.objects.push_back({ 0.06, -0.025 });
			// Warm: fonts, caches.
			(void)c->encoder.encode(c->renderer->draw(c->input), &error);
			cases.push_back(std::move(c));
		}

	for (int r = 0; r < rounds; r++)
		for (auto &c : cases) {
			std::vector<double> draw, encode;
			for (int f = 0; f < frames; f++) {
				// The head moves a little every frame, as it does when following.
				c->input.head.pan += 0.0005;
				c->input.time_s += 1.0 / 15;
				auto t0 = Clock::now();
				cairo_surface_t *drawn = c->renderer->draw(c->input);
				auto t1 = Clock::now();
				vantrel::UniqueGBytes jpeg = c->encoder.encode(drawn, &error);
				auto t2 = Clock::now();
				if (!jpeg) {
					std::fprintf(stderr, "vantrel-bench-render: %s\n", error.c_str());
					return 1;
				}
				draw.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
				encode.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
			}
			print_round(c->key + ".draw.ns", median(draw));
			print_round(c->key + ".encode.ns", median(encode));
		}
	return 0;
}
