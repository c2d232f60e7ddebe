// camera_test.cpp - the simulated camera as its viewers see it: the calls it answered, its state
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_description.h"
#include "pointing.h"
#include "simulator.h"

namespace vantrel::camsim {
namespace {

// Keeps what it is told.
struct SeeingViewer final : Viewer {
	// The command is copied out of the call because SeenCall holds it only by pointer; the tests
	// read this copy after the simulator's call has returned.
	struct Seen {
		SeenCall call;
		bool has_move;
		services::MoveCommand move;
	};
	void call_seen(const SeenCall &call) override
	{
		// A call without a move stores a default command, so has_move is what tells "no command"
		// from a real one.
		seen.push_back({ call, call.move != nullptr,
				 call.move ? *call.move : services::MoveCommand {} });
	}
	std::vector<Seen> seen;
};

class CameraViewers : public ::testing::Test
{
protected:
	void SetUp() override
	{
		std::string error;
		ASSERT_TRUE(description::load(VANTREL_EXAMPLE_CAMERA, &camera_, &error)) << error;
		// The tests take front() and back() of the views, which is undefined on an empty vector; a
		// fatal failure here keeps the test body from running.
		ASSERT_FALSE(camera_.views.empty());
	}

	description::CameraDescription camera_;
};

TEST_F(CameraViewers, ViewersSeeEachCallWithTheMovesCommand)
{
	Simulator simulator(camera_, 50);
	SeeingViewer first, second;
	simulator.attach(first);
	simulator.attach(second);

	const description::ViewDescription &view = camera_.views.front();
	const services::MoveCommand command = point_command(view, 10, -5, 1.5);
	// Starts as the valid Move, so only the view number and the path differ and both calls must
	// show the same command.
	services::MoveCall unknown = move_call(view, command, "test", ":1.7");
	unknown.view = 99;
	unknown.object_path = services::CoordinatorService::object_path(99);
	// The leading zero is what gets this refused: the options must be camera=N, with N written
	// plainly.
	services::VideoCall video { STREAM_PATH, "camera=01", ":1.8", {} };

	simulator.on_move(move_call(view, command, "test", ":1.7"));
	simulator.on_move(unknown);
	simulator.on_video(video);

	// Rows stand in the order of the three calls above, as the loop below compares by index.
	const struct {
		const char *method, *path, *sender, *error_name, *error_message;
		bool has_move;
	} expected[] = {
		{ "Move", "/com/vorlin/PTZ/Coordinator/1", ":1.7", "", "", true },
		{ "Move", "/com/vorlin/PTZ/Coordinator/99", ":1.7",
		  services::CoordinatorService::UNKNOWN_VIEW_ERROR, "No view area 99", true },
		{ "GetWidthHeight", services::StreamerVideoService::OBJECT_PATH, ":1.8",
		  INVALID_ARGS_ERROR,
		  "Stream options 'camera=01' are not understood: expected camera=N", false },
	};
	for (const SeeingViewer *viewer : { &first, &second }) {
		// Fatal, because a shorter list would be indexed past its end below.
		ASSERT_EQ(viewer->seen.size(), std::size(expected));
		for (size_t i = 0; i < std::size(expected); i++) {
			SCOPED_TRACE(i);
			const SeeingViewer::Seen &s = viewer->seen[i];
			EXPECT_EQ(s.call.method, expected[i].method);
			EXPECT_EQ(s.call.path, expected[i].path);
			EXPECT_EQ(s.call.sender, expected[i].sender);
			EXPECT_EQ(s.call.error_name, expected[i].error_name);
			EXPECT_EQ(s.call.error_message, expected[i].error_message);
			EXPECT_EQ(s.has_move, expected[i].has_move);
			if (s.has_move) {
				// Holds for the refused Move too: view area 99 fails, yet its viewers still get
				// the command that was sent.
				EXPECT_TRUE(s.move == command);
				// Searching backwards from position 0 can match only at the start, so this is a
				// prefix test.
				EXPECT_EQ(
					s.call.extra.rfind("\"decoded\":{\"pan_type\":\"ABS\"", 0),
					0u)
					<< s.call.extra;
			}
		}
	}
	// The known view area's Move has its zoom limit, the unknown one's not.
	EXPECT_EQ(first.seen[0].call.extra.find("\"zoom_factor\":null"), std::string::npos);
	EXPECT_NE(first.seen[1].call.extra.find("\"zoom_factor\":null"), std::string::npos);
}

TEST_F(CameraViewers, MomentHoldsEveryHeadOrTheOneAskedFor)
{
	Simulator simulator(camera_, 50);
	const Moment all = simulator.now();
	ASSERT_EQ(all.heads().size(), camera_.views.size());
	for (size_t i = 0; i < camera_.views.size(); i++)
		EXPECT_EQ(all.heads()[i].view->view, camera_.views[i].view);

	const scene::SceneState state = all.scene_state();
	// Exact equality is meant: the scene state must carry the moment's own time, not a later
	// reading of the clock.
	EXPECT_EQ(state.time_s, all.time_s());
	ASSERT_EQ(state.objects.size(), camera_.scene.objects.size());
	for (size_t i = 0; i < state.objects.size(); i++)
		EXPECT_EQ(state.objects[i].name, camera_.scene.objects[i].name);
	EXPECT_EQ(state.views.size(), camera_.views.size());
	// Worked out once, the same for every viewer that asks.
	EXPECT_EQ(&all.objects(), &all.objects());

	// The last view area, so that with several of them an answer that just gave the first head
	// would fail.
	const int32_t number = camera_.views.back().view;
	const Moment one = simulator.now_of(number);
	ASSERT_EQ(one.heads().size(), 1u);
	EXPECT_EQ(one.heads()[0].view->view, number);
	// An unknown view area gives a moment without heads rather than an error.
	EXPECT_TRUE(simulator.now_of(99).heads().empty());
}

} // namespace
} // namespace vantrel::camsim
