// pictures.js - a view area's MJPEG stream read part by part, drawn with the pose it was taken at

const HEAD_END = [13, 10, 13, 10];
const RETRY_MS = 1000;
const HEAD_TEXT = new TextDecoder(); // a part's header lines

function indexOf(bytes, pattern, from = 0) {
	outer: for (let i = from; i + pattern.length <= bytes.length; i++) {
		for (let k = 0; k < pattern.length; k++) if (bytes[i + k] !== pattern[k]) continue outer;
		return i;
	}
	return -1;
}

function concat(a, b) {
	if (a.length === 0) return b;
	const joined = new Uint8Array(a.length + b.length);
	joined.set(a, 0);
	joined.set(b, a.length);
	return joined;
}

// The stream is read with fetch rather than shown in an <img>, so that each
// picture comes with its X-Scene-Time and X-Head-Pose: a click maps through
// the pose of the very picture it was made on.
export class PictureFeed {
	// canvas is drawn into at the stream's size; status(text) reports trouble, '' when gone.
	constructor(view, canvas, status) {
		this.view = view;
		this.canvas = canvas;
		this.status = status;
		this.running = false;
		this.abort = null;
		this.pose = null; // { pan, tilt, zoom, time } of the picture shown
		this.frames = 0;
		this.pending = null;
		this.decoding = false;
	}

	start() {
		if (this.running) return;
		this.running = true;
		this.run();
	}

	stop() {
		this.running = false;
		if (this.abort) this.abort.abort();
	}

	async run() {
		while (this.running) {
			this.abort = new AbortController();
			try {
				const response = await fetch(`/vorlin-cgi/mjpg/video.cgi?camera=${this.view}`, {
					signal: this.abort.signal,
					cache: 'no-store',
				});
				if (!response.ok) {
					this.status((await response.text()).trim() || `HTTP ${response.status}`);
				} else {
					await this.read(response.body.getReader());
				}
			} catch (error) {
				if (!this.running) return;
				this.status('the picture stream was lost');
			}
			if (!this.running) return;
			await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
		}
	}

	async read(reader) {
		let buffer = new Uint8Array(0);
		for (;;) {
			const { value, done } = await reader.read();
			if (done || !this.running) return;
			buffer = concat(buffer, value);
			for (;;) {
				const end = indexOf(buffer, HEAD_END);
				if (end < 0) break;
				const head = HEAD_TEXT.decode(buffer.subarray(0, end));
				const length = Number(/Content-Length:\s*(\d+)/i.exec(head)?.[1]);
				if (!Number.isInteger(length)) throw new Error('a picture without its length');
				const start = end + HEAD_END.length;
				if (buffer.length < start + length) break;
				const jpeg = buffer.slice(start, start + length);
				buffer = buffer.slice(start + length);
				const time = Number(/X-Scene-Time:\s*(\S+)/i.exec(head)?.[1]);
				const pose = (/X-Head-Pose:\s*(\S+) (\S+) (\S+)/i.exec(head) || []).slice(1).map(Number);
				this.show(jpeg, { pan: pose[0], tilt: pose[1], zoom: pose[2], time });
			}
		}
	}

	// One picture decoding at a time; a newer one waiting replaces the one before.
	show(jpeg, pose) {
		this.pending = { jpeg, pose };
		if (!this.decoding) this.decodeNext();
	}

	async decodeNext() {
		while (this.pending) {
			const { jpeg, pose } = this.pending;
			this.pending = null;
			this.decoding = true;
			try {
				const bitmap = await createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }));
				if (this.canvas.width !== bitmap.width) this.canvas.width = bitmap.width;
				if (this.canvas.height !== bitmap.height) this.canvas.height = bitmap.height;
				this.canvas.getContext('2d').drawImage(bitmap, 0, 0);
				bitmap.close();
				this.pose = pose;
				this.frames++;
				this.canvas.dataset.frames = String(this.frames);
				this.canvas.dataset.frameSize = `${this.canvas.width}x${this.canvas.height}`;
				if (this.frames === 1) this.status('');
			} catch {
				// a picture that does not decode is skipped; the next one comes soon
			}
			this.decoding = false;
		}
	}
}

// Where a point of a picture is in the scene, in degrees: the window is
// fov / zoom across, centred on the head's pan and tilt, mapped linearly.
export function pointInScene(x, y, width, height, pose, fov) {
	const windowWidth = fov[0] / pose.zoom;
	const windowHeight = fov[1] / pose.zoom;
	return {
		pan: pose.pan * 180 + (x - width / 2) * (windowWidth / width),
		tilt: pose.tilt * 180 - (y - height / 2) * (windowHeight / height),
	};
}
