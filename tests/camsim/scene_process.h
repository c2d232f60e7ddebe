// scene_process.h - the simulator with a scene as a process on the test bus, and plain HTTP to it
//
// Shared by the picture tests and the live page's protocol tests: one fixture
// that starts vantrel-camsim on a camera with a scene (with --http in a build
// that has it, --truth and --record), and the socket helpers they read it with.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "bus_client.h"
#include "unique_fd.h"

namespace vantrel::scene_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto TIMEOUT = 30s; // generous: the machine may be loaded or emulated

// View areas 1 and 2 show 10 pixels per degree at zoom 1 (64 x 36 degrees on
// 640 x 360, twice that on 1280 x 720); 3 streams nothing. The box stands at
// pan 10, tilt 5 degrees; the mover runs above it.
extern const char DESCRIPTION[];

// A client socket to the simulator's port on the loopback.
UniqueFd connect_to(uint16_t port, int receive_buffer = 0);
bool send_all(int fd, const std::string &text);

struct Response {
	int status = 0;
	std::string head; // status line and headers
	std::string body;
};

// One request in HTTP/1.0: the answer ends with the connection. host null: no Host line.
Response request(uint16_t port, const std::string &target, const std::string &method = "GET",
		 const char *host = "127.0.0.1");

// A connection that reads an answer's head, then the bytes that follow as they come.
class AnswerReader
{
public:
	int status() const { return status_; }
	const std::string &head() const { return head_; }
	void close() { fd_ = UniqueFd(); }

protected:
	// The head (status line and headers) off the bytes read; false on an error or the end.
	bool read_head();
	// More bytes into raw_; false at the end or on an error.
	bool fill();

	UniqueFd fd_;
	std::string raw_, head_;
	int status_ = 0;
};

// The simulator's ground truth, read back.
struct TruthLine {
	double time = 0;
	std::string text;
	// The first number after "key": following the marker.
	double after(const std::string &marker, const std::string &key) const;
};

std::vector<TruthLine> read_truth(const std::string &path);

class SceneProcessTest : public ::testing::Test
{
protected:
	void SetUp() override;
	void TearDown() override;

	std::pair<int32_t, int32_t> width_height(int view);
	// An absolute move at full speed; pan, tilt and spaced zoom in Q16.16.
	void move_abs(int view, int32_t pan, int32_t tilt, int32_t zoom);
	// Waits until the truth shows view area 1 at rest at (pan, zoom).
	bool wait_head(double pan, double zoom);

	std::string dir_, truth_, record_;
	// NAME=VALUE lines that replace those of the environment the simulator gets.
	std::vector<std::string> extra_env_;
	pid_t pid_ = -1;
	uint16_t port_ = 0;
	test::Connection bus_;
};

} // namespace vantrel::scene_test
