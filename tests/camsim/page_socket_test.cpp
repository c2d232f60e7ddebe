// page_socket_test.cpp - the live page's WebSocket at the protocol level: states, pointing,
// refusals
#include "scene_process.h"

#if VANTREL_HTTP

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <json-glib/json-glib.h>
#include <sys/socket.h>
#include <turbojpeg.h>

#include "glib_ptr.h"

namespace {

using namespace vantrel::scene_test;

// A message read with json-glib: members by path, "views.0.stream.1".
class Json
{
public:
	explicit Json(const std::string &text) : parser_(json_parser_new())
	{
		ok_ = json_parser_load_from_data(parser_.get(), text.data(),
						 static_cast<gssize>(text.size()), nullptr);
	}

	bool ok() const { return ok_; }

	JsonNode *at(const std::string &path) const
	{
		JsonNode *node = json_parser_get_root(parser_.get());
		size_t start = 0;
		while (node && start <= path.size()) {
			size_t dot = path.find('.', start);
			std::string key
				= path.substr(start, dot == std::string::npos ? dot : dot - start);
			if (JSON_NODE_HOLDS_OBJECT(node))
				node = json_object_get_member(json_node_get_object(node),
							      key.c_str());
			else if (JSON_NODE_HOLDS_ARRAY(node)
				 && std::stoul(key)
					 < json_array_get_length(json_node_get_array(node)))
				node = json_array_get_element(json_node_get_array(node),
							      std::stoul(key));
			else
				node = nullptr;
			if (dot == std::string::npos)
				break;
			start = dot + 1;
		}
		return node;
	}
	double number(const std::string &path) const
	{
		JsonNode *n = at(path);
		return n && JSON_NODE_HOLDS_VALUE(n) ? json_node_get_double(n) : NAN;
	}
	std::string text(const std::string &path) const
	{
		JsonNode *n = at(path);
		return n && JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_STRING
			? json_node_get_string(n)
			: "";
	}
	bool truth(const std::string &path) const
	{
		JsonNode *n = at(path);
		return n && JSON_NODE_HOLDS_VALUE(n) && json_node_get_value_type(n) == G_TYPE_BOOLEAN
			&& json_node_get_boolean(n);
	}
	size_t length(const std::string &path) const
	{
		JsonNode *n = at(path);
		return n && JSON_NODE_HOLDS_ARRAY(n) ? json_array_get_length(json_node_get_array(n))
						     : 0;
	}

private:
	vantrel::UniqueGObject<JsonParser> parser_;
	bool ok_ = false;
};

// A WebSocket client by hand, so that a test can stall it, send what no
// browser would, and see every frame the simulator sends.
class WsClient : public AnswerReader
{
public:
	// The handshake for /live (or path), with extra header lines ("Origin: ...\r\n").
	bool open(uint16_t port, const std::string &headers = "", int receive_buffer = 0,
		  const std::string &path = "/live")
	{
		fd_ = connect_to(port, receive_buffer);
		std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
		if (headers.find("Host:") != std::string::npos)
			host.clear();
		if (!fd_
		    || !send_all(fd_.get(),
				 "GET " + path + " HTTP/1.1\r\n" + host
					 + "Upgrade: websocket\r\nConnection: Upgrade\r\n"
					   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
					   "Sec-WebSocket-Version: 13\r\n"
					 + headers + "\r\n")
		    || !read_head())
			return false;
		// A refusal has a reason in its body.
		const char *length = std::strstr(head_.c_str(), "Content-Length: ");
		size_t n = length ? std::strtoul(length + 16, nullptr, 10) : 0;
		while (status_ != 101 && raw_.size() < n)
			if (!fill())
				return false;
		return true;
	}

	// The handshake's answer, and for a refusal its body so far.
	std::string answer() const { return head_ + "\n" + raw_; }

	// A masked frame, as a client must send: opcode 1 text, 2 binary.
	bool send_frame(int opcode, const std::string &payload)
	{
		std::string frame;
		return frame_bytes(opcode, payload, &frame) && send_all(fd_.get(), frame);
	}

	static bool frame_bytes(int opcode, const std::string &payload, std::string *out)
	{
		std::string frame(1, static_cast<char>(0x80 | opcode));
		const size_t n = payload.size();
		if (n < 126) {
			frame += static_cast<char>(0x80 | n);
		} else if (n < 65536) {
			frame += static_cast<char>(0x80 | 126);
			frame += static_cast<char>(n >> 8);
			frame += static_cast<char>(n & 0xff);
		} else {
			frame += static_cast<char>(0x80 | 127);
			for (int shift = 56; shift >= 0; shift -= 8)
				frame += static_cast<char>((n >> shift) & 0xff);
		}
		const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
		frame.append(mask, 4);
		for (size_t i = 0; i < n; i++)
			frame += static_cast<char>(payload[i] ^ mask[i % 4]);
		*out = std::move(frame);
		return true;
	}
	bool send_text(const std::string &text) { return send_frame(1, text); }
	bool send_raw(const std::string &bytes) { return send_all(fd_.get(), bytes); }

	// A frame with its FIN bit as given: opcode 0 continues a message.
	bool send_part(int opcode, bool fin, const std::string &payload)
	{
		std::string frame;
		if (!frame_bytes(opcode, payload, &frame))
			return false;
		if (!fin)
			frame[0] = static_cast<char>(frame[0] & 0x7f);
		return send_all(fd_.get(), frame);
	}

	// The status code of the close frame that ends what is sent, 0 for none
	// before the end or within 10 s; the messages before it are skipped.
	int close_code()
	{
		int opcode = 0;
		std::string payload;
		const auto end = Clock::now() + 10s;
		while (Clock::now() < end && frame(&opcode, &payload))
			if (opcode == 8)
				return payload.size() >= 2
					? (static_cast<unsigned char>(payload[0]) << 8)
						| static_cast<unsigned char>(payload[1])
					: 1005;
		return 0;
	}

	// Only the head of a text frame of n bytes, as its first part on the wire.
	bool announce(uint64_t n)
	{
		std::string head = { static_cast<char>(0x81), static_cast<char>(0x80 | 127) };
		for (int shift = 56; shift >= 0; shift -= 8)
			head += static_cast<char>((n >> shift) & 0xff);
		return send_all(fd_.get(), head + "\x12\x34\x56\x78");
	}

	// The next message of either kind: opcode 1 text, 2 binary; false at a
	// close frame, the end or an error.
	bool next_any(int *opcode, std::string *payload)
	{
		return frame(opcode, payload) && *opcode != 8;
	}

	// The next text message, and with pictures_too each state a picture comes
	// with, as its text.
	bool next(std::string *text, bool pictures_too = false)
	{
		if (pictures_too && !states_.empty()) {
			*text = states_.front();
			states_.pop_front();
			return true;
		}
		int opcode = 0;
		std::string payload;
		while (next_any(&opcode, &payload)) {
			if (opcode == 1) {
				*text = payload;
				return true;
			}
			if (!pictures_too || opcode != 2)
				continue;
			for (const Picture &p : pictures_of(payload))
				if (!p.state.empty())
					states_.push_back(p.state);
			if (!states_.empty())
				return next(text, true);
		}
		return false;
	}

	// The next text message, or the state a picture comes with, as its text.
	bool next_message(std::string *text) { return next(text, true); }

	// The next message of a type ("state", "error", ...), skipping the others;
	// a state on its own or with a picture.
	bool next_of(const std::string &type, std::string *text)
	{
		const std::string marker = "{\"type\":\"" + type + "\"";
		while (next_message(text))
			if (text->rfind(marker, 0) == 0)
				return true;
		return false;
	}

	// A picture of a picture message: its head, the state it comes with (the
	// head's last member, as its text; "" if none), its view area, its JPEG.
	struct Picture {
		std::string head, state, jpeg;
		int view = 0;
	};

	// The pictures of a picture message, each 4 bytes of the length of its
	// head (little-endian), the head (with "bytes", the JPEG's length), the
	// JPEG; none when the message is not made so, to its last byte.
	static std::vector<Picture> pictures_of(const std::string &payload)
	{
		std::vector<Picture> pictures;
		for (size_t at = 0; at < payload.size();) {
			if (payload.size() - at < 4)
				return {};
			const uint32_t n = static_cast<unsigned char>(payload[at])
				| static_cast<unsigned char>(payload[at + 1]) << 8
				| static_cast<unsigned char>(payload[at + 2]) << 16
				| static_cast<uint32_t>(static_cast<unsigned char>(payload[at + 3]))
					<< 24;
			if (payload.size() - at - 4 < n)
				return {};
			Picture p;
			p.head = payload.substr(at + 4, n);
			const Json head(p.head);
			const double bytes = head.number("bytes");
			if (!head.ok() || !(bytes >= 0) || payload.size() - at - 4 - n < bytes)
				return {};
			p.jpeg = payload.substr(at + 4 + n, static_cast<size_t>(bytes));
			p.view = static_cast<int>(head.number("view"));
			const std::string marker = ",\"state\":";
			const size_t s = p.head.find(marker);
			if (s != std::string::npos && p.head.back() == '}')
				p.state = p.head.substr(s + marker.size(),
							p.head.size() - s - marker.size() - 1);
			at += 4 + n + p.jpeg.size();
			pictures.push_back(std::move(p));
		}
		return pictures;
	}

private:
	std::deque<std::string> states_; // of pictures read, not yet handed out

	bool take(size_t n, std::string *out)
	{
		while (raw_.size() < n)
			if (!fill())
				return false;
		*out = raw_.substr(0, n);
		raw_.erase(0, n);
		return true;
	}

	// One whole message from the server (unmasked, possibly in fragments).
	bool frame(int *opcode, std::string *payload)
	{
		payload->clear();
		for (;;) {
			std::string h;
			if (!take(2, &h))
				return false;
			const bool fin = h[0] & 0x80;
			const int op = h[0] & 0x0f;
			uint64_t n = h[1] & 0x7f;
			std::string ext;
			if (n == 126 || n == 127) {
				if (!take(n == 126 ? 2 : 8, &ext))
					return false;
				n = 0;
				for (unsigned char c : ext)
					n = (n << 8) | c;
			}
			std::string part;
			if (!take(n, &part))
				return false;
			if (op != 0)
				*opcode = op;
			payload->append(part);
			if (fin)
				return true;
		}
	}
};

class PageSocketTest : public SceneProcessTest
{
protected:
	// The Moves the simulator recorded, as lines of the record.
	std::vector<std::string> recorded_moves()
	{
		std::vector<std::string> moves;
		std::ifstream in(record_);
		for (std::string line; std::getline(in, line);)
			if (line.find("\"method\":\"Move\"") != std::string::npos)
				moves.push_back(line);
		return moves;
	}

	// View area 1's pan in the next state, fractions of 180 degrees.
	double pan_now(WsClient &page)
	{
		std::string text;
		EXPECT_TRUE(page.next_of("state", &text));
		return Json(text).number("truth.views.0.pan");
	}
};

TEST_F(PageSocketTest, HelloSaysWhatTheCameraIsAndStatesComeWithThePictures)
{
	// A call before the page comes is in its hello.
	move_abs(1, 0, 0, 0);
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	std::string text;
	ASSERT_TRUE(page.next(&text));
	Json hello(text);
	ASSERT_TRUE(hello.ok()) << text;
	EXPECT_EQ(hello.text("type"), "hello");
	EXPECT_EQ(hello.text("camera"), "camera.conf") << "the name, not where the file lies";
	EXPECT_EQ(hello.text("you").rfind("page@127.0.0.1:", 0), 0u) << text;
	EXPECT_EQ(hello.length("views"), 3u);
	EXPECT_EQ(hello.number("views.1.stream.0"), 1280);
	EXPECT_EQ(hello.number("views.1.fov.0"), 64);
	EXPECT_EQ(hello.number("views.0.zoom_limit"), 6);
	EXPECT_EQ(hello.number("views.0.zoom_limit_without_upscaling"), 3);
	EXPECT_EQ(hello.text("views.0.max_speed"), "100");
	EXPECT_EQ(hello.number("views.2.stream.0"), 0);
	EXPECT_EQ(hello.text("objects.1.name"), "mover");
	EXPECT_EQ(hello.text("objects.0.colour"), "#e020d0");
	EXPECT_EQ(hello.text("objects.0.shape"), "box");
	EXPECT_EQ(hello.text("objects.2.shape"), "round");
	ASSERT_EQ(hello.length("calls"), 1u) << text;
	EXPECT_EQ(hello.text("calls.0.method"), "Move");
	EXPECT_EQ(hello.text("calls.0.decoded.pan_type"), "ABS");

	// One with each picture (two view areas at 30 fps), numbered in the order
	// sent; a picture's may be a little older than a state sent before it.
	const auto start = Clock::now();
	double seq = 0, time = -1;
	int states = 0;
	while (Clock::now() - start < 1s) {
		ASSERT_TRUE(page.next_of("state", &text));
		Json state(text);
		EXPECT_GT(state.number("seq"), seq);
		EXPECT_GT(state.number("truth.time"), time - 0.1);
		seq = state.number("seq");
		time = std::max(time, state.number("truth.time"));
		EXPECT_EQ(state.length("truth.objects"), 3u);
		EXPECT_EQ(state.length("heads"), 3u);
		states++;
	}
	EXPECT_GE(states, 40) << "states in a second";
	Json last(text);
	EXPECT_EQ(last.number("heads.1.view"), 2);
	EXPECT_NEAR(last.number("heads.0.published.zoom"), 1, 1e-9);
	EXPECT_NEAR(
		last.number("wall") - last.number("truth.time"),
		std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
				.count()
			- time,
		5.0);
}

TEST_F(PageSocketTest, AMessageThatIsNotAGoodPointIsAnsweredWithAnErrorAndChangesNothing)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	const double pan_before = pan_now(page);
	const std::string padded = "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,"
				   "\"zoom\":1"
		+ std::string(1000, ' ') + "}";
	const struct {
		std::string message;
		const char *error;
	} cases[] = {
		{ "point there", "not JSON" },
		{ "", "not JSON: the message is empty" },
		{ "[1,2]", "expected a JSON object" },
		{ "null", "expected a JSON object" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0}", "no 'zoom'" },
		{ "{\"type\":\"move\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "'type' is not \"point\"" },
		{ "{\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "'type' is not \"point\"" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1,"
		  "\"rate\":1}",
		  "unknown member 'rate'" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1,"
		  "\"speed\":0}",
		  "speed 0 is not a fraction of the view area's highest speed" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1,"
		  "\"speed\":1.5}",
		  "speed 1.5 is not a fraction" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1,"
		  "\"speed\":\"fast\"}",
		  "'speed' is not a number" },
		{ "{\"type\":\"watch\"}", "no 'views'" },
		{ "{\"type\":\"watch\",\"views\":1}", "'views' is not an array" },
		{ "{\"type\":\"watch\",\"views\":[1,\"2\"]}", "not an integer" },
		{ "{\"type\":\"watch\",\"views\":[9]}", "no view area 9" },
		{ "{\"type\":\"watch\",\"views\":[1],\"fps\":5}", "unknown member 'fps'" },
		{ "{\"type\":\"watch\",\"views\":[1],\"widths\":300}", "'widths' is not an array" },
		{ "{\"type\":\"watch\",\"views\":[1,2],\"widths\":[300]}",
		  "one width for each of 'views'" },
		{ "{\"type\":\"watch\",\"views\":[1],\"widths\":[0]}", "not an integer above 0" },
		{ "{\"type\":\"watch\",\"views\":[1],\"widths\":[300.5]}",
		  "not an integer above 0" },
		{ "{\"type\":\"point\",\"view\":\"1\",\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "'view' is not an integer" },
		{ "{\"type\":\"point\",\"view\":1.5,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "'view' is not an integer" },
		{ "{\"type\":\"point\",\"view\":9,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "no view area 9" },
		{ "{\"type\":\"point\",\"view\":4294967297,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":"
		  "1}",
		  "no view area 4294967297" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":\"1\",\"tilt_deg\":0,\"zoom\":1}",
		  "'pan_deg' is not a number" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":null,\"tilt_deg\":0,\"zoom\":1}",
		  "'pan_deg' is not a number" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1e999,\"tilt_deg\":0,\"zoom\":1}",
		  "'pan_deg' is not a finite number" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":180.5,\"tilt_deg\":0,\"zoom\":1}",
		  "pan_deg 180.5 is outside the view area's limits -180 to 180 degrees" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":0,\"tilt_deg\":-91,\"zoom\":1}",
		  "tilt_deg -91 is outside the view area's limits -90 to 90 degrees" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":0,\"tilt_deg\":0,\"zoom\":0.5}",
		  "zoom 0.5 is outside the view area's limits 1 to 6" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":0,\"tilt_deg\":0,\"zoom\":6.01}",
		  "zoom 6.01 is outside" },
		{ padded, "a message of 1059 bytes: at most 1024 are taken" },
		// What json-glib lets through: the last of two members, the first of
		// two values, a string cut at a NUL, an integer beyond 64 bits.
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1,"
		  "\"view\":2}",
		  "member 'view' is given twice" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}"
		  "{\"type\":\"point\",\"view\":2,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "more than one JSON value" },
		{ "{\"type\":\"point\\u0000x\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":1}",
		  "a NUL character (\\u0000) in a string" },
		{ "{\"type\":\"point\",\"view\":1,\"pan_deg\":1,\"tilt_deg\":0,\"zoom\":"
		  "99999999999999999999}",
		  "the integer 99999999999999999999 is too large" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message.substr(0, 100));
		ASSERT_TRUE(page.send_text(c.message));
		std::string text;
		ASSERT_TRUE(page.next_of("error", &text));
		EXPECT_NE(Json(text).text("message").find(c.error), std::string::npos) << text;
	}
	ASSERT_TRUE(page.send_frame(2, "{\"type\":\"point\"}"));
	std::string text;
	ASSERT_TRUE(page.next_of("error", &text));
	EXPECT_NE(text.find("a binary message"), std::string::npos) << text;

	// Nothing was moved, nor recorded; the page is still served.
	EXPECT_TRUE(recorded_moves().empty());
	EXPECT_EQ(pan_now(page), pan_before);

	// What a page may send: the view area goes there, as a Move from the page.
	ASSERT_TRUE(page.send_text(
		"{\"type\":\"point\",\"view\":1,\"pan_deg\":9,\"tilt_deg\":-4.5,\"zoom\":2}"));
	ASSERT_TRUE(page.next_of("pointed", &text));
	EXPECT_EQ(Json(text).number("pan_deg"), 9) << text;
	std::vector<std::string> moves = recorded_moves();
	ASSERT_EQ(moves.size(), 1u);
	Json move(moves[0]);
	EXPECT_EQ(move.text("sender").rfind("page@127.0.0.1:", 0), 0u) << moves[0];
	EXPECT_EQ(move.text("path"), "/com/vorlin/PTZ/Coordinator/1");
	EXPECT_EQ(move.text("decoded.pan_type"), "ABS");
	EXPECT_NEAR(move.number("decoded.pan_deg"), 9, 180.0 / 65536);
	EXPECT_NEAR(move.number("decoded.tilt_deg"), -4.5, 180.0 / 65536);
	EXPECT_NEAR(move.number("decoded.zoom_factor"), 2, 1e-3);
	EXPECT_EQ(move.number("decoded.speed"), 1);
	EXPECT_TRUE(wait_head(std::round(9.0 / 180 * 65536) / 65536, 2.0));

	// Beyond what is taken at all the connection is dropped at once, without
	// the message being read.
	ASSERT_TRUE(page.announce(70 * 1024));
	const auto sent = Clock::now();
	while (page.next(&text)) { }
	EXPECT_LT(Clock::now() - sent, 5s) << "the connection stayed open";
}

TEST_F(PageSocketTest, OnlyTheCamerasOwnPageOnThisMachineMayConnect)
{
	const std::string self = "http://127.0.0.1:" + std::to_string(port_);
	const struct {
		std::string headers;
		int status;
		const char *reason;
		std::string path = "/live";
	} cases[] = {
		{ "", 101, "" },
		{ "Origin: " + self + "\r\n", 101, "" },
		{ "Origin: http://elsewhere.example\r\n", 403,
		  "origin 'http://elsewhere.example' is not this camera's page" },
		{ "Origin: null\r\n", 403, "origin 'null'" },
		{ "Host: camera.example:" + std::to_string(port_)
			  + "\r\nOrigin: http://camera.example:" + std::to_string(port_) + "\r\n",
		  403, "is not this machine" },
		{ "Host: localhost:" + std::to_string(port_)
			  + "\r\nOrigin: http://localhost:" + std::to_string(port_) + "\r\n",
		  101, "" },
		// A name that resolves here for a while (DNS rebinding), without an Origin.
		{ "Host: camera.example:" + std::to_string(port_) + "\r\n", 403,
		  "is not this machine" },
		// Every path under the page's own meets the same checks; none upgrades.
		{ "Origin: http://evil.example\r\n", 403, "origin 'http://evil.example'",
		  "/live/x" },
		{ "Host: evil.example:" + std::to_string(port_) + "\r\n", 403,
		  "is not this machine", "/live/" },
		{ "", 404, "no such page '/live/x'", "/live/x" },
		{ "Origin: " + self + "\r\n", 404, "no such page '/live/'", "/live/" },
		{ "Origin: " + self + "\r\n", 200, "", "/" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path + " " + c.headers);
		WsClient page;
		ASSERT_TRUE(page.open(port_, c.headers, 0, c.path));
		EXPECT_EQ(page.status(), c.status) << page.answer();
		EXPECT_NE(page.answer().find(c.reason), std::string::npos) << page.answer();
	}
}

// For the tests that weigh the simulator's memory: under AddressSanitizer
// what is freed is held back (its quarantine, 256 MiB), which would count.
class PageMemoryTest : public PageSocketTest
{
protected:
	PageMemoryTest()
	{
#if defined(__SANITIZE_ADDRESS__)
		const char *options = std::getenv("ASAN_OPTIONS");
		extra_env_.push_back(std::string("ASAN_OPTIONS=") + (options ? options : "")
				     + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
#endif
	}
};

// The simulator's resident memory, KiB.
long resident_kib(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	for (std::string line; std::getline(in, line);)
		if (line.rfind("VmRSS:", 0) == 0)
			return std::strtol(line.c_str() + 6, nullptr, 10);
	return -1;
}

TEST_F(PageMemoryTest, AMessageInFramesIsRefusedAsSoonAsItPassesTheLimit)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	// No pictures: what they cost to draw is not what this weighs.
	ASSERT_TRUE(page.send_text("{\"type\":\"watch\",\"views\":[]}"));
	std::string watching;
	ASSERT_TRUE(page.next_of("watching", &watching));
	const long before = resident_kib(pid_);
	// 60 000 bytes a frame, 200 frames: 12 MB if it were all taken.
	const std::string part(60000, 'x');
	ASSERT_TRUE(page.send_part(1, false, part));
	int sent = 1;
	while (sent < 200 && page.send_part(0, false, part))
		sent++;
	EXPECT_EQ(page.close_code(), 1009) << "the message was not refused";
	EXPECT_LT(sent, 200) << "every frame was taken";
	EXPECT_LT(resident_kib(pid_) - before, 4096) << "KiB taken by the message";

	// Below the limit in frames, a message is read whole and answered.
	WsClient other;
	ASSERT_TRUE(other.open(port_));
	const std::string point = "{\"type\":\"point\",\"view\":1,\"pan_deg\":3,\"tilt_deg\":0,"
				  "\"zoom\":1}";
	ASSERT_TRUE(other.send_part(1, false, point.substr(0, 10)));
	ASSERT_TRUE(other.send_part(0, false, point.substr(10, 10)));
	ASSERT_TRUE(other.send_part(0, true, point.substr(20)));
	std::string text;
	ASSERT_TRUE(other.next_of("pointed", &text));
}

TEST_F(PageMemoryTest, RepliesToAPageThatDoesNotReadAreDroppedNotQueued)
{
	WsClient flood;
	ASSERT_TRUE(flood.open(port_, "", 4096));
	ASSERT_EQ(flood.status(), 101) << flood.answer();
	// No pictures: what they cost to draw is not what this weighs.
	ASSERT_TRUE(flood.send_text("{\"type\":\"watch\",\"views\":[]}"));
	std::this_thread::sleep_for(500ms);
	const long before = resident_kib(pid_);
	// Each earns an error reply of about 100 bytes; the page never reads one.
	std::string burst;
	for (int i = 0; i < 1000; i++) {
		std::string frame;
		ASSERT_TRUE(WsClient::frame_bytes(1, "{\"zz\":1}", &frame));
		burst += frame;
	}
	for (int i = 0; i < 300; i++)
		ASSERT_TRUE(flood.send_raw(burst)) << "burst " << i;
	// Its last message is taken like any other: all before it were read.
	ASSERT_TRUE(flood.send_text(
		"{\"type\":\"point\",\"view\":1,\"pan_deg\":18,\"tilt_deg\":0,\"zoom\":1}"));
	EXPECT_TRUE(wait_head(std::round(0.1 * 65536) / 65536, 1.0));
	EXPECT_LT(resident_kib(pid_) - before, 8192) << "KiB held for the page";

	// Another page is served as ever.
	WsClient reader;
	ASSERT_TRUE(reader.open(port_));
	std::string text;
	EXPECT_TRUE(reader.next_of("state", &text));
}

TEST_F(PageSocketTest, AStalledPageSkipsStatesButNoCallAndHoldsUpNoOtherPage)
{
	// A page that does not read, with a small receive buffer: its socket fills at once.
	WsClient stalled;
	ASSERT_TRUE(stalled.open(port_, "", 4096));
	ASSERT_EQ(stalled.status(), 101);
	WsClient reader;
	ASSERT_TRUE(reader.open(port_));

	std::string text;
	int states = 0;
	const auto start = Clock::now();
	while (Clock::now() - start < 3s) {
		ASSERT_TRUE(reader.next_of("state", &text)) << "the reading page got no state";
		states++;
	}
	EXPECT_GE(states, 30) << "states in 3 s to the page that reads";
	const double newest = Json(text).number("seq");
	// A call while the page is stalled reaches it all the same.
	move_abs(2, 1000, 0, 0);

	// Reading again, the stalled page gets what its socket held, then the
	// newest states: the ones it could not take were skipped, not queued.
	double seq = 0, jump = 0;
	bool got_call = false;
	for (int i = 0; i < 1000 && seq < newest; i++) {
		ASSERT_TRUE(stalled.next_message(&text));
		Json m(text);
		if (m.text("type") != "state")
			continue;
		jump = std::max(jump, m.number("seq") - seq);
		seq = m.number("seq");
		for (size_t c = 0; c < m.length("calls"); c++)
			got_call |= m.text("calls." + std::to_string(c) + ".path")
				== "/com/vorlin/PTZ/Coordinator/2";
	}
	EXPECT_GE(seq, newest) << "the stalled page's states stayed old";
	EXPECT_GT(jump, 20) << "no states were skipped for the stalled page";
	for (int i = 0; i < 100 && !got_call; i++) {
		ASSERT_TRUE(stalled.next_of("state", &text));
		Json m(text);
		for (size_t c = 0; c < m.length("calls"); c++)
			got_call |= m.text("calls." + std::to_string(c) + ".path")
				== "/com/vorlin/PTZ/Coordinator/2";
	}
	EXPECT_TRUE(got_call) << "the call made while the page was stalled did not reach it";
}

TEST_F(PageSocketTest, PicturesOfEveryViewAreaComeOnThePageSocketWithThePoseTheyShow)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	std::map<int, int> pictures;
	std::map<int, std::string> heads;
	int messages = 0, together = 0; // picture messages, those with both view areas'
	const auto start = Clock::now();
	std::string state;
	while (Clock::now() - start < 2s) {
		int opcode = 0;
		std::string payload;
		ASSERT_TRUE(page.next_any(&opcode, &payload));
		if (opcode == 1) {
			if (payload.rfind("{\"type\":\"state\"", 0) == 0)
				state = payload;
			continue;
		}
		// The pictures of one moment in one message, each with its head.
		const std::vector<WsClient::Picture> parts = WsClient::pictures_of(payload);
		ASSERT_FALSE(parts.empty()) << "not a picture message";
		messages++;
		std::map<int, double> times; // of this message's pictures, by view area
		bool first = false; // a view area's first picture, drawn at once when watched
		for (const WsClient::Picture &p : parts) {
			first |= pictures.count(p.view) == 0;
			Json head(p.head);
			EXPECT_EQ(p.jpeg.substr(0, 2), "\xff\xd8") << "not a JPEG";
			EXPECT_EQ(p.jpeg.substr(p.jpeg.size() - 2), "\xff\xd9") << "not all of a JPEG";
			const int view = p.view;
			EXPECT_EQ(times.count(view), 0u) << "view area " << view << " twice in a message";
			times[view] = head.number("time");
			pictures[view]++;
			heads[view] = p.head;
			EXPECT_GT(head.number("time"), 0);
			EXPECT_EQ(head.length("pose"), 3u);
			// The state it comes with is of the moment it shows: its head at the
			// picture's pose, so that what is drawn over it lies where it shows.
			Json with(p.state);
			ASSERT_TRUE(with.ok()) << p.head;
			EXPECT_EQ(with.text("type"), "state");
			EXPECT_EQ(with.number("truth.time"), head.number("time"));
			const std::string truth_head = "truth.views." + std::to_string(view - 1) + ".";
			EXPECT_EQ(with.number(truth_head + "view"), view);
			EXPECT_NEAR(with.number(truth_head + "pan"), head.number("pose.0"), 1e-12);
			EXPECT_NEAR(with.number(truth_head + "tilt"), head.number("pose.1"), 1e-12);
			EXPECT_NEAR(with.number(truth_head + "zoom"), head.number("pose.2"), 1e-12);
			state = p.state;
		}
		if (times.size() == 2) {
			together++;
			// Of one frame: taken at one instant, not a frame period (33 ms) apart.
			// Not the first: it is drawn when the page starts watching, and may go
			// with the other view area's picture of the frame after.
			if (!first) {
				EXPECT_NEAR(times[1], times[2], 0.010);
			}
		}
	}
	// Both view areas' pictures of a frame mostly in one message (one may go
	// alone when the other is late to be drawn).
	EXPECT_GT(together * 2, messages) << together << " of " << messages;
	// About the frame rate (30) for each view area with a picture, none for the 0x0 one.
	EXPECT_GE(pictures[1], 20) << heads[1];
	EXPECT_GE(pictures[2], 20) << heads[2];
	EXPECT_EQ(pictures.count(3), 0u);
	EXPECT_NEAR(Json(heads[2]).number("pose.2"), 1, 1e-9) << heads[2];

	// A page that watches only view area 2 (its other card out of sight) gets only its
	// pictures; one that watches none (a tab in the background) gets none, states still.
	const struct {
		const char *views;
		int one, two; // pictures of each expected in a second, at least (-1: none)
	} watches[] = { { "[2]", -1, 15 }, { "[]", -1, -1 }, { "[1,2]", 15, 15 } };
	for (const auto &w : watches) {
		SCOPED_TRACE(w.views);
		ASSERT_TRUE(page.send_text(std::string("{\"type\":\"watch\",\"views\":") + w.views
					   + "}"));
		std::string text;
		ASSERT_TRUE(page.next_of("watching", &text));
		std::map<int, int> got;
		int states = 0;
		const auto from = Clock::now();
		while (Clock::now() - from < 1s) {
			int opcode = 0;
			std::string payload;
			ASSERT_TRUE(page.next_any(&opcode, &payload));
			if (opcode == 1) {
				states += payload.rfind("{\"type\":\"state\"", 0) == 0;
				continue;
			}
			for (const WsClient::Picture &p : WsClient::pictures_of(payload)) {
				states += !p.state.empty();
				got[p.view]++;
			}
		}
		EXPECT_GE(states, 10) << "with the pictures or on their own";
		for (const auto &[view, least] :
		     { std::pair { 1, w.one }, std::pair { 2, w.two } }) {
			if (least < 0)
				EXPECT_EQ(got.count(view), 0u) << "view " << view;
			else
				EXPECT_GE(got[view], least) << "view " << view;
		}
	}

	// The state carries what the analytics handed out for each view area.
	Json last(state);
	ASSERT_EQ(last.length("detections"), 3u) << state;
	EXPECT_EQ(last.number("detections.0.view"), 1);
	EXPECT_GE(last.number("detections.0.picture"), 0) << state;
	EXPECT_LE(last.number("detections.0.time"), last.number("truth.time") - 0.2 + 1e-9);
}

// A JPEG decoded to RGB; width 0 when it does not decode.
struct Rgb24 {
	int width = 0, height = 0;
	std::vector<unsigned char> rgb;
	const unsigned char *at(int x, int y) const
	{
		return &rgb[(static_cast<size_t>(y) * width + x) * 3];
	}
};

Rgb24 decode_jpeg(const std::string &jpeg)
{
	Rgb24 out;
	tjhandle handle = tjInitDecompress();
	int width = 0, height = 0, subsampling = 0, colourspace = 0;
	auto *data = reinterpret_cast<const unsigned char *>(jpeg.data());
	if (tjDecompressHeader3(handle, data, jpeg.size(), &width, &height, &subsampling,
				&colourspace)
	    == 0) {
		out.rgb.resize(static_cast<size_t>(width) * height * 3);
		if (tjDecompress2(handle, data, jpeg.size(), out.rgb.data(), width, 0, height,
				  TJPF_RGB, 0)
		    == 0) {
			out.width = width;
			out.height = height;
		}
	}
	tjDestroy(handle);
	return out;
}

TEST_F(PageSocketTest, APageIsSentPicturesAsWideAsItShowsThem)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	// The width shown, rounded up to 16 pixels, the stream's height in
	// proportion; the stream's own size once that is no smaller.
	const struct {
		const char *widths;
		int one[2], two[2];
	} cases[] = {
		{ "[250,1000]", { 256, 144 }, { 1008, 567 } },
		{ "[1,1280]", { 16, 9 }, { 1280, 720 } },
		{ "[630,5000]", { 640, 360 }, { 1280, 720 } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.widths);
		ASSERT_TRUE(page.send_text(
			std::string("{\"type\":\"watch\",\"views\":[1,2],\"widths\":") + c.widths
			+ "}"));
		std::string text;
		ASSERT_TRUE(page.next_of("watching", &text));
		// Pictures drawn before the watch may still come: the last of a second counts.
		std::map<int, std::string> last;
		const auto from = Clock::now();
		while (Clock::now() - from < 1s) {
			int opcode = 0;
			std::string payload;
			ASSERT_TRUE(page.next_any(&opcode, &payload));
			if (opcode == 2)
				for (const WsClient::Picture &p : WsClient::pictures_of(payload))
					last[p.view] = p.jpeg;
		}
		for (const auto &[view, size] :
		     { std::pair { 1, c.one }, std::pair { 2, c.two } }) {
			Rgb24 p = decode_jpeg(last[view]);
			EXPECT_EQ(p.width, size[0]) << "view " << view;
			EXPECT_EQ(p.height, size[1]) << "view " << view;
		}
		if (c.one[0] != 256)
			continue;
		// The same window at the smaller size: view area 1's box (60 pixels
		// at (420, 130) of 640x360) is 24 pixels at (168, 52) of 256x144.
		Rgb24 p = decode_jpeg(last[1]);
		ASSERT_EQ(p.width, 256);
		const auto box = [&p](int x, int y) {
			const unsigned char *rgb = p.at(x, y);
			return std::abs(rgb[0] - 0xe0) <= 40 && std::abs(rgb[1] - 0x20) <= 40
				&& std::abs(rgb[2] - 0xd0) <= 40;
		};
		ASSERT_TRUE(box(168, 52));
		int left = 168, right = 168;
		while (left > 0 && box(left - 1, 52))
			left--;
		while (right + 1 < p.width && box(right + 1, 52))
			right++;
		EXPECT_NEAR((left + right) / 2.0, 168, 1.0);
		EXPECT_NEAR(right - left + 1, 24, 2);
	}
	// The stream of the same view area keeps its own size.
	Response snapshot = request(port_, "/snapshot?camera=1");
	ASSERT_EQ(snapshot.status, 200);
	Rgb24 full = decode_jpeg(snapshot.body);
	EXPECT_EQ(full.width, 640);
	EXPECT_EQ(full.height, 360);
}

// While a page gets pictures, its states come with them; a state of its own
// comes at the next tick only for what a reader must see at once: a call, a
// head that starts or stops.
TEST_F(PageSocketTest, AStateOfItsOwnComesOnlyWhenAReaderMustSeeItAtOnce)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_EQ(page.status(), 101) << page.answer();
	std::string text;
	ASSERT_TRUE(page.next(&text)); // the hello
	do // the first state on its own
		ASSERT_TRUE(page.next(&text));
	while (text.rfind("{\"type\":\"state\"", 0) != 0);

	// What came in a while: states on their own (each kept), pictures with
	// one, and the calls they all brought.
	struct Seen {
		std::vector<std::string> own;
		int with_pictures = 0;
		std::vector<std::string> calls; // their methods
	};
	const auto read_for = [&page](auto span, const std::function<bool(const Seen &)> &done) {
		Seen seen;
		const auto from = Clock::now();
		while (Clock::now() - from < span && !(done && done(seen))) {
			int opcode = 0;
			std::string payload;
			if (!page.next_any(&opcode, &payload))
				break;
			std::string state;
			if (opcode == 1 && payload.rfind("{\"type\":\"state\"", 0) == 0) {
				seen.own.push_back(payload);
				state = payload;
			}
			std::vector<std::string> states = { state };
			if (opcode == 2)
				for (const WsClient::Picture &p : WsClient::pictures_of(payload)) {
					states.push_back(p.state);
					seen.with_pictures += !p.state.empty();
				}
			for (const std::string &one : states) {
				const Json m(one);
				for (size_t c = 0; c < m.length("calls"); c++)
					seen.calls.push_back(
						m.text("calls." + std::to_string(c) + ".method"));
			}
		}
		return seen;
	};

	// At rest: the pictures bring the states (the mover moves in them all the while).
	const Seen rest = read_for(1s, nullptr);
	EXPECT_GE(rest.with_pictures, 40);
	EXPECT_EQ(rest.own.size(), 0u) << rest.own.front();

	// A move: its call with the next state, one on its own at the next tick
	// at the latest (as the head starts), the head moving in the pictures'
	// states, and a state on its own at once when it stops, where it stopped.
	move_abs(1, 3641, 0, 0); // 10 degrees at full speed
	const auto stopped = [](const std::string &own) {
		const Json m(own);
		return !m.truth("heads.0.moving") && m.length("calls") == 0
			&& std::abs(m.number("truth.views.0.pan") - 3641 / 65536.0) < 1e-6;
	};
	const Seen move = read_for(10s, [&stopped](const Seen &s) {
		return !s.own.empty() && stopped(s.own.back());
	});
	ASSERT_FALSE(move.own.empty()) << "no state of its own after the call";
	EXPECT_EQ(move.calls, std::vector<std::string> { "Move" });
	EXPECT_TRUE(Json(move.own.front()).truth("heads.0.moving")) << move.own.front();
	EXPECT_TRUE(stopped(move.own.back())) << move.own.back();
	EXPECT_LE(move.own.size(), 3u) << "the call, the start, the stop";
	EXPECT_GT(move.with_pictures, 0) << "the move took no picture's time";

	// A page without pictures gets a state on its own at least ten times a second.
	ASSERT_TRUE(page.send_text("{\"type\":\"watch\",\"views\":[]}"));
	ASSERT_TRUE(page.next_of("watching", &text));
	const Seen none = read_for(1s, nullptr);
	EXPECT_EQ(none.with_pictures, 0);
	EXPECT_GE(none.own.size(), 10u);
	EXPECT_LE(none.own.size(), 12u);
}

TEST_F(PageSocketTest, APointAtASpeedIsTheMoveAtThatFractionOfTheHighestSpeed)
{
	WsClient page;
	ASSERT_TRUE(page.open(port_));
	ASSERT_TRUE(page.send_text("{\"type\":\"point\",\"view\":1,\"pan_deg\":9,\"tilt_deg\":0,"
				   "\"zoom\":1,\"speed\":0.25}"));
	std::string text;
	ASSERT_TRUE(page.next_of("pointed", &text));
	std::vector<std::string> moves = recorded_moves();
	ASSERT_EQ(moves.size(), 1u);
	EXPECT_NEAR(Json(moves[0]).number("decoded.speed"), 0.25, 1e-6) << moves[0];
}

} // namespace

#endif // VANTREL_HTTP
