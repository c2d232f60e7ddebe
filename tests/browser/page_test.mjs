// page_test.mjs - the simulator's live page in a real headless Chromium, on a private bus
//
//   node page_test.mjs --camsim PATH --host PATH --camera FILE --out DIR
//   node page_test.mjs --camsim PATH --host PATH --camera FILE --out DIR --follow FILE.lua --shot FILE.png
//
// The first form is the test: the page loads without a console error and shows
// every view area's picture at its stream size; a move made by a Lua script
// through the module shows in the readouts, the scene map and the call list; a
// click on a picture moves that view area (seen on the page and through
// getPosition); the page reconnects by itself after the simulator restarts.
// Screenshots go to DIR. The second form runs FILE.lua (the follow example)
// and saves a screenshot of the page at work as FILE.png (the README's).

import { dirname, join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

import { Camera, findChromium, loadPuppeteer, missing, options, waitInPage } from './harness.mjs';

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

	// The example head brakes into its target: near enough that the window's width below
	// (63 degrees over the zoom) is within its tolerance.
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
	const rect = await windowOf(page, 1);
	check(near(rect.pan_deg, at.pan, 1e-9) && near(rect.width_deg, 63 / 2, 0.01) && near(rect.w, rectBefore.w / 2, 0.5),
		`the scene map's rectangle is centred on the head and half as wide at zoom 2 (${JSON.stringify(rect)})`);
	const call = await newestCall(page);
	for (const part of ['Move', 'view 1', 'pan ABS 36.00°', 'tilt ABS \u22129.00°', 'zoom ABS 2.00×', 'speed 1'])
		check(call.includes(part), `the call list shows the move decoded: '${part}' in '${call}'`);
	check(/:1\.\d+/.test(call), 'the call list names the script\'s bus connection as its sender');
}

async function clickMoves(page) {
	// View area 2 rests at its start: pan 18, tilt -9 degrees, zoom 2.
	await waitInPage(page, 'view area 2 at rest', 10000,
		() => document.querySelector('#view-2 [data-readout="moving"]').dataset.value === 'false');
	const canvas = await page.$('#view-2 canvas');
	await canvas.scrollIntoView();
	const box = await canvas.boundingBox();
	const pose = await page.evaluate(() => window.camsimPage.views.get(2).feed.pose);
	// A pixel three quarters across and a third down, where the mouse can be.
	const cx = Math.round(box.x + 0.75 * box.width);
	const cy = Math.round(box.y + 0.3 * box.height);
	const fx = (cx - box.x) / box.width;
	const fy = (cy - box.y) / box.height;
	await page.mouse.click(cx, cy);
	// Where that pixel of the picture is: the window is fov / zoom degrees across.
	const pan = pose.pan * 180 + (fx - 0.5) * (63 / pose.zoom);
	const tilt = pose.tilt * 180 - (fy - 0.5) * (35.4 / pose.zoom);
	await waitInPage(page, 'the page says where it pointed', 5000,
		() => document.querySelector('#view-2 [data-field="note"]').dataset.kind === 'done');
	await waitInPage(page, 'view area 2 arrives where it was clicked', 10000, (p, t) => {
		const card = document.getElementById('view-2');
		const value = (name) => Number(card.querySelector(`[data-readout="${name}"]`).dataset.value);
		return Math.abs(value('pan') - p) < 0.01 && Math.abs(value('tilt') - t) < 0.01;
	}, pan, tilt);
	ok(`a click on view area 2's picture moved it to pan ${pan.toFixed(2)}, tilt ${tilt.toFixed(2)} degrees`);
	const [, p, t, z] = (await camera.command('position 2')).split(' ').map(Number);
	// Published as floats, the zoom in the camera's steps.
	check(near(p * 180, pan, 0.01) && near(t * 180, tilt, 0.01) && near(z, pose.zoom, 0.001),
		`getPosition in the script reads the same (${(p * 180).toFixed(3)}, ${(t * 180).toFixed(3)}, ${z})`);
	const call = await newestCall(page);
	check(call.includes('view 2') && call.includes('this page') && call.includes('speed 0.5'),
		`the call list shows the page's move, at the view area's highest speed (${call})`);
	const recorded = camera.recordLines().filter((l) => l.method === 'Move' && l.sender.startsWith('page@'));
	check(recorded.length === 1 && recorded[0].path.endsWith('/2') && recorded[0].decoded.pan_type === 'ABS',
		`the call record has the page's move, sender ${recorded[0]?.sender}`);
}

async function reconnects(page) {
	const hellos = await page.evaluate(() => window.camsimPage.hellos);
	watching = false; // the page's attempts to reach a stopped simulator show as console errors
	const status = await camera.stopSimulator();
	check(status === 0, `the simulator stopped cleanly with the page connected (status ${status})`);
	await waitInPage(page, 'the page sees the simulator go', 10000, () => document.body.dataset.live === 'no');
	ok('the page says it lost the simulator');
	await camera.startSimulator();
	await waitInPage(page, 'the page reconnects', 20000, (h) => window.camsimPage.hellos > h, hellos);
	await waitInPage(page, 'pictures come back', 20000,
		() => [...document.querySelectorAll('.view canvas')].every((c) => Number(c.dataset.frames) > 0));
	ok('the page reconnected by itself to the restarted simulator, pictures and all');
}

async function test(page) {
	await page.goto(camera.url, { waitUntil: 'domcontentloaded' });
	// The MJPEG streams never end: the page's own signal says it is ready, not `load`.
	await waitInPage(page, 'the page connects', 15000, () => document.body.dataset.live === 'yes');
	const sizes = await waitInPage(page, 'every picture appears', 15000, () => {
		const canvases = [...document.querySelectorAll('.view canvas')];
		if (!canvases.length || !canvases.every((c) => Number(c.dataset.frames) > 0)) return null;
		return canvases.map((c) => `${c.closest('.view').dataset.view}:${c.dataset.frameSize}`);
	});
	check(sizes.join(' ') === '1:640x360 2:1280x720', `each view area's picture has its stream size (${sizes.join(' ')})`);
	await scriptMoves(page);
	await clickMoves(page);
	await page.evaluate(() => window.scrollTo(0, 0));
	await page.screenshot({ path: join(opts.out, 'page.png') });
	await page.setViewport({ width: 420, height: 900 });
	await sleep(500);
	await page.screenshot({ path: join(opts.out, 'page-narrow.png'), fullPage: true });
	await page.setViewport({ width: 1280, height: 800 });
	check(problems.length === 0, `no console error (${problems.join('; ')})`);
	await reconnects(page);
}

// The README's picture: the follow example at work for a while.
async function shot(page) {
	camera.startHost(opts.follow, ['--duration', '40', '--plain', '--out', join(opts.out, 'follow')]);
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
	page.on('console', (m) => {
		if (watching && m.type() === 'error') problems.push(`console: ${m.text()}`);
	});
	page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
	if (opts.shot) {
		await shot(page);
	} else {
		camera.startHost(join(here, 'driver.lua'));
		await test(page);
		console.log(`screenshots: ${join(opts.out, 'page.png')}, ${join(opts.out, 'page-narrow.png')}`);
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
