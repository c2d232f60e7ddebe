// page_test.mjs - the simulator's live page in a real headless Chromium, on a private bus
//
//   node page_test.mjs --camsim PATH --host PATH --camera FILE --out DIR
//   node page_test.mjs --camsim PATH --host PATH --camera FILE --out DIR --follow FILE.lua --shot FILE.png
//
// The first form is the test, run in a network namespace of its own so that
// its loopback can be throttled: the page loads without a console error and
// shows every view area's picture at its stream size over its one WebSocket; a
// move made by a Lua script through the module shows in the readouts, the scene
// map, the call list and the card's last sender; the detections the script gets
// are drawn where they say; each control (click, drag, box, wheel, pad, home,
// sliders, keys) moves the head where it should, as getPosition reads it, as a
// Move from the page; ten tabs of one browser are all live; through a 1 Mbit/s
// link each picture's age stays under a second and is shown, and a slower link
// is said to be slow; the simulator stopped dims the pictures and marks the
// readouts stale, and the page comes back when it restarts. It prints the CPU
// one page costs the browser (page.cpu.percent) and saves screenshots at
// 1920x1080, 1280x800 and 390 wide in DIR. The second form runs FILE.lua (the
// follow example) and saves a screenshot of the page at work as FILE.png.

import { execFileSync, spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { Camera, chromiumCpuSeconds, findChromium, loadPuppeteer, missing, options, stop, waitInPage } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const opts = options(process.argv.slice(2), ['camsim', 'host', 'camera', 'out', 'follow', 'shot']);
for (const key of ['camsim', 'host', 'camera', 'out'])
	if (!opts[key]) {
		console.error(`page_test.mjs: --${key} is needed`);
		process.exit(2);
	}
const chromium = findChromium();
if (!chromium) missing('no Chromium: install Debian\'s chromium (scripts/deps.sh test) or set VANTREL_CHROMIUM');
const puppeteer = await loadPuppeteer();
mkdirSync(opts.out, { recursive: true });

// The test runs again in a network namespace of its own: its loopback is the
// one link between the page and the simulator, and a throttle on it (tc) holds
// back the WebSocket as a slow link would, in the kernel, where the simulator
// sees it. Nothing outside the test is touched.
if (!opts.shot && process.env.VANTREL_PAGE_NETNS !== 'yes') {
	const root = process.getuid && process.getuid() === 0;
	const run = spawnSync('unshare', [...(root ? [] : ['--map-root-user']), '--net', process.execPath, ...process.argv.slice(1)],
		{ stdio: 'inherit', env: { ...process.env, VANTREL_PAGE_NETNS: 'yes' } });
	if (run.error) {
		console.log(`not ok - cannot make a network namespace of the test's own: ${run.error.message} (util-linux's unshare)`);
		process.exit(1);
	}
	process.exit(run.status ?? 1);
}
function link(...args) {
	execFileSync(args[0], args.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
}
if (!opts.shot) {
	try {
		link('ip', 'link', 'set', 'lo', 'up');
		// Packets no larger than a real link's, so that the throttle's bucket takes each.
		link('ip', 'link', 'set', 'lo', 'mtu', '1500');
	} catch (error) {
		console.log(`not ok - cannot bring up the namespace's loopback (iproute2's ip): ${error.message}`);
		process.exit(1);
	}
}
// The loopback as a link of `rate` (tc's tbf), or as fast as it is (null).
function throttle(rate) {
	if (rate) link('tc', 'qdisc', 'replace', 'dev', 'lo', 'root', 'tbf', 'rate', rate, 'burst', '8kb', 'latency', '200ms');
	else link('tc', 'qdisc', 'del', 'dev', 'lo', 'root');
}

let passed = 0;
function ok(what) {
	passed++;
	console.log(`ok ${passed} - ${what}`);
}
function check(condition, what) {
	if (!condition) throw new Error(what);
	ok(what);
}
const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance;

const camera = new Camera(opts);
const problems = []; // console errors and page errors while nothing should fail
let watching = true;

function watch(page) {
	page.on('console', (m) => {
		if (watching && m.type() === 'error') problems.push(`console: ${m.text()}`);
	});
	page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
}

async function readout(page, view) {
	return page.evaluate((v) => {
		const card = document.getElementById(`view-${v}`);
		const value = (name) => Number(card.querySelector(`[data-readout="${name}"]`).dataset.value);
		return { pan: value('pan'), tilt: value('tilt'), zoom: value('zoom') };
	}, view);
}

const windowOf = (page, view) =>
	page.evaluate((v) => JSON.parse(document.getElementById('overview').dataset.windows || '{}')[v], view);

const newestCall = (page) => page.evaluate(() => document.querySelector('#calls li.call')?.textContent ?? '');

async function position(view) {
	const [, p, t, z] = (await camera.command(`position ${view}`)).split(' ').map(Number);
	return { pan: p * 180, tilt: t * 180, zoom: z };
}

async function atRest(page, view) {
	await waitInPage(page, `view area ${view} at rest`, 15000, (v) =>
		document.querySelector(`#view-${v} [data-readout="moving"]`).dataset.value === 'false', view);
}

// The picture shown was taken at rest: a newer picture than the last one read shows the
// same pose. (The readouts say "at rest" a little before a picture taken so is shown.)
async function pictureAtRest(page, view) {
	let last = null;
	for (let i = 0; i < 50; i++) {
		const p = await page.evaluate((v) => window.camsimPage.views.get(v).picture.pose, view);
		if (last && p && p.time !== last.time && p.pan === last.pan && p.tilt === last.tilt && p.zoom === last.zoom) return;
		last = p;
		await sleep(150);
	}
	throw new Error(`view area ${view}: no picture taken at rest was shown`);
}

async function loads(page) {
	await page.goto(camera.url, { waitUntil: 'domcontentloaded' });
	// The page's own signal says it is ready.
	await waitInPage(page, 'the page connects', 15000, () => document.body.dataset.live === 'yes');
	const sizes = await waitInPage(page, 'every picture appears', 15000, () => {
		const canvases = [...document.querySelectorAll('.view canvas[data-field="picture"]')];
		if (!canvases.length || !canvases.every((c) => Number(c.dataset.frames) > 0)) return null;
		return canvases.map((c) => [Number(c.closest('.view').dataset.view), c.dataset.frameSize, Math.round(c.clientWidth * devicePixelRatio)]);
	});
	// A picture shown smaller than its stream comes at about the size shown (the
	// stream's proportions, at most a step of 16 px wider), never above the stream's.
	const streamOf = { 1: [640, 360], 2: [1280, 720] };
	const fits = ([view, size, shown]) => {
		const [w, h] = size.split('x').map(Number);
		const [sw, sh] = streamOf[view];
		return w <= sw && (w === sw || (w >= shown && w < shown + 16)) && Math.abs(h - (w * sh) / sw) <= 0.5;
	};
	check(sizes.length === 2 && sizes.every(fits),
		`each view area's picture comes at the size it is shown at, at most its stream's (${sizes.map(([v, size, shown]) => `${v}:${size} shown ${shown} px`).join(', ')})`);
	const streams = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /video\.cgi|snapshot/.test(n)));
	check(streams.length === 0, `the pictures come on the page's WebSocket, not from streams of their own (${streams.join(' ')})`);
	const shown = await page.evaluate(() => [...document.querySelectorAll('.view canvas[data-field="picture"]')]
		.map((c) => Math.round(c.getBoundingClientRect().width)));
	check(shown[0] <= 640 && shown[1] <= 1280, `no picture is shown wider than its stream (${shown.join(', ')} px)`);
	// Enlarged, a card takes the whole row and its picture may grow past the stream.
	await page.click('#view-1 [data-control="enlarge"]');
	const enlarged = await waitInPage(page, 'view area 1 enlarges', 2000, () => {
		const c = document.querySelector('#view-1 canvas[data-field="picture"]').getBoundingClientRect();
		const row = document.getElementById('views').getBoundingClientRect();
		return c.width > 640 && c.width > row.width * 0.9 ? [Math.round(c.width), Math.round(row.width)] : null;
	});
	// Shown wider than its stream, it is sent the stream's own pictures.
	const full = await waitInPage(page, 'view area 1 gets the stream\'s pictures', 5000, () =>
		document.querySelector('#view-1 canvas[data-field="picture"]').dataset.frameSize === '640x360' || null);
	check(full, 'enlarged past its stream, view area 1 gets pictures of the stream\'s size (640x360)');
	await page.click('#view-1 [data-control="enlarge"]');
	const back = await page.evaluate(() => Math.round(document.querySelector('#view-1 canvas[data-field="picture"]').getBoundingClientRect().width));
	check(back <= 640, `Enlarge shows view area 1 across the row (${enlarged[0]} of ${enlarged[1]} px) and back (${back} px)`);
	const smaller = await waitInPage(page, 'view area 1 gets small pictures again', 5000, () =>
		document.querySelector('#view-1 canvas[data-field="picture"]').dataset.frameSize !== '640x360' || null);
	check(smaller, 'back to its place, view area 1 gets pictures of the size shown again');
}

async function scriptMoves(page) {
	const before = await readout(page, 1);
	const rectBefore = await windowOf(page, 1);
	// Pan 36 and tilt -9 degrees, zoom 2, at full speed: as a script writes it.
	const answer = await camera.command('move 1 0.2 ABS -0.05 ABS 2 ABS 1');
	check(/^moved /.test(answer), `the script's move was sent (${answer})`);
	await waitInPage(page, 'the readouts change after the move', 1000, (b) => {
		const card = document.getElementById('view-1');
		const pan = Number(card.querySelector('[data-readout="pan"]').dataset.value);
		const zoom = Number(card.querySelector('[data-readout="zoom"]').dataset.value);
		return pan !== b.pan && zoom !== b.zoom;
	}, before);
	await waitInPage(page, 'the scene map\'s rectangle changes after the move', 1000, (r) => {
		const now = JSON.parse(document.getElementById('overview').dataset.windows)[1];
		return now.x !== r.x && now.w < r.w;
	}, rectBefore);
	ok('the readouts and the scene map changed within a second of the move');

	await waitInPage(page, 'view area 1 arrives', 10000, () => {
		const card = document.getElementById('view-1');
		const value = (name) => Number(card.querySelector(`[data-readout="${name}"]`).dataset.value);
		return Math.abs(value('pan') - 36) < 0.01 && Math.abs(value('tilt') + 9) < 0.01
			&& Math.abs(value('zoom') - 2) < 0.0002;
	});
	const at = await readout(page, 1);
	const text = await page.evaluate(() => {
		const card = document.getElementById('view-1');
		return ['pan', 'tilt', 'zoom'].map((n) => card.querySelector(`[data-readout="${n}"]`).textContent);
	});
	check(text.join(' ') === '36.00° \u22129.00° 2.00×', `the readouts say where it is (${text.join(' ')})`);
	// The map is drawn ten times a second: its next drawing shows the head there.
	const rect = await waitInPage(page, 'the scene map shows the head where it is', 1000, (a, wide) => {
		const r = JSON.parse(document.getElementById('overview').dataset.windows)[1];
		return Math.abs(r.pan_deg - a.pan) < 1e-9 && Math.abs(r.width_deg - 63 / 2) < 0.01 && Math.abs(r.w - wide / 2) < 0.5 ? r : null;
	}, at, rectBefore.w).catch(async (error) => {
		throw new Error(`${error.message}: ${JSON.stringify(await windowOf(page, 1))}`);
	});
	ok(`the scene map's rectangle is centred on the head and half as wide at zoom 2 (${JSON.stringify(rect)})`);
	const call = await newestCall(page);
	for (const part of ['Move', 'view 1', 'pan ABS 36.00°', 'tilt ABS \u22129.00°', 'zoom ABS 2.00×', 'speed 1'])
		check(call.includes(part), `the call list shows the move decoded: '${part}' in '${call}'`);
	check(/:1\.\d+/.test(call), 'the call list names the script\'s bus connection as its sender');
	const steer = await page.evaluate(() => document.querySelector('#view-1 [data-field="steer"]').textContent);
	check(/from :1\.\d+ \(a script\)/.test(steer), `the card says a script moved the view area last (${steer})`);
}

// The detections the script gets from vantrel.detections are drawn where they say.
async function detections(page) {
	// View area 1 wide, looking where the ball is; again while it slips out.
	let drawn = null;
	for (let attempt = 0; attempt < 6 && !drawn; attempt++) {
		const ball = await page.evaluate(() => window.camsimPage.state.truth.objects[0]);
		await camera.command(`move 1 ${ball.pan} ABS ${ball.tilt} ABS 1 ABS 1`);
		drawn = await waitInPage(page, 'a detection box is drawn', 3000, () => {
			const boxes = JSON.parse(document.querySelector('#view-1 .overlay').dataset.boxes || '[]');
			return boxes.length ? boxes : null;
		}).catch(() => null);
	}
	check(drawn !== null, 'a detection box is drawn over view area 1\'s picture');
	// What the script gets, and the box the page drew for the same analysed picture.
	for (let attempt = 0; ; attempt++) {
		const [, now, ...found] = (await camera.command('detections 1')).split(' ');
		const script = found.map((f) => f.split(',')).map(([name, x, y, w, h, age]) => ({ name, x: +x, y: +y, w: +w, h: +h, age: +age }));
		const same = await page.evaluate((frameMonotonic, s) => {
			const p = window.camsimPage;
			const offset = p.state.monotonic - p.state.truth.time; // the two clocks of the same moment
			const frame = p.boxHistory.find((b) => b.view === 1 && Math.abs(b.time - (frameMonotonic - offset)) < 0.002);
			return frame ? frame.boxes.find((b) => b.label === s.name) ?? null : null;
		}, Number(now) - (script[0]?.age ?? 0), script[0] ?? {});
		if (script.length && same) {
			const d = script[0];
			// The window's coordinates (-1 to 1, y up) on 640x360 pixels.
			const want = { x: ((d.x + 1) / 2) * 640 - (d.w / 4) * 640, y: ((1 - d.y) / 2) * 360 - (d.h / 4) * 360, w: (d.w / 2) * 640, h: (d.h / 2) * 360 };
			check(['x', 'y', 'w', 'h'].every((k) => near(same[k], want[k], 0.01)),
				`the box drawn for ${d.name} is where the script's detection says (${JSON.stringify(same)}, want ${JSON.stringify(want)})`);
			break;
		}
		if (attempt > 20) throw new Error(`the script's detections (${found.join(' ')}) were not drawn`);
		await sleep(150);
	}
	const text = await waitInPage(page, 'the card lists the detections', 2000, () => {
		const t = document.querySelector('#view-1 [data-field="detections"]').textContent;
		return /Detections \(picture \d+, \d\.\d\d s old\): ball#\d+ at/.test(t) ? t : null;
	});
	ok(`the card lists the detections with their age (${text})`);
}

async function misses(page) {
	// An object in the window that no box covers is marked missed; one a box covers is not.
	const marks = await page.evaluate(async () => {
		const { PictureView } = await import('/page/pictures.js');
		const canvas = document.createElement('canvas');
		const overlay = document.createElement('canvas');
		overlay.width = 640;
		overlay.height = 360;
		const view = new PictureView({ view: 9, stream: [640, 360], fov: [60, 30], colour: '#fff' }, canvas, overlay);
		view.pose = { pan: 0, tilt: 0, zoom: 1, time: 1 };
		const scene = (found) => ({
			objects: [{ name: 'ball', size: [4, 4] }, { name: 'cube', size: [4, 4] }],
			truth: { views: [{ view: 9, pan: 0, tilt: 0, zoom: 1 }], objects: [{ name: 'ball', pan: 0, tilt: 0 }, { name: 'cube', pan: 0.1, tilt: 0 }] },
			detections: { picture: 3, time: 0.9, found }, simNow: 1,
		});
		view.drawOverlay(scene([]));
		const none = view.missed.join(' ');
		view.drawOverlay(scene([{ label: 'ball', x: 0, y: 0, w: 4 / 30, h: 8 / 30 }]));
		return [none, view.missed.join(' ')];
	});
	check(marks[0] === 'ball cube' && marks[1] === 'cube', `objects in the window without a box are marked missed (${marks.join('; ')})`);
}

// Each control ends in a point: the recorded Move from the page, the head there.
async function controls(page) {
	const box = async () => (await page.$('#view-1 canvas[data-field="picture"]')).boundingBox();
	const pose = () => page.evaluate(() => window.camsimPage.views.get(1).picture.pose);
	const fov = [63, 35.4];
	const pageMoves = () => camera.recordLines().filter((l) => l.method === 'Move' && l.sender.startsWith('page@'));
	await camera.command('move 1 0.1 ABS -0.05 ABS 2 ABS 1');
	await sleep(300);
	await atRest(page, 1);

	const cases = [
		['the pad\'s right button', async (p) => {
			await page.click('#view-1 [data-step="right"]');
			return { pan: p.pan + fov[0] / p.zoom / 4, tilt: p.tilt, zoom: p.zoom };
		}],
		['the pad\'s up button', async (p) => {
			await page.click('#view-1 [data-step="up"]');
			return { pan: p.pan, tilt: p.tilt + fov[1] / p.zoom / 4, zoom: p.zoom };
		}],
		['the arrow key left', async (p) => {
			await page.focus('#view-1');
			await page.keyboard.press('ArrowLeft');
			return { pan: p.pan - fov[0] / p.zoom / 4, tilt: p.tilt, zoom: p.zoom };
		}],
		['the key +', async (p) => {
			await page.focus('#view-1');
			await page.keyboard.press('+');
			return { pan: p.pan, tilt: p.tilt, zoom: p.zoom * 1.5 };
		}],
		['the key -', async (p) => {
			await page.focus('#view-1');
			await page.keyboard.press('-');
			return { pan: p.pan, tilt: p.tilt, zoom: p.zoom / 1.5 };
		}],
		['the wheel, a notch towards the picture', async (p) => {
			const b = await box();
			await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
			await page.mouse.wheel({ deltaY: -100 });
			return { pan: p.pan, tilt: p.tilt, zoom: p.zoom * 1.25 };
		}],
		['the zoom slider', async (p) => {
			await page.evaluate(() => {
				const s = document.querySelector('#view-1 [data-control="zoom"]');
				s.value = '500'; // half way on the log scale: the square root of the limit 6
				s.dispatchEvent(new Event('change', { bubbles: true }));
			});
			return { pan: p.pan, tilt: p.tilt, zoom: Math.sqrt(6) };
		}],
		['a drag of the picture', async (p) => {
			const b = await box();
			const [x0, y0] = [b.x + b.width * 0.5, b.y + b.height * 0.5];
			const [dx, dy] = [Math.round(b.width * 0.2), Math.round(b.height * 0.1)];
			await page.mouse.move(x0, y0);
			await page.mouse.down();
			await page.mouse.move(x0 + dx / 2, y0 + dy / 2, { steps: 3 });
			await page.mouse.move(x0 + dx, y0 + dy, { steps: 3 });
			await page.mouse.up();
			const q = await pose();
			return { pan: q.pan * 180 - (dx / b.width) * (fov[0] / q.zoom), tilt: q.tilt * 180 + (dy / b.height) * (fov[1] / q.zoom), zoom: q.zoom };
		}],
		['a box drawn with shift held', async (p) => {
			const b = await box();
			const [x0, y0, x1, y1] = [b.x + b.width * 0.25, b.y + b.height * 0.25, b.x + b.width * 0.5, b.y + b.height * 0.5];
			const q = await pose();
			await page.keyboard.down('Shift');
			await page.mouse.move(x0, y0);
			await page.mouse.down();
			await page.mouse.move(x1, y1, { steps: 4 });
			await page.mouse.up();
			await page.keyboard.up('Shift');
			const cx = ((x0 + x1) / 2 - b.x) / b.width;
			const cy = ((y0 + y1) / 2 - b.y) / b.height;
			return { pan: q.pan * 180 + (cx - 0.5) * (fov[0] / q.zoom), tilt: q.tilt * 180 - (cy - 0.5) * (fov[1] / q.zoom), zoom: Math.min(6, q.zoom * 4) };
		}],
		['a click on the picture at half the speed', async (p) => {
			await page.evaluate(() => {
				const s = document.querySelector('#view-1 [data-control="speed"]');
				s.value = '50';
				s.dispatchEvent(new Event('input', { bubbles: true }));
			});
			const b = await box();
			const [cx, cy] = [Math.round(b.x + 0.75 * b.width), Math.round(b.y + 0.3 * b.height)];
			const q = await pose();
			await page.mouse.click(cx, cy);
			const fx = (cx - b.x) / b.width;
			const fy = (cy - b.y) / b.height;
			return { pan: q.pan * 180 + (fx - 0.5) * (fov[0] / q.zoom), tilt: q.tilt * 180 - (fy - 0.5) * (fov[1] / q.zoom), zoom: q.zoom, speed: 0.5 };
		}],
		['the pad\'s home button', async () => {
			await page.click('#view-1 [data-step="home"]');
			return { pan: 0, tilt: 0, zoom: 1, speed: 0.5 };
		}],
	];
	for (const [name, act] of cases) {
		const moves = pageMoves().length;
		const p = await readout(page, 1);
		const want = await act(p);
		const sent = await (async () => {
			for (let i = 0; i < 50; i++) {
				const m = pageMoves();
				if (m.length > moves) return m[m.length - 1];
				await sleep(50);
			}
			return null;
		})();
		if (!sent) throw new Error(`${name}: no Move from the page was recorded`);
		const d = sent.decoded;
		const sentOk = near(d.pan_deg, want.pan, 0.01) && near(d.tilt_deg, want.tilt, 0.01)
			&& near(d.zoom_factor, want.zoom, want.zoom * 0.003) && near(d.speed, want.speed ?? 1, 1e-4);
		if (!sentOk) throw new Error(`${name}: the page sent ${JSON.stringify(d)}, not ${JSON.stringify(want)}`);
		await waitInPage(page, `${name}: the head arrives`, 15000, (w) => {
			const card = document.getElementById('view-1');
			const value = (n) => Number(card.querySelector(`[data-readout="published-${n}"]`).dataset.value);
			return Math.abs(value('pan') - w.pan) < 0.01 && Math.abs(value('tilt') - w.tilt) < 0.01 && Math.abs(value('zoom') - w.zoom) < w.zoom * 0.003;
		}, { pan: d.pan_deg, tilt: d.tilt_deg, zoom: d.zoom_factor });
		const at = await position(1);
		if (!(near(at.pan, d.pan_deg, 0.01) && near(at.tilt, d.tilt_deg, 0.01) && near(at.zoom, d.zoom_factor, d.zoom_factor * 0.003)))
			throw new Error(`${name}: getPosition reads ${JSON.stringify(at)}, not ${JSON.stringify(d)}`);
		const row = await newestCall(page);
		if (!row.includes('view 1') || !row.includes('this page'))
			throw new Error(`${name}: the call list's newest row does not name this page (${row})`);
		ok(`${name} moved view area 1 to pan ${d.pan_deg.toFixed(2)}, tilt ${d.tilt_deg.toFixed(2)}, zoom ${d.zoom_factor.toFixed(3)}, as getPosition reads it, a Move from this page`);
		await atRest(page, 1);
		// The next case reads the pose of the picture shown, as the page aims by it.
		await pictureAtRest(page, 1);
	}
	const steer = await page.evaluate(() => document.querySelector('#view-1 [data-field="steer"]').textContent);
	check(steer.includes('from this page'), `the card says this page moved the view area last (${steer})`);
	// A script steering the same view area is said.
	await camera.command('move 1 0.05 ABS 0 ABS 1 ABS 1');
	await waitInPage(page, 'the page says a script steers the view area too', 3000,
		() => /steers it too/.test(document.querySelector('#view-1 [data-field="note"]').textContent));
	ok('after the page\'s own move, another sender\'s move to the same view area is said');
}

// The call list holds still while paused and shows what a filter keeps.
async function callList(page) {
	await sleep(300); // the calls that came are on the list
	const before = await newestCall(page);
	await page.click('[data-control="pause"]');
	await camera.command('move 2 0.05 ABS -0.05 ABS 2 ABS 1');
	const waiting = await waitInPage(page, 'the pause counts the new call', 3000, () => {
		const t = document.querySelector('[data-control="pause"]').textContent;
		return /^Resume \(\d+ new\)$/.test(t) ? t : null;
	});
	check(await newestCall(page) === before, `paused, the list stays as it was (${waiting})`);
	await page.click('[data-control="pause"]');
	const after = await newestCall(page);
	check(after.includes('view 2') && after !== before, `resumed, the new call is on top (${after})`);
	await page.select('[data-control="call-view"]', '1');
	const views = await page.evaluate(() => [...document.querySelectorAll('#calls li.call')].map((r) => r.querySelector('.what').textContent));
	check(views.length > 0 && views.every((w) => /view 1$|camera=1$/.test(w)), `filtered by view area 1, the list shows only its calls (${views.length} rows)`);
	await page.select('[data-control="call-view"]', '');
	await page.select('[data-control="call-kind"]', 'page');
	const senders = await page.evaluate(() => [...document.querySelectorAll('#calls li.call .from')].map((r) => r.textContent));
	check(senders.length > 0 && senders.every((f) => f === 'this page'), `filtered by sender, the list shows only this page's calls (${senders.length} rows)`);
	await page.select('[data-control="call-kind"]', '');
	// A reader scrolled down keeps the rows in sight while new calls come on top.
	const seen = () => page.evaluate(() => {
		const list = document.getElementById('calls');
		const box = list.getBoundingClientRect();
		return document.elementFromPoint(box.left + 40, box.top + 5)?.closest('li')?.textContent ?? '';
	});
	await page.evaluate(() => { document.getElementById('calls').scrollTop = 86; });
	const row = await seen();
	const count = await page.evaluate(() => document.getElementById('calls-count').textContent);
	await camera.command('move 2 0.06 ABS -0.05 ABS 2 ABS 1');
	await waitInPage(page, 'the new call arrives', 3000, (c) => document.getElementById('calls-count').textContent !== c, count);
	check(row !== '' && await seen() === row, `scrolled down, the row in sight stays put as a call comes (${row.slice(0, 40)}…)`);
	await page.evaluate(() => { document.getElementById('calls').scrollTop = 0; });
}

async function screenshots(page) {
	// The follow example at work, as a user would watch it.
	const follow = camera.spawn(camera.host, ['--bus', camera.bus, '--camera', camera.camera,
		'--group-store', join(camera.dir, 'groups'), join(here, '..', '..', 'examples', 'follow.lua'),
		'--duration', '30', '--plain', '--out', join(camera.dir, 'follow')]);
	follow.stdout.resume();
	await page.evaluate(() => document.activeElement?.blur());
	await sleep(9000);
	for (const [width, height, name] of [[1920, 1080, 'page-1920.png'], [1280, 800, 'page-1280.png'], [390, 844, 'page-390.png']]) {
		await page.setViewport({ width, height });
		await page.evaluate(() => window.scrollTo(0, 0));
		await sleep(700);
		if (width === 1920) {
			const seen = await page.evaluate(() => [...document.querySelectorAll('.view')].map((c) => c.getBoundingClientRect().bottom));
			check(seen.every((b) => b <= 1080), `at 1920x1080 every view area is in sight (their bottoms at ${seen.map(Math.round).join(', ')} px)`);
		}
		await page.screenshot({ path: join(opts.out, name), fullPage: width < 800 });
	}
	await page.setViewport({ width: 1280, height: 800 });
	await stop(follow);
}

// Ten tabs of one browser, all live on their one connection each.
async function tabs(browser, page) {
	const more = [];
	for (let i = 0; i < 9; i++) {
		const tab = await browser.newPage();
		watch(tab);
		await tab.goto(camera.url, { waitUntil: 'domcontentloaded' });
		more.push(tab);
	}
	const all = await browser.pages();
	const pages = all.filter((p) => p.url().startsWith(camera.url));
	const counts = async () => Promise.all(pages.map((p) => p.evaluate(() => ({ live: document.body.dataset.live, pictures: window.camsimPage.pictures, seq: window.camsimPage.state?.seq ?? 0 }))));
	// Every tab is connected and gets its states all the while; each one in
	// front gets the pictures (a tab in the background asks for none).
	const first = await counts();
	const fronts = [];
	for (const p of pages) {
		await p.bringToFront();
		const before = await p.evaluate(() => window.camsimPage.pictures);
		const got = await waitInPage(p, 'a tab in front gets pictures', 3000,
			(b) => (window.camsimPage.pictures > b + 5 ? window.camsimPage.pictures - b : null), before).catch(() => 0);
		fronts.push(got);
	}
	const second = await counts();
	const live = second.filter((c, i) => c.live === 'yes' && c.seq > first[i].seq + 20);
	check(pages.length === 10 && live.length === 10 && fronts.every((n) => n > 5),
		`ten tabs of one browser are all live: ${live.length} of ${pages.length} get states all the while, and each in front its pictures (${fronts.join(' ')})`);
	const background = await pages[0].evaluate(() => window.camsimPage.watching?.length ?? null);
	check(background === 0, `a tab in the background asks for no pictures (${background} view areas)`);
	for (const tab of more) await tab.close();
	await page.bringToFront();
}

// The CPU one page with two view areas costs the browser, all its processes.
async function cpu(page, browser) {
	await sleep(1000);
	const t0 = performance.now();
	const c0 = chromiumCpuSeconds(browser);
	const f0 = await page.evaluate(() => window.camsimPage.pictures);
	await sleep(10000);
	const c1 = chromiumCpuSeconds(browser);
	const t1 = performance.now();
	const f1 = await page.evaluate(() => window.camsimPage.pictures);
	const percent = ((c1 - c0) / ((t1 - t0) / 1000)) * 100;
	check(Number.isFinite(percent) && f1 - f0 > 200, `the CPU of one page was measured while it showed ${f1 - f0} pictures in 10 s`);
	console.log(`page.cpu.percent ${percent.toFixed(1)}`);
}

// Through a slow link each picture is fresh, fewer of them come, and the page says its age.
async function slowLink(page) {
	const ages = () => page.evaluate(() => [...window.camsimPage.views.values()].map((e) => e.ages));
	throttle('1mbit');
	try {
		await sleep(3000);
		await page.evaluate(() => { for (const e of window.camsimPage.views.values()) e.ages = []; });
		const f0 = await page.evaluate(() => window.camsimPage.pictures);
		// The age of the picture in sight, looked at ten times a second: it grows
		// between pictures, so a link that brings few or old ones shows.
		let shown = 0;
		const badges = new Set();
		for (let i = 0; i < 100; i++) {
			await sleep(100);
			const look = await page.evaluate(() => [...document.querySelectorAll('.view')].map((c) => ({
				age: Number(c.dataset.pictureAge), badge: c.querySelector('[data-field="age"]').textContent })));
			for (const l of look) {
				shown = Math.max(shown, l.age);
				badges.add(l.badge.replace(/\d/g, '#'));
			}
		}
		const f1 = await page.evaluate(() => window.camsimPage.pictures);
		const [a1, a2] = await ages();
		const worst = Math.max(...a1, ...a2);
		check(a1.length >= 5 && a2.length >= 5 && worst < 1,
			`through 1 Mbit/s each picture was under a second old when drawn: the oldest ${worst.toFixed(2)} s, ${f1 - f0} pictures in 10 s (${a1.length} and ${a2.length} drawn)`);
		// Between two pictures the one in sight grows older by the time the link
		// takes for the pictures of both view areas: bounded, not a queue.
		check(shown < 2, `through 1 Mbit/s the picture in sight was at most ${shown.toFixed(2)} s old, between pictures`);
		check(badges.has('Picture #.## s old') && [...badges].every((b) => /^Picture #\.##? s old(: the link is slow)?$/.test(b)),
			`the page shows each picture's age (${[...badges].join(', ')})`);

		throttle('100kbit');
		const late = await waitInPage(page, 'a late picture is said to be late', 15000, () => {
			const age = document.querySelector('#view-2 [data-field="age"]');
			return age.dataset.kind === 'late' ? age.textContent : null;
		});
		check(/the link is slow/.test(late), `through 100 kbit/s the page warns that its picture is old (${late})`);
	} finally {
		throttle(null);
	}
	await waitInPage(page, 'the pictures are fresh again', 15000,
		() => [...document.querySelectorAll('.view')].every((c) => Number(c.dataset.pictureAge) < 0.5));
	ok('with the throttle gone the pictures are fresh again');
}

async function reconnects(page) {
	const hellos = await page.evaluate(() => window.camsimPage.hellos);
	watching = false; // the page's attempts to reach a stopped simulator show as console errors
	const status = await camera.stopSimulator();
	check(status === 0, `the simulator stopped cleanly with the page connected (status ${status})`);
	await waitInPage(page, 'the page sees the simulator go', 10000, () => document.body.dataset.live === 'no');
	const looks = await waitInPage(page, 'the page looks disconnected', 5000, () => {
		const card = document.getElementById('view-1');
		const canvas = card.querySelector('canvas[data-field="picture"]');
		const opacity = Number(getComputedStyle(canvas).opacity);
		if (card.dataset.stale !== 'yes' || opacity > 0.5) return null;
		return {
			opacity,
			mark: getComputedStyle(card.querySelector('.picture'), '::after').content,
			banner: card.querySelector('[data-field="banner"]').textContent,
			head: card.querySelector('[data-readout="moving"]').textContent,
			pill: document.getElementById('connection').textContent,
			age: card.querySelector('[data-field="age"]').textContent,
		};
	});
	check(looks.mark.includes('DISCONNECTED') && /stale/.test(looks.banner) && looks.head === 'Unknown'
		&& /Disconnected/.test(looks.pill) && /Disconnected/.test(looks.age),
	`stopped, the pictures are dimmed and marked and the readouts said to be stale (${JSON.stringify(looks)})`);
	await page.screenshot({ path: join(opts.out, 'page-disconnected.png') });
	await camera.startSimulator();
	await waitInPage(page, 'the page reconnects', 20000, (h) => window.camsimPage.hellos > h, hellos);
	await waitInPage(page, 'pictures come back', 20000,
		() => [...document.querySelectorAll('.view canvas[data-field="picture"]')].every((c) => Number(c.dataset.frames) > 0)
			&& [...document.querySelectorAll('.view')].every((c) => c.dataset.stale === 'no'));
	ok('the page reconnected by itself to the restarted simulator, pictures, readouts and all');
}

async function test(browser, page) {
	await loads(page);
	await scriptMoves(page);
	await detections(page);
	await misses(page);
	await controls(page);
	await callList(page);
	await detections(page);
	await screenshots(page);
	check(problems.length === 0, `no console error (${problems.join('; ')})`);
	await tabs(browser, page);
	await cpu(page, browser);
	await slowLink(page);
	check(problems.length === 0, `no console error (${problems.join('; ')})`);
	await reconnects(page);
}

// The README's picture: the follow example at work for a while.
async function shot(page) {
	camera.startHost(opts.follow, ['--duration', '40', '--plain', '--out', join(opts.out, 'follow')]);
	await page.setViewport({ width: 1920, height: 1080 });
	await page.goto(camera.url, { waitUntil: 'domcontentloaded' });
	await waitInPage(page, 'the page connects', 15000, () => document.body.dataset.live === 'yes');
	// Long enough for the error chart to show the follow settled.
	await sleep(25000);
	await page.screenshot({ path: opts.shot });
	check(problems.length === 0, `no console error (${problems.join('; ')})`);
	console.log(`screenshot: ${opts.shot}`);
}

let status = 0;
try {
	await camera.startBus();
	await camera.startSimulator();
	const browser = await camera.launchBrowser(puppeteer, chromium);
	const page = await browser.newPage();
	watch(page);
	if (opts.shot) {
		await shot(page);
	} else {
		camera.startHost(join(here, 'driver.lua'));
		await test(browser, page);
		console.log(`screenshots: ${['page-1920.png', 'page-1280.png', 'page-390.png', 'page-disconnected.png'].map((n) => join(opts.out, n)).join(', ')}`);
	}
	if (problems.length && watching) throw new Error(problems.join('; '));
} catch (error) {
	console.log(`not ok - ${error.message}`);
	for (const line of camera.log.slice(-20)) process.stdout.write(line);
	status = 1;
} finally {
	await camera.close();
}
console.log(`${passed} passed, ${status} failed`);
process.exit(status);
