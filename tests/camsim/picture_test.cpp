// picture_test.cpp - vantrel-camsim's pictures over HTTP, its detections on the bus, its ground
// truth
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include "bus_client.h"
#include "camsim_test_env.h"
#include "child_process.h"
#include "render.h"
#include "scene_process.h"
#include "unique_fd.h"

namespace {

using namespace vantrel::scene_test;

// What reads pictures: in a build with the HTTP server (a cross build has none).
#if VANTREL_HTTP
struct Rgb {
	int r, g, b;
};

struct Picture {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;
	Rgb at(int x, int y) const
	{
		const unsigned char *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
		return { p[0], p[1], p[2] };
	}
};

bool decode(const std::string &jpeg, Picture *out)
{
	tjhandle handle = tjInitDecompress();
	int width = 0, height = 0, subsampling = 0, colourspace = 0;
	auto *data = reinterpret_cast<const unsigned char *>(jpeg.data());
	bool ok = tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling,
				      &colourspace)
		== 0;
	if (ok) {
		out->width = width;
		out->height = height;
		out->rgb.resize(static_cast<size_t>(width) * height * 3);
		ok = tjDecompress2(handle, data, jpeg.size(), out->rgb.data(), width, 0, height,
				   TJPF_RGB, 0)
			== 0;
	}
	tjDestroy(handle);
	return ok;
}

bool close_to(Rgb a, Rgb b, int tolerance = 40)
{
	return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance
		&& std::abs(a.b - b.b) <= tolerance;
}

const Rgb BOX { 0xe0, 0x20, 0xd0 };
const Rgb DISC { 0x20, 0xd0, 0xe0 };

// The box's extent along the row and column through (x, y): first and last
// pixel of its colour.
struct Extent {
	int left = -1, right = -1, top = -1, bottom = -1;
	double centre_x() const { return (left + right) / 2.0; }
	double centre_y() const { return (top + bottom) / 2.0; }
	int width() const { return right - left + 1; }
	int height() const { return bottom - top + 1; }
};

Extent extent_of_box(const Picture &p, int x, int y, Rgb colour = BOX)
{
	Extent e;
	if (!close_to(p.at(x, y), colour))
		return e;
	for (e.left = x; e.left > 0 && close_to(p.at(e.left - 1, y), colour); e.left--) { }
	for (e.right = x; e.right + 1 < p.width && close_to(p.at(e.right + 1, y), colour);
	     e.right++) { }
	for (e.top = y; e.top > 0 && close_to(p.at(x, e.top - 1), colour); e.top--) { }
	for (e.bottom = y; e.bottom + 1 < p.height && close_to(p.at(x, e.bottom + 1), colour);
	     e.bottom++) { }
	return e;
}

// A viewer of an MJPEG stream over HTTP/1.1: reads the chunked body and
// splits it into pictures.
class StreamViewer : public AnswerReader
{
public:
	bool open(uint16_t port, int view, int receive_buffer = 0)
	{
		fd_ = connect_to(port, receive_buffer);
		std::string target = "/vorlin-cgi/mjpg/video.cgi?camera=" + std::to_string(view);
		return fd_
			&& send_all(fd_.get(),
				    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
			&& read_head();
	}

	// The next picture and its scene time; false on an error or the end.
	bool next(std::string *jpeg, double *time_s)
	{
		for (;;) {
			size_t start = body_.find("--vantrelframe\r\n");
			size_t head_end
				= body_.find("\r\n\r\n", start == std::string::npos ? 0 : start);
			if (start != std::string::npos && head_end != std::string::npos) {
				std::string part_head = body_.substr(start, head_end - start);
				size_t length = 0;
				const char *cl = std::strstr(part_head.c_str(), "Content-Length: ");
				const char *st = std::strstr(part_head.c_str(), "X-Scene-Time: ");
				if (!cl || !st)
					return false;
				length = std::strtoul(cl + 16, nullptr, 10);
				if (body_.size() >= head_end + 4 + length) {
					*jpeg = body_.substr(head_end + 4, length);
					*time_s = std::strtod(st + 14, nullptr);
					body_.erase(0, head_end + 4 + length);
					return true;
				}
			}
			if (!dechunk())
				return false;
		}
	}

private:
	// Moves one whole chunk from the raw bytes to the body.
	bool dechunk()
	{
		for (;;) {
			size_t line = raw_.find("\r\n");
			if (line != std::string::npos) {
				size_t size = std::strtoul(raw_.c_str(), nullptr, 16);
				if (size == 0)
					return false; // the last chunk
				if (raw_.size() >= line + 2 + size + 2) {
					body_.append(raw_, line + 2, size);
					raw_.erase(0, line + 2 + size + 2);
					return true;
				}
			}
			if (!fill())
				return false;
		}
	}

	std::string body_;
};

#endif // VANTREL_HTTP

class PictureTest : public vantrel::scene_test::SceneProcessTest
{
protected:
#if VANTREL_HTTP
	Picture snapshot(int view)
	{
		Picture p;
		Response r = request(port_, "/snapshot?camera=" + std::to_string(view));
		EXPECT_EQ(r.status, 200) << r.head << r.body;
		EXPECT_NE(r.head.find("Content-Type: image/jpeg"), std::string::npos) << r.head;
		EXPECT_TRUE(decode(r.body, &p)) << "view area " << view << ": not a JPEG";
		// The head's pose it was drawn at: pan, tilt, zoom.
		last_pose_.clear();
		size_t at = r.head.find("X-Head-Pose: ");
		std::istringstream pose(at == std::string::npos ? "" : r.head.substr(at + 13));
		for (double v; last_pose_.size() < 3 && pose >> v;)
			last_pose_.push_back(v);
		return p;
	}
	std::vector<double> last_pose_;
#endif
};

#if VANTREL_HTTP
TEST_F(PictureTest, PicturesHaveTheSizeTheStreamerAnswers)
{
	for (int view : { 1, 2 }) {
		SCOPED_TRACE(view);
		auto [w, h] = width_height(view);
		Picture p = snapshot(view);
		EXPECT_EQ(p.width, w);
		EXPECT_EQ(p.height, h);
	}
	// And so do the pictures of a stream.
	StreamViewer viewer;
	ASSERT_TRUE(viewer.open(port_, 2));
	EXPECT_EQ(viewer.status(), 200);
	EXPECT_NE(viewer.head().find("multipart/x-mixed-replace;boundary=vantrelframe"),
		  std::string::npos)
		<< viewer.head();
	std::string jpeg;
	double time_s = 0;
	Picture p;
	ASSERT_TRUE(viewer.next(&jpeg, &time_s));
	ASSERT_TRUE(decode(jpeg, &p));
	EXPECT_EQ(p.width, 1280);
	EXPECT_EQ(p.height, 720);
}

TEST_F(PictureTest, ObjectSitsAtItsPixelMovesWithTheHeadAndGrowsWithTheZoom)
{
	// Pan 10, tilt 5 degrees from the centre at 10 pixels per degree.
	Picture p = snapshot(1);
	Extent at_rest = extent_of_box(p, 420, 130);
	ASSERT_GE(at_rest.left, 0) << "no box colour at (420, 130)";
	EXPECT_NEAR(at_rest.centre_x(), 420, 1.5);
	EXPECT_NEAR(at_rest.centre_y(), 130, 1.5);
	EXPECT_NEAR(at_rest.width(), 60, 3);
	EXPECT_NEAR(at_rest.height(), 60, 3);
	// A round object of the same size, 20 degrees to its left: as wide and as
	// tall through its centre, with the corners of its box left out.
	Extent disc = extent_of_box(p, 220, 130, DISC);
	ASSERT_GE(disc.left, 0) << "no disc colour at (220, 130)";
	EXPECT_NEAR(disc.width(), 60, 3);
	EXPECT_NEAR(disc.height(), 60, 3);
	for (int dx : { -26, 26 })
		for (int dy : { -26, 26 }) {
			EXPECT_TRUE(close_to(p.at(420 + dx, 130 + dy), BOX)) << dx << ", " << dy;
			EXPECT_FALSE(close_to(p.at(220 + dx, 130 + dy), DISC)) << dx << ", " << dy;
		}

	// Pan right by 1820 / 65536 of 180 degrees (about 5): the box moves left
	// by as many tenths of a degree in pixels.
	move_abs(1, 1820, 0, 0);
	double pan = 1820.0 / 65536;
	ASSERT_TRUE(wait_head(pan, 1.0)) << "the head did not arrive";
	p = snapshot(1);
	// The pose the picture says it was drawn at.
	ASSERT_EQ(last_pose_.size(), 3u);
	EXPECT_NEAR(last_pose_[0], pan, 1e-9);
	EXPECT_EQ(last_pose_[1], 0.0);
	EXPECT_EQ(last_pose_[2], 1.0);
	Extent moved = extent_of_box(p, static_cast<int>(420 - pan * 1800), 130);
	ASSERT_GE(moved.left, 0) << "no box after the move";
	EXPECT_NEAR(moved.centre_x() - at_rest.centre_x(), -pan * 1800, 1.5);
	EXPECT_NEAR(moved.centre_y(), at_rest.centre_y(), 1.0);

	// Zoom factor 2 (spaced zoom 0.6 at a limit of 6): twice the size, twice
	// as far from the centre.
	move_abs(1, 1820, 0, 39322);
	double zoom = 1.0 / ((1 - 39322.0 / 65536) + 39322.0 / 65536 / 6);
	ASSERT_TRUE(wait_head(pan, zoom)) << "the zoom did not arrive";
	p = snapshot(1);
	Extent zoomed = extent_of_box(p, static_cast<int>(320 + 2 * (moved.centre_x() - 320)),
				      static_cast<int>(180 + 2 * (moved.centre_y() - 180)));
	ASSERT_GE(zoomed.left, 0) << "no box after the zoom";
	EXPECT_NEAR(static_cast<double>(zoomed.width()) / moved.width(), 2.0, 0.08);
	EXPECT_NEAR(static_cast<double>(zoomed.height()) / moved.height(), 2.0, 0.08);
	EXPECT_NEAR(zoomed.centre_x() - 320, 2 * (moved.centre_x() - 320), 2.0);
}

TEST_F(PictureTest, BadRequestsGetTheirStatusAndReason)
{
	const struct {
		const char *method, *target;
		int status;
		const char *reason;
	} cases[] = {
		{ "GET", "/nothing", 404, "no such page '/nothing'" },
		{ "GET", "/snapshot/1", 404, "no such page" },
		{ "GET", "/snapshot", 400, "no camera: expected camera=N" },
		{ "GET", "/snapshot?cam=1", 400, "no camera" },
		{ "GET", "/snapshot?camera=", 400, "bad camera ''" },
		{ "GET", "/snapshot?camera=01", 400, "bad camera '01'" },
		{ "GET", "/snapshot?camera=-1", 400, "bad camera '-1'" },
		{ "GET", "/snapshot?camera=1x", 400, "bad camera '1x'" },
		{ "GET", "/snapshot?camera=%2B1", 400, "bad camera '+1'" },
		{ "GET", "/snapshot?camera=2147483648", 400, "bad camera" },
		{ "GET", "/snapshot?camera=1&camera=1", 400, "more than once" },
		{ "GET", "/snapshot?camera=%00", 400, "malformed query" },
		{ "GET", "/snapshot?camera=7", 404,
		  "no view area 7: this camera has view areas 1, 2, 3" },
		{ "GET", "/snapshot?camera=3", 404, "view area 3: the stream is 0x0: no picture" },
		{ "GET", "/vorlin-cgi/mjpg/video.cgi", 400, "no camera" },
		{ "GET", "/vorlin-cgi/mjpg/video.cgi?camera=0", 404, "no view area 0" },
		{ "GET", "/vorlin-cgi/mjpg/video.cgi?camera=3", 404, "the stream is 0x0" },
		{ "POST", "/snapshot?camera=1", 405, "method POST is not served here" },
		{ "DELETE", "/vorlin-cgi/mjpg/video.cgi?camera=1", 405, "use GET" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.method) + " " + c.target);
		Response r = request(port_, c.target, c.method);
		EXPECT_EQ(r.status, c.status) << r.head;
		EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
	}
	// Still serving.
	EXPECT_EQ(snapshot(1).width, 640);
}

TEST_F(PictureTest, AStalledViewerHoldsUpNeitherTheTickNorAnotherViewer)
{
	// A viewer that never reads, with a small receive buffer: the simulator's
	// writes to it stall at once.
	StreamViewer stalled;
	ASSERT_TRUE(stalled.open(port_, 2, 4096));
	ASSERT_EQ(stalled.status(), 200);

	StreamViewer reader;
	ASSERT_TRUE(reader.open(port_, 2));
	size_t first_tick = read_truth(truth_).size();
	std::string jpeg;
	double time_s = 0, first = -1, last = 0;
	int frames = 0;
	auto end = Clock::now() + 3s;
	while (Clock::now() < end) {
		ASSERT_TRUE(reader.next(&jpeg, &time_s)) << "the reading viewer got no picture";
		if (first < 0)
			first = time_s;
		last = time_s;
		frames++;
	}
	// 30 per second asked; a loaded machine may draw fewer, but pictures keep coming.
	EXPECT_GE(frames, 15) << "pictures in 3 s";
	EXPECT_GT(last - first, 2.0);

	// The tick went on at its rate all the while: no gap in the truth.
	std::vector<TruthLine> ticks = read_truth(truth_);
	ASSERT_GT(ticks.size(), first_tick + 50);
	double gap = 0;
	for (size_t i = first_tick + 1; i < ticks.size(); i++)
		gap = std::max(gap, ticks[i].time - ticks[i - 1].time);
	EXPECT_LT(gap, 0.5) << "longest time between two ticks";

	// Reading again, the stalled viewer gets what the sockets held, then fresh
	// pictures: the ones it missed were dropped, not queued for it.
	std::vector<double> times;
	for (int i = 0; i < 300 && (times.empty() || times.back() < last - 0.5); i++) {
		ASSERT_TRUE(stalled.next(&jpeg, &time_s));
		times.push_back(time_s);
	}
	EXPECT_GE(times.back(), last - 0.5) << "the stalled viewer's pictures stayed old";
	double jump = 0;
	size_t held = 0; // pictures from before the stall's gap: what the link held
	for (size_t i = 1; i < times.size(); i++)
		if (times[i] - times[i - 1] > jump) {
			jump = times[i] - times[i - 1];
			held = i;
		}
	EXPECT_GT(jump, 1.0) << "no pictures were dropped for the stalled viewer";
	// A picture is written only once the link took nearly all of the one
	// before: a stalled viewer holds a few, not a kernel buffer full.
	EXPECT_LE(held, 4u) << "old pictures the stalled viewer was still sent";
}

TEST_F(PictureTest, TheViewerLimitHolds)
{
	StreamViewer a, b, c;
	ASSERT_TRUE(a.open(port_, 1));
	ASSERT_TRUE(b.open(port_, 2));
	EXPECT_EQ(a.status(), 200);
	EXPECT_EQ(b.status(), 200);
	ASSERT_TRUE(c.open(port_, 1));
	EXPECT_EQ(c.status(), 503) << c.head();
	EXPECT_NE(c.head().find("Retry-After"), std::string::npos);
	// A snapshot is not a viewer.
	EXPECT_EQ(snapshot(1).width, 640);

	// Once one goes, another may come.
	a.close();
	bool served = false;
	auto end = Clock::now() + TIMEOUT;
	while (!served && Clock::now() < end) {
		StreamViewer d;
		ASSERT_TRUE(d.open(port_, 1));
		served = d.status() == 200;
		if (!served)
			std::this_thread::sleep_for(50ms);
	}
	EXPECT_TRUE(served);
}

#endif // VANTREL_HTTP

TEST_F(PictureTest, DetectionsAreTheTruthOfTheirPictureAndComeLate)
{
	// The head pans on while pictures are analysed.
	vantrel::test::Outcome moved = vantrel::test::call(
		bus_.get(), "com.vorlin.PTZ.Coordinator", "/com/vorlin/PTZ/Coordinator/1",
		"com.vorlin.PTZ.Coordinator", "Move",
		g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Test", 0, 0, 3277, 1, 3, 0, 0, 1,
			      3, 0, 0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 655360, 0, 0, 0));
	ASSERT_TRUE(moved.reply) << moved.error_message;

	struct Seen {
		int64_t picture;
		double time, age, x[3], y[3], w[3];
		uint32_t tracks[3];
		std::string classes[3];
		size_t count;
	};
	std::vector<Seen> seen;
	auto end = Clock::now() + 2500ms;
	while (Clock::now() < end) {
		vantrel::test::Outcome o = vantrel::test::call(
			bus_.get(), "org.vantrel.Simulator", "/org/vantrel/Simulator",
			"org.vantrel.Simulator.Detections", "Get", g_variant_new("(i)", 1));
		ASSERT_TRUE(o.reply) << o.error_name << " " << o.error_message;
		Seen s {};
		GVariantIter *found = nullptr;
		g_variant_get(o.reply.get(), "(xdda(usdddd))", &s.picture, &s.time, &s.age, &found);
		uint32_t track;
		const gchar *kind;
		double x, y, w, h;
		while (g_variant_iter_next(found, "(u&sdddd)", &track, &kind, &x, &y, &w, &h)) {
			if (s.count < 3) {
				s.tracks[s.count] = track;
				s.classes[s.count] = kind;
				s.x[s.count] = x;
				s.y[s.count] = y;
				s.w[s.count] = w;
			}
			s.count++;
		}
		g_variant_iter_free(found);
		if (s.picture >= 0 && (seen.empty() || seen.back().picture != s.picture))
			seen.push_back(s);
		std::this_thread::sleep_for(20ms);
	}
	ASSERT_GE(seen.size(), 10u) << "pictures analysed in 2.5 s at 10 a second";

	std::vector<TruthLine> truth = read_truth(truth_);
	for (const Seen &s : seen) {
		SCOPED_TRACE("picture " + std::to_string(s.picture));
		// Late by the latency, and not much more (a tick, a loaded machine).
		EXPECT_GE(s.age, 0.2);
		EXPECT_LT(s.age, 1.0);
		const TruthLine *line = nullptr;
		for (const TruthLine &t : truth)
			if (t.time == s.time)
				line = &t;
		ASSERT_NE(line, nullptr) << "no tick at the picture's time " << s.time;
		double head_pan = line->after("\"view\":1,", "pan") * 180;
		double head_tilt = line->after("\"view\":1,", "tilt") * 180;
		double zoom = line->after("\"view\":1,", "zoom");
		ASSERT_EQ(s.count, 3u);
		for (size_t i = 0; i < s.count; i++) {
			// The truth's picture names the object behind each track number.
			const std::string track = "{\"track\":" + std::to_string(s.tracks[i])
				+ ",\"class\":\"" + s.classes[i] + "\",\"object\":\"";
			size_t at = line->text.find(track);
			ASSERT_NE(at, std::string::npos) << track << " in " << line->text;
			at += track.size();
			const std::string name = line->text.substr(at, line->text.find('"', at) - at);
			EXPECT_EQ(s.classes[i], name == "mover" ? "ball" : "object");
			// Three objects always in view keep the numbers of the first picture.
			EXPECT_EQ(s.tracks[i], seen.front().tracks[i]) << name;
			const std::string marker = "\"name\":\"" + name + "\"";
			double pan = line->after(marker, "pan") * 180,
			       tilt = line->after(marker, "tilt") * 180;
			EXPECT_NEAR(s.x[i], 2 * (pan - head_pan) / (64 / zoom), 1e-9) << name;
			EXPECT_NEAR(s.y[i], 2 * (tilt - head_tilt) / (36 / zoom), 1e-9) << name;
			EXPECT_NEAR(s.w[i], 2 * (name == "mover" ? 2 : 6) / (64 / zoom), 1e-12);
		}
	}
	// The head really moved between the first and the last picture.
	EXPECT_GT(std::fabs(seen.front().x[0] - seen.back().x[0]), 0.01);

	// A view area that is not there is refused.
	vantrel::test::Outcome none = vantrel::test::call(
		bus_.get(), "org.vantrel.Simulator", "/org/vantrel/Simulator",
		"org.vantrel.Simulator.Detections", "Get", g_variant_new("(i)", 9));
	EXPECT_FALSE(none.reply);
	EXPECT_EQ(none.error_name, "org.freedesktop.DBus.Error.InvalidArgs");
}

// A backdrop that cannot be a picture is refused with what is wrong with it.
TEST(Backdrop, WhatIsNoPictureIsRefusedWithTheReason)
{
	char dir_template[] = "/tmp/vantrel-backdrop.XXXXXX";
	ASSERT_NE(mkdtemp(dir_template), nullptr);
	const std::string dir = dir_template;
	const std::string png = dir + "/sky.png", text = dir + "/notes.png";
	cairo_surface_t *picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 2);
	ASSERT_EQ(cairo_surface_write_to_png(picture, png.c_str()), CAIRO_STATUS_SUCCESS);
	cairo_surface_destroy(picture);
	std::ofstream(text) << "not a picture\n";
	// PNGs whose header says they are larger than a backdrop may be: refused
	// before a pixel is decoded (a 20000x20000 PNG takes 1.6 GB decoded).
	std::string bytes;
	{
		std::ifstream in(png, std::ios::binary);
		bytes.assign(std::istreambuf_iterator<char>(in), {});
	}
	auto sized = [&](const std::string &name, uint32_t width, uint32_t height) {
		std::string b = bytes;
		for (int i = 0; i < 4; i++) {
			b[16 + i] = static_cast<char>(width >> (24 - 8 * i));
			b[20 + i] = static_cast<char>(height >> (24 - 8 * i));
		}
		std::ofstream(dir + "/" + name, std::ios::binary) << b;
		return dir + "/" + name;
	};
	const std::string huge = sized("huge.png", 20000, 20000);
	const std::string wide = sized("wide.png", 16385, 2);
	const std::string fifo = dir + "/fifo.png";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

	const struct {
		std::string path;
		const char *error; // empty: loaded
	} cases[] = {
		{ png, "" },
		{ text, "not a PNG file" },
		{ dir + "/none.png", "cannot open it: No such file or directory" },
		{ dir, "cannot read it: Is a directory" },
		{ fifo, "cannot read it: not a regular file (a FIFO)" },
		{ "/dev/zero", "cannot read it: not a regular file (a character device)" },
		{ huge,
		  "20000x20000 pixels, more than a backdrop may have (33554432 pixels, 16384 "
		  "a side)" },
		{ wide,
		  "16385x2 pixels, more than a backdrop may have (33554432 pixels, 16384 a "
		  "side)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		vantrel::description::SceneDescription scene;
		scene.backdrop = c.path;
		std::string error;
		const bool loaded = vantrel::scene::Backdrop::load(scene, &error) != nullptr;
		EXPECT_EQ(loaded, *c.error == '\0') << error;
		if (*c.error) {
			EXPECT_EQ(error, "backdrop '" + c.path + "': " + c.error);
		}
	}
	for (const std::string &file : { png, text, huge, wide, fifo })
		std::remove(file.c_str());
	rmdir(dir.c_str());
}

} // namespace
