// glib_ptr.h - owners for the GLib objects the module holds for one call
#pragma once

#include <memory>

#include <gio/gio.h>

namespace vantrel {

struct GErrorDeleter {
	void operator()(GError *error) const { g_error_free(error); }
};

struct GVariantDeleter {
	void operator()(GVariant *variant) const { g_variant_unref(variant); }
};

using UniqueGError = std::unique_ptr<GError, GErrorDeleter>;
using UniqueGVariant = std::unique_ptr<GVariant, GVariantDeleter>;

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
