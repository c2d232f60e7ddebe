// pictures.js - a view area's pictures as they come on the page's socket, drawn with the pose
// they were taken at, and the overlay over them: detections, true objects, marks

import { wrapDegrees } from './format.js';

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

// The pixel of a direction (degrees) in a picture drawn at pose; pan the short way round.
export function sceneToPicture(pan, tilt, width, height, pose, fov) {
	const windowWidth = fov[0] / pose.zoom;
	const windowHeight = fov[1] / pose.zoom;
	return {
		x: width / 2 + (wrapDegrees(pan - pose.pan * 180) / windowWidth) * width,
		y: height / 2 - ((tilt - pose.tilt * 180) / windowHeight) * height,
	};
}

// A detection box (the window's coordinates: -1 to 1, y up, centred) in a picture's pixels.
export function boxToPicture(box, width, height) {
	const w = (box.w / 2) * width;
	const h = (box.h / 2) * height;
	return { x: ((box.x + 1) / 2) * width - w / 2, y: ((1 - box.y) / 2) * height - h / 2, w, h };
}

// A JPEG's width and height, from its frame header; null if it has none.
export function jpegSize(bytes) {
	if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
	for (let i = 2; i + 9 < bytes.length;) {
		if (bytes[i] !== 0xff) return null;
		const marker = bytes[i + 1];
		const length = (bytes[i + 2] << 8) | bytes[i + 3];
		// The start-of-frame markers, not DHT (c4), JPG (c8) or DAC (cc).
		if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
			return [(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]];
		i += 2 + length;
	}
	return null;
}

const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

// A JPEG decoded for a size, as an ImageBitmap: by ImageDecoder where the
// browser has it (which may decode a smaller picture straight away), else by
// createImageBitmap. The decoder's frame is made a bitmap, which is what the
// picture's canvas takes over (and cheap to make from the frame a scaled
// decode gives).
async function decode(jpeg, width, height) {
	if (typeof ImageDecoder === 'function') {
		const decoder = new ImageDecoder({ data: jpeg, type: 'image/jpeg', desiredWidth: width, desiredHeight: height });
		let frame = null;
		try {
			frame = (await decoder.decode()).image;
			return await createImageBitmap(frame);
		} finally {
			frame?.close();
			decoder.close();
		}
	}
	return createImageBitmap(new Blob([jpeg], { type: 'image/jpeg' }),
		{ resizeWidth: width, resizeHeight: height, resizeQuality: 'medium' });
}

export class PictureView {
	// canvas shows the pictures' bitmaps; overlay lies over it at its shown size.
	constructor(info, canvas, overlay) {
		this.info = info;
		this.canvas = canvas;
		this.overlay = overlay;
		this.pose = null; // { pan, tilt, zoom, time } of the picture shown
		this.state = null; // the simulator's state at the moment it shows, if it came with it
		this.frames = 0;
		this.pending = null;
		this.decoding = false;
		this.hidden = false; // the page is not in sight: pictures are counted, not drawn
		this.onShown = null; // a picture was put on the canvas
		this.onReady = null; // a picture is decoded and waits for the next frame
		this.onResize = null; // the picture is shown at another size
		this.ready = null;
		this.size = null; // [width, height] of the last picture, as it came
		canvas.width = info.stream[0];
		canvas.height = info.stream[1];
		// The decoded bitmap itself is what the canvas shows (no copy into a
		// canvas of its own), opaque, as every picture is: the compositor
		// blends nothing under it. Until the first picture it shows the
		// frame's own dark background.
		this.bitmaps = canvas.getContext('bitmaprenderer', { alpha: false });
		const dark = new OffscreenCanvas(1, 1);
		const ctx = dark.getContext('2d', { alpha: false });
		ctx.fillStyle = '#0a0d11';
		ctx.fillRect(0, 0, 1, 1);
		this.bitmaps.transferFromImageBitmap(dark.transferToImageBitmap());
		new ResizeObserver(() => this.resize()).observe(canvas);
	}

	resize() {
		const ratio = window.devicePixelRatio || 1;
		const width = Math.round(this.canvas.clientWidth * ratio);
		const height = Math.round(this.canvas.clientHeight * ratio);
		if (this.overlay.width !== width) this.overlay.width = width;
		if (this.overlay.height !== height) this.overlay.height = height;
		this.onShown?.();
		this.onResize?.();
	}

	// The width the picture is shown at, in the screen's pixels (the stream's before layout).
	shownWidth() {
		const ratio = window.devicePixelRatio || 1;
		return Math.max(1, Math.round((this.canvas.clientWidth || this.info.stream[0]) * ratio));
	}

	// One picture decoding at a time; a newer one waiting replaces the one before.
	show(head, jpeg) {
		const pose = { pan: head.pose[0], tilt: head.pose[1], zoom: head.pose[2], time: head.time };
		const state = head.state ?? null;
		if (this.hidden) {
			this.pose = pose;
			this.state = state;
			this.frames++;
			return;
		}
		this.pending = { jpeg, pose, state };
		if (!this.decoding) this.decodeNext();
	}

	async decodeNext() {
		while (this.pending) {
			const { jpeg, pose, state } = this.pending;
			this.pending = null;
			this.decoding = true;
			try {
				// Decoded at the size it is shown at, never above the picture's:
				// a smaller picture to put on the screen (the decoder may choose
				// one a little smaller; the page scales it to the size shown).
				const size = jpegSize(jpeg) ?? this.info.stream;
				const width = Math.min(size[0], this.shownWidth());
				const height = Math.max(1, Math.round((width * size[1]) / size[0]));
				const image = await decode(jpeg, width, height);
				this.ready?.image.close();
				this.ready = { image, pose, state, size };
				this.onReady?.();
			} catch {
				// a picture that does not decode is skipped; the next one comes soon
			}
			this.decoding = false;
		}
	}

	// Whether a picture came that is not decoded yet.
	get busy() {
		return this.decoding || this.pending !== null;
	}

	// Puts the newest decoded picture on the canvas, at an animation frame, so
	// that the pictures of all view areas and the readouts change together.
	paint() {
		const r = this.ready;
		if (!r) return false;
		this.ready = null;
		// The canvas takes the bitmap over: shown as it is, scaled to the
		// canvas's size on the page, never copied.
		this.bitmaps.transferFromImageBitmap(r.image);
		this.size = r.size;
		this.pose = r.pose;
		this.state = r.state;
		this.frames++;
		this.onShown?.();
		return true;
	}

	// What lies over the picture: { objects (from the hello), truth (the picture's
	// own state's truth when it came with one, so that the true objects lie
	// exactly where the picture shows them; else the newest state's),
	// detections ({picture, time, found}), simNow, marks: [{pan, tilt, until}], box }.
	// Gives the detection boxes drawn, in the stream's pixels; the names of the
	// objects marked missed are in this.missed. The overlay is drawn again only
	// when what it shows changed by half a pixel or more (or a text changed):
	// a picture of a camera at rest leaves it as it is.
	drawOverlay(scene) {
		const ow = this.overlay.width;
		const oh = this.overlay.height;
		const [sw, sh] = this.info.stream;
		this.missed = [];
		if (!ow || !oh || !this.pose) {
			this.paintOverlay([], ow, oh);
			return [];
		}
		const ratio = window.devicePixelRatio || 1;
		// Stream pixels to overlay pixels; lines and text in CSS pixels.
		const k = ow / sw;
		const px = (b) => ({ x: b.x * k, y: b.y * k, w: b.w * k, h: b.h * k });
		const shapes = [];

		// The true objects as seen from where the head is, at the moment of truth.
		const head = scene.truth?.views.find((h) => h.view === this.info.view);
		const detected = (scene.detections?.found || []).map((d) => boxToPicture(d, sw, sh));
		const truths = [];
		if (head && scene.truth) {
			scene.truth.objects.forEach((o, i) => {
				const object = scene.objects[i];
				if (!object) return;
				const c = sceneToPicture(o.pan * 180, o.tilt * 180, sw, sh, head, this.info.fov);
				const w = (object.size[0] / (this.info.fov[0] / head.zoom)) * sw;
				const h = (object.size[1] / (this.info.fov[1] / head.zoom)) * sh;
				const inside = c.x >= 0 && c.x <= sw && c.y >= 0 && c.y <= sh;
				if (!inside) return;
				const box = { x: c.x - w / 2, y: c.y - h / 2, w, h };
				// Missed: in the window, and no detection box over it.
				const missed = scene.detections && scene.detections.picture >= 0
					&& !detected.some((d) => overlaps(d, box));
				truths.push({ name: o.name, box, missed });
			});
		}
		for (const t of truths)
			shapes.push({ kind: 'truth', ...px(t.box), missed: t.missed, text: t.missed ? `${t.name}: missed` : `${t.name} (true)` });

		// What the analytics handed out, as the script gets it from vantrel.detections.
		const drawn = [];
		if (scene.detections && scene.detections.picture >= 0) {
			const age = Math.max(0, scene.simNow - scene.detections.time);
			scene.detections.found.forEach((d, i) => {
				const b = detected[i];
				shapes.push({ kind: 'detection', ...px(b), text: `${d.label} · ${age.toFixed(2)} s` });
				drawn.push({ label: d.label, picture: scene.detections.picture, ...b });
			});
		}

		// Where a click sent the view area, moving with the picture.
		for (const m of scene.marks || []) {
			const p = sceneToPicture(m.pan, m.tilt, sw, sh, this.pose, this.info.fov);
			const life = Math.max(0, (m.until - performance.now()) / 1500);
			shapes.push({ kind: 'mark', x: p.x * k, y: p.y * k, r: (10 + 10 * (1 - life)) * ratio, alpha: life });
		}
		// The box being drawn to zoom to, in the overlay's own pixels.
		if (scene.box) {
			const { x0, y0, x1, y1 } = scene.box;
			shapes.push({ kind: 'box', x: Math.min(x0, x1) * ratio, y: Math.min(y0, y1) * ratio,
				w: Math.abs(x1 - x0) * ratio, h: Math.abs(y1 - y0) * ratio });
		}
		this.paintOverlay(shapes, ow, oh, ratio);
		this.missed = truths.filter((t) => t.missed).map((t) => t.name);
		return drawn;
	}

	// Draws the shapes unless the overlay shows them already (to half a pixel).
	paintOverlay(shapes, ow, oh, ratio = 1) {
		const half = (v) => (typeof v === 'number' ? Math.round(v * 2) / 2 : v);
		const key = JSON.stringify([ow, oh, ratio, shapes.map((s) => Object.values(s).map(half))]);
		if (key === this.overlayKey) return;
		this.overlayKey = key;
		// An empty overlay is not shown at all: the compositor has one layer
		// fewer to blend over the picture at every frame.
		const empty = shapes.length === 0;
		if (empty !== this.overlayEmpty) {
			this.overlayEmpty = empty;
			this.overlay.style.visibility = empty ? 'hidden' : '';
		}
		const ctx = this.overlay.getContext('2d');
		ctx.setTransform(1, 0, 0, 1, 0, 0);
		ctx.clearRect(0, 0, ow, oh);
		ctx.lineJoin = 'round';
		ctx.font = `600 ${12 * ratio}px system-ui, sans-serif`;
		ctx.textBaseline = 'bottom';
		for (const s of shapes) {
			if (s.kind === 'truth') {
				ctx.setLineDash([5 * ratio, 4 * ratio]);
				ctx.lineWidth = 1.5 * ratio;
				ctx.strokeStyle = s.missed ? '#ff6b6b' : 'rgba(255, 255, 255, 0.85)';
				ctx.strokeRect(s.x, s.y, s.w, s.h);
				ctx.setLineDash([]);
				tag(ctx, s.text, s.x, s.y + s.h + 16 * ratio, s.missed ? '#ff6b6b' : '#ffffff', ratio);
			} else if (s.kind === 'detection') {
				ctx.lineWidth = 2.5 * ratio;
				ctx.strokeStyle = 'rgba(0, 0, 0, 0.6)';
				ctx.strokeRect(s.x, s.y, s.w, s.h);
				ctx.lineWidth = 1.5 * ratio;
				ctx.strokeStyle = '#4ade80';
				ctx.strokeRect(s.x, s.y, s.w, s.h);
				tag(ctx, s.text, s.x, s.y - 2 * ratio, '#4ade80', ratio);
			} else if (s.kind === 'mark') {
				ctx.globalAlpha = s.alpha;
				ctx.lineWidth = 2 * ratio;
				ctx.strokeStyle = this.info.colour;
				ctx.beginPath();
				ctx.arc(s.x, s.y, s.r, 0, 2 * Math.PI);
				ctx.stroke();
				ctx.globalAlpha = 1;
			} else if (s.kind === 'box') {
				ctx.lineWidth = 1.5 * ratio;
				ctx.strokeStyle = this.info.colour;
				ctx.fillStyle = 'rgba(255, 255, 255, 0.08)';
				ctx.fillRect(s.x, s.y, s.w, s.h);
				ctx.strokeRect(s.x, s.y, s.w, s.h);
			}
		}
	}
}

function tag(ctx, text, x, y, colour, ratio) {
	const w = ctx.measureText(text).width + 8 * ratio;
	const h = 16 * ratio;
	const left = Math.max(0, Math.min(x, ctx.canvas.width - w));
	const bottom = Math.max(h, Math.min(y, ctx.canvas.height));
	ctx.fillStyle = 'rgba(10, 13, 17, 0.75)';
	ctx.fillRect(left, bottom - h, w, h);
	ctx.fillStyle = colour;
	ctx.fillText(text, left + 4 * ratio, bottom - 2 * ratio);
}
