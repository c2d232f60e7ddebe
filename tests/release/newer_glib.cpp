// newer_glib.cpp - a call of GLib 2.68's GStrvBuilder: a module needing a newer GLib than allowed
//
// Declared here rather than through <glib.h>, whose version checks would stop the build:
// the release must catch such a module in the built file all the same.
extern "C" void *g_strv_builder_new(void);

void *vantrel_release_test_builder();

void *vantrel_release_test_builder()
{
	return g_strv_builder_new();
}
