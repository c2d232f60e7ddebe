// module_state_test.cpp - what unload does with the module state, seen from inside the module
//
// The module's sources are built into this executable, so its state record
// can be set up and read back directly. Any GObject stands in for a proxy:
// unload only releases what it holds.
#include <glib-object.h>

#include <gtest/gtest.h>

#include "module_fixture.h"
#include "module_state.h"
#include "vantrel_module.h"

namespace vantrel::test {
namespace {

class UnloadState : public ModuleTest
{
protected:
	void TearDown() override
	{
		module_state.video_proxy = nullptr;
		module_state.coordinator_proxy = nullptr;
		module_state.coordinator_view = -1;
		ModuleTest::TearDown();
	}

	// A proxy stand-in with a reference of the test's own, so it outlives the unload.
	static GDBusProxy *fake_proxy(GObject **keep)
	{
		*keep = static_cast<GObject *>(g_object_new(G_TYPE_OBJECT, nullptr));
		g_object_ref(*keep);
		return reinterpret_cast<GDBusProxy *>(*keep);
	}
};

TEST_F(UnloadState, UnloadWithoutProxiesKeepsTheCoordinatorView)
{
	module_state.coordinator_view = 7;
	orbVantrel_unload();

	EXPECT_TRUE(executable_unrefs().empty());
	EXPECT_EQ(module_state.coordinator_view, 7);
	EXPECT_EQ(module_state.video_proxy, nullptr);
	EXPECT_EQ(module_state.coordinator_proxy, nullptr);
}

TEST_F(UnloadState, UnloadReleasesCoordinatorThenVideoOnce)
{
	GObject *coordinator;
	GObject *video;
	module_state.coordinator_proxy = fake_proxy(&coordinator);
	module_state.video_proxy = fake_proxy(&video);
	module_state.coordinator_view = 2;
	const cli_options_t options = module_state.param_options;

	orbVantrel_unload();
	orbVantrel_unload();

	EXPECT_EQ(executable_unrefs(), (std::vector<const void *> { coordinator, video }));
	EXPECT_EQ(module_state.coordinator_proxy, nullptr);
	EXPECT_EQ(module_state.video_proxy, nullptr);
	EXPECT_EQ(module_state.coordinator_view, -1);
	for (size_t i = 0; i < 8; ++i)
		EXPECT_EQ(module_state.param_options.words[i], options.words[i]);

	EXPECT_EQ(coordinator->ref_count, 1u);
	EXPECT_EQ(video->ref_count, 1u);
	g_object_unref(coordinator);
	g_object_unref(video);
}

TEST_F(UnloadState, UnloadWithOnlyTheVideoProxyKeepsTheCoordinatorView)
{
	GObject *video;
	module_state.video_proxy = fake_proxy(&video);
	module_state.coordinator_view = 5;

	orbVantrel_unload();

	EXPECT_EQ(executable_unrefs(), (std::vector<const void *> { video }));
	EXPECT_EQ(module_state.video_proxy, nullptr);
	EXPECT_EQ(module_state.coordinator_view, 5);
	g_object_unref(video);
}

} // namespace
} // namespace vantrel::test
