// calls.js - the calls the camera received, newest first, as a script writer thinks of them:
// rows of one height that do not move under the reader, a pause, a filter by view and kind

import { degrees, element, factor, fraction, pathView, seconds } from './format.js';

const CALLS_KEPT = 500;
const ROWS_SHOWN = 200;

function axis(name, type, value, rate, show) {
	if (type === null || type === undefined) return `${name} type refused`;
	return type === 'ABS' ? `${name} ABS ${show(value)}` : `${name} CONT ${fraction(rate)}`;
}

// What a Move asked for: each axis with its type, the speed as a fraction.
export function describeMove(d) {
	const zoom = (z) => (z === null ? '(no such view area)' : factor(z));
	return [
		axis('pan', d.pan_type, d.pan_deg, d.pan_rate, degrees),
		axis('tilt', d.tilt_type, d.tilt_deg, d.tilt_rate, degrees),
		axis('zoom', d.zoom_type, d.zoom_factor, d.zoom_rate, zoom),
		`speed ${fraction(d.speed)}`,
	].join(' · ');
}

function faults(fault) {
	if (!fault) return [];
	const out = [];
	if (fault.reply_delay) out.push(`answered ${fault.reply_delay} s late`);
	if (fault.dropped) out.push('dropped: not executed');
	if (fault.stuck) out.push('head stuck: not executed');
	return out;
}

export class CallList {
	// tools holds the pause button and the filters.
	constructor(list, counter, tools) {
		this.list = list;
		this.counter = counter;
		this.you = '';
		this.next = 0; // number of the next call expected
		this.calls = []; // { n, call } and { gap }, oldest first
		this.shown = -1; // the newest entry index the list shows
		this.paused = false;
		this.filter = { view: '', kind: '' };
		this.pause = tools.querySelector('[data-control="pause"]');
		this.viewFilter = tools.querySelector('[data-control="call-view"]');
		this.kindFilter = tools.querySelector('[data-control="call-kind"]');
		this.pause.addEventListener('click', () => {
			this.paused = !this.paused;
			this.pause.setAttribute('aria-pressed', String(this.paused));
			this.render();
		});
		const refilter = () => {
			this.filter = { view: this.viewFilter.value, kind: this.kindFilter.value };
			this.rebuild();
		};
		this.viewFilter.addEventListener('change', refilter);
		this.kindFilter.addEventListener('change', refilter);
	}

	reset(hello, views) {
		this.you = hello.you;
		this.next = hello.calls_from;
		this.calls = [];
		this.first = 0; // index in the whole history of this.calls[0]
		const keep = this.viewFilter.value;
		this.viewFilter.replaceChildren(element('option', null, 'all view areas'));
		this.viewFilter.firstChild.value = '';
		for (const v of views) {
			const option = element('option', null, `view ${v.view}`);
			option.value = String(v.view);
			this.viewFilter.append(option);
		}
		this.viewFilter.value = [...this.viewFilter.options].some((o) => o.value === keep) ? keep : '';
		this.filter.view = this.viewFilter.value;
		this.add(hello.calls_from, hello.calls);
		this.rebuild();
	}

	// Calls numbered from `from`: those already had are skipped, a gap is said.
	add(from, calls) {
		if (from > this.next) this.push({ gap: from - this.next });
		calls.forEach((call, i) => {
			if (from + i >= this.next) this.push({ n: from + i, call });
		});
		this.next = Math.max(this.next, from + calls.length);
	}

	push(item) {
		this.calls.push(item);
		if (this.calls.length > CALLS_KEPT) {
			this.calls.shift();
			this.first++;
			this.shown--;
		}
	}

	passes(item) {
		if (item.gap) return !this.filter.view && !this.filter.kind;
		const c = item.call;
		if (this.filter.view && pathView(c.path) !== this.filter.view) return false;
		switch (this.filter.kind) {
		case 'Move':
		case 'GetWidthHeight':
			return c.method === this.filter.kind;
		case 'refused':
			return c.error !== undefined || c.fault !== undefined;
		case 'page':
			return c.sender === this.you;
		case 'scripts':
			return !c.sender.startsWith('page@');
		default:
			return true;
		}
	}

	rebuild() {
		this.list.replaceChildren();
		this.shown = -1;
		this.render();
	}

	// The calls not yet shown go on top; a reader scrolled down keeps the rows in sight.
	render() {
		const total = this.first + this.calls.length;
		const waiting = this.calls.length - 1 - this.shown;
		if (this.paused) {
			this.pause.textContent = waiting > 0 ? `Resume (${waiting} new)` : 'Resume';
			return;
		}
		this.pause.textContent = 'Pause';
		if (waiting > 0) {
			const fresh = document.createDocumentFragment();
			for (let i = this.calls.length - 1; i > this.shown && i >= 0; i--)
				if (this.passes(this.calls[i])) fresh.append(this.row(this.calls[i]));
			const rows = fresh.childNodes.length;
			const before = this.list.scrollTop;
			const height = this.list.firstElementChild?.offsetHeight || 0;
			this.list.prepend(fresh);
			if (before > 0 && height) this.list.scrollTop = before + rows * height;
			while (this.list.children.length > ROWS_SHOWN) this.list.lastElementChild.remove();
			this.shown = this.calls.length - 1;
		}
		this.counter.textContent = `${total} · newest first`;
	}

	sender(name) {
		if (name === this.you) return 'this page';
		if (name.startsWith('page@')) return `page ${name.slice(5)}`;
		return name;
	}

	row(item) {
		if (item.gap) return element('li', 'gap', `${item.gap} calls not shown`);
		const call = item.call;
		const row = element('li', 'call');
		const refused = call.error !== undefined;
		if (refused) row.classList.add('refused');
		row.dataset.method = call.method;
		row.dataset.sender = call.sender;
		row.append(element('span', 'time', seconds(call.time)));

		const what = element('span', 'what');
		what.append(element('b', null, call.method));
		let detail = '';
		if (call.method === 'Move') {
			const view = pathView(call.path);
			if (view !== undefined) what.append(` view ${view}`);
			detail = call.decoded ? describeMove(call.decoded) : '';
		} else if (call.method === 'GetWidthHeight') {
			what.append(` ${call.args[1]}`);
			if (!refused) detail = `answer ${call.reply[0]}×${call.reply[1]}`;
		}
		row.append(what);
		row.append(element('span', 'from', this.sender(call.sender)));
		const notes = faults(call.fault);
		if (refused) notes.unshift(`refused: ${call.error.message} (${call.error.name})`);
		const second = [detail, ...notes].filter(Boolean).join(' · ');
		const line = element('span', refused ? 'detail error' : notes.length ? 'detail fault' : 'detail', second || '\u00a0');
		row.append(line);
		row.title = `${call.method} ${call.path} from ${call.sender}${second ? `\n${second}` : ''}`;
		return row;
	}
}
