// overview.js - the scene map: each view area's window as a rectangle, the objects, move targets

import { degrees, wrapDegrees } from './format.js';

// The map picture spans the whole sphere of directions.
const MAP_PAN = [-180, 180];
const MAP_TILT = [-90, 90];

export class Overview {
	constructor(canvas) {
		this.canvas = canvas;
		this.map = null;
		this.views = [];
		this.objects = [];
		this.span = { tilt: MAP_TILT };
		new ResizeObserver(() => this.resize()).observe(canvas);
	}

	// From the hello: the map, the view areas (with their colours) and the objects.
	setCamera(hello, views) {
		this.views = views;
		this.objects = hello.objects;
		// Only the band of tilt that a view area can see, so that the map is not mostly sky.
		let lo = 90;
		let hi = -90;
		for (const v of views) {
			lo = Math.min(lo, v.tilt_range[0] * 180 - v.fov[1] / 2);
			hi = Math.max(hi, v.tilt_range[1] * 180 + v.fov[1] / 2);
		}
		if (!(hi > lo)) [lo, hi] = MAP_TILT;
		this.span = { tilt: [Math.max(MAP_TILT[0], lo), Math.min(MAP_TILT[1], hi)] };
		const picture = new Image();
		picture.addEventListener('load', () => {
			this.map = picture;
			this.draw(this.last);
		});
		picture.src = hello.overview.src;
		this.resize();
	}

	resize() {
		const width = this.canvas.clientWidth;
		if (!width) return;
		const aspect = (MAP_PAN[1] - MAP_PAN[0]) / (this.span.tilt[1] - this.span.tilt[0]);
		const height = Math.round(width / aspect);
		this.canvas.style.height = `${height}px`;
		const ratio = window.devicePixelRatio || 1;
		this.canvas.width = Math.round(width * ratio);
		this.canvas.height = Math.round(height * ratio);
		this.draw(this.last);
	}

	// Canvas pixels (CSS) of a direction in degrees.
	x(pan) {
		return ((pan - MAP_PAN[0]) / (MAP_PAN[1] - MAP_PAN[0])) * this.canvas.clientWidth;
	}

	y(tilt) {
		const [lo, hi] = this.span.tilt;
		return ((hi - tilt) / (hi - lo)) * this.canvas.clientHeight;
	}

	// Draws the scene unless the map shows it already: a camera at rest with
	// nothing moving leaves the map as it is (and costs the screen nothing).
	show(scene) {
		const key = JSON.stringify([scene.truth.views, scene.truth.objects, [...scene.targets]]);
		if (key === this.shownKey) return;
		this.shownKey = key;
		this.draw(scene);
	}

	// scene: { truth, targets: Map(view -> {pan, tilt, zoom}) }
	draw(scene) {
		this.last = scene;
		// Opaque: the map covers all of it.
		const ctx = this.canvas.getContext('2d', { alpha: false });
		const ratio = this.canvas.width / (this.canvas.clientWidth || 1);
		ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
		const width = this.canvas.clientWidth;
		const height = this.canvas.clientHeight;
		ctx.fillStyle = '#39424c';
		ctx.fillRect(0, 0, width, height);
		if (this.map) {
			const [lo, hi] = this.span.tilt;
			const sy = ((MAP_TILT[1] - hi) / 180) * this.map.naturalHeight;
			const sh = ((hi - lo) / 180) * this.map.naturalHeight;
			ctx.drawImage(this.map, 0, sy, this.map.naturalWidth, sh, 0, 0, width, height);
		}
		this.drawGrid(ctx, width, height);
		if (!scene) return;

		const truth = scene.truth;
		// The windows' rectangles, which an object's label keeps out of.
		const taken = [];
		for (const v of this.views) {
			const head = truth.views.find((h) => h.view === v.view);
			if (head) taken.push(...this.rects(wrapDegrees(head.pan * 180), head.tilt * 180, v.fov[0] / head.zoom, v.fov[1] / head.zoom));
		}
		truth.objects.forEach((o, i) => this.drawObject(ctx, o, this.objects[i], taken));
		const windows = {};
		for (const v of this.views) {
			const head = truth.views.find((h) => h.view === v.view);
			if (!head) continue;
			const target = scene.targets.get(v.view);
			if (target) this.drawTarget(ctx, v, head, target);
			windows[v.view] = this.drawWindow(ctx, v, head.pan * 180, head.tilt * 180, head.zoom);
		}
		this.canvas.dataset.windows = JSON.stringify(windows);
	}

	// A light grid every 30 degrees, the horizon stronger, the quarters named.
	drawGrid(ctx, width, height) {
		ctx.save();
		ctx.lineWidth = 1;
		ctx.font = '600 10px system-ui, sans-serif';
		for (let pan = -150; pan <= 150; pan += 30) {
			const x = Math.round(this.x(pan)) + 0.5;
			ctx.strokeStyle = pan % 90 === 0 ? 'rgba(255,255,255,0.35)' : 'rgba(255,255,255,0.16)';
			ctx.beginPath();
			ctx.moveTo(x, 0);
			ctx.lineTo(x, height);
			ctx.stroke();
		}
		const [lo, hi] = this.span.tilt;
		for (let tilt = Math.ceil(lo / 30) * 30; tilt <= hi; tilt += 30) {
			const y = Math.round(this.y(tilt)) + 0.5;
			ctx.strokeStyle = tilt === 0 ? 'rgba(255,255,255,0.45)' : 'rgba(255,255,255,0.16)';
			ctx.beginPath();
			ctx.moveTo(0, y);
			ctx.lineTo(width, y);
			ctx.stroke();
			// Not at the edges, where the names of the quarters are.
			if (tilt !== 0 && tilt > lo + 10 && tilt < hi - 10) label(ctx, `${tilt > 0 ? '+' : ''}${degrees(tilt, 0)}`, 4, y - 3, 'left');
		}
		const quarters = [[-180, 'S'], [-90, 'W'], [0, 'N'], [90, 'E'], [180, 'S']];
		for (const [pan, name] of quarters) {
			const align = pan === -180 ? 'left' : pan === 180 ? 'right' : 'center';
			const x = pan === -180 ? 4 : pan === 180 ? width - 4 : this.x(pan);
			label(ctx, `${name} ${Math.abs(pan) === 180 ? '±180°' : degrees(pan, 0)}`, x, height - 5, align);
		}
		ctx.restore();
	}

	// A rectangle at each place a window shows: pan goes round at ±180.
	rects(pan, tilt, w, h) {
		const out = [];
		for (const turn of [-360, 0, 360]) {
			const left = this.x(pan + turn - w / 2);
			const right = this.x(pan + turn + w / 2);
			if (right < 0 || left > this.canvas.clientWidth) continue;
			out.push([left, this.y(tilt + h / 2), right - left, this.y(tilt - h / 2) - this.y(tilt + h / 2)]);
		}
		return out;
	}

	drawWindow(ctx, v, pan, tilt, zoom) {
		const w = v.fov[0] / zoom;
		const h = v.fov[1] / zoom;
		const rects = this.rects(wrapDegrees(pan), tilt, w, h);
		ctx.save();
		for (const [x, y, rw, rh] of rects) {
			ctx.fillStyle = `${v.colour}26`;
			ctx.fillRect(x, y, rw, rh);
			ctx.lineWidth = 3;
			ctx.strokeStyle = 'rgba(0, 0, 0, 0.55)';
			ctx.strokeRect(x, y, rw, rh);
			ctx.lineWidth = 1.5;
			ctx.strokeStyle = v.colour;
			ctx.strokeRect(x, y, rw, rh);
		}
		// The number at the window's top left corner, on the first copy in sight.
		if (rects.length) {
			const [x, y] = rects[0];
			const label = String(v.view);
			ctx.font = '600 11px system-ui, sans-serif';
			const tw = ctx.measureText(label).width + 8;
			ctx.fillStyle = v.colour;
			ctx.fillRect(x, y - 15, tw, 15);
			ctx.fillStyle = '#11161c';
			ctx.fillText(label, x + 4, y - 4);
		}
		ctx.restore();
		const [x, y, rw, rh] = rects[0] || [0, 0, 0, 0];
		return { pan_deg: pan, tilt_deg: tilt, width_deg: w, height_deg: h, x, y, w: rw, h: rh };
	}

	drawTarget(ctx, v, head, target) {
		const pan = target.pan ?? head.pan * 180;
		const tilt = target.tilt ?? head.tilt * 180;
		ctx.save();
		if (target.zoom !== undefined) {
			ctx.setLineDash([4, 3]);
			ctx.lineWidth = 1;
			ctx.strokeStyle = v.colour;
			for (const [x, y, w, h] of this.rects(wrapDegrees(pan), tilt, v.fov[0] / target.zoom, v.fov[1] / target.zoom))
				ctx.strokeRect(x, y, w, h);
			ctx.setLineDash([]);
		}
		for (const turn of [-360, 0, 360]) {
			const x = this.x(wrapDegrees(pan) + turn);
			if (x < -10 || x > this.canvas.clientWidth + 10) continue;
			const y = this.y(tilt);
			ctx.lineWidth = 3.5;
			ctx.strokeStyle = 'rgba(0, 0, 0, 0.6)';
			cross(ctx, x, y, 6);
			ctx.lineWidth = 1.75;
			ctx.strokeStyle = v.colour;
			cross(ctx, x, y, 6);
		}
		ctx.restore();
	}

	drawObject(ctx, pose, object, taken) {
		if (!object) return;
		const w = Math.max(3, this.x(object.size[0]) - this.x(0));
		const h = Math.max(3, this.y(0) - this.y(object.size[1]));
		ctx.save();
		for (const turn of [-360, 0, 360]) {
			const x = this.x(pose.pan * 180 + turn);
			if (x < -w || x > this.canvas.clientWidth + w) continue;
			const y = this.y(pose.tilt * 180);
			ctx.fillStyle = object.colour;
			ctx.strokeStyle = 'rgba(255, 255, 255, 0.9)';
			ctx.lineWidth = 1;
			ctx.beginPath();
			if (object.shape === 'round') ctx.ellipse(x, y, w / 2, h / 2, 0, 0, 2 * Math.PI);
			else ctx.rect(x - w / 2, y - h / 2, w, h);
			ctx.fill();
			ctx.stroke();
			ctx.font = '500 10px system-ui, sans-serif';
			// Right of the object, else left, below or above: where no window's edge runs.
			const tw = ctx.measureText(object.name).width;
			// Nearest first; farther out when a window is around the object.
			const places = [];
			for (let d = 0; d <= 48; d += 12)
				places.push([x + w / 2 + 3 + d, y + 3], [x - w / 2 - 3 - tw - d, y + 3], [x - tw / 2, y + h / 2 + 12 + d], [x - tw / 2, y - h / 2 - 4 - d]);
			const clear = ([lx, ly]) => !taken.some(([rx, ry, rw, rh]) => {
				const inside = (px, py) => px > rx - 2 && px < rx + rw + 2 && py > ry - 2 && py < ry + rh + 2;
				const crossesV = (ex) => lx < ex && lx + tw > ex && ly > ry && ly - 10 < ry + rh;
				const crossesH = (ey) => ly - 10 < ey && ly > ey && lx + tw > rx && lx < rx + rw;
				return crossesV(rx) || crossesV(rx + rw) || crossesH(ry) || crossesH(ry + rh)
					|| (inside(lx, ly) !== inside(lx + tw, ly - 10));
			});
			const [lx, ly] = places.find(clear) || places[0];
			ctx.fillStyle = 'rgba(0, 0, 0, 0.7)';
			ctx.fillText(object.name, lx + 1, ly + 1);
			ctx.fillStyle = '#ffffff';
			ctx.fillText(object.name, lx, ly);
		}
		ctx.restore();
	}
}

function label(ctx, text, x, y, align) {
	ctx.textAlign = align;
	ctx.fillStyle = 'rgba(0, 0, 0, 0.6)';
	ctx.fillText(text, x + 1, y + 1);
	ctx.fillStyle = 'rgba(255, 255, 255, 0.9)';
	ctx.fillText(text, x, y);
}

function cross(ctx, x, y, r) {
	ctx.beginPath();
	ctx.moveTo(x - r, y - r);
	ctx.lineTo(x + r, y + r);
	ctx.moveTo(x - r, y + r);
	ctx.lineTo(x + r, y - r);
	ctx.stroke();
}
