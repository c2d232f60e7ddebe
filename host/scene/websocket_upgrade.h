// websocket_upgrade.h - a WebSocket handshake answered by hand, with a limit on the size of a
// message that holds as its frames arrive
//
// libsoup 3.2 limits the payload of one frame only: a message sent as many
// frames is gathered whole, however big. The connection made here carries an
// extension that counts a message's frames as they come and fails it (close
// code 1009) as soon as they pass the limit, before libsoup keeps them. The
// server's own WebSocket handler cannot take such an extension (it takes only
// those a client offers), hence the handshake by hand.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <libsoup/soup.h>

namespace vantrel::scene {

// Called once the 101 answer is written, with the connection made of the socket.
using WebsocketOpened
	= std::function<void(SoupServerMessage *message, SoupWebsocketConnection *connection)>;

// Answers message as a WebSocket handshake and calls opened once it is
// written; false, with why, when the message is no valid handshake (then
// nothing is answered: the caller does). Frames of more than max_frame bytes
// and messages of more than max_message bytes end the connection.
bool answer_websocket_handshake(SoupServerMessage *message, size_t max_frame, size_t max_message,
				WebsocketOpened opened, std::string *why);

} // namespace vantrel::scene
