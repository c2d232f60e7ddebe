// http_guard_test.cpp - the simulator's HTTP side against many, idle and foreign connections:
// descriptors come back, a good client is served throughout, other sites' names are refused
#include "scene_process.h"

#if VANTREL_HTTP

#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>

#include "camsim_test_env.h"
#include "child_process.h"

namespace {

using namespace vantrel::scene_test;
using vantrel::UniqueFd;

// Counts the entries of /proc/PID/fd. It gives 0 when the directory cannot be opened, for instance
// once the process is gone, so the tests follow an upper bound on the count with a snapshot that
// must still be answered.
size_t open_descriptors(pid_t pid)
{
	size_t n = 0;
	DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
	if (!dir)
		return 0;
	// The descriptors appear under their numbers; the test on the first character leaves out "."
	// and "..".
	while (dirent *entry = readdir(dir))
		n += entry->d_name[0] != '.';
	closedir(dir);
	return n;
}

// The descriptors a process may open, as a shell's ulimit -n would set them.
bool limit_descriptors(pid_t pid, rlim_t soft)
{
	rlimit old {};
	if (prlimit(pid, RLIMIT_NOFILE, nullptr, &old) != 0)
		return false;
	// The hard limit is passed back unchanged, so only the soft one moves.
	rlimit limit { soft, old.rlim_max };
	return prlimit(pid, RLIMIT_NOFILE, &limit, nullptr) == 0;
}

class HttpGuardTest : public SceneProcessTest
{
protected:
	// A good client's snapshot: its status, 0 when there was no answer.
	int snapshot_status() { return request(port_, "/snapshot?camera=1").status; }

	// Waits until the simulator holds at most n descriptors; the count then.
	size_t descriptors_down_to(size_t n)
	{
		// The simulator closes its ends some time after the clients do, so the count is polled. On
		// timeout the last count is returned and the caller's expectation fails with it.
		const auto end = Clock::now() + 5s;
		size_t now = open_descriptors(pid_);
		while (now > n && Clock::now() < end) {
			std::this_thread::sleep_for(50ms);
			now = open_descriptors(pid_);
		}
		return now;
	}
};

// A request of HTTP/1.1 that leaves the connection open, as curl's do; the
// client closes once it has the answer.
int keep_alive_request(uint16_t port, const std::string &target)
{
	UniqueFd fd = connect_to(port);
	if (!fd || !send_all(fd.get(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
		return 0;
	std::string all;
	char buffer[65536];
	// head_end stays npos until the blank line has arrived, which may take several reads.
	size_t head_end = std::string::npos, length = 0;
	for (;;) {
		ssize_t n = recv(fd.get(), buffer, sizeof(buffer), 0);
		// A close or an error before the whole answer counts as no answer, even if the status line
		// was already read.
		if (n <= 0)
			return 0;
		all.append(buffer, static_cast<size_t>(n));
		if (head_end == std::string::npos
		    && (head_end = all.find("\r\n\r\n")) != std::string::npos) {
			// 16 is the length of "Content-Length: ". Without that header in the head, npos fails
			// the comparison and the body counts as empty.
			size_t at = all.find("Content-Length: ");
			length = at < head_end ? std::strtoul(all.c_str() + at + 16, nullptr, 10)
					       : 0;
		}
		// The server may keep the connection open, so the end is found by length: a head ending at
		// 100 with a length of 20 is complete at 124 bytes.
		if (head_end != std::string::npos && all.size() >= head_end + 4 + length)
			break;
	}
	int status = 0;
	std::sscanf(all.c_str(), "HTTP/1.%*d %d", &status);
	return status;
}

TEST_F(HttpGuardTest, TenThousandRequestsLeaveNoDescriptorBehind)
{
	ASSERT_EQ(keep_alive_request(port_, "/"), 200);
	// A running server never gets down to 0, so this waits the full five seconds and takes the
	// settled count as the baseline.
	const size_t start = descriptors_down_to(0);
	// Alternates found and missing pages, so that both kinds of answer are checked for leaks.
	for (int i = 0; i < 10000; i++)
		ASSERT_EQ(keep_alive_request(port_, i % 2 ? "/" : "/nothing"), i % 2 ? 200 : 404)
			<< "request " << i;
	EXPECT_LE(descriptors_down_to(start + 2), start + 2)
		<< "descriptors at the start: " << start;
	EXPECT_EQ(snapshot_status(), 200);
}

TEST_F(HttpGuardTest, IdleConnectionsKeepNoGoodClientOutAndGoWhenClosed)
{
	// As a user's shell gives it; the connections outnumber what it may open.
	ASSERT_TRUE(limit_descriptors(pid_, 1024));
	// The 2000 client sockets live in this process, so its own soft limit has to allow them too.
	rlimit mine {};
	getrlimit(RLIMIT_NOFILE, &mine);
	if (mine.rlim_cur < 2200) {
		rlimit more { std::min<rlim_t>(4096, mine.rlim_max), mine.rlim_max };
		ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
	}
	const size_t start = descriptors_down_to(0);
	// Half-sent requests (slowloris) and connections that send nothing.
	std::vector<UniqueFd> idle;
	for (int i = 0; i < 2000; i++) {
		UniqueFd fd = connect_to(port_);
		ASSERT_TRUE(fd) << "connection " << i;
		// Odd connections send headers without the closing blank line, so their request never
		// completes; even ones stay silent.
		if (i % 2)
			send_all(fd.get(),
				 "GET /snapshot?camera=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
		idle.push_back(std::move(fd));
		// True at i = 249, 499 and so on up to 1999, after each 250 connections.
		if (i % 250 == 249) {
			ASSERT_EQ(snapshot_status(), 200)
				<< "with " << i + 1 << " idle connections";
		}
	}
	EXPECT_LT(open_descriptors(pid_), 400u) << "the connections held are not bounded";
	EXPECT_EQ(snapshot_status(), 200);
	idle.clear();
	EXPECT_LE(descriptors_down_to(start + 2), start + 2)
		<< "descriptors at the start: " << start;
	EXPECT_EQ(snapshot_status(), 200);
}

TEST_F(HttpGuardTest, AnIdleConnectionIsClosedAfterItsTime)
{
	UniqueFd fd = connect_to(port_);
	ASSERT_TRUE(send_all(fd.get(), "GET / HTTP/1.1\r\n"));
	const auto start = Clock::now();
	char c;
	// Bounds the wait: on timeout recv returns -1, which keeps it apart from the 0 of an orderly
	// close.
	timeval timeout { 20, 0 };
	setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
	EXPECT_EQ(recv(fd.get(), &c, 1, 0), 0) << "the connection was not closed";
	EXPECT_LT(Clock::now() - start, 15s);
	EXPECT_GT(Clock::now() - start, 8s);
}

TEST_F(HttpGuardTest, RunningOutOfDescriptorsStopsTheServerOnlyWhileItLasts)
{
	ASSERT_TRUE(limit_descriptors(pid_, 100));
	const size_t start = descriptors_down_to(0);
	std::vector<UniqueFd> idle;
	for (int i = 0; i < 300; i++) {
		// The kernel completes connections in the listen queue, so connecting can succeed before
		// the server accepts.
		UniqueFd fd = connect_to(port_);
		ASSERT_TRUE(fd) << "connection " << i;
		idle.push_back(std::move(fd));
	}
	// Served within a few sweeps of the guard, while the connections stay.
	int status = 0;
	const auto end = Clock::now() + 10s;
	while ((status = snapshot_status()) != 200 && Clock::now() < end)
		std::this_thread::sleep_for(100ms);
	EXPECT_EQ(status, 200) << vantrel::test::read_file(dir_ + "/err");
	// Only now do the clients let go; the 200 above had to come while all 300 were still held.
	idle.clear();
	EXPECT_LE(descriptors_down_to(start + 2), start + 2);
	EXPECT_EQ(snapshot_status(), 200);
	// Shows that accepting really was interrupted and resumed, not merely that the server coped.
	EXPECT_NE(vantrel::test::read_file(dir_ + "/err").find("accepting again"),
		  std::string::npos);
}

TEST_F(HttpGuardTest, OnlyThisMachinesNamesAreAnsweredAndAQueryIsAQueryWithoutHost)
{
	const std::string port = std::to_string(port_);
	// Named strings, because the table keeps their c_str() pointers and they must outlive it.
	const std::string rebinding = "evil.example:" + port, localhost = "localhost:" + port,
			  v4 = "127.0.0.1:" + port;
	const struct {
		const char *target;
		const char *host; // null: no Host line (HTTP/1.0)
		int status;
		const char *reason;
	} cases[] = {
		{ "/", rebinding.c_str(), 403, "host 'evil.example:" },
		{ "/snapshot?camera=1", rebinding.c_str(), 403, "is not this machine" },
		{ "/vorlin-cgi/mjpg/video.cgi?camera=1", rebinding.c_str(), 403,
		  "not this machine" },
		{ "/overview.jpg", rebinding.c_str(), 403, "not this machine" },
		{ "/page/main.js", "192.168.1.20", 403, "not this machine" },
		{ "/", localhost.c_str(), 200, "" },
		{ "/snapshot?camera=1", v4.c_str(), 200, "" },
		{ "/snapshot?camera=1", "[::1]:8080", 200, "" },
		{ "/snapshot?camera=1", nullptr, 200, "" },
		{ "/snapshot?camera=9", nullptr, 404, "no view area 9:" },
		{ "/snapshot?camera=1&camera=2", nullptr, 400, "more than once" },
		{ "/nothing?camera=1", nullptr, 404, "no such page '/nothing'" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.target) + " Host: " + (c.host ? c.host : "(none)"));
		Response r = request(port_, c.target, "GET", c.host);
		EXPECT_EQ(r.status, c.status) << r.head;
		EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body;
		// A message may name the path but must not repeat the query, as for "/nothing?camera=1".
		EXPECT_EQ(r.body.find("?camera"), std::string::npos) << r.body;
	}
}

} // namespace

#endif // VANTREL_HTTP
