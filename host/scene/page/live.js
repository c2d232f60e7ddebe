// live.js - the page's one WebSocket to the simulator, reconnecting by itself when it goes away

const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 2000;

export class Live {
	// handlers: { message(object), open(), close() }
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
		this.socket = socket;
		socket.addEventListener('open', () => {
			this.retry = FIRST_RETRY_MS;
			this.handlers.open();
		});
		socket.addEventListener('message', (event) => {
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
