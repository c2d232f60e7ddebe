// scene_process.cpp - starting and stopping the simulator with its scene, sockets to its HTTP port
#include "scene_process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "camsim_test_env.h"
#include "child_process.h"
#include "glib_ptr.h"

namespace vantrel::scene_test {

// Runs the simulator as a child process in a scratch directory and gives tests three ways to look
// at it: plain HTTP sockets, the truth file it writes, and calls on the test bus. SetUp writes
// this scene, spawns the process, waits for its ready line, reads the HTTP port from its output
// and then opens the bus connection that width_height and move_abs use. wait_head goes with
// move_abs: it polls the truth file until view 1 shows the wanted pose. TearDown drops the bus,
// stops the process and deletes its files.
const char DESCRIPTION[] = "[view 1]\n"
			   "stream = 640x360\n"
			   "fov = 64 36\n"
			   "[view 2]\n"
			   "stream = 1280x720\n"
			   "fov = 64 36\n"
			   "[view 3]\n"
			   "stream = 0x0\n"
			   "[scene]\n"
			   "detection_rate = 10\n"
			   "detection_latency = 0.2\n"
			   "[object box]\n"
			   "size = 6 6\n"
			   "colour = #e020d0\n"
			   "waypoints = 0 0.05555555555555555 0.027777777777777776\n"
			   "[object mover]\n"
			   "class = ball\n"
			   "size = 2 2\n"
			   "colour = #f0e020\n"
			   "pan = 0.05 sin(4)\n"
			   "tilt = 0.08 + 0.01 sin(3)\n"
			   "[object disc]\n"
			   "size = 6 6\n"
			   "colour = #20d0e0\n"
			   "shape = round\n"
			   "waypoints = 0 -0.05555555555555555 0.027777777777777776\n";

UniqueFd connect_to(uint16_t port, int receive_buffer)
{
	UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
	// Set before the connect, because TCP settles its window scale in the handshake. 0 keeps the
	// system's default size.
	if (receive_buffer > 0)
		setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer,
			   sizeof(receive_buffer));
	timeval timeout { 10, 0 };
	// Ten seconds for one receive, not for a whole answer: the wait starts again at each recv.
	setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	// Also bounds the connect: a server that stopped accepting fails a test, never hangs it.
	setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
	sockaddr_in address {};
	address.sin_family = AF_INET;
	address.sin_port = htons(port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
		return UniqueFd();
	return fd;
}

bool send_all(int fd, const std::string &text)
{
	// One send has to take the whole text; a partial write counts as a failure. MSG_NOSIGNAL makes
	// a closed peer an error return instead of a SIGPIPE that would end the test process.
	return send(fd, text.data(), text.size(), MSG_NOSIGNAL)
		== static_cast<ssize_t>(text.size());
}

Response request(uint16_t port, const std::string &target, const std::string &method,
		 const char *host)
{
	Response r;
	UniqueFd fd = connect_to(port);
	const std::string host_line = host ? std::string("Host: ") + host + "\r\n" : "";
	if (!fd
	    || !send_all(fd.get(), method + " " + target + " HTTP/1.0\r\n" + host_line + "\r\n"))
		return r;
	std::string all;
	char buffer[65536];
	ssize_t n;
	// Ends on 0 when the server closes, and also on -1, such as a receive timeout; the bytes that
	// came before are still parsed.
	while ((n = recv(fd.get(), buffer, sizeof(buffer), 0)) > 0)
		all.append(buffer, static_cast<size_t>(n));
	size_t end = all.find("\r\n\r\n");
	// Without a complete head the status stays 0 and both strings stay empty, the same result as a
	// failed connection.
	if (end == std::string::npos)
		return r;
	r.head = all.substr(0, end);
	r.body = all.substr(end + 4);
	// %*d reads the minor version without storing it, so "HTTP/1.0 200 OK" and "HTTP/1.1 200 OK"
	// both give 200.
	std::sscanf(r.head.c_str(), "HTTP/1.%*d %d", &r.status);
	return r;
}

bool AnswerReader::read_head()
{
	// Searches the whole buffer after each fill, since the blank line may arrive split over two
	// receives.
	while (raw_.find("\r\n\r\n") == std::string::npos)
		if (!fill())
			return false;
	size_t end = raw_.find("\r\n\r\n");
	head_ = raw_.substr(0, end);
	// Body bytes that came together with the head stay at the front of raw_ for the reads that
	// follow.
	raw_.erase(0, end + 4);
	std::sscanf(head_.c_str(), "HTTP/1.%*d %d", &status_);
	return true;
}

bool AnswerReader::fill()
{
	char buffer[16384];
	ssize_t n = recv(fd_.get(), buffer, sizeof(buffer), 0);
	if (n <= 0)
		return false;
	raw_.append(buffer, static_cast<size_t>(n));
	return true;
}

// Searches text instead of parsing JSON, so the key found is the first one after the marker,
// whichever object it belongs to. NAN when either is missing.
double TruthLine::after(const std::string &marker, const std::string &key) const
{
	size_t at = text.find(marker);
	if (at == std::string::npos)
		return NAN;
	at = text.find("\"" + key + "\":", at);
	// The 3 covers the two quotes and the colon around the key, so strtod starts at the value.
	return at == std::string::npos ? NAN
				       : std::strtod(text.c_str() + at + key.size() + 3, nullptr);
}

std::vector<TruthLine> read_truth(const std::string &path)
{
	std::vector<TruthLine> lines;
	std::ifstream in(path);
	std::string text;
	// Lines with another start are skipped. {"time": is 8 characters long, which puts strtod on
	// the number.
	while (std::getline(in, text))
		if (text.rfind("{\"time\":", 0) == 0)
			lines.push_back({ std::strtod(text.c_str() + 8, nullptr), text });
	return lines;
}

// extra_env_ must be filled before this runs, as it is read once, for the spawn. A failed ASSERT
// leaves SetUp at that step, and TearDown still runs.
void SceneProcessTest::SetUp()
{
	UniqueGChars dir(g_dir_make_tmp("vantrel-pictures-XXXXXX", nullptr));
	ASSERT_NE(dir, nullptr);
	dir_ = dir.get();
	// The temporary stream closes at the end of the statement, so the file is written out before
	// the simulator opens it.
	std::ofstream(dir_ + "/camera.conf") << DESCRIPTION;
	truth_ = dir_ + "/truth.jsonl";
	record_ = dir_ + "/record.jsonl";

	test::ChildOutput output;
	output.out_path = dir_ + "/out";
	output.err_path = dir_ + "/err";
	output.stdin_from_null = true;
	std::vector<std::string> args = { VANTREL_CAMSIM_PATH,
					  "--bus",
					  camsim_test::bus_address(),
					  "--camera",
					  dir_ + "/camera.conf",
					  "--group-store",
					  dir_ + "/groups",
					  "--truth",
					  truth_,
					  "--record",
					  record_ };
	// Port 0 lets the system pick a free port, which is then read back from the output below.
	if (VANTREL_HTTP)
		args.insert(args.end(), { "--http", "0", "--fps", "30", "--max-viewers", "2" });
	std::vector<std::string> env;
	for (const std::string &e : test::current_environment()) {
		// The name keeps its "=", so an extra HOME=/x replaces HOME but leaves HOMEPAGE alone.
		const std::string name = e.substr(0, e.find('=') + 1);
		if (std::none_of(extra_env_.begin(), extra_env_.end(),
				 [&name](const std::string &x) { return x.rfind(name, 0) == 0; }))
			env.push_back(e);
	}
	env.insert(env.end(), extra_env_.begin(), extra_env_.end());
	pid_ = test::spawn_child(args, env, output);
	ASSERT_GT(pid_, 0);

	auto end = Clock::now() + TIMEOUT;
	std::string out;
	while (Clock::now() < end) {
		out = test::read_file(dir_ + "/out");
		if (out.find("vantrel-camsim: ready:") != std::string::npos)
			break;
		std::this_thread::sleep_for(20ms);
	}
	// The loop also ends on a timeout, so the ready line is looked for once more.
	ASSERT_NE(out.find("vantrel-camsim: ready:"), std::string::npos)
		<< out << test::read_file(dir_ + "/err");
	if (VANTREL_HTTP) {
		size_t at = out.find("pictures at http://127.0.0.1:");
		ASSERT_NE(at, std::string::npos) << out;
		// The text searched for is 29 characters long, so the parse starts at the port's first
		// digit.
		port_ = static_cast<uint16_t>(std::strtoul(out.c_str() + at + 29, nullptr, 10));
		ASSERT_GT(port_, 0);
	}

	std::string error;
	bus_.reset(test::connect_to_bus(camsim_test::bus_address(), &error));
	ASSERT_TRUE(bus_) << error;
}

void SceneProcessTest::TearDown()
{
	bus_.reset();
	// pid_ is still -1 when SetUp stopped before the spawn, and kill(-1) would signal every
	// process the test may reach.
	if (pid_ > 0) {
		// A clean stop, also with viewers just gone (and no leak under a
		// sanitizer).
		kill(pid_, SIGTERM);
		int status = -1;
		auto end = Clock::now() + TIMEOUT;
		pid_t done = 0;
		// With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended and
		// been reaped.
		while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < end)
			std::this_thread::sleep_for(10ms);
		if (done == pid_) {
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
				<< "status " << status << ": " << test::read_file(dir_ + "/err");
		} else {
			ADD_FAILURE() << "the simulator did not stop on SIGTERM";
			test::kill_child(pid_);
		}
	}
	// rmdir takes only an empty directory, so a new output file of the simulator has to be added
	// to this list.
	for (const char *f :
	     { "/camera.conf", "/truth.jsonl", "/record.jsonl", "/out", "/err", "/groups" })
		unlink((dir_ + f).c_str());
	rmdir(dir_.c_str());
}

std::pair<int32_t, int32_t> SceneProcessTest::width_height(int view)
{
	test::Outcome o
		= test::call(bus_.get(), "com.vorlin.Streamer", "/com/vorlin/Streamer/Video",
			     "com.vorlin.Streamer.Video", "GetWidthHeight",
			     g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi",
					   ("camera=" + std::to_string(view)).c_str()));
	// -1 marks a failed call and leaves 0 by 0 free as a real answer.
	int32_t w = -1, h = -1;
	if (o.reply)
		g_variant_get(o.reply.get(), "(ii)", &w, &h);
	return { w, h };
}

void SceneProcessTest::move_abs(int view, int32_t pan, int32_t tilt, int32_t zoom)
{
	// g_variant_new reads its arguments by the format string, so their number and types must match
	// it exactly.
	test::Outcome o = test::call(bus_.get(), "com.vorlin.PTZ.Coordinator",
				     "/com/vorlin/PTZ/Coordinator/" + std::to_string(view),
				     "com.vorlin.PTZ.Coordinator", "Move",
				     g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Test", 0, 0,
						   pan, 1, 1, 0, tilt, 1, 1, 0, zoom, 1, 1, 0, 0, 0,
						   0, 0, 0, 0, 0, 0, 0, 0, 0, 6553600, 0, 0, 0));
	// A failed ASSERT leaves only this helper; the calling test goes on.
	ASSERT_TRUE(o.reply) << o.error_name << " " << o.error_message;
}

bool SceneProcessTest::wait_head(double pan, double zoom)
{
	auto end = Clock::now() + TIMEOUT;
	while (Clock::now() < end) {
		std::vector<TruthLine> lines = read_truth(truth_);
		// More than ten lines also means that back() has a line to return.
		if (lines.size() > 10) {
			const TruthLine &last = lines.back();
			// A missing key gives NAN, which fails the comparison, so the polling goes on. Zoom
			// has the wider margin: 2.0005 passes for 2.
			if (std::fabs(last.after("\"view\":1,", "pan") - pan) < 1e-9
			    && std::fabs(last.after("\"view\":1,", "zoom") - zoom) < 1e-3)
				return true;
		}
		std::this_thread::sleep_for(50ms);
	}
	return false;
}

} // namespace vantrel::scene_test
