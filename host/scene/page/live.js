// live.js - the page's one WebSocket to the simulator: states as JSON, pictures as binary
// messages; reconnects by itself when the simulator goes away

const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 2000;
const HEAD_TEXT = new TextDecoder();

// A picture message: the pictures of one moment, each the length of its JSON
// head (4 bytes, little-endian), the head (its JPEG's length in bytes), the
// JPEG. Null if it is not one.
export function readPictures(buffer) {
	const view = new DataView(buffer);
	const parts = [];
	for (let at = 0; at < buffer.byteLength;) {
		if (at + 4 > buffer.byteLength) return null;
		const n = view.getUint32(at, true);
		if (at + 4 + n > buffer.byteLength) return null;
		let head;
		try {
			head = JSON.parse(HEAD_TEXT.decode(new Uint8Array(buffer, at + 4, n)));
		} catch {
			return null;
		}
		const start = at + 4 + n;
		const bytes = Number.isInteger(head?.bytes) ? head.bytes : buffer.byteLength - start;
		if (bytes < 0 || start + bytes > buffer.byteLength) return null;
		parts.push({ head, jpeg: new Uint8Array(buffer, start, bytes) });
		at = start + bytes;
	}
	return parts.length ? parts : null;
}

export class Live {
	// handlers: { message(object), pictures([{head, jpeg}]), open(), close() }
	constructor(path, handlers) {
		const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
		this.url = `${scheme}//${location.host}${path}`;
		this.handlers = handlers;
		this.retry = FIRST_RETRY_MS;
		this.socket = null;
		this.connect();
	}

	connect() {
		const socket = new WebSocket(this.url);
		socket.binaryType = 'arraybuffer';
		this.socket = socket;
		socket.addEventListener('open', () => {
			this.retry = FIRST_RETRY_MS;
			this.handlers.open();
		});
		socket.addEventListener('message', (event) => {
			if (typeof event.data !== 'string') {
				const pictures = readPictures(event.data);
				if (pictures) this.handlers.pictures(pictures);
				return;
			}
			let message;
			try {
				message = JSON.parse(event.data);
			} catch {
				return; // the simulator sends JSON; anything else is not for us
			}
			this.handlers.message(message);
		});
		socket.addEventListener('close', () => {
			if (this.socket !== socket) return;
			this.socket = null;
			this.handlers.close();
			// A simulator that restarts comes back on the same address.
			setTimeout(() => this.connect(), this.retry);
			this.retry = Math.min(this.retry * 2, LAST_RETRY_MS);
		});
	}

	get open() {
		return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
	}

	send(object) {
		if (!this.open) return false;
		this.socket.send(JSON.stringify(object));
		return true;
	}
}
