// websocket_upgrade.cpp - the handshake, the connection made of the stolen socket, and the
// extension that counts a message's size frame by frame
#include "websocket_upgrade.h"

#include <memory>

#include "glib_ptr.h"

// The extension is a GObject type of its own; it is given to every connection
// made here and never negotiated (it changes no bit on the wire).
extern "C" {

struct VantrelMessageLimit {
	SoupWebsocketExtension parent;
	guint64 max_message; // bytes
	guint64 taken;       // of the message being received
};

struct VantrelMessageLimitClass {
	SoupWebsocketExtensionClass parent_class;
};

GType vantrel_message_limit_get_type(void);

G_DEFINE_TYPE(VantrelMessageLimit, vantrel_message_limit, SOUP_TYPE_WEBSOCKET_EXTENSION)

static GBytes *vantrel_message_limit_incoming(SoupWebsocketExtension *extension, guint8 *header,
					      GBytes *payload, GError **error)
{
	auto *self = reinterpret_cast<VantrelMessageLimit *>(extension);
	const guint8 opcode = header[0] & 0x0f;
	if (opcode & 0x08) // a control frame: never part of a message
		return payload;
	if (opcode != 0) // the first frame of a message; 0 continues one
		self->taken = 0;
	self->taken += g_bytes_get_size(payload);
	if (self->taken > self->max_message) {
		g_set_error(error, SOUP_WEBSOCKET_ERROR, SOUP_WEBSOCKET_CLOSE_TOO_BIG,
			    "a message of more than %" G_GUINT64_FORMAT " bytes",
			    self->max_message);
		g_bytes_unref(payload);
		return nullptr;
	}
	return payload;
}

static void vantrel_message_limit_class_init(VantrelMessageLimitClass *klass)
{
	SoupWebsocketExtensionClass *extension = SOUP_WEBSOCKET_EXTENSION_CLASS(klass);
	extension->name = "x-vantrel-message-limit";
	extension->process_incoming_message = vantrel_message_limit_incoming;
}

static void vantrel_message_limit_init(VantrelMessageLimit *self)
{
	self->max_message = G_MAXUINT64;
	self->taken = 0;
}

} // extern "C"

namespace vantrel::scene {

namespace {

struct Pending {
	WebsocketOpened opened;
	size_t max_frame, max_message;
	gulong handler = 0;
};

void on_wrote_informational(SoupServerMessage *message, gpointer data)
{
	auto *pending = static_cast<Pending *>(data);
	if (soup_server_message_get_status(message) != SOUP_STATUS_SWITCHING_PROTOCOLS)
		return;
	// As SoupServer does for its own WebSocket handlers, but with the limit.
	WebsocketOpened opened = std::move(pending->opened);
	const size_t max_frame = pending->max_frame, max_message = pending->max_message;
	g_signal_handler_disconnect(message, pending->handler); // frees pending
	const UniqueGObject<SoupServerMessage> hold = ref_gobject(message);
	const UniqueGObject<GIOStream> stream(soup_server_message_steal_connection(message));
	if (!stream)
		return;
	auto *limit = static_cast<VantrelMessageLimit *>(
		g_object_new(vantrel_message_limit_get_type(), nullptr));
	limit->max_message = max_message;
	SoupMessageHeaders *request = soup_server_message_get_request_headers(message);
	const UniqueGObject<SoupWebsocketConnection> connection(soup_websocket_connection_new(
		stream.get(), soup_server_message_get_uri(message),
		SOUP_WEBSOCKET_CONNECTION_SERVER, soup_message_headers_get_one(request, "Origin"),
		nullptr, g_list_append(nullptr, limit)));
	soup_websocket_connection_set_max_incoming_payload_size(connection.get(), max_frame);
	opened(message, connection.get());
}

} // namespace

bool answer_websocket_handshake(SoupServerMessage *message, size_t max_frame, size_t max_message,
				WebsocketOpened opened, std::string *why)
{
	// No extension is taken from what a client offers (permessage-deflate
	// among them): loopback states need no compression.
	std::unique_ptr<GPtrArray, decltype(&g_ptr_array_unref)> none(g_ptr_array_new(),
								      &g_ptr_array_unref);
	UniqueGError error;
	if (!soup_websocket_server_check_handshake(message, nullptr, nullptr, none.get(),
						   GErrorOut(error))) {
		*why = error ? error->message : "not a WebSocket handshake";
		return false;
	}
	if (!soup_websocket_server_process_handshake(message, nullptr, nullptr, none.get(),
						     nullptr)) {
		*why = "not a WebSocket handshake";
		return false;
	}
	auto *pending = new Pending { std::move(opened), max_frame, max_message };
	pending->handler = g_signal_connect_data(
		message, "wrote-informational", G_CALLBACK(on_wrote_informational), pending,
		[](gpointer data, GClosure *) { delete static_cast<Pending *>(data); },
		static_cast<GConnectFlags>(0));
	return true;
}

} // namespace vantrel::scene
