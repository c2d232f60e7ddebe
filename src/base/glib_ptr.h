// glib_ptr.h - move-only owners for GLib objects, shared by the module and the workstation tools
//
// One idiom for everything GLib hands out: a std::unique_ptr with a deleter
// that releases it the way GLib says, so every way out of a function releases
// what it holds, in the order the code states. Use .release() (or
// g_steal_pointer on .get()'s result) only where GLib takes the reference.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include <gio/gio.h>

namespace vantrel {

struct GErrorDeleter {
	void operator()(GError *error) const { g_error_free(error); }
};

struct GVariantDeleter {
	void operator()(GVariant *variant) const { g_variant_unref(variant); }
};

struct GFreeDeleter {
	void operator()(void *memory) const { g_free(memory); }
};

struct GObjectDeleter {
	void operator()(gpointer object) const { g_object_unref(object); }
};

struct GSourceDeleter {
	// Detaches the source from its context as well as dropping the reference.
	void operator()(GSource *source) const
	{
		g_source_destroy(source);
		g_source_unref(source);
	}
};

// Drops the reference only: a source attached to a context runs on there
// until it is done, whoever made it.
struct GSourceUnref {
	void operator()(GSource *source) const { g_source_unref(source); }
};

struct GMainContextDeleter {
	void operator()(GMainContext *context) const { g_main_context_unref(context); }
};

struct GMainLoopDeleter {
	void operator()(GMainLoop *loop) const { g_main_loop_unref(loop); }
};

struct GBytesDeleter {
	void operator()(GBytes *bytes) const { g_bytes_unref(bytes); }
};

struct GDBusNodeInfoDeleter {
	void operator()(GDBusNodeInfo *info) const { g_dbus_node_info_unref(info); }
};

struct GDateTimeDeleter {
	void operator()(GDateTime *time) const { g_date_time_unref(time); }
};

struct GStrvDeleter {
	void operator()(gchar **strings) const { g_strfreev(strings); }
};

// A list whose elements belong to someone else: the list alone is freed.
struct GSListDeleter {
	void operator()(GSList *list) const { g_slist_free(list); }
};

struct GVariantIterDeleter {
	void operator()(GVariantIter *iter) const { g_variant_iter_free(iter); }
};

// A D-Bus connection of one's own (not GLib's shared one): closed, then
// released, as a client or service that goes away leaves the bus.
struct OwnConnectionDeleter {
	void operator()(GDBusConnection *connection) const
	{
		if (!g_dbus_connection_is_closed(connection))
			g_dbus_connection_close_sync(connection, nullptr, nullptr);
		g_object_unref(connection);
	}
};

using UniqueGError = std::unique_ptr<GError, GErrorDeleter>;
using UniqueGVariant = std::unique_ptr<GVariant, GVariantDeleter>;
using UniqueGChars = std::unique_ptr<gchar, GFreeDeleter>;
using UniqueGSource = std::unique_ptr<GSource, GSourceDeleter>;
using GSourceRef = std::unique_ptr<GSource, GSourceUnref>;
using UniqueGMainContext = std::unique_ptr<GMainContext, GMainContextDeleter>;
using UniqueGMainLoop = std::unique_ptr<GMainLoop, GMainLoopDeleter>;
using UniqueGBytes = std::unique_ptr<GBytes, GBytesDeleter>;
using UniqueGDBusNodeInfo = std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoDeleter>;
using UniqueGDateTime = std::unique_ptr<GDateTime, GDateTimeDeleter>;
using UniqueGStrv = std::unique_ptr<gchar *, GStrvDeleter>;
using UniqueGSList = std::unique_ptr<GSList, GSListDeleter>;
using UniqueGVariantIter = std::unique_ptr<GVariantIter, GVariantIterDeleter>;
using UniqueOwnConnection = std::unique_ptr<GDBusConnection, OwnConnectionDeleter>;

// Any GObject type: UniqueGObject<GDBusProxy>, UniqueGObject<SoupServer>, ...
template <typename T> using UniqueGObject = std::unique_ptr<T, GObjectDeleter>;

// A new reference to a GObject that someone else owns.
template <typename T> UniqueGObject<T> ref_gobject(T *object)
{
	return UniqueGObject<T>(object ? static_cast<T *>(g_object_ref(object)) : nullptr);
}

// A GVariant that may be floating (from g_variant_new): sinks it, so the
// owner holds a full reference either way.
inline UniqueGVariant take_variant(GVariant *variant)
{
	return UniqueGVariant(variant ? g_variant_ref_sink(variant) : nullptr);
}

// A GVariant for values that are copied: every copy holds a reference of its
// own to the one variant (a GVariant never changes once made).
class SharedGVariant
{
public:
	SharedGVariant() = default;
	explicit SharedGVariant(UniqueGVariant variant) : variant_(std::move(variant)) { }

	SharedGVariant(const SharedGVariant &other) : variant_(another(other)) { }
	SharedGVariant &operator=(const SharedGVariant &other)
	{
		if (this != &other)
			variant_ = another(other);
		return *this;
	}
	SharedGVariant(SharedGVariant &&) noexcept = default;
	SharedGVariant &operator=(SharedGVariant &&) noexcept = default;

	GVariant *get() const { return variant_.get(); }
	explicit operator bool() const { return variant_ != nullptr; }

private:
	static UniqueGVariant another(const SharedGVariant &other)
	{
		return UniqueGVariant(other.variant_ ? g_variant_ref(other.variant_.get())
						     : nullptr);
	}

	UniqueGVariant variant_;
};

// Lets a GLib function fill an owned GError through its GError ** parameter.
class GErrorOut
{
public:
	explicit GErrorOut(UniqueGError &owner) : owner_(owner) { }
	~GErrorOut() { owner_.reset(error_); }

	GErrorOut(const GErrorOut &) = delete;
	GErrorOut &operator=(const GErrorOut &) = delete;

	operator GError **() { return &error_; }

private:
	UniqueGError &owner_;
	GError *error_ = nullptr;
};

} // namespace vantrel
