// main.js - the live page: builds a card per view area from the hello and keeps everything current

import { CallList } from './calls.js';
import { ErrorChart } from './chart.js';
import { degrees, element, factor, pathView, viewColour, wrapDegrees } from './format.js';
import { Live } from './live.js';
import { Overview } from './overview.js';
import { PictureFeed, pointInScene } from './pictures.js';

// What the page knows; its tests read it too.
const page = {
	hello: null,
	state: null,
	hellos: 0,
	views: new Map(), // view -> { info, card, feed, fields }
	targets: new Map(), // view -> { pan?, tilt?, zoom? } of the last absolute move
	moved: new Map(), // view -> the simulator's time of its last Move
};
window.camsimPage = page;

const body = document.body;
const overview = new Overview(document.getElementById('overview'));
const chart = new ErrorChart(document.getElementById('chart'));
const calls = new CallList(document.getElementById('calls'), document.getElementById('calls-count'));
const connection = document.getElementById('connection');
const clock = document.getElementById('clock');
let drawPending = false;
const CLICK_HINT = 'Click the picture to point the view area there.';

function setConnection(text, kind) {
	connection.textContent = text;
	connection.dataset.kind = kind;
}

const live = new Live('/live', {
	open() {
		setConnection('Connected', 'live');
	},
	close() {
		body.dataset.live = 'no';
		setConnection('Reconnecting…', 'lost');
		for (const v of page.views.values()) v.feed?.stop();
	},
	message(m) {
		if (m.type === 'hello') onHello(m);
		else if (m.type === 'state') onState(m);
		else if (m.type === 'pointed') onPointed(m);
		else if (m.type === 'error') onError(m);
	},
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
	card.style.setProperty('--view-colour', info.colour);
	const field = (name) => card.querySelector(`[data-field="${name}"]`);
	const readout = (name) => card.querySelector(`[data-readout="${name}"]`);
	field('number').textContent = String(info.view);
	field('meta').textContent = `${info.stream[0]} × ${info.stream[1]}`;
	field('limits').textContent = limitsText(info);
	readout('speed').textContent = /^\d+$/.test(info.max_speed) ? `${info.max_speed} %` : `“${info.max_speed}”`;
	const canvas = field('picture');
	const entry = {
		info,
		card,
		fields: {
			pan: readout('pan'),
			tilt: readout('tilt'),
			zoom: readout('zoom'),
			moving: readout('moving'),
			published: field('published'),
			note: field('note'),
			marker: field('marker'),
		},
		feed: null,
	};
	if (info.picture) {
		canvas.width = info.stream[0];
		canvas.height = info.stream[1];
		entry.feed = new PictureFeed(info.view, canvas, (text) => note(entry, text, text ? 'trouble' : ''));
		canvas.addEventListener('click', (event) => pointAt(entry, canvas, event));
		canvas.title = `Click to point view area ${info.view} there`;
		note(entry, CLICK_HINT, '');
	} else {
		canvas.hidden = true;
		const none = field('no-picture');
		none.hidden = false;
		none.textContent = `No picture: the stream is ${info.stream[0]} × ${info.stream[1]}`;
		field('frame').classList.add('empty');
	}
	return entry;
}

function note(entry, text, kind) {
	entry.fields.note.textContent = text || (entry.info.picture ? CLICK_HINT : '');
	entry.fields.note.dataset.kind = kind;
}

function onHello(hello) {
	page.hello = hello;
	page.hellos++;
	page.state = null;
	page.targets.clear();
	page.moved.clear();
	for (const v of page.views.values()) v.feed?.stop();
	page.views.clear();

	const views = hello.views.map((v, i) => ({ ...v, colour: viewColour(i) }));
	const list = document.getElementById('views');
	list.replaceChildren();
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
		entry.feed?.start();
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

	document.getElementById('camera').textContent = `${hello.camera} · ${hello.rate} Hz · ${hello.fps} fps`;
	document.getElementById('error-card').hidden = hello.objects.length === 0;
	overview.setCamera(hello, views);
	chart.reset(views, (view) => page.state !== null && page.moved.has(view)
		&& page.state.truth.time - page.moved.get(view) < 60);
	calls.reset(hello);
	noteTargets(hello.calls);
	body.dataset.live = 'yes';
	body.dataset.hellos = String(page.hellos);
}

// The target each view area was last sent to by an absolute move, from the calls.
function noteTargets(list) {
	for (const call of list) {
		if (call.method !== 'Move' || call.error || !call.decoded) continue;
		const view = Number(pathView(call.path));
		page.moved.set(view, call.time);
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

function show(element, text, value) {
	if (element.textContent !== text) element.textContent = text;
	element.dataset.value = String(value);
}

function onState(state) {
	page.state = state;
	clock.textContent = `t = ${state.truth.time.toFixed(1)} s`;
	for (const head of state.truth.views) {
		const entry = page.views.get(head.view);
		if (!entry) continue;
		show(entry.fields.pan, degrees(head.pan * 180), head.pan * 180);
		show(entry.fields.tilt, degrees(head.tilt * 180), head.tilt * 180);
		show(entry.fields.zoom, factor(head.zoom), head.zoom);
	}
	for (const h of state.heads) {
		const entry = page.views.get(h.view);
		if (!entry) continue;
		show(entry.fields.moving, h.moving ? 'Moving' : 'At rest', h.moving);
		entry.card.classList.toggle('moving', h.moving);
		const p = h.published;
		show(entry.fields.published,
			`Published for getPosition: pan ${degrees(p.pan_deg)} · tilt ${degrees(p.tilt_deg)} · zoom ${factor(p.zoom)}`,
			`${p.pan_deg} ${p.tilt_deg} ${p.zoom}`);
	}
	chart.add(state.truth);
	for (const [view, entry] of page.views) {
		const error = chart.latest(view);
		if (error !== undefined)
			show(entry.errorValue, `${degrees(error, 1)}${chart.steered(view) ? '' : ' (not steered)'}`, error);
	}
	calls.add(state.calls_from, state.calls);
	noteTargets(state.calls);
	if (!drawPending) {
		drawPending = true;
		requestAnimationFrame(() => {
			drawPending = false;
			overview.draw({ truth: page.state.truth, targets: page.targets });
			if (!document.getElementById('error-card').hidden) chart.draw();
		});
	}
}

function pointAt(entry, canvas, event) {
	const pose = entry.feed.pose;
	if (!pose || !live.open) {
		note(entry, 'Not connected to the camera: nothing was sent.', 'trouble');
		return;
	}
	const box = canvas.getBoundingClientRect();
	const x = ((event.clientX - box.left) / box.width) * canvas.width;
	const y = ((event.clientY - box.top) / box.height) * canvas.height;
	const info = entry.info;
	const point = pointInScene(x, y, canvas.width, canvas.height, pose, info.fov);
	const [panLo, panHi] = info.pan_range.map((p) => p * 180);
	const [tiltLo, tiltHi] = info.tilt_range.map((t) => t * 180);
	// A head that turns all the way round goes the short way past ±180°;
	// one with stops goes as far as it can.
	let pan = panHi - panLo >= 360 ? wrapDegrees(point.pan) : point.pan;
	pan = Math.min(panHi, Math.max(panLo, pan));
	const tilt = Math.min(tiltHi, Math.max(tiltLo, point.tilt));
	const zoom = Math.min(info.zoom_limit, Math.max(1, pose.zoom));
	live.send({ type: 'point', view: info.view, pan_deg: pan, tilt_deg: tilt, zoom });
	page.pointing = info.view;

	const marker = entry.fields.marker;
	marker.hidden = false;
	marker.style.left = `${(x / canvas.width) * 100}%`;
	marker.style.top = `${(y / canvas.height) * 100}%`;
	marker.classList.remove('pulse');
	void marker.offsetWidth; // restart the animation
	marker.classList.add('pulse');
	note(entry, `Pointing to pan ${degrees(pan)}, tilt ${degrees(tilt)}…`, '');
}

function onPointed(m) {
	const entry = page.views.get(m.view);
	if (entry) note(entry, `Pointed to pan ${degrees(m.pan_deg)}, tilt ${degrees(m.tilt_deg)} at zoom ${factor(m.zoom)}.`, 'done');
}

function onError(m) {
	const entry = page.views.get(page.pointing);
	if (entry) note(entry, `The camera refused: ${m.message}`, 'trouble');
}
