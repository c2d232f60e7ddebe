// chart.js - the tracking error of each view area over the last minute, from the simulator's truth

import { wrapDegrees } from './format.js';

const SPAN_S = 60;
const SAMPLE_S = 0.05; // 20 points a second are plenty for a minute on a few hundred pixels

// The distance in degrees from a view area's centre to the nearest object.
export function trackingError(head, objects) {
	let best = Infinity;
	for (const o of objects) {
		const dpan = wrapDegrees((o.pan - head.pan) * 180);
		const dtilt = (o.tilt - head.tilt) * 180;
		best = Math.min(best, Math.hypot(dpan, dtilt));
	}
	return best;
}

function niceStep(range, lines) {
	const raw = range / lines;
	const power = 10 ** Math.floor(Math.log10(raw));
	for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
	return 10 * power;
}

export class ErrorChart {
	constructor(canvas) {
		this.canvas = canvas;
		this.series = new Map(); // view -> [[time, degrees], ...]
		this.views = [];
		new ResizeObserver(() => this.resize()).observe(canvas);
	}

	// steered(view): whether a script moved that view area within the last minute.
	reset(views, steered) {
		this.views = views;
		this.steered = steered;
		this.series = new Map(views.map((v) => [v.view, []]));
		this.now = 0;
		this.canvas.style.height = `${18 + 64 * Math.max(1, views.length)}px`;
	}

	resize() {
		const ratio = window.devicePixelRatio || 1;
		this.canvas.width = Math.round(this.canvas.clientWidth * ratio);
		this.canvas.height = Math.round(this.canvas.clientHeight * ratio);
		this.draw();
	}

	add(truth) {
		if (!truth.objects.length) return;
		this.now = truth.time;
		for (const head of truth.views) {
			const points = this.series.get(head.view);
			if (!points) continue;
			const last = points[points.length - 1];
			if (last && truth.time - last[0] < SAMPLE_S) continue;
			points.push([truth.time, trackingError(head, truth.objects)]);
			while (points.length && points[0][0] < truth.time - SPAN_S) points.shift();
		}
	}

	// The latest error of each view area, for the readouts and the tests.
	latest(view) {
		const points = this.series.get(view);
		return points && points.length ? points[points.length - 1][1] : undefined;
	}

	// One lane per view area, each with its own scale, so that one view area's
	// large error does not flatten another's small one. A view area a script
	// did not steer within the span is drawn faint.
	draw() {
		const ctx = this.canvas.getContext('2d');
		const ratio = window.devicePixelRatio || 1;
		const width = this.canvas.width / ratio;
		const height = this.canvas.height / ratio;
		ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
		ctx.clearRect(0, 0, width, height);
		const left = 44;
		const right = width - 10;
		const axis = 18;
		const lanes = this.views.length;
		if (right <= left || !lanes || height - axis < 20 * lanes) return;
		const laneHeight = (height - axis) / lanes;
		const t1 = this.now;
		const t0 = t1 - SPAN_S;
		const x = (t) => left + ((t - t0) / SPAN_S) * (right - left);
		ctx.font = '10px system-ui, sans-serif';
		ctx.lineWidth = 1;
		const scales = {};

		this.views.forEach((v, i) => {
			const top = i * laneHeight + 12;
			const bottom = (i + 1) * laneHeight - 2;
			const points = this.series.get(v.view) || [];
			let highest = 0.1;
			for (const [, e] of points) highest = Math.max(highest, e);
			const step = niceStep(highest, 2);
			const ceiling = Math.ceil(highest / step) * step;
			scales[v.view] = ceiling;
			const y = (e) => bottom - (e / ceiling) * (bottom - top);
			ctx.textAlign = 'right';
			for (let e = 0; e <= ceiling + step / 2; e += step) {
				ctx.strokeStyle = e === 0 ? 'rgba(255,255,255,0.3)' : 'rgba(255,255,255,0.07)';
				ctx.beginPath();
				ctx.moveTo(left, Math.round(y(e)) + 0.5);
				ctx.lineTo(right, Math.round(y(e)) + 0.5);
				ctx.stroke();
				ctx.fillStyle = '#8b98a5';
				ctx.fillText(`${Number(e.toPrecision(3))}°`, left - 6, y(e) + 3);
			}
			const main = this.steered(v.view);
			ctx.save();
			ctx.beginPath();
			ctx.rect(left, top - 1, right - left, bottom - top + 2);
			ctx.clip();
			ctx.lineJoin = 'round';
			ctx.lineWidth = main ? 1.75 : 1;
			ctx.globalAlpha = main ? 1 : 0.5;
			ctx.setLineDash(main ? [] : [3, 3]);
			ctx.strokeStyle = v.colour;
			ctx.beginPath();
			points.forEach(([t, e], k) => (k ? ctx.lineTo(x(t), y(e)) : ctx.moveTo(x(t), y(e))));
			ctx.stroke();
			ctx.restore();
			ctx.textAlign = 'left';
			ctx.fillStyle = v.colour;
			ctx.fillText(`view ${v.view}${main ? '' : ' (not steered)'}`, left + 6, top + 9);
		});
		ctx.textAlign = 'center';
		ctx.fillStyle = '#8b98a5';
		for (let s = 0; s <= SPAN_S; s += 15) ctx.fillText(s === 0 ? 'now' : `−${s} s`, x(t1 - s), height - 5);
		this.canvas.dataset.scales = JSON.stringify(scales);
	}
}
