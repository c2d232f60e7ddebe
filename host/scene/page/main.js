// main.js - the live page: a card per view area from the hello, everything kept current once per
// animation frame, the controls sent as points

import { CallList } from './calls.js';
import { bindControls, sliderOfZoom, zoomOfSlider } from './controls.js';
import { ErrorChart } from './chart.js';
import { degrees, element, factor, pathView, viewColour, wrapDegrees } from './format.js';
import { Live } from './live.js';
import { Overview } from './overview.js';
import { PictureView, pointInScene } from './pictures.js';

const OLD_PICTURE_S = 1; // a picture older than this is said to be late
const STEER_WARN_S = 10; // another sender's move within this of the page's own is said
const CHART_EVERY_MS = 250;
const MAP_EVERY_MS = 100; // the scene map is drawn at most this often, when what it shows changed
const AGE_EVERY_MS = 250; // a picture's age is written at most this often while it grows

// What the page knows; its tests read it too.
const page = {
	hello: null,
	state: null,
	hellos: 0,
	pictures: 0, // pictures received since the page loaded
	views: new Map(), // view -> entry (info, card, picture, fields, ...)
	targets: new Map(), // view -> { pan?, tilt?, zoom? } of the last absolute move
	moved: new Map(), // view -> the simulator's time of its last Move
	detections: new Map(), // view -> { picture, time, found } as the analytics handed them out
	boxHistory: [], // { view, picture, time, boxes } of the last analysed pictures drawn
	clock: null, // { epoch: wall time of the simulator's 0, skew: least delay of a state }
	connected: false,
	frames: 0, // animation frames that drew something
	simNow,
};
window.camsimPage = page;

const body = document.body;
const overview = new Overview(document.getElementById('overview'));
const chart = new ErrorChart(document.getElementById('chart'));
const calls = new CallList(document.getElementById('calls'), document.getElementById('calls-count'),
	document.getElementById('calls-tools'));
const connection = document.getElementById('connection');
const clock = document.getElementById('clock');
const errorCard = document.getElementById('error-card');
const CLICK_HINT = 'Click to point · drag to pan · wheel or +/− to zoom · shift-drag a box to zoom to it · arrows step.';

let dirty = { state: false, calls: false, overlay: false };
let lastMap = 0;
let lastSlow = 0; // texts that need no more than a few changes a second
let framePending = false;
let lastChart = 0;
let lastState = null; // the state the readouts show

// The simulator's clock now, from the wall clock and the states' two clocks.
function simNow() {
	if (!page.clock) return null;
	return Date.now() / 1000 - page.clock.skew - page.clock.epoch;
}

function setText(el, text) {
	if (el.$text !== text) {
		el.textContent = text;
		el.$text = text;
	}
}

function setData(el, key, value) {
	const text = String(value);
	if (el.dataset[key] !== text) el.dataset[key] = text;
}

// A readout: its text and its value (for the tests), written only when they change.
function show(el, text, value) {
	setText(el, text);
	setData(el, 'value', value);
}

function setConnection(text, kind) {
	setText(connection, text);
	setData(connection, 'kind', kind);
}

const live = new Live('/live', {
	open() {
		setConnection('Connected', 'live');
	},
	close() {
		page.connected = false;
		body.dataset.live = 'no';
		setConnection('Disconnected · reconnecting…', 'lost');
		for (const entry of page.views.values()) setData(entry.card, 'stale', 'yes');
		schedule('state');
	},
	message(m) {
		if (m.type === 'hello') onHello(m);
		else if (m.type === 'state') onState(m);
		else if (m.type === 'pointed') onPointed(m);
		else if (m.type === 'error') onError(m);
		// 'watching' confirms a watch message: nothing to do
	},
	// The pictures of one moment, each with the state of its moment; they
	// are put on the screen together, at the frame after the last is decoded.
	pictures(parts) {
		page.pictures += parts.length;
		for (const { head } of parts) if (head.state) onState(head.state, true);
		for (const { head, jpeg } of parts) page.views.get(head.view)?.picture?.show(head, jpeg);
	},
});

function schedule(what) {
	if (what) dirty[what] = true;
	if (framePending) return;
	framePending = true;
	requestAnimationFrame(drawFrame);
}

// The map, the ages and the clock move while no readout does: a frame at
// least ten times a second, one of its own only when no picture or state
// brought one meanwhile.
let lastFrame = 0;
setInterval(() => {
	if (performance.now() - lastFrame >= MAP_EVERY_MS * 0.9) schedule();
}, MAP_EVERY_MS);
// Pictures only of the view areas in sight, none while the page is not: a
// tab in the background or a card scrolled away costs the link nothing. Each
// at the width it is shown at (the simulator rounds it up a little and never
// goes past the stream's): a picture shown small comes small.
let watching = null; // the view areas asked for and their widths, as text
function sendWatch() {
	const entries = document.hidden ? [] : [...page.views.values()].filter((e) => e.picture && e.inSight);
	const views = entries.map((e) => e.info.view);
	const widths = entries.map((e) => e.picture.shownWidth());
	const text = `${views.join(',')} ${widths.join(',')}`;
	if (text === watching || !live.open) return;
	watching = text;
	page.watching = views;
	live.send({ type: 'watch', views, widths });
}
const sight = new IntersectionObserver((seen) => {
	for (const s of seen) {
		const entry = page.views.get(Number(s.target.closest('.view').dataset.view));
		if (entry) entry.inSight = s.isIntersecting;
	}
	sendWatch();
}, { rootMargin: '100px' });
document.addEventListener('visibilitychange', () => {
	for (const entry of page.views.values()) if (entry.picture) entry.picture.hidden = document.hidden;
	sendWatch();
});

function limitsText(v) {
	const pan = v.pan_range.map((p) => degrees(p * 180, 0));
	const tilt = v.tilt_range.map((t) => degrees(t * 180, 0));
	const limit = (z) => factor(z, z % 1 ? 2 : 0); // whole factors without decimals
	let zoom = `zoom 1× to ${limit(v.zoom_limit)}`;
	if (v.zoom_limit_without_upscaling !== null) zoom += ` (${limit(v.zoom_limit_without_upscaling)} without upscaling)`;
	return `Limits: pan ${pan[0]} to ${pan[1]} · tilt ${tilt[0]} to ${tilt[1]} · ${zoom}`;
}

function buildCard(info) {
	const card = document.getElementById('view-card').content.firstElementChild.cloneNode(true);
	card.id = `view-${info.view}`;
	card.dataset.view = String(info.view);
	card.dataset.stale = 'no';
	card.style.setProperty('--view-colour', info.colour);
	card.style.setProperty('--stream-width', `${info.stream[0]}px`);
	card.style.setProperty('--stream-aspect', `${info.stream[0]} / ${info.stream[1] || 1}`);
	const field = (name) => card.querySelector(`[data-field="${name}"]`);
	const readout = (name) => card.querySelector(`[data-readout="${name}"]`);
	setText(field('number'), String(info.view));
	setText(field('meta'), `${info.stream[0]} × ${info.stream[1]}`);
	setText(field('limits'), limitsText(info));
	setText(readout('speed'), /^\d+$/.test(info.max_speed) ? `${info.max_speed} %` : `“${info.max_speed}”`);
	const canvas = field('picture');
	const entry = {
		info,
		card,
		fields: {
			pan: readout('pan'),
			tilt: readout('tilt'),
			zoom: readout('zoom'),
			moving: readout('moving'),
			picturePan: readout('picture-pan'),
			pictureTilt: readout('picture-tilt'),
			pictureZoom: readout('picture-zoom'),
			publishedPan: readout('published-pan'),
			publishedTilt: readout('published-tilt'),
			publishedZoom: readout('published-zoom'),
			published: field('published'),
			note: field('note'),
			age: field('age'),
			banner: field('banner'),
			steer: field('steer'),
			detections: field('detections'),
			zoomSlider: card.querySelector('[data-control="zoom"]'),
			zoomValue: field('zoom-value'),
			speedSlider: card.querySelector('[data-control="speed"]'),
			speedValue: field('speed-value'),
		},
		picture: null,
		ages: [], // each picture's age when it was drawn, seconds
		marks: [],
		preview: null,
		steer: null, // { sender, time } of the last Move
		target: null, // { pan, tilt, zoom, at } the page last sent
		speed: 1,
	};
	const slider = entry.fields.zoomSlider;
	slider.max = '1000';
	slider.disabled = !(info.zoom_limit > 1);
	entry.fields.speedSlider.addEventListener('input', () => {
		entry.speed = Number(entry.fields.speedSlider.value) / 100;
		setText(entry.fields.speedValue, `${entry.fields.speedSlider.value} %`);
	});
	card.querySelector('[data-control="enlarge"]').addEventListener('click', (event) => {
		const on = card.classList.toggle('enlarged');
		event.currentTarget.setAttribute('aria-pressed', String(on));
		event.currentTarget.textContent = on ? 'Smaller' : 'Enlarge';
	});
	card.querySelector('[data-control="fullscreen"]').addEventListener('click', () => {
		if (document.fullscreenElement) document.exitFullscreen();
		else field('frame').requestFullscreen?.().catch(() => {});
	});
	if (info.picture) {
		entry.picture = new PictureView(info, canvas, field('overlay'));
		entry.picture.hidden = document.hidden;
		entry.picture.onShown = () => {
			const now = simNow();
			if (now !== null && entry.picture.pose) {
				entry.ages.push(now - entry.picture.pose.time);
				if (entry.ages.length > 300) entry.ages.shift();
			}
			setData(canvas, 'frames', entry.picture.frames);
			if (entry.picture.size) setData(canvas, 'frameSize', entry.picture.size.join('x'));
		};
		// A frame once no other view area's picture is still being decoded
		// (or it has one ready too): the pictures of a moment change together.
		entry.picture.onReady = () => {
			const waiting = [...page.views.values()].some((e) => e !== entry && e.picture?.busy && !e.picture.ready);
			if (!waiting) schedule();
		};
		entry.picture.onResize = () => sendWatch();
		bindControls(card, canvas, controlActions(entry, canvas));
		canvas.title = `View area ${info.view}: click to point there`;
		note(entry, CLICK_HINT, '');
	} else {
		canvas.hidden = true;
		field('overlay').hidden = true;
		card.querySelector('.controls').hidden = true;
		const none = field('no-picture');
		none.hidden = false;
		none.textContent = `No picture: the stream is ${info.stream[0]} × ${info.stream[1]}`;
		field('frame').classList.add('empty');
	}
	return entry;
}

function note(entry, text, kind) {
	setText(entry.fields.note, text || (entry.info.picture ? CLICK_HINT : ''));
	setData(entry.fields.note, 'kind', kind);
}

// Where relative controls start from: the page's own target while the head is
// on its way there, else where the head is.
function base(entry) {
	const head = page.state?.truth.views.find((h) => h.view === entry.info.view);
	const at = head ? { pan: head.pan * 180, tilt: head.tilt * 180, zoom: head.zoom } : null;
	const t = entry.target;
	if (t && performance.now() - t.at < 1500) return t;
	return at ?? t ?? { pan: entry.info.home.pan_deg, tilt: entry.info.home.tilt_deg, zoom: entry.info.home.zoom };
}

// Every control ends here, as a click does: one point message, at the speed set.
function pointTo(entry, pan, tilt, zoom, how) {
	const info = entry.info;
	if (!live.open) {
		note(entry, 'Not connected to the camera: nothing was sent.', 'trouble');
		return false;
	}
	const [panLo, panHi] = info.pan_range.map((p) => p * 180);
	const [tiltLo, tiltHi] = info.tilt_range.map((t) => t * 180);
	// A head that turns all the way round goes the short way past ±180°;
	// one with stops goes as far as it can.
	let p = panHi - panLo >= 360 ? wrapDegrees(pan) : pan;
	p = Math.min(panHi, Math.max(panLo, p));
	const t = Math.min(tiltHi, Math.max(tiltLo, tilt));
	const z = Math.min(info.zoom_limit, Math.max(1, zoom));
	live.send({ type: 'point', view: info.view, pan_deg: p, tilt_deg: t, zoom: z, speed: entry.speed });
	page.pointing = info.view;
	entry.target = { pan: p, tilt: t, zoom: z, at: performance.now() };
	note(entry, `${how}: to pan ${degrees(p)}, tilt ${degrees(t)}, zoom ${factor(z)}…`, '');
	return true;
}

function controlActions(entry, canvas) {
	const info = entry.info;
	// A point of the canvas (CSS pixels) in the scene, through the picture's pose.
	const scene = (x, y) => {
		const pose = entry.picture.pose;
		const box = canvas.getBoundingClientRect();
		return pointInScene((x / box.width) * canvas.width, (y / box.height) * canvas.height, canvas.width, canvas.height, pose, info.fov);
	};
	const ready = () => {
		if (entry.picture.pose) return true;
		note(entry, 'No picture yet: nothing was sent.', 'trouble');
		return false;
	};
	return {
		click(x, y) {
			if (!ready()) return;
			const point = scene(x, y);
			if (pointTo(entry, point.pan, point.tilt, entry.picture.pose.zoom, 'Pointing'))
				entry.marks.push({ pan: point.pan, tilt: point.tilt, until: performance.now() + 1500 });
		},
		drag(dx, dy) {
			if (!ready()) return;
			// The point grabbed goes where it was let go: the centre moves the other way.
			const pose = entry.picture.pose;
			const box = canvas.getBoundingClientRect();
			const pan = pose.pan * 180 - (dx / box.width) * (info.fov[0] / pose.zoom);
			const tilt = pose.tilt * 180 + (dy / box.height) * (info.fov[1] / pose.zoom);
			pointTo(entry, pan, tilt, pose.zoom, 'Dragged');
		},
		box(x0, y0, x1, y1) {
			if (!ready()) return;
			const box = canvas.getBoundingClientRect();
			const w = Math.abs(x1 - x0);
			const h = Math.abs(y1 - y0);
			const centre = scene((x0 + x1) / 2, (y0 + y1) / 2);
			const grow = Math.min(box.width / Math.max(w, 1), box.height / Math.max(h, 1));
			pointTo(entry, centre.pan, centre.tilt, entry.picture.pose.zoom * grow, 'Zooming to the box');
		},
		step(direction) {
			const b = base(entry);
			const across = info.fov[0] / b.zoom / 4;
			const up = info.fov[1] / b.zoom / 4;
			const d = { left: [-across, 0], right: [across, 0], up: [0, up], down: [0, -up] }[direction];
			pointTo(entry, b.pan + d[0], b.tilt + d[1], b.zoom, `Stepping ${direction}`);
		},
		home() {
			const h = info.home;
			pointTo(entry, h.pan_deg, h.tilt_deg, h.zoom, 'Going home');
		},
		zoomBy(f) {
			const b = base(entry);
			pointTo(entry, b.pan, b.tilt, b.zoom * f, f > 1 ? 'Zooming in' : 'Zooming out');
		},
		zoomTo(value) {
			const b = base(entry);
			pointTo(entry, b.pan, b.tilt, zoomOfSlider(value, info.zoom_limit), 'Zooming');
		},
		preview(state) {
			entry.preview = state;
			const d = state?.drag;
			canvas.style.transform = d ? `translate(${d.dx}px, ${d.dy}px)` : '';
			schedule('overlay');
		},
	};
}

function onHello(hello) {
	page.hello = hello;
	page.hellos++;
	page.state = null;
	lastState = null;
	page.clock = null;
	page.connected = true;
	page.targets.clear();
	page.moved.clear();
	page.detections.clear();
	page.views.clear();
	sight.disconnect();
	watching = null; // a new connection watches every view area until told

	const views = hello.views.map((v, i) => ({ ...v, colour: viewColour(i) }));
	const list = document.getElementById('views');
	list.replaceChildren();
	list.dataset.count = String(views.length);
	const legend = document.getElementById('legend');
	legend.replaceChildren();
	// A legend line in the view area's colour.
	const viewItem = (info) => {
		const item = element('li', null, `View area ${info.view}`);
		item.style.setProperty('--view-colour', info.colour);
		return item;
	};
	for (const info of views) {
		const entry = buildCard(info);
		page.views.set(info.view, entry);
		list.append(entry.card);
		entry.inSight = true;
		if (entry.picture) sight.observe(entry.card.querySelector('[data-field="frame"]'));
		legend.append(viewItem(info));
	}
	for (const o of hello.objects) {
		const item = element('li', o.shape === 'round' ? 'object round' : 'object', o.name);
		item.style.setProperty('--object-colour', o.colour);
		legend.append(item);
	}
	legend.append(element('li', 'target', 'target of the last absolute move'));
	const chartLegend = document.getElementById('chart-legend');
	chartLegend.replaceChildren();
	for (const info of views) {
		const item = viewItem(info);
		const value = element('span', 'value', '–');
		item.append(value);
		chartLegend.append(item);
		page.views.get(info.view).errorValue = value;
	}

	setText(document.getElementById('camera'), `${hello.camera} · ${hello.rate} Hz · ${hello.fps} fps`);
	errorCard.hidden = hello.objects.length === 0;
	overview.setCamera(hello, views);
	chart.reset(views, (view) => page.state !== null && page.moved.has(view)
		&& page.state.truth.time - page.moved.get(view) < 60);
	calls.reset(hello, views);
	noteCalls(hello.calls);
	body.dataset.live = 'yes';
	body.dataset.hellos = String(page.hellos);
	setConnection('Connected', 'live');
	watching = null;
	sendWatch();
}

function senderText(name) {
	if (name === page.hello?.you) return 'this page';
	if (name.startsWith('page@')) return `another page (${name.slice(5)})`;
	return `${name} (a script)`;
}

// From the calls: the target each view area was last sent to by an absolute
// move, and who sent its last Move.
function noteCalls(list) {
	for (const call of list) {
		if (call.method !== 'Move' || call.error || !call.decoded) continue;
		const view = Number(pathView(call.path));
		page.moved.set(view, call.time);
		const entry = page.views.get(view);
		if (entry) {
			const mine = call.sender === page.hello.you;
			const recent = entry.target && performance.now() - entry.target.at < STEER_WARN_S * 1000;
			if (!mine && recent && entry.steer?.sender === page.hello.you) {
				note(entry, `${senderText(call.sender)} moved this view area after you: it steers it too.`, 'trouble');
				entry.warnedAt = performance.now();
			}
			entry.steer = { sender: call.sender, time: call.time };
		}
		const d = call.decoded;
		if (d.pan_type !== 'ABS' && d.tilt_type !== 'ABS') {
			page.targets.delete(view);
			continue;
		}
		const target = {};
		if (d.pan_type === 'ABS') target.pan = d.pan_deg;
		if (d.tilt_type === 'ABS') target.tilt = d.tilt_deg;
		if (d.zoom_type === 'ABS' && d.zoom_factor !== null) target.zoom = d.zoom_factor;
		page.targets.set(view, target);
	}
}

// A state only notes what came; the page is drawn at the next animation frame
// (for a state with pictures, the one that puts them on the screen). States
// come on their own and with pictures; one of a moment older than the state
// shown (a picture drawn while a state went ahead) brings its calls only.
function onState(state, withPictures = false) {
	const now = Date.now() / 1000;
	const skew = now - state.wall;
	if (!page.clock) page.clock = { epoch: state.wall - state.truth.time, skew };
	else page.clock.skew = Math.min(page.clock.skew, skew);
	calls.add(state.calls_from, state.calls);
	noteCalls(state.calls);
	if (state.calls.length) dirty.calls = true;
	if (page.state && state.truth.time < page.state.truth.time) {
		if (state.calls.length && !withPictures) schedule();
		return;
	}
	page.state = state;
	for (const d of state.detections || []) {
		const had = page.detections.get(d.view);
		if (!had || d.picture > had.picture) page.detections.set(d.view, d);
	}
	chart.add(state.truth);
	// A frame only when a readout would change; the map and the rest follow
	// at their own pace (the ticks below).
	dirty.state = true;
	if (!withPictures && (state.calls.length || readoutsDiffer(state, lastState))) schedule();
}

function readoutsDiffer(a, b) {
	if (!b || a.truth.views.length !== b.truth.views.length || a.heads.length !== b.heads.length) return true;
	const same = (x, y) => x.pan === y.pan && x.tilt === y.tilt && x.zoom === y.zoom;
	return a.truth.views.some((h, i) => !same(h, b.truth.views[i]))
		|| a.heads.some((h, i) => h.moving !== b.heads[i].moving || h.published.pan_deg !== b.heads[i].published.pan_deg
			|| h.published.tilt_deg !== b.heads[i].published.tilt_deg || h.published.zoom !== b.heads[i].published.zoom);
}

function drawFrame() {
	framePending = false;
	const d = dirty;
	dirty = { state: false, calls: false, overlay: false };
	const t = performance.now();
	lastFrame = t;
	page.frames++;
	const now = simNow();
	if (d.state) drawState(now);
	if (d.state && page.state && t - lastMap >= MAP_EVERY_MS) {
		lastMap = t;
		overview.show({ truth: page.state.truth, targets: page.targets });
	} else if (d.state) {
		dirty.state = true; // the map is drawn at a later frame
	}
	// The texts that change all the time (ages, the clock, the latest errors)
	// change together a few times a second: one layout for all of them.
	const slow = t - lastSlow >= AGE_EVERY_MS && page.state !== null;
	if (slow) lastSlow = t;
	for (const entry of page.views.values()) {
		entry.picture?.paint();
		drawCardLive(entry, now, t, slow);
	}
	if (slow) drawSlow(page.state);
	if (d.calls) calls.render();
	if (d.state && !errorCard.hidden && performance.now() - lastChart > CHART_EVERY_MS) {
		lastChart = performance.now();
		chart.draw();
	}
}

function drawState(now) {
	const state = page.state;
	const connected = page.connected;
	if (state && state !== lastState) {
		lastState = state;
		for (const head of state.truth.views) {
			const entry = page.views.get(head.view);
			if (!entry) continue;
			show(entry.fields.pan, degrees(head.pan * 180), head.pan * 180);
			show(entry.fields.tilt, degrees(head.tilt * 180), head.tilt * 180);
			show(entry.fields.zoom, factor(head.zoom), head.zoom);
			const slider = entry.fields.zoomSlider;
			if (document.activeElement !== slider) {
				const v = String(sliderOfZoom(head.zoom, entry.info.zoom_limit));
				if (slider.value !== v) slider.value = v;
			}
			setText(entry.fields.zoomValue, factor(head.zoom, 1));
		}
		for (const h of state.heads) {
			const entry = page.views.get(h.view);
			if (!entry) continue;
			show(entry.fields.moving, h.moving ? 'Moving' : 'At rest', h.moving);
			entry.card.classList.toggle('moving', h.moving);
			const p = h.published;
			show(entry.fields.publishedPan, degrees(p.pan_deg), p.pan_deg);
			show(entry.fields.publishedTilt, degrees(p.tilt_deg), p.tilt_deg);
			show(entry.fields.publishedZoom, factor(p.zoom), p.zoom);
			setData(entry.fields.published, 'value', `${p.pan_deg} ${p.tilt_deg} ${p.zoom}`);
		}
	}
	for (const entry of page.views.values()) {
		setData(entry.card, 'stale', connected ? 'no' : 'yes');
		if (!connected) show(entry.fields.moving, 'Unknown', 'stale');
		setText(entry.fields.banner, connected ? ''
			: `Disconnected: readouts are stale${state ? `, from t = ${state.truth.time.toFixed(1)} s` : ''}`);
	}
}

// The clock, who moved each view area last, the latest errors: a few times a second.
function drawSlow(state) {
	setText(clock, `t = ${state.truth.time.toFixed(1)} s`);
	for (const [view, entry] of page.views) {
		const error = chart.latest(view);
		if (error !== undefined && entry.errorValue)
			setText(entry.errorValue, `${degrees(error, 1)}${chart.steered(view) ? '' : ' (not steered)'}`);
		// The warning goes once it is old; the last sender stays said below.
		if (entry.warnedAt && performance.now() - entry.warnedAt > STEER_WARN_S * 1000) {
			entry.warnedAt = 0;
			note(entry, '', '');
		}
		if (entry.steer) {
			const ago = Math.max(0, state.truth.time - entry.steer.time);
			setText(entry.fields.steer, `Last move from ${senderText(entry.steer.sender)}, ${ago < 2 ? 'just now' : `${Math.round(ago)} s ago`}`);
			setData(entry.fields.steer, 'sender', entry.steer.sender);
		}
	}
}

// What changes with every picture and every moment: the picture's age, the
// overlay; drawn when a picture, a detection or a mark came, the age (and the
// detections' text) with the other slow texts, or at once when what it says
// changes kind (late, disconnected).
function drawCardLive(entry, now, t, slow) {
	const pv = entry.picture;
	if (!pv) return;
	const pose = pv.pose;
	const detections = page.detections.get(entry.info.view);
	const changed = pose !== entry.drawnPose || detections !== entry.drawnDetections || entry.marks.length
		|| entry.preview || entry.hadPreview || page.connected !== entry.drawnConnected;
	if (!changed && !slow) return;
	entry.drawnConnected = page.connected;
	entry.hadPreview = Boolean(entry.preview);
	if (pose) {
		show(entry.fields.picturePan, degrees(pose.pan * 180), pose.pan * 180);
		show(entry.fields.pictureTilt, degrees(pose.tilt * 180), pose.tilt * 180);
		show(entry.fields.pictureZoom, factor(pose.zoom), pose.zoom);
	}
	const age = pose && now !== null ? Math.max(0, now - pose.time) : null;
	const ageEl = entry.fields.age;
	let ageText, kind;
	if (age === null) {
		ageText = page.connected ? 'Waiting for a picture…' : 'Disconnected';
		kind = page.connected ? '' : 'lost';
	} else if (!page.connected) {
		ageText = `Disconnected · picture ${age.toFixed(0)} s old`;
		kind = 'lost';
	} else if (age > OLD_PICTURE_S) {
		ageText = `Picture ${age.toFixed(1)} s old: the link is slow`;
		kind = 'late';
	} else {
		ageText = `Picture ${age.toFixed(2)} s old`;
		kind = 'fresh';
	}
	if (slow || kind !== ageEl.dataset.kind) {
		setText(ageEl, ageText);
		setData(ageEl, 'kind', kind);
		if (age !== null) setData(entry.card, 'pictureAge', age.toFixed(3));
	}
	if (detections && (slow || detections.picture < 0 || entry.shownDetections === undefined)) {
		entry.shownDetections = detections;
		const ageText = detections.picture < 0 || now === null ? '' : `, ${Math.max(0, now - detections.time).toFixed(2)} s old`;
		const found = detections.found.length
			? detections.found.map((f) => `${f.label} at ${f.x.toFixed(2)}, ${f.y.toFixed(2)}`).join(' · ')
			: 'nothing found';
		setText(entry.fields.detections, detections.picture < 0 ? 'Detections: none analysed yet'
			: `Detections (picture ${detections.picture}${ageText}): ${found}`);
	}
	if (!changed) return;
	entry.drawnPose = pose;
	entry.drawnDetections = detections;

	entry.marks = entry.marks.filter((m) => m.until > performance.now());
	const drawn = pv.drawOverlay({
		objects: page.hello.objects,
		truth: pv.state?.truth ?? page.state?.truth,
		detections,
		simNow: now,
		marks: entry.marks,
		box: entry.preview?.box,
	});
	setData(pv.overlay, 'boxes', JSON.stringify(drawn));
	if (detections && drawn.length && !page.boxHistory.some((b) => b.view === entry.info.view && b.picture === detections.picture)) {
		page.boxHistory.push({ view: entry.info.view, picture: detections.picture, time: detections.time, boxes: drawn });
		if (page.boxHistory.length > 50) page.boxHistory.shift();
	}
	if (entry.marks.length || entry.preview) schedule('overlay');
}

function onPointed(m) {
	const entry = page.views.get(m.view);
	if (entry) note(entry, `Pointed to pan ${degrees(m.pan_deg)}, tilt ${degrees(m.tilt_deg)} at zoom ${factor(m.zoom)}.`, 'done');
}

function onError(m) {
	const entry = page.views.get(page.pointing);
	if (entry) note(entry, `The camera refused: ${m.message}`, 'trouble');
}
