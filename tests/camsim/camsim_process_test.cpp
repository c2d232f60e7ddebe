// camsim_process_test.cpp - vantrel-camsim as a process on a private bus, seen through the module
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bus_client.h"
#include "camera_description.h"
#include "camera_standins.h"
#include "camsim_test_env.h"
#include "child_process.h"
#include "group_store_attach.h"
#include "other_user.h"
#include "private_bus.h"
#include "standins.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using vantrel::test::double_arg;
using vantrel::test::enum_arg;
using vantrel::test::int_arg;
using vantrel::test::read_file;
using vantrel::test::Result;
using vantrel::test::TestHost;

// Move types as the Move call carries them for each axis. The tests send 0, 2, 4 and -1 as types
// the coordinator has to refuse.
constexpr int32_t ABS = 1;
constexpr int32_t CONT = 3;
// Generous: the machine may be loaded.
constexpr auto START_TIMEOUT = 30s;
// Bounds wait_position() and the wait for the record lines of killed clients. Passing tests end as
// soon as their condition holds, so a long limit costs time only on failure.
constexpr auto MOTION_TIMEOUT = 20s;

// Returns the lines without their newline. A last line that lacks one is returned like the others,
// so a test that cares about a cut line has to look at the raw text as well. A file that cannot be
// opened gives no lines.
std::vector<std::string> read_lines(const std::string &path)
{
	std::vector<std::string> lines;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line))
		lines.push_back(line);
	return lines;
}

// Dispatches what GDBus left for the default main context (name owner
// changes, finalised proxies), as the camera's host does between calls.
void pump_main_context()
{
	// FALSE keeps the call from blocking: the loop ends as soon as nothing is ready to dispatch.
	while (g_main_context_iteration(nullptr, FALSE)) { }
}

// Follows symbolic links, and is false for any failure of stat(), not only for a missing file.
bool file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// A child process with its output in files.
class Process
{
public:
	// pid_ is -1 once wait() or running() has reaped the child, so a pid the system may have given
	// to another process in the meantime is not passed on.
	~Process() { vantrel::test::kill_child(pid_); }

	// Spawns args with this process's environment and returns whether there is a child. The
	// previous pid is overwritten, so start a second child from the same object only after the
	// first one has been reaped.
	bool start(const std::vector<std::string> &args, const std::string &out_path,
		   const std::string &err_path, bool without_bus_variable = false)
	{
		// With without_bus_variable set, the DBUS_SYSTEM_BUS_ADDRESS entry is left out of the
		// copy. rfind() with position 0 matches only at the start of the entry, so a value that
		// contains the name stays.
		std::vector<std::string> env;
		for (const std::string &e : vantrel::test::current_environment())
			if (!without_bus_variable || e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) != 0)
				env.push_back(e);

		vantrel::test::ChildOutput output;
		output.out_path = out_path;
		output.err_path = err_path;
		// Forgets the status of an earlier child, which wait() would otherwise hand out for the
		// new one.
		reaped_ = false;
		pid_ = vantrel::test::spawn_child(args, env, output);
		return pid_ > 0;
	}

	// The wait status once it ended, or false after the timeout.
	bool wait(std::chrono::milliseconds timeout, int *status)
	{
		// The kernel gives a child's status out only once. If running() collected it first, it
		// comes from reaped_status_, so calling running() before wait() loses nothing.
		if (reaped_) {
			if (status)
				*status = reaped_status_;
			return true;
		}
		// Polls because waitpid() has no timeout of its own.
		auto end = std::chrono::steady_clock::now() + timeout;
		while (pid_ > 0) {
			// With WNOHANG the result is 0 while the child runs. status may be null, as waitpid()
			// accepts that.
			pid_t done = waitpid(pid_, status, WNOHANG);
			if (done == pid_) {
				// Marks the child as gone for the destructor and for running(). The status went to
				// the caller and is not kept, so a second wait() returns false at once.
				pid_ = -1;
				return true;
			}
			// Checked after waitpid(), so a child that has already ended is noticed even with a
			// timeout of zero.
			if (std::chrono::steady_clock::now() > end)
				return false;
			std::this_thread::sleep_for(10ms);
		}
		return false;
	}

	// A child reaped here is forgotten, so its pid is never signalled again.
	bool running()
	{
		if (pid_ <= 0)
			return false;
		// Only 0 means the child still runs. When it has ended, this same call stores its status
		// for a later wait().
		if (waitpid(pid_, &reaped_status_, WNOHANG) == 0)
			return true;
		pid_ = -1;
		reaped_ = true;
		return false;
	}

	// Only for a child that was started and not yet reaped. Otherwise pid_ is -1, which kill()
	// takes as every process the caller may signal. TearDown() asks running() first for this
	// reason.
	void signal(int number) { kill(pid_, number); }
	pid_t pid() const { return pid_; }

private:
	pid_t pid_ = -1;
	// Set by running() alone: it tells wait() that reaped_status_ holds the status of a child that
	// is already collected.
	bool reaped_ = false;
	int reaped_status_ = 0;
};

// Waits until the simulator started as p, writing to out_path, says it is ready.
bool wait_ready(Process &p, const std::string &out_path)
{
	auto end = std::chrono::steady_clock::now() + START_TIMEOUT;
	while (std::chrono::steady_clock::now() < end) {
		// The whole output file is read again on each round, since the child writes it through a
		// descriptor of its own and gives no other sign.
		if (read_file(out_path).find("vantrel-camsim: ready:") != std::string::npos)
			return true;
		// A simulator that gave up ends the wait here at once instead of after START_TIMEOUT.
		if (!p.running())
			return false;
		std::this_thread::sleep_for(20ms);
	}
	return false;
}

// The exit status of p once it ended by itself, -1 if it did not.
int exit_status(Process &p)
{
	// Death by signal is reported as 128 plus the signal number, as a shell does: SIGKILL, number
	// 9, gives 137. A test that expects 1 therefore also fails on a crash, and the number says
	// which signal it was.
	int status = -1;
	if (!p.wait(START_TIMEOUT, &status))
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A directory for a test, removed with what is in it.
class TestDir
{
public:
	TestDir()
	{
		// Fails without a message if the directory cannot be made. Tests assert that path() is not
		// empty before they use it.
		gchar *dir = g_dir_make_tmp("vantrel-camsim-XXXXXX", nullptr);
		path_ = dir ? dir : "";
		g_free(dir);
	}
	~TestDir()
	{
		// Without a directory there is nothing to remove, and rm must not be run on an empty name.
		if (!path_.empty())
			std::system(("rm -rf '" + path_ + "'").c_str());
	}
	const std::string &path() const { return path_; }
	// Joins a file name to the directory, as in dir / "out". Nothing is created.
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

// A small tmpfs of its own, full after a few pages: a full disk.
class TinyTmpfs
{
public:
	// Makes dir and mounts the tmpfs on it.
	bool mount(const std::string &dir, std::string *why)
	{
		// The directory must not exist yet: mkdir() fails with EEXIST if it does, so a tmpfs is
		// never laid over something already there.
		if (mkdir(dir.c_str(), 0700) != 0) {
			*why = "cannot make " + dir + ": " + std::strerror(errno);
			return false;
		}
		// 16k is four pages of 4 KiB, little enough that a store does not fit and a record fills
		// it after some dozens of lines at most.
		if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k,mode=0755") != 0) {
			*why = "cannot mount a tmpfs on " + dir + ": " + std::strerror(errno);
			return false;
		}
		// Set only after the mount succeeded, so the destructor does not unmount a directory where
		// nothing was mounted.
		dir_ = dir;
		return true;
	}
	~TinyTmpfs()
	{
		// MNT_DETACH takes the mount out of the tree even while a process still has a file open on
		// it, so the directory below can be removed afterwards.
		if (!dir_.empty())
			umount2(dir_.c_str(), MNT_DETACH);
	}

private:
	std::string dir_;
};

// Declares the tmpfs in the scope of the test, where it has to stay mounted until the end. FAIL()
// and GTEST_SKIP() return from the enclosing function, so use this directly in a test body.
// Declare the TestDir before it: destructors run in reverse order, so the unmount then comes
// before rm -rf. A mount that is refused fails the test in CI, where a skip could go unnoticed,
// and skips it elsewhere.
#define MOUNT_OR_SKIP(tmpfs, dir)                                                                  \
	VANTREL_ROOT_OR_SKIP("mounts a small tmpfs");                                              \
	TinyTmpfs tmpfs;                                                                           \
	{                                                                                          \
		std::string why;                                                                   \
		if (!tmpfs.mount(dir, &why)) {                                                     \
			if (vantrel::test::in_ci())                                                \
				FAIL() << why;                                                     \
			GTEST_SKIP() << why;                                                       \
		}                                                                                  \
	}

// The command line of a simulator on the tests' shared bus with the example camera. Options in
// more follow the common ones. Without --group-store among them the simulator picks its default
// store, which one of the tests below depends on.
std::vector<std::string> camsim_args(const std::vector<std::string> &more)
{
	std::vector<std::string> args
		= { VANTREL_CAMSIM_PATH, "--bus", vantrel::camsim_test::bus_address(), "--camera",
		    VANTREL_EXAMPLE_CAMERA };
	args.insert(args.end(), more.begin(), more.end());
	return args;
}

// Result of a D-Bus call as the tests check it. reply is a plain pointer without a destructor, so
// each successful call needs a g_variant_unref(); on failure it is null.
struct CallOutcome {
	bool ok;
	std::string error_name; // remote D-Bus error name when not ok
	GVariant *reply;        // owned by the caller when ok
};

// Takes over a floating parameters value, as g_variant_new() returns it. The reply is released
// from its owning pointer, which passes the reference to the caller.
CallOutcome call(GDBusConnection *connection, const char *name, const char *path,
		 const char *interface, const char *method, GVariant *parameters)
{
	vantrel::test::Outcome outcome
		= vantrel::test::call(connection, name, path, interface, method, parameters,
				      vantrel::test::CALL_TIMEOUT_MS, G_DBUS_CALL_FLAGS_NONE);
	if (outcome.reply)
		return { true, {}, outcome.reply.release() };
	// Without a remote error name, what GLib says instead.
	return { false, outcome.error_name.empty() ? outcome.error_message : outcome.error_name,
		 nullptr };
}

// Calls Move on the coordinator without the module in between, so that a test can send values the
// module would not and see the D-Bus error name. Positions and rates are in 65536ths: 16384 is
// 0.25, which the record decodes as 45 degrees for pan. speed counts 6553600 as 1, so 3276800 is
// half speed.
CallOutcome raw_move(GDBusConnection *connection, const std::string &path, int32_t pan,
		     int32_t pan_type, int32_t tilt, int32_t tilt_type, int32_t zoom,
		     int32_t zoom_type, int32_t speed)
{
	// g_variant_new() reads its arguments by the letters of the format string, so the number and
	// the order of the integers must match it exactly. The record test compares this list
	// literally.
	return call(connection, "com.vorlin.PTZ.Coordinator", path.c_str(),
		    "com.vorlin.PTZ.Coordinator", "Move",
		    g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Test", 0, 0, pan, 1,
				  pan_type, 0, tilt, 1, tilt_type, 0, zoom, 1, zoom_type, 0, 0, 0,
				  0, 0, 0, 0, 0, 0, 0, 0, 0, speed, 0, 0, 0));
}

// Gives each test a simulator process with a store, a record and output files in a new directory.
// Tests drive it in two ways: through the module in the test host, which calls over the bus and
// reads positions from the attached store, or by direct D-Bus calls on connection_. SetUp() and
// TearDown() depend on their order of steps.
class CamsimTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		gchar *dir = g_dir_make_tmp("vantrel-camsim-XXXXXX", nullptr);
		ASSERT_NE(dir, nullptr);
		dir_ = dir;
		g_free(dir);
		store_ = dir_ + "/groups";
		record_ = dir_ + "/record.jsonl";
		out_ = dir_ + "/out";
		err_ = dir_ + "/err";

		// Called after dir_ is set, because CamsimFaultTest overrides it to write its camera file
		// there.
		camera_path_ = camera_file();
		std::string error;
		ASSERT_TRUE(vantrel::description::load(camera_path_, &camera_, &error)) << error;
		vantrel::standin::reset();
		vantrel::standin::apply_description(camera_);

		ASSERT_TRUE(camsim_.start(
			{ VANTREL_CAMSIM_PATH, "--bus", vantrel::camsim_test::bus_address(),
			  "--camera", camera_path_, "--group-store", store_, "--record", record_ },
			out_, err_));
		// Has to come before attach(): the store is made by the simulator, and here it must
		// already be there.
		ASSERT_TRUE(wait_ready())
			<< "stdout: " << read_file(out_) << "\nstderr: " << read_file(err_);
		ASSERT_TRUE(vantrel::groupstore::attach(store_, &error)) << error;

		// A connection of the test's own, apart from the module's. Its unique name is the sender
		// that the record shows for direct calls.
		connection_ = vantrel::test::connect_to_bus(vantrel::camsim_test::bus_address(),
							    &error);
		ASSERT_NE(connection_, nullptr) << error;
	}

	void TearDown() override
	{
		// googletest runs TearDown() even when an assertion ended SetUp() early, so the connection
		// may still be null here.
		if (connection_) {
			g_dbus_connection_close_sync(connection_, nullptr, nullptr);
			g_object_unref(connection_);
		}
		vantrel::groupstore::detach();
		vantrel::standin::reset();
		// The next test starts as a fresh host session: the module's proxies
		// for this simulator process go.
		host().unload();
		pump_main_context();
		// Tests that stop the simulator themselves have already reaped it, and running() is then
		// false. Otherwise SIGTERM has to end it within the time limit, which every test checks in
		// passing.
		if (camsim_.running()) {
			camsim_.signal(SIGTERM);
			int status = 0;
			EXPECT_TRUE(camsim_.wait(START_TIMEOUT, &status));
		}
		// Only these files are removed. A test that puts others into dir_ has to unlink them
		// itself, or the rmdir() below fails and the directory stays.
		for (const std::string &f : { store_, record_, out_, err_ })
			unlink(f.c_str());
		// Removes a file that an override wrote, but never the example camera, which other tests
		// need.
		if (camera_path_ != VANTREL_EXAMPLE_CAMERA)
			unlink(camera_path_.c_str());
		rmdir(dir_.c_str());
	}

	// The camera description the simulator runs with; may write one into dir_.
	virtual std::string camera_file() { return VANTREL_EXAMPLE_CAMERA; }

	// The :: is needed: inside the class the name finds this member, which hides the free
	// function. call() and raw_move() below do the same.
	bool wait_ready() { return ::wait_ready(camsim_, out_); }

	static TestHost &host() { return TestHost::instance(); }

	// The position of a view area as the module reports it: pan, tilt and zoom factor, or an empty
	// array when nothing is published for it. Check the size before indexing.
	std::vector<double> position(int32_t view)
	{
		// Lets the module's GDBus proxies take in name owner changes first, as nothing else runs
		// the main context between calls.
		pump_main_context();
		Result r = host().call("getPosition", { int_arg(view) });
		EXPECT_EQ(r.kind, Result::Kind::Array);
		return r.array;
	}

	// Moves through the module, with pan and tilt as fractions and zoom as a factor, where
	// raw_move() takes 65536ths. The result of the call is not looked at; tests see the effect
	// through position().
	void move(int32_t view, double pan, int32_t pan_type, double tilt, int32_t tilt_type,
		  double zoom, int32_t zoom_type, double speed)
	{
		pump_main_context();
		host().call("move",
			    { int_arg(view), double_arg(pan), enum_arg(pan_type), double_arg(tilt),
			      enum_arg(tilt_type), double_arg(zoom), enum_arg(zoom_type),
			      double_arg(speed) });
	}

	// Polls getPosition until done(position) holds; the seconds it took, or -1.
	template <typename Done> double wait_position(int32_t view, Done done)
	{
		// Counts from this call, not from the Move before it. A test that checks how long a motion
		// took keeps its own start time.
		auto start = std::chrono::steady_clock::now();
		while (std::chrono::steady_clock::now() - start < MOTION_TIMEOUT) {
			std::vector<double> p = position(view);
			// done() indexes the array freely, so it is called only with all three values present.
			if (p.size() == 3 && done(p))
				return std::chrono::duration<double>(
					       std::chrono::steady_clock::now() - start)
					.count();
			std::this_thread::sleep_for(10ms);
		}
		// Negative, so that callers can tell a timeout from any real duration with a check against
		// 0.0.
		return -1.0;
	}

	CallOutcome call(const char *name, const char *path, const char *interface,
			 const char *method, GVariant *parameters)
	{
		return ::call(connection_, name, path, interface, method, parameters);
	}

	// Asks the streamer directly. Unlike getViewAreaWidth in the module, which turns a refusal
	// into -1, this keeps the D-Bus error name.
	CallOutcome get_width_height(const char *stream, const char *options)
	{
		return call("com.vorlin.Streamer", "/com/vorlin/Streamer/Video",
			    "com.vorlin.Streamer.Video", "GetWidthHeight",
			    g_variant_new("(ss)", stream, options));
	}

	CallOutcome raw_move(const std::string &path, int32_t pan, int32_t pan_type, int32_t tilt,
			     int32_t tilt_type, int32_t zoom, int32_t zoom_type, int32_t speed)
	{
		return ::raw_move(connection_, path, pan, pan_type, tilt, tilt_type, zoom,
				  zoom_type, speed);
	}

	// The name the bus gave to connection_, copied into a string.
	std::string unique_name() const { return g_dbus_connection_get_unique_name(connection_); }

	vantrel::description::CameraDescription camera_;
	std::string camera_path_;
	std::string dir_, store_, record_, out_, err_;
	Process camsim_;
	// Stays null until the last step of SetUp(); TearDown() relies on that.
	GDBusConnection *connection_ = nullptr;
};

TEST_F(CamsimTest, StartPositionsReadBackThroughGetPosition)
{
	// Zero and one are exact in floating point, so view area 1 is compared for equality. The
	// values of view area 2, such as 0.1, have no exact form and get a tolerance.
	std::vector<double> p1 = position(1);
	ASSERT_EQ(p1.size(), 3u);
	EXPECT_EQ(p1[0], 0.0);
	EXPECT_EQ(p1[1], 0.0);
	EXPECT_EQ(p1[2], 1.0);

	// View area 2 starts at pan 0.1, tilt -0.05, zoom factor 2 (L = 4).
	std::vector<double> p2 = position(2);
	ASSERT_EQ(p2.size(), 3u);
	EXPECT_NEAR(p2[0], 0.1, 1e-6);
	EXPECT_NEAR(p2[1], -0.05, 1e-6);
	EXPECT_NEAR(p2[2], 2.0, 2e-3);

	// Nothing is published for a view area the camera does not have.
	EXPECT_TRUE(position(3).empty());
}

TEST_F(CamsimTest, AbsoluteMoveThroughTheModuleArrivesAtItsSpeed)
{
	// Taken before the call, so the measured time includes the whole motion. Only lower limits are
	// checked below, a little under 0.5 and 1.6 seconds: a slow machine makes the times longer and
	// cannot fail them.
	auto start = std::chrono::steady_clock::now();
	move(1, 0.25, ABS, -0.25, ABS, 3.0, ABS, 1.0);
	// 0.25 at 0.5 per second takes half a second; the zoom, 0.8 of the
	// spaced scale at 0.5 per second, 1.6 seconds.
	double pan_done = wait_position(1, [](const std::vector<double> &p) {
		return std::fabs(p[0] - 0.25) < 1e-6 && std::fabs(p[1] + 0.25) < 1e-6;
	});
	ASSERT_GE(pan_done, 0.0) << "pan and tilt never arrived";
	double since_move
		= std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GE(since_move, 0.45) << "faster than the head can move";

	// Waited for separately, since zoom takes about three times as long as pan and tilt.
	ASSERT_GE(wait_position(1,
				[](const std::vector<double> &p) {
					return std::fabs(p[2] - 3.0) < 0.01;
				}),
		  0.0)
		<< "zoom never arrived";
	since_move
		= std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GE(since_move, 1.5);

	// View area 2 was not touched.
	EXPECT_NEAR(position(2)[0], 0.1, 1e-6);
}

TEST_F(CamsimTest, ContinuousMoveThroughTheModuleRunsUntilTheNextMove)
{
	// 0.5 of the rate at half speed: 0.125 per second.
	move(1, 0.5, CONT, 0.0, CONT, 0.0, CONT, 0.5);
	// Starts measuring only once motion shows, so the command latency does not count against the
	// first interval.
	ASSERT_GE(wait_position(1, [](const std::vector<double> &p) { return p[0] > 0.01; }), 0.0);
	double a = position(1)[0];
	std::this_thread::sleep_for(400ms);
	double b = position(1)[0];
	std::this_thread::sleep_for(400ms);
	double c = position(1)[0];
	// 400 ms at 0.125 per second is 0.05. Asking for only 0.02 leaves room for a reading that is
	// slightly old.
	EXPECT_GT(b, a + 0.02);
	EXPECT_GT(c, b + 0.02);

	// A continuous move with rate 0 on each axis is how the head is stopped.
	move(1, 0.0, CONT, 0.0, CONT, 0.0, CONT, 0.5);
	// The stop takes effect a command latency and a report delay after it arrives (0.1 s
	// on the example head), which then brakes (0.05 s); after that nothing changes.
	std::this_thread::sleep_for(300ms);
	double d = position(1)[0];
	std::this_thread::sleep_for(300ms);
	// Exact equality is meant: two readings of a head at rest have to be the same value, while a
	// slow drift would differ.
	EXPECT_EQ(position(1)[0], d);
	// The head went on beyond c until the stop took effect, so it did not jump back or halt early.
	EXPECT_GT(d, c);
}

TEST_F(CamsimTest, StreamWidthsThroughTheModule)
{
	Result r = host().call("getViewAreaWidth", { int_arg(1) });
	// The module hands numbers out as floating point, but a width is a whole number and compares
	// exactly.
	EXPECT_EQ(r.number, 640.0);
	r = host().call("getViewAreaWidth", { int_arg(2) });
	EXPECT_EQ(r.number, 1280.0);
	r = host().call("getMaxZoomFactorWithoutUpscaling", { int_arg(1) });
	EXPECT_EQ(r.number, 3.0);
	// The camera refuses view area 3, and the module answers its failure value.
	r = host().call("getViewAreaWidth", { int_arg(3) });
	EXPECT_EQ(r.number, -1.0);
}

TEST_F(CamsimTest, RefusesWhatItDoesNotKnow)
{
	const char *invalid = "org.freedesktop.DBus.Error.InvalidArgs";
	// Near misses of camera=N. A parser that reads leading digits and ignores the rest would take
	// "camera=01", "camera=1 " and "camera=1&fps=5" for view area 1, so these cases pin down the
	// strict form.
	const struct {
		const char *stream, *options;
	} bad_streams[] = {
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=3" },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=0" },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=01" },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=-1" },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=1 " },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=1&fps=5" },
		{ "/vorlin-cgi/mjpg/video.cgi", "camera=" },
		{ "/vorlin-cgi/mjpg/video.cgi", "" },
		{ "/vorlin-cgi/mjpg/video.cgi", "resolution=640x360" },
		{ "/vorlin-cgi/mjpg/other.cgi", "camera=1" },
		{ "", "camera=1" },
	};
	for (const auto &c : bad_streams) {
		CallOutcome o = get_width_height(c.stream, c.options);
		EXPECT_FALSE(o.ok) << c.stream << " " << c.options;
		EXPECT_EQ(o.error_name, invalid) << c.stream << " " << c.options;
		// Frees the reply should the call succeed against expectation, so one failure does not add
		// a leak.
		if (o.reply)
			g_variant_unref(o.reply);
	}

	// A view area that does not exist has no object on the bus, hence UnknownObject rather than
	// InvalidArgs.
	CallOutcome o = raw_move("/com/vorlin/PTZ/Coordinator/7", 0, ABS, 0, ABS, 0, ABS, 6553600);
	EXPECT_FALSE(o.ok);
	EXPECT_EQ(o.error_name, "org.freedesktop.DBus.Error.UnknownObject");

	// A wrong type on each axis in turn, then on all three. In the cases with one bad axis the
	// others are valid, so the Move has to be refused as a whole and not carried out for the good
	// axes.
	const struct {
		int32_t pan_type, tilt_type, zoom_type;
	} bad_types[] = { { 2, ABS, ABS }, { ABS, 0, ABS }, { CONT, CONT, 4 }, { -1, -1, -1 } };
	for (const auto &c : bad_types) {
		// Pan 32768 is 0.5, far from the start position, so a Move carried out by mistake would
		// show in the position check below.
		o = raw_move("/com/vorlin/PTZ/Coordinator/1", 32768, c.pan_type, 0, c.tilt_type, 0,
			     c.zoom_type, 6553600);
		EXPECT_FALSE(o.ok);
		EXPECT_EQ(o.error_name, invalid);
		if (o.reply)
			g_variant_unref(o.reply);
	}
	// A refused move moves nothing.
	std::this_thread::sleep_for(200ms);
	// 200 ms is longer than the 0.1 s after which a command on the example head takes effect, so a
	// Move that got through would have begun by now.
	EXPECT_EQ(position(1)[0], 0.0);

	// What it knows still works.
	o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=2");
	ASSERT_TRUE(o.ok) << o.error_name;
	int32_t w = 0, h = 0;
	g_variant_get(o.reply, "(ii)", &w, &h);
	g_variant_unref(o.reply);
	EXPECT_EQ(w, 1280);
	EXPECT_EQ(h, 720);
}

TEST_F(CamsimTest, RecordsEveryCallAsJsonLines)
{
	CallOutcome o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=1");
	ASSERT_TRUE(o.ok);
	g_variant_unref(o.reply);
	// Chosen to decode to round numbers: 16384 / 65536 = 0.25 is 45 degrees, -32768 is a rate of
	// -0.5, and 3276800 / 6553600 is speed 0.5. Zoom 52429 is just above 0.8 of the scale. With L
	// = 4 that gives 1 / (1 - 0.8 * 3 / 4) = 2.5, and the excess in 52429 accounts for the digits
	// after it.
	o = raw_move("/com/vorlin/PTZ/Coordinator/2", 16384, ABS, -32768, CONT, 52429, ABS,
		     3276800);
	ASSERT_TRUE(o.ok) << o.error_name;
	g_variant_unref(o.reply);
	o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=\"9\"\\");
	ASSERT_FALSE(o.ok);
	// The zoom factor is expected as null here: view area 5 does not exist, while pan and tilt can
	// be decoded without it.
	o = raw_move("/com/vorlin/PTZ/Coordinator/5", 0, ABS, 0, ABS, 0, ABS, 0);
	ASSERT_FALSE(o.ok);
	// Type 2 is refused, yet the other axes are still decoded: 8192 / 65536 = 0.125 is 22.5
	// degrees. Speed 9830400 is recorded as 1.5, as sent, and not limited to 1.
	o = raw_move("/com/vorlin/PTZ/Coordinator/1", -32768, 2, 8192, ABS, -16384, CONT, 9830400);
	ASSERT_FALSE(o.ok);

	// Read without waiting: the test counts on the line of a call being in the file by the time
	// its answer arrives. simulator_time() relies on the same.
	std::vector<std::string> lines = read_lines(record_);
	// Fatal, because lines and expected are walked with one index below and must have the same
	// length.
	ASSERT_EQ(lines.size(), 5u) << read_file(record_);
	// The start common to each line. Its first group captures the time, which is compared from
	// line to line below.
	const std::string head
		= R"(^\{"time":([0-9]+\.[0-9]{6}),"wall_time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z",)";
	std::string sender = "\"sender\":\"" + unique_name() + "\"";
	// One pattern per call above, in the order of the calls. Those that end in $ cover the line to
	// its end; the last one stops before the message text.
	const std::string expected[] = {
		R"("method":"GetWidthHeight","path":"/com/vorlin/Streamer/Video",)" + sender
			+ R"(,"args":\["/vorlin-cgi/mjpg/video.cgi","camera=1"\],"reply":\[640,360\]\}$)",
		R"("method":"Move","path":"/com/vorlin/PTZ/Coordinator/2",)" + sender
			+ R"(,"args":\["Test",0,0,16384,1,1,0,-32768,1,3,0,52429,1,1,0,0,0,0,0,0,0,0,0,0,0,0,3276800,0,0,0\],)"
			+ R"("decoded":\{"pan_type":"ABS","pan_deg":45,"tilt_type":"CONT","tilt_rate":-0.5,"zoom_type":"ABS","zoom_factor":2.500014305,"speed":0.5\},"reply":\[\]\}$)",
		R"("method":"GetWidthHeight","path":"/com/vorlin/Streamer/Video",)" + sender
			+ R"(,"args":\["/vorlin-cgi/mjpg/video.cgi","camera=\\"9\\"\\\\"\],"error":\{"name":"org.freedesktop.DBus.Error.InvalidArgs","message":"Stream options 'camera=\\"9\\"\\\\' are not understood: expected camera=N"\}\}$)",
		R"("method":"Move","path":"/com/vorlin/PTZ/Coordinator/5",)" + sender
			+ R"(,"args":\["Test",0,0,0,1,1,0,0,1,1,0,0,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0\],)"
			+ R"("decoded":\{"pan_type":"ABS","pan_deg":0,"tilt_type":"ABS","tilt_deg":0,"zoom_type":"ABS","zoom_factor":null,"speed":0\},)"
			+ R"("error":\{"name":"org.freedesktop.DBus.Error.UnknownObject","message":"No view area 5"\}\}$)",
		// A move type the coordinator refuses has no name and no value.
		R"("method":"Move","path":"/com/vorlin/PTZ/Coordinator/1",)" + sender
			+ R"(,"args":\["Test",0,0,-32768,1,2,0,8192,1,1,0,-16384,1,3,0,0,0,0,0,0,0,0,0,0,0,0,9830400,0,0,0\],)"
			+ R"("decoded":\{"pan_type":null,"tilt_type":"ABS","tilt_deg":22.5,"zoom_type":"CONT","zoom_rate":-0.25,"speed":1.5\},)"
			+ R"("error":\{"name":"org.freedesktop.DBus.Error.InvalidArgs",)",
	};
	double last_time = 0.0;
	for (size_t i = 0; i < lines.size(); ++i) {
		std::smatch m;
		EXPECT_TRUE(std::regex_search(lines[i], m, std::regex(head + expected[i])))
			<< lines[i];
		// The groups exist only after a match, and without one there is no number to convert.
		if (m.size() > 1) {
			double t = std::stod(m[1]);
			// Equal times are allowed, as two calls may fall into the same microsecond.
			EXPECT_GE(t, last_time);
			last_time = t;
		}
	}
}

TEST_F(CamsimTest, SurvivesAClientKilledMidCall)
{
	for (int round = 0; round < 3; ++round) {
		Process client;
		// The client is this test program started again with an option that selects the client
		// role, because a process has to die in the middle of a call and the test itself must live
		// on.
		ASSERT_TRUE(
			client.start({ vantrel::camsim_test::test_program(), "--vanishing-client",
				       vantrel::camsim_test::bus_address() },
				     dir_ + "/client.out", dir_ + "/client.err"));
		int status = 0;
		ASSERT_TRUE(client.wait(START_TIMEOUT, &status));
		// Death by SIGKILL is the condition under test. Any other ending means that the client
		// failed before it came to that point.
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
			<< read_file(dir_ + "/client.err");
	}
	// TearDown() does not know these files and could not remove the directory with them in it.
	unlink((dir_ + "/client.out").c_str());
	unlink((dir_ + "/client.err").c_str());

	// Still there, still answering, still publishing.
	CallOutcome o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=1");
	ASSERT_TRUE(o.ok) << o.error_name;
	g_variant_unref(o.reply);
	EXPECT_TRUE(camsim_.running());
	EXPECT_EQ(position(1).size(), 3u);
	// The calls of the killed clients were answered and recorded.
	auto end = std::chrono::steady_clock::now() + MOTION_TIMEOUT;
	// No answer tells this process when those calls were handled, so the record is polled until a
	// line with the name shows up or the time is over.
	while (read_file(record_).find("\"Gone\"") == std::string::npos
	       && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(20ms);
	EXPECT_NE(read_file(record_).find("\"Gone\""), std::string::npos);
}

// A camera whose coordinator misbehaves: view area 1 answers late, view area 2 drops
// Moves, view area 3 sticks from 8 to 10 seconds after the start.
class CamsimFaultTest : public CamsimTest
{
protected:
	std::string camera_file() override
	{
		// SetUp() has made dir_ by now, and TearDown() removes the file since its path is not the
		// example camera.
		std::string path = dir_ + "/faults.conf";
		// The stream is a temporary, closed at the end of this statement, so the file is complete
		// when the description is loaded. The tests below repeat the numbers: seed 7 and share 0.5
		// for the dropped Moves, 2 s and 0.3 s for the delays, 8 s plus 2 s for the stuck span.
		// Change them together.
		std::ofstream(path) << "[view 1]\n"
				       "stream = 640x360\n"
				       "move_reply_delay = 2\n"
				       "size_reply_delay = 0.3\n"
				       "[view 2]\n"
				       "stream = 1280x720\n"
				       "drop_moves = 0.5\n"
				       "fault_seed = 7\n"
				       "[view 3]\n"
				       "stuck = 8 2\n";
		return path;
	}

	// Record lines of Moves to one view area.
	std::vector<std::string> moves_in_record(int32_t view)
	{
		std::vector<std::string> moves;
		// The closing quote belongs to the search text, so that view area 1 would not match a path
		// ending in 10.
		const std::string path
			= "\"path\":\"/com/vorlin/PTZ/Coordinator/" + std::to_string(view) + "\"";
		// Keeps the order of the file, so the n-th entry is the n-th Move to that view area.
		for (const std::string &line : read_lines(record_))
			if (line.find("\"method\":\"Move\"") != std::string::npos
			    && line.find(path) != std::string::npos)
				moves.push_back(line);
		return moves;
	}

	// The simulator's clock: the time of the record line of a call made now.
	double simulator_time()
	{
		// Asks about view area 2, whose size is answered without delay. The call adds a line to
		// the record, but not a Move, so moves_in_record() is not affected.
		CallOutcome o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=2");
		EXPECT_TRUE(o.ok);
		if (o.reply)
			g_variant_unref(o.reply);
		// The last line is the one of this call as long as no other client is calling at the same
		// time.
		std::vector<std::string> lines = read_lines(record_);
		std::smatch m;
		if (lines.empty()
		    || !std::regex_search(lines.back(), m, std::regex(R"(^\{"time":([0-9.]+),)")))
			return -1.0;
		return std::stod(m[1]);
	}
};

TEST_F(CamsimFaultTest, LateRepliesComeFromTheMainLoopWithoutHoldingUpOthers)
{
	using clock = std::chrono::steady_clock;
	// The late Move from a client of its own: the simulator must go on meanwhile.
	std::atomic<double> move_took { -1.0 };
	// Until join() the main thread uses only EXPECT checks. A failed ASSERT would return with the
	// thread still joinable, and the destructor of std::thread then calls std::terminate().
	std::thread late([&] {
		GDBusConnection *c = vantrel::test::connect_to_bus(
			vantrel::camsim_test::bus_address(), nullptr);
		// Returns from the lambda only; the test itself goes on and fails on move_took later.
		ASSERT_NE(c, nullptr);
		auto start = clock::now();
		vantrel::test::Outcome o = vantrel::test::call(
			c, "com.vorlin.PTZ.Coordinator", "/com/vorlin/PTZ/Coordinator/1",
			"com.vorlin.PTZ.Coordinator", "Move",
			g_variant_new("(siiiiiiiiiiiiiiiiiiiiiiiiiiiii)", "Late", 0, 0, 16384, 1,
				      ABS, 0, 0, 1, CONT, 0, 0, 1, CONT, 0, 0, 0, 0, 0, 0, 0, 0, 0,
				      0, 0, 0, 6553600, 0, 0, 0));
		EXPECT_TRUE(o.reply) << o.error_name << " " << o.error_message;
		move_took = std::chrono::duration<double>(clock::now() - start).count();
		g_dbus_connection_close_sync(c, nullptr, nullptr);
		g_object_unref(c);
	});

	// While that Move waits for its answer, the head executes it, the tick publishes
	// it and other calls are answered at once.
	double moving = wait_position(1, [](const std::vector<double> &p) { return p[0] > 0.05; });
	EXPECT_GE(moving, 0.0) << "the late Move was not executed";
	auto start = clock::now();
	CallOutcome o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=2");
	EXPECT_TRUE(o.ok);
	if (o.reply)
		g_variant_unref(o.reply);
	// Far below the 2 s of the pending Move: a simulator that slept through the delay would answer
	// only after it.
	EXPECT_LT(std::chrono::duration<double>(clock::now() - start).count(), 0.3);
	// Must come before join(), after which the Move has been answered.
	EXPECT_LT(move_took.load(), 0.0) << "answered before its delay";

	late.join();
	// Slightly under 2 s, as the two processes do not time the delay from the same moment.
	EXPECT_GE(move_took.load(), 1.99);

	// The streamer answers late for view area 1 only.
	start = clock::now();
	o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=1");
	EXPECT_TRUE(o.ok);
	if (o.reply)
		g_variant_unref(o.reply);
	EXPECT_GE(std::chrono::duration<double>(clock::now() - start).count(), 0.29);

	// Read after both late answers. The fault entry stands between the arguments and the reply,
	// and the undelayed stream has none.
	const std::string record = read_file(record_);
	EXPECT_NE(record.find(R"("args":["Late",)"), std::string::npos);
	EXPECT_NE(record.find(R"("fault":{"reply_delay":2.000},"reply":[]})"), std::string::npos)
		<< record;
	EXPECT_NE(record.find(R"("camera=1"],"fault":{"reply_delay":0.300},"reply":[640,360]})"),
		  std::string::npos)
		<< record;
	EXPECT_NE(record.find(R"("camera=2"],"reply":[1280,720]})"), std::string::npos) << record;
}

TEST_F(CamsimFaultTest, DroppedMovesAreAnsweredButNotExecuted)
{
	// The seed decides: the n-th Move is dropped when the n-th draw of mt19937 seeded
	// with it, over 2^32, is below the share.
	std::mt19937 draws(7);
	const int count = 40;
	int last_executed = 0, dropped = 0;
	for (int n = 1; n <= count; ++n) {
		// Each Move has its own target, n * 100 / 65536, so the final position tells which one was
		// the last to be executed. Tilt and zoom stay where they are, as continuous moves at rate
		// 0.
		CallOutcome o = raw_move("/com/vorlin/PTZ/Coordinator/2", n * 100, ABS, 0, CONT, 0,
					 CONT, 6553600);
		// A dropped Move is answered like any other; the client cannot tell from the reply.
		ASSERT_TRUE(o.ok) << o.error_name;
		g_variant_unref(o.reply);
		if (draws() / 4294967296.0 < 0.5)
			dropped++;
		else
			last_executed = n;
	}
	// Makes sure that the seed yields a fair number of both kinds, or the comparison below would
	// prove little.
	EXPECT_GT(dropped, 5);
	EXPECT_LT(dropped, count - 5);

	std::vector<std::string> moves = moves_in_record(2);
	// Fatal, since the loop below indexes the list by the number of the Move.
	ASSERT_EQ(moves.size(), static_cast<size_t>(count));
	// A new generator with the same seed gives the same draws again from the first.
	std::mt19937 again(7);
	for (int n = 1; n <= count; ++n) {
		const bool drop = again() / 4294967296.0 < 0.5;
		EXPECT_EQ(moves[n - 1].find(R"("fault":{"dropped":true})") != std::string::npos,
			  drop)
			<< moves[n - 1];
	}
	// The head went where the last executed Move sent it.
	const double target = last_executed * 100 / 65536.0;
	EXPECT_GE(wait_position(2,
				[&](const std::vector<double> &p) {
					return std::fabs(p[0] - target) < 1e-6;
				}),
		  0.0)
		<< "pan " << position(2)[0] << ", expected " << target;
}

TEST_F(CamsimFaultTest, AStuckHeadHoldsStillAndIgnoresMovesForItsSpan)
{
	// Leaves at least a second before the span begins, so the head has time to move visibly. A
	// start slower than that is reported as such instead of as a wrong position.
	ASSERT_LT(simulator_time(), 7.0) << "too late to see view area 3 stick at 8 s";
	// Panning right at 0.125 per second until it sticks at 8 s.
	CallOutcome o
		= raw_move("/com/vorlin/PTZ/Coordinator/3", 16384, CONT, 0, CONT, 0, CONT, 6553600);
	ASSERT_TRUE(o.ok) << o.error_name;
	g_variant_unref(o.reply);
	// Waits on the simulator's clock, as the span counts from its start and not from that of the
	// test. The extra 0.2 s lets the last position before the stop be published.
	while (simulator_time() < 8.2)
		std::this_thread::sleep_for(50ms);
	const double stuck_at = position(3)[0];
	// Shows that the pan did run: 0.05 takes 0.4 s at this rate.
	EXPECT_GT(stuck_at, 0.05);

	// Stuck: a Move is answered, recorded as such, and changes nothing.
	o = raw_move("/com/vorlin/PTZ/Coordinator/3", 0, ABS, 0, ABS, 0, ABS, 6553600);
	ASSERT_TRUE(o.ok) << o.error_name;
	g_variant_unref(o.reply);
	std::this_thread::sleep_for(300ms);
	EXPECT_EQ(position(3)[0], stuck_at);

	// After the span it executes Moves again.
	while (simulator_time() < 10.1)
		std::this_thread::sleep_for(50ms);
	// The span is over, yet the head stays: neither the earlier pan nor the ignored Move is taken
	// up again.
	EXPECT_EQ(position(3)[0], stuck_at);
	o = raw_move("/com/vorlin/PTZ/Coordinator/3", 0, ABS, 0, ABS, 0, ABS, 6553600);
	ASSERT_TRUE(o.ok) << o.error_name;
	g_variant_unref(o.reply);
	EXPECT_GE(wait_position(3, [](const std::vector<double> &p) { return p[0] == 0.0; }), 0.0);

	std::vector<std::string> moves = moves_in_record(3);
	// One Move before, one during and one after the span. Only the middle one may carry the fault
	// entry.
	ASSERT_EQ(moves.size(), 3u);
	EXPECT_EQ(moves[0].find("fault"), std::string::npos) << moves[0];
	EXPECT_NE(moves[1].find(R"("fault":{"stuck":true},"reply":[]})"), std::string::npos)
		<< moves[1];
	EXPECT_EQ(moves[2].find("fault"), std::string::npos) << moves[2];
}

// Runs the fixture once per signal number given in the instantiation below.
class CamsimStopTest : public CamsimTest, public ::testing::WithParamInterface<int>
{ };

TEST_P(CamsimStopTest, StopsCleanlyOnSignal)
{
	camsim_.signal(GetParam());
	int status = -1;
	// Reaps the simulator here, so TearDown() finds it gone and sends no second signal.
	ASSERT_TRUE(camsim_.wait(START_TIMEOUT, &status));
	ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
	EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(err_);
	// What the user named stays: the store (still holding the last
	// positions) and the record.
	EXPECT_TRUE(file_exists(store_));
	EXPECT_TRUE(file_exists(record_));
	EXPECT_EQ(position(1).size(), 3u);
	EXPECT_EQ(read_file(err_), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, CamsimStopTest, ::testing::Values(SIGTERM, SIGINT));

// A bus of its own, so that restarting it leaves the module's bus alone.
TEST(CamsimBus, ComesBackAfterTheBusRestarts)
{
	vantrel::bus::PrivateBus bus;
	std::string error;
	ASSERT_TRUE(bus.start(&error)) << error;
	gchar *tmp = g_dir_make_tmp("vantrel-camsim-XXXXXX", nullptr);
	ASSERT_NE(tmp, nullptr);
	std::string dir = tmp;
	g_free(tmp);

	Process camsim;
	ASSERT_TRUE(camsim.start({ VANTREL_CAMSIM_PATH, "--bus", bus.address(), "--camera",
				   VANTREL_EXAMPLE_CAMERA, "--group-store", dir + "/groups" },
				 dir + "/out", dir + "/err"));
	// Makes a new connection for each try, because a restart of the bus closes the old ones. It is
	// false when the bus or the streamer name is not there, or when the reply is not of type (ii).
	auto answers = [&]() {
		GDBusConnection *c = vantrel::test::connect_to_bus(bus.address(), nullptr);
		if (!c)
			return false;
		GVariant *reply = g_dbus_connection_call_sync(
			c, "com.vorlin.Streamer", "/com/vorlin/Streamer/Video",
			"com.vorlin.Streamer.Video", "GetWidthHeight",
			g_variant_new("(ss)", "/vorlin-cgi/mjpg/video.cgi", "camera=1"),
			G_VARIANT_TYPE("(ii)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
		if (reply)
			g_variant_unref(reply);
		g_dbus_connection_close_sync(c, nullptr, nullptr);
		g_object_unref(c);
		// The reply has been given up by now; the pointer only tells whether there was one.
		return reply != nullptr;
	};
	auto wait_answers = [&]() {
		auto end = std::chrono::steady_clock::now() + START_TIMEOUT;
		while (std::chrono::steady_clock::now() < end) {
			if (answers())
				return true;
			std::this_thread::sleep_for(50ms);
		}
		return false;
	};

	// Proves that the simulator was up on the first bus, without which its return after the
	// restart would mean nothing.
	ASSERT_TRUE(wait_answers()) << read_file(dir + "/err");
	ASSERT_TRUE(bus.restart(&error)) << error;
	EXPECT_TRUE(wait_answers()) << read_file(dir + "/err");
	// The answer alone could come from a simulator that never noticed the loss; the message shows
	// that it saw it and reconnected.
	EXPECT_NE(read_file(dir + "/err").find("back on the bus"), std::string::npos);

	camsim.signal(SIGTERM);
	int status = -1;
	ASSERT_TRUE(camsim.wait(START_TIMEOUT, &status));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	for (const char *f : { "/out", "/err", "/groups" })
		unlink((dir + f).c_str());
	rmdir(dir.c_str());
}

// One run of the simulator and what it has to say. In the table below, status 2 goes with a wrong
// command line, 1 with a camera file, store or bus that cannot be used, and 0 with --help.
struct CommandLineCase {
	std::vector<std::string> args;
	// Removes DBUS_SYSTEM_BUS_ADDRESS from the child's environment, without which the simulator
	// could still find a bus there when --bus is not given.
	bool without_bus_variable;
	int status;
	const char *stderr_contains;
	const char *stdout_contains;
};

TEST(CamsimCommandLine, RefusesWhatItCannotRun)
{
	gchar *tmp = g_dir_make_tmp("vantrel-camsim-XXXXXX", nullptr);
	ASSERT_NE(tmp, nullptr);
	std::string dir = tmp;
	g_free(tmp);
	std::string bad = dir + "/bad.conf";
	// The bad value is on the second line, which the expected message bad.conf:2 refers to.
	std::ofstream(bad) << "[view 1]\nmax_speed = fast\n";
	const std::string bus = vantrel::camsim_test::bus_address();
	const std::string store = dir + "/groups";

	// Each failing case has one thing wrong or left out and the rest in order, so the message can
	// only be about that one.
	const CommandLineCase cases[] = {
		{ { "--camera", VANTREL_EXAMPLE_CAMERA, "--group-store", store },
		  true,
		  2,
		  "no bus: give --bus ADDRESS or set DBUS_SYSTEM_BUS_ADDRESS",
		  "" },
		{ { "--bus", bus, "--group-store", store },
		  false,
		  2,
		  "no camera description: give --camera FILE",
		  "" },
		{ { "--bus", bus, "--camera", bad, "--group-store", store },
		  false,
		  1,
		  "bad.conf:2: bad max_speed 'fast'",
		  "" },
		{ { "--bus", bus, "--camera", dir + "/none.conf", "--group-store", store },
		  false,
		  1,
		  "none.conf: cannot open",
		  "" },
		{ { "--bus", bus, "--camera", VANTREL_EXAMPLE_CAMERA, "--rate", "0" },
		  false,
		  2,
		  "bad --rate '0'",
		  "" },
		{ { "--bus", bus, "--camera", VANTREL_EXAMPLE_CAMERA, "--speed", "1" },
		  false,
		  2,
		  "unknown or incomplete option '--speed'",
		  "" },
		{ { "--bus", bus, "--camera", VANTREL_EXAMPLE_CAMERA, "extra" },
		  false,
		  2,
		  "unexpected argument 'extra'",
		  "" },
		{ { "--bus", bus, "--camera", VANTREL_EXAMPLE_CAMERA, "--group-store",
		    dir + "/no/such/dir/groups" },
		  false,
		  1,
		  "cannot create store: No such file or directory",
		  "" },
		{ { "--bus", "unix:path=" + dir + "/no-bus-here", "--camera",
		    VANTREL_EXAMPLE_CAMERA, "--group-store", store },
		  false,
		  1,
		  "could not connect",
		  "" },
		{ { "--help" }, false, 0, "", "Usage: vantrel-camsim --camera FILE" },
	};
	for (const CommandLineCase &c : cases) {
		std::vector<std::string> args = { VANTREL_CAMSIM_PATH };
		args.insert(args.end(), c.args.begin(), c.args.end());
		// A new object for each case, destroyed at the end of the round, so no child outlives its
		// case.
		Process p;
		ASSERT_TRUE(p.start(args, dir + "/out", dir + "/err", c.without_bus_variable));
		int status = -1;
		ASSERT_TRUE(p.wait(START_TIMEOUT, &status)) << c.stderr_contains;
		ASSERT_TRUE(WIFEXITED(status)) << c.stderr_contains;
		EXPECT_EQ(WEXITSTATUS(status), c.status) << c.stderr_contains;
		EXPECT_NE(read_file(dir + "/err").find(c.stderr_contains), std::string::npos)
			<< read_file(dir + "/err");
		EXPECT_NE(read_file(dir + "/out").find(c.stdout_contains), std::string::npos)
			<< read_file(dir + "/out");
	}
	for (const char *f : { "/bad.conf", "/out", "/err", "/groups" })
		unlink((dir + f).c_str());
	rmdir(dir.c_str());
}

// A second simulator that cannot have the bus names leaves the running one's
// store and record as they are: it touches them only once the names are its own.
TEST_F(CamsimTest, SimulatorThatCannotRunLeavesTheStoreAndRecordOfOneThatRuns)
{
	std::string error;
	// A second handle on the store that the simulator is using, kept open to look into it after
	// the other process has ended.
	std::unique_ptr<vantrel::groupstore::Store> store
		= vantrel::groupstore::Store::open(store_, &error);
	ASSERT_TRUE(store) << error;
	// A group that the test adds itself. It would be gone if the second simulator had created the
	// store anew, whereas position groups could simply have been published again.
	ASSERT_TRUE(store->publish("MARK", { vantrel::groupstore::int_member("A", 1) }, &error))
		<< error;
	// Puts a line into the record, as truncating an empty file would not show.
	CallOutcome o = get_width_height("/vorlin-cgi/mjpg/video.cgi", "camera=1");
	ASSERT_TRUE(o.ok);
	g_variant_unref(o.reply);
	const std::string record_before = read_file(record_);
	ASSERT_FALSE(record_before.empty());

	Process second;
	ASSERT_TRUE(second.start(camsim_args({ "--group-store", store_, "--record", record_ }),
				 dir_ + "/out2", dir_ + "/err2"));
	EXPECT_EQ(exit_status(second), 1);
	// The message has to name the bus name that could not be had, which shows that the second
	// process stopped for that reason.
	EXPECT_NE(read_file(dir_ + "/err2").find("com.vorlin.Streamer"), std::string::npos)
		<< read_file(dir_ + "/err2");
	std::vector<vantrel::groupstore::Member> mark;
	EXPECT_TRUE(store->read("MARK", &mark)) << "the running simulator's store was emptied";
	// No call is made between the two readings, so each difference would come from the second
	// simulator.
	EXPECT_EQ(read_file(record_), record_before);
	unlink((dir_ + "/out2").c_str());
	unlink((dir_ + "/err2").c_str());
}

// truncate -s 0 on the store while the simulator writes and this process
// reads it: neither dies of SIGBUS; the simulator says why and stops.
TEST_F(CamsimTest, StoreShrunkUnderTheSimulatorStopsItCleanly)
{
	// Makes this process read the store once before it shrinks, so that the last check meets a
	// store it has already used.
	ASSERT_EQ(position(1).size(), 3u);
	ASSERT_EQ(truncate(store_.c_str(), 0), 0);
	// Exit status 1 is a stop of its own accord; a death by SIGBUS would give 128 plus the signal
	// number. It also reaps the process for TearDown().
	EXPECT_EQ(exit_status(camsim_), 1) << read_file(err_);
	EXPECT_NE(read_file(err_).find("shrank under its mapping"), std::string::npos)
		<< read_file(err_);
	EXPECT_NE(read_file(err_).find("; stopping"), std::string::npos);
	// The module in this process reads the same shrunken file and has to answer with no position.
	EXPECT_TRUE(position(1).empty());
}

// Another user's live process holding a lock on the store: the simulator
// waits a bounded time for it, says so and stops, rather than spinning.
TEST_F(CamsimTest, WriterLockHeldByAnotherUserStopsTheSimulatorInBoundedTime)
{
	VANTREL_OTHER_USER_OR_SKIP(other);
	// Readable to the other user, as a user may well share it.
	ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
	// Read permission is enough for the lock: flock() does not need the file open for writing.
	ASSERT_EQ(chmod(store_.c_str(), 0644), 0);

	Process holder;
	// One process, which holds the lock through its open file until it is killed.
	ASSERT_TRUE(holder.start(
		other->command({ "/bin/sh", "-c",
				 "exec 3<\"$0\" && flock --shared 3 && exec sleep 60", store_ }),
		dir_ + "/holder.out", dir_ + "/holder.err"));
	// Probes by trying to take an exclusive lock without waiting. EWOULDBLOCK means that another
	// open file holds one. If the probe does get the lock, close() gives it up again at once.
	auto locked_by_other = [&]() {
		const int fd = ::open(store_.c_str(), O_RDONLY);
		const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
		close(fd);
		return held;
	};
	auto end = std::chrono::steady_clock::now() + START_TIMEOUT;
	// Ends early when the holder dies, for example because it could not open the store; the
	// assertion below then shows what it wrote.
	while (!locked_by_other() && holder.running() && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(5ms);
	ASSERT_TRUE(holder.running()) << read_file(dir_ + "/holder.err");

	// Status 1 within START_TIMEOUT: a simulator that waited without limit would give -1 here.
	EXPECT_EQ(exit_status(camsim_), 1) << "the simulator went on without its lock";
	EXPECT_NE(read_file(err_).find("another process held the writer lock for 250 ms"),
		  std::string::npos)
		<< read_file(err_);
	// The lock goes with the process. It is reaped here so that its output files can be removed
	// before TearDown() takes the directory away.
	holder.signal(SIGKILL);
	holder.wait(START_TIMEOUT, nullptr);
	unlink((dir_ + "/holder.out").c_str());
	unlink((dir_ + "/holder.err").c_str());
}

// What is not a store, or not this user's own, is refused before the bus is
// even tried, and left as it was.
TEST(CamsimStore, RefusesWhatIsNoStoreOfItsOwnAndLeavesItUnchanged)
{
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	const std::string notes = dir / "notes";
	std::ofstream(notes) << "someone's notes\n";
	const std::string open_store = dir / "open-store";
	{
		// The block drops the handle on the store before the simulator looks at it.
		std::string error;
		ASSERT_TRUE(vantrel::groupstore::Store::create(open_store, &error)) << error;
		// Sets the mode with chmod(), since the umask would take bits away from a mode given at
		// creation.
		ASSERT_EQ(chmod(open_store.c_str(), 0666), 0);
	}
	const struct {
		std::string path;
		const char *says;
	} cases[] = {
		{ notes, "not a group store of this version" },
		{ open_store, "others may write it (mode 0666)" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		// Compared with the content after the run, to show that a refusal writes nothing.
		const std::string before = read_file(c.path);
		Process p;
		// The bus address leads nowhere on purpose. A simulator that tried the bus first would
		// complain about the connection and not about the store.
		ASSERT_TRUE(p.start({ VANTREL_CAMSIM_PATH, "--bus",
				      "unix:path=" + (dir / "no-bus-here"), "--camera",
				      VANTREL_EXAMPLE_CAMERA, "--group-store", c.path },
				    dir / "out", dir / "err"));
		EXPECT_EQ(exit_status(p), 1);
		EXPECT_NE(read_file(dir / "err").find(c.says), std::string::npos)
			<< read_file(dir / "err");
		EXPECT_EQ(read_file(c.path), before);
	}
}

// A store, or the directory of the default one, that another user made
// first: refused by the simulator and by the host run as the user it would
// deceive, with a message that says why.
TEST(CamsimStore, RefusesWhatAnotherUserPlanted)
{
	VANTREL_OTHER_USER_OR_SKIP(user);
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
	// Made by this process (root), 0644: readable, but not the user's.
	const std::string planted = dir / "planted";
	{
		std::string error;
		std::unique_ptr<vantrel::groupstore::Store> store
			= vantrel::groupstore::Store::create(planted, &error);
		ASSERT_TRUE(store) << error;
		ASSERT_TRUE(store->publish("PTZ_POSITION_IS1",
					   { vantrel::groupstore::float_member("PAN_DEG", 90.0F),
					     vantrel::groupstore::float_member("TILT_DEG", 0.0F),
					     vantrel::groupstore::int_member("ZOOM_QUELM", 1) }));
		ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
	}
	// The user's own runtime directory, holding a store of root's.
	const std::string runtime = dir / "runtime";
	ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
	ASSERT_EQ(std::system(("cp -p '" + planted + "' '" + runtime + "/vantrel-groups'").c_str()),
		  0);
	ASSERT_EQ(chown(runtime.c_str(), user->uid(), user->gid()), 0);
	// The private directory of the default path when there is no runtime directory.
	const std::string shm_dir = "/dev/shm/vantrel-" + std::to_string(user->uid());
	ASSERT_EQ(mkdir(shm_dir.c_str(), 0777), 0);
	ASSERT_EQ(chmod(shm_dir.c_str(), 0777), 0);

	std::vector<std::string> env;
	for (const std::string &e : vantrel::test::current_environment())
		if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0 && e.rfind("VANTREL_GROUP_STORE=", 0) != 0)
			env.push_back(e);
	const std::string root
		= "belongs to uid 0, not to this user (uid " + std::to_string(user->uid()) + ")";
	const struct {
		std::vector<std::string> args;
		std::string runtime_dir;
		std::string says;
	} cases[] = {
		{ camsim_args({ "--group-store", planted }), "", planted + ": " + root },
		{ camsim_args({}), runtime, runtime + "/vantrel-groups: " + root },
		{ { VANTREL_HOST_PATH, "--module", VANTREL_MODULE_PATH, "--group-store", planted,
		    "-e", "print('ran')" },
		  "",
		  "vantrel-host: group store " + planted + ": " + root },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0] + " " + c.says);
		std::vector<std::string> case_env = env;
		if (!c.runtime_dir.empty())
			case_env.push_back("XDG_RUNTIME_DIR=" + c.runtime_dir);
		vantrel::test::ChildOutput output;
		output.out_path = dir / "out";
		output.err_path = dir / "err";
		output.stdin_from_null = true;
		const pid_t pid
			= vantrel::test::spawn_child(user->command(c.args), case_env, output);
		ASSERT_GT(pid, 0);
		int status = -1;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
		EXPECT_NE(read_file(dir / "err").find(c.says), std::string::npos)
			<< read_file(dir / "err");
		EXPECT_EQ(read_file(dir / "out").find("ran"), std::string::npos);
	}
	std::system(("rm -rf '" + shm_dir + "'").c_str());
}

// Without a runtime directory, a planted /dev/shm/vantrel-<uid> is not used:
// the simulator makes a directory of the user's own with a fresh name and
// says where, so that a host can be given it.
TEST(CamsimStore, AnotherUsersDefaultDirectoryIsPassedOverForOneOfTheUsersOwn)
{
	VANTREL_OTHER_USER_OR_SKIP(user);
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
	const std::string shm_dir = "/dev/shm/vantrel-" + std::to_string(user->uid());
	// Removed however the test ends: the planted directory and the one made.
	struct Removed {
		std::vector<std::string> dirs;
		~Removed()
		{
			for (const std::string &d : dirs)
				std::system(("rm -rf '" + d + "'").c_str());
		}
	} removed { { shm_dir } };
	ASSERT_EQ(mkdir(shm_dir.c_str(), 0777), 0);
	ASSERT_EQ(chmod(shm_dir.c_str(), 0777), 0);
	std::vector<std::string> env;
	for (const std::string &e : vantrel::test::current_environment())
		if (e.rfind("XDG_RUNTIME_DIR=", 0) != 0 && e.rfind("VANTREL_GROUP_STORE=", 0) != 0)
			env.push_back(e);

	vantrel::test::ChildOutput output;
	output.out_path = dir / "out";
	output.err_path = dir / "err";
	output.stdin_from_null = true;
	const pid_t pid = vantrel::test::spawn_child(user->command(camsim_args({})), env, output);
	ASSERT_GT(pid, 0);
	// The test's bus is root's alone: the store is chosen before the bus
	// refuses the user, which ends the run (status 1).
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	const std::string err = read_file(dir / "err");
	EXPECT_NE(err.find("could not connect"), std::string::npos) << err;

	const std::regex fresh("using (" + shm_dir + "-[A-Za-z0-9]{6})/groups instead");
	std::smatch in_err;
	ASSERT_TRUE(std::regex_search(err, in_err, fresh)) << err;
	const std::string made = in_err[1];
	removed.dirs.push_back(made);
	EXPECT_NE(err.find("vantrel-camsim: group store " + shm_dir + ": belongs to uid 0"),
		  std::string::npos)
		<< err;
	struct stat info { };
	ASSERT_EQ(lstat(made.c_str(), &info), 0);
	EXPECT_TRUE(S_ISDIR(info.st_mode));
	EXPECT_EQ(info.st_uid, user->uid());
	EXPECT_EQ(info.st_mode & 07777, 0700u);
	struct stat planted { };
	ASSERT_EQ(lstat(shm_dir.c_str(), &planted), 0);
	EXPECT_EQ(planted.st_uid, 0u) << "the planted directory was changed";
}

// A full file system: the store's space is taken when it is made, so the
// simulator says so and stops instead of dying of SIGBUS on a later write.
TEST(CamsimStore, FullFileSystemIsReportedAtCreation)
{
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	const std::string full = dir / "full";
	MOUNT_OR_SKIP(tmpfs, full);

	Process p;
	// Only the store goes to the full file system. The output files are in the directory around
	// it, so the message can still be written.
	ASSERT_TRUE(p.start(camsim_args({ "--group-store", full + "/groups" }), dir / "out",
			    dir / "err"));
	EXPECT_EQ(exit_status(p), 1);
	EXPECT_NE(read_file(dir / "err").find("cannot create store: No space left on device"),
		  std::string::npos)
		<< read_file(dir / "err");
	// The simulator must not announce itself as ready to clients before it has its store.
	EXPECT_EQ(read_file(dir / "out").find("ready"), std::string::npos);
}

// A record on a full file system: reported once, recording stops with whole
// lines only, and the exit status says the record is incomplete.
TEST(CamsimStore, RecordOnAFullFileSystemEndsWholeAndIsReported)
{
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	const std::string full = dir / "full";
	MOUNT_OR_SKIP(tmpfs, full);
	const std::string record = full + "/record.jsonl";

	Process p;
	// The store is kept off the small tmpfs, so that only the record runs out of space.
	ASSERT_TRUE(p.start(camsim_args({ "--group-store", dir / "groups", "--record", record }),
			    dir / "out", dir / "err"));
	ASSERT_TRUE(wait_ready(p, dir / "out")) << read_file(dir / "err");
	std::string error;
	GDBusConnection *connection
		= vantrel::test::connect_to_bus(vantrel::camsim_test::bus_address(), &error);
	ASSERT_NE(connection, nullptr) << error;
	// Far more than fit: with lines of over 200 bytes, 1000 calls need more than 200 KB against
	// the 16 KB there are.
	const int calls = 1000;
	for (int i = 0; i < calls; ++i) {
		CallOutcome o = raw_move(connection, "/com/vorlin/PTZ/Coordinator/1", i, ABS, 0,
					 ABS, 0, ABS, 6553600);
		// Each call has to be answered, also after recording has stopped.
		ASSERT_TRUE(o.ok) << o.error_name;
		g_variant_unref(o.reply);
	}
	g_dbus_connection_close_sync(connection, nullptr, nullptr);
	g_object_unref(connection);
	p.signal(SIGTERM);
	// A status apart from 0, 1 and 2: the simulator ran and stopped as asked, but its record is
	// not complete.
	EXPECT_EQ(exit_status(p), 3) << read_file(dir / "err");

	const std::string err = read_file(dir / "err");
	const std::string says = "cannot write the record " + record + ": No space left on device";
	EXPECT_NE(err.find(says), std::string::npos) << err;
	// The first and the last occurrence are the same only if there is just one.
	EXPECT_EQ(err.find(says), err.rfind(says)) << "reported more than once: " << err;
	const std::string text = read_file(record);
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.back(), '\n') << "the record ends in a cut line";
	std::vector<std::string> lines = read_lines(record);
	// Shows that the file system did fill up during the calls; otherwise the test would have
	// checked nothing.
	EXPECT_LT(lines.size(), static_cast<size_t>(calls));
	for (size_t i = 0; i < lines.size(); ++i)
		EXPECT_TRUE(
			std::regex_match(lines[i], std::regex(R"(^\{"time":.*,"reply":\[\]\}$)")))
			<< lines[i];
	// The number reported must match the whole lines in the file, so a partly written line is
	// neither counted nor left behind.
	EXPECT_NE(err.find("recording stopped after " + std::to_string(lines.size()) + " calls"),
		  std::string::npos)
		<< err;
}

// The truth is written every tick: a small file system fills within a second.
TEST(CamsimStore, TruthOnAFullFileSystemEndsWholeAndIsReported)
{
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	const std::string full = dir / "full";
	MOUNT_OR_SKIP(tmpfs, full);
	const std::string truth = full + "/truth.jsonl";

	Process p;
	ASSERT_TRUE(p.start(camsim_args({ "--group-store", dir / "groups", "--truth", truth }),
			    dir / "out", dir / "err"));
	ASSERT_TRUE(wait_ready(p, dir / "out")) << read_file(dir / "err");
	const std::string says = "cannot write the truth " + truth + ": No space left on device";
	const auto end = std::chrono::steady_clock::now() + 20s;
	while (read_file(dir / "err").find(says) == std::string::npos
	       && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(50ms);
	std::this_thread::sleep_for(200ms); // ticks after the failure write nothing more
	p.signal(SIGTERM);
	EXPECT_EQ(exit_status(p), 3) << read_file(dir / "err");

	const std::string err = read_file(dir / "err");
	EXPECT_NE(err.find(says), std::string::npos) << err;
	EXPECT_EQ(err.find(says), err.rfind(says)) << "reported more than once: " << err;
	const std::string text = read_file(truth);
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.back(), '\n') << "the truth ends in a cut line";
	std::vector<std::string> lines = read_lines(truth);
	ASSERT_GT(lines.size(), 1u);
	EXPECT_EQ(lines[0].rfind("{\"truth\":", 0), 0u) << lines[0];
	for (size_t i = 1; i < lines.size(); ++i)
		EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(^\{"time":.*\}$)")))
			<< lines[i];
	EXPECT_NE(err.find("the truth stopped after " + std::to_string(lines.size()) + " lines"),
		  std::string::npos)
		<< err;
}

// A host started before the simulator reads positions once the store is there.
TEST(CamsimStore, HostStartedBeforeTheSimulatorFindsTheStore)
{
	TestDir dir;
	ASSERT_FALSE(dir.path().empty());
	const std::string store = dir / "groups";
	// Polls every 20 ms until view area 2 has a position, then prints its pan and ends. After 30
	// seconds it raises an error, which makes the host exit with a failure instead of running on.
	const char *script
		= "local start = vantrel.now()\n"
		  "repeat\n"
		  "  local p = getPosition(2)\n"
		  "  if #p == 3 then print(string.format('found %.2f', p[1])) return end\n"
		  "  vantrel.sleep(0.02)\n"
		  "until vantrel.now() - start > 30\n"
		  "error('no position')\n";
	Process host;
	ASSERT_TRUE(host.start({ VANTREL_HOST_PATH, "--module", VANTREL_MODULE_PATH, "--camera",
				 VANTREL_EXAMPLE_CAMERA, "--group-store", store, "-e", script },
			       dir / "host.out", dir / "host.err"));
	// Time for the host to ask for positions several times while there is no store, which must not
	// make it give up.
	std::this_thread::sleep_for(300ms);
	ASSERT_TRUE(host.running()) << read_file(dir / "host.err");

	Process camsim;
	ASSERT_TRUE(
		camsim.start(camsim_args({ "--group-store", store }), dir / "out", dir / "err"));
	ASSERT_TRUE(wait_ready(camsim, dir / "out")) << read_file(dir / "err");
	EXPECT_EQ(exit_status(host), 0) << read_file(dir / "host.err");
	// 0.10 is the start pan of view area 2 in the example camera, so the value came from the
	// simulator's store.
	EXPECT_EQ(read_file(dir / "host.out"), "found 0.10\n");
	EXPECT_NE(read_file(dir / "host.err")
			  .find("group store " + store
				+ " is not there yet: positions are read once it appears"),
		  std::string::npos)
		<< read_file(dir / "host.err");
	camsim.signal(SIGTERM);
	EXPECT_EQ(exit_status(camsim), 0);
}

} // namespace
