// page_latency.mjs - from a script's move to the live page's readout showing it, measured in Chromium
//
//   node page_latency.mjs --camsim PATH --host PATH --camera FILE [--rounds N] [--moves N]
//
// Each move is a small absolute pan step (a quarter of a degree, about 3 ms of
// travel at 90 degrees a second, on a head without latency such as
// bench/camera.conf's) that driver.lua sends through the module. Its start is
// vantrel.now() just before the call, taken
// to the wall clock through the simulator's state (which carries both clocks
// of the same moment); its end is when the page's pan readout first shows the
// target, on the browser's wall clock (performance.timeOrigin + now()). A
// pause of 0 to 40 ms between moves spreads them over the phases of the tick.
// After each round, the CPU the browser's processes took while the page showed
// the camera at rest for 5 s (two view areas' pictures, the states): "round
// page.cpu.percent Z", in percent of one core.
// Prints "round page.latency.median.ns X" and "... p95.ns Y" per round (the
// lines scripts/bench.sh reads) and a summary on standard error.

import { setTimeout as sleep } from 'node:timers/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { Camera, chromiumCpuSeconds, findChromium, loadPuppeteer, missing, options, waitInPage } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const opts = options(process.argv.slice(2), ['camsim', 'host', 'camera', 'rounds', 'moves']);
const rounds = Number(opts.rounds || 3);
const moves = Number(opts.moves || 50);
const chromium = findChromium();
if (!chromium) missing('no Chromium: install Debian\'s chromium (scripts/deps.sh browser) or set VANTREL_CHROMIUM');
const puppeteer = await loadPuppeteer();

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.ceil(p * sorted.length) - 1)];

const camera = new Camera(opts);
let status = 0;
try {
	await camera.startBus();
	await camera.startSimulator();
	camera.startHost(join(here, 'driver.lua'));
	const browser = await camera.launchBrowser(puppeteer, chromium);
	const page = await browser.newPage();
	await page.goto(camera.url, { waitUntil: 'domcontentloaded' });
	await waitInPage(page, 'the page connects', 15000, () => document.body.dataset.live === 'yes');
	// Every change of view area 1's pan readout, with the wall time it was made at.
	await page.evaluate(() => {
		const readout = document.querySelector('#view-1 [data-readout="pan"]');
		window.panChanges = [];
		new MutationObserver(() => {
			window.panChanges.push([Number(readout.dataset.value), performance.timeOrigin + performance.now()]);
		}).observe(readout, { attributes: true, attributeFilter: ['data-value'] });
	});

	// Start a quarter of a degree beside the first target.
	await camera.command(`move 1 ${10.25 / 180} ABS 0 ABS 1 ABS 1`);
	await waitInPage(page, 'view area 1 at 10.25 degrees', 10000, () =>
		Math.abs(Number(document.querySelector('#view-1 [data-readout="pan"]').dataset.value) - 10.25) < 0.005);

	for (let round = 0; round < rounds; round++) {
		const latencies = [];
		for (let i = 0; i < moves; i++) {
			const target = 10 + 0.25 * (i % 2); // back and forth by a quarter of a degree
			await page.evaluate(() => { window.panChanges = []; });
			const answer = await camera.command(`move 1 ${target / 180} ABS 0 ABS 1 ABS 1`);
			const sent = Number(answer.split(' ')[1]);
			const ms = await waitInPage(page, `the readout shows pan ${target}`, 5000, (t, s) => {
				const shown = window.panChanges.find(([value]) => Math.abs(value - t) < 0.005);
				const state = window.camsimPage.state;
				if (!shown || !state) return null;
				// The script's monotonic clock on the wall clock, by the simulator's pair of both.
				return shown[1] - (s + (state.wall - state.monotonic)) * 1000;
			}, target, sent);
			latencies.push(ms);
			await sleep(Math.random() * 40);
		}
		latencies.sort((a, b) => a - b);
		const median = percentile(latencies, 0.5);
		const p95 = percentile(latencies, 0.95);
		console.log(`round page.latency.median.ns ${Math.round(median * 1e6)}`);
		console.log(`round page.latency.p95.ns ${Math.round(p95 * 1e6)}`);
		await sleep(500);
		const t0 = performance.now();
		const c0 = chromiumCpuSeconds(browser);
		await sleep(5000);
		const cpu = ((chromiumCpuSeconds(browser) - c0) / ((performance.now() - t0) / 1000)) * 100;
		console.log(`round page.cpu.percent ${cpu.toFixed(1)}`);
		console.error(`round ${round + 1}: ${moves} moves, median ${median.toFixed(1)} ms, 95th percentile ${p95.toFixed(1)} ms; the page at rest ${cpu.toFixed(1)} % of a core`);
	}
} catch (error) {
	console.error(`page_latency.mjs: ${error.message}`);
	for (const line of camera.log.slice(-20)) process.stderr.write(line);
	status = 2;
} finally {
	await camera.close();
}
process.exit(status);
