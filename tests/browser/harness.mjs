// harness.mjs - a private bus, the simulator, vantrel-host and a headless Chromium for the page's tests

import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { createInterface } from 'node:readline';

// Exit status for "cannot run here" (CTest's SKIP_RETURN_CODE); in CI a missing tool fails.
export const SKIP = 77;

export function missing(what) {
	const ci = process.env.CI === 'true';
	console.error(`${ci ? 'FAIL' : 'SKIP'}: ${what}`);
	process.exit(ci ? 1 : SKIP);
}

// Options as --name value pairs.
export function options(argv, known) {
	const out = {};
	for (let i = 0; i < argv.length; i++) {
		const name = argv[i].replace(/^--/, '');
		if (!argv[i].startsWith('--') || !known.includes(name) || i + 1 >= argv.length) {
			console.error(`usage: --${known.join(' VALUE --')} VALUE (got '${argv[i]}')`);
			process.exit(2);
		}
		out[name] = argv[++i];
	}
	return out;
}

// Debian's Chromium: $VANTREL_CHROMIUM, else chromium on PATH. Never a downloaded browser.
export function findChromium() {
	const candidates = process.env.VANTREL_CHROMIUM
		? [process.env.VANTREL_CHROMIUM]
		: (process.env.PATH || '')
				.split(delimiter)
				.flatMap((dir) => ['chromium', 'chromium-browser'].map((name) => join(dir, name)));
	for (const path of candidates) {
		try {
			accessSync(path, constants.X_OK);
			return path;
		} catch {
			// not this one
		}
	}
	return null;
}

export async function loadPuppeteer() {
	try {
		return (await import('puppeteer-core')).default;
	} catch {
		missing('puppeteer-core is not installed beside the test: run scripts/deps.sh test');
	}
}

// Resolves once pattern matches a line the stream gave (or rejects after ms).
function lineMatching(stream, pattern, ms, what) {
	return new Promise((resolve, reject) => {
		const lines = createInterface({ input: stream });
		const timer = setTimeout(() => reject(new Error(`${what}: no '${pattern}' in ${ms} ms`)), ms);
		lines.on('line', (line) => {
			const m = pattern.exec(line);
			if (!m) return;
			clearTimeout(timer);
			lines.removeAllListeners('line');
			resolve(m);
		});
	});
}

function waitExit(child, ms) {
	if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
	return Promise.race([
		new Promise((resolve) => child.once('exit', () => resolve(true))),
		sleep(ms).then(() => false),
	]);
}

// Stops a child by its process id: SIGTERM, then SIGKILL after ms.
export async function stop(child, ms = 5000) {
	if (!child || child.exitCode !== null || child.signalCode !== null) return;
	child.kill('SIGTERM');
	if (!(await waitExit(child, ms))) {
		child.kill('SIGKILL');
		await waitExit(child, ms);
	}
}

// Everything one run needs, in a temporary folder of its own.
export class Camera {
	constructor({ camsim, host, camera }) {
		this.camsim = camsim;
		this.host = host;
		this.camera = camera;
		this.dir = mkdtempSync(join(tmpdir(), 'vantrel-page-'));
		this.children = [];
		this.log = [];
	}

	spawn(program, args, input = 'ignore') {
		const child = spawn(program, args, { stdio: [input, 'pipe', 'pipe'] });
		this.children.push(child);
		child.stderr.on('data', (d) => this.log.push(`${program}: ${d}`));
		return child;
	}

	// A system-type dbus-daemon of our own; never the machine's buses.
	async startBus() {
		const config = join(this.dir, 'bus.conf');
		const allow = ['method_call', 'method_return', 'signal', 'error']
			.map((t) => `<allow send_type="${t}"/><allow receive_type="${t}"/>`)
			.join('');
		writeFileSync(config, `<busconfig><type>system</type>
			<listen>unix:path=${join(this.dir, 'bus.socket')}</listen><auth>EXTERNAL</auth>
			<policy context="default"><allow user="*"/><allow own="*"/>
			<allow send_destination="*"/><allow receive_sender="*"/>${allow}</policy></busconfig>`);
		this.daemon = this.spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1']);
		const [address] = await lineMatching(this.daemon.stdout, /^unix:.*/, 10000, 'dbus-daemon');
		this.bus = address;
	}

	// The simulator, on a port of its choosing the first time and the same one after.
	async startSimulator() {
		const http = this.port ? `127.0.0.1:${this.port}` : '0';
		this.record = join(this.dir, 'record.jsonl');
		this.simulator = this.spawn(this.camsim, ['--bus', this.bus, '--camera', this.camera,
			'--group-store', join(this.dir, 'groups'), '--record', this.record, '--http', http]);
		const m = await lineMatching(this.simulator.stdout, /pictures at (http:\/\/[^ ]*:(\d+))\/$/, 30000,
			'vantrel-camsim');
		this.url = `${m[1]}/`;
		this.port = Number(m[2]);
	}

	// Stops the simulator; its exit status (null when it had to be killed).
	async stopSimulator() {
		await stop(this.simulator);
		return this.simulator.exitCode;
	}

	// vantrel-host running a script; its standard input stays open for driver.lua.
	startHost(script, args = []) {
		this.hostProcess = this.spawn(this.host, ['--bus', this.bus, '--camera', this.camera,
			'--group-store', join(this.dir, 'groups'), script, ...args], 'pipe');
		this.hostLines = createInterface({ input: this.hostProcess.stdout });
		this.hostWaiting = [];
		this.hostLines.on('line', (line) => this.hostWaiting.shift()?.(line));
	}

	// One command to driver.lua and its answer.
	command(line, ms = 30000) {
		return new Promise((resolve, reject) => {
			const timer = setTimeout(() => reject(new Error(`no answer to '${line}'`)), ms);
			this.hostWaiting.push((answer) => {
				clearTimeout(timer);
				resolve(answer);
			});
			this.hostProcess.stdin.write(`${line}\n`);
		});
	}

	recordLines() {
		return readFileSync(this.record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
	}

	async launchBrowser(puppeteer, chromium, viewport = { width: 1280, height: 800 }) {
		const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
			'--disable-sync', '--no-first-run'];
		// Chromium's sandbox needs a user namespace that root may not get.
		if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
		const profile = join(this.dir, 'profile');
		mkdirSync(profile);
		// Over a pipe, so that a throttle on the loopback never slows the test's own commands.
		this.browser = await puppeteer.launch({ executablePath: chromium, headless: true, args,
			userDataDir: profile, defaultViewport: viewport, pipe: true });
		return this.browser;
	}

	async close() {
		if (this.browser) await this.browser.close().catch(() => {});
		if (this.hostProcess && this.hostProcess.exitCode === null) {
			this.hostProcess.stdin.end('quit\n');
			await waitExit(this.hostProcess, 5000);
		}
		for (const child of this.children.reverse()) await stop(child);
		rmSync(this.dir, { recursive: true, force: true });
	}
}

// CPU seconds (user and system) the browser's processes used so far, all of them:
// the browser, its renderers, its GPU and utility processes.
export function chromiumCpuSeconds(browser) {
	const root = browser.process()?.pid;
	if (!root) return NaN;
	const stats = new Map();
	for (const name of readdirSync('/proc')) {
		if (!/^\d+$/.test(name)) continue;
		try {
			const text = readFileSync(`/proc/${name}/stat`, 'utf8');
			// Fields after the command's closing parenthesis: state ppid ... utime(14) stime(15).
			const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
			stats.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
		} catch {
			// gone meanwhile
		}
	}
	const inTree = (pid) => {
		for (let p = pid, hops = 0; p > 1 && hops < 20; p = stats.get(p)?.ppid ?? 0, hops++) if (p === root) return true;
		return false;
	};
	let ticks = 0;
	for (const [pid, s] of stats) if (inTree(pid)) ticks += s.ticks;
	return ticks / 100; // USER_HZ
}

// Waits for what the page shows: fn runs in the page until it gives a truthy value.
export async function waitInPage(page, what, ms, fn, ...args) {
	try {
		return await (await page.waitForFunction(fn, { timeout: ms, polling: 'raf' }, ...args)).jsonValue();
	} catch (error) {
		throw new Error(`${what}: not within ${ms} ms (${error.message.split('\n')[0]})`);
	}
}
