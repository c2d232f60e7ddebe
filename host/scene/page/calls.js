// calls.js - the calls the camera received, newest first, as a script writer thinks of them

import { degrees, element, factor, fraction, pathView, seconds } from './format.js';

const ROWS_KEPT = 200;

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
	constructor(list, counter) {
		this.list = list;
		this.counter = counter;
		this.you = '';
		this.next = 0; // number of the next call expected
		this.total = 0;
	}

	reset(hello) {
		this.list.replaceChildren();
		this.you = hello.you;
		this.next = hello.calls_from;
		this.total = 0;
		this.add(hello.calls_from, hello.calls);
	}

	// Calls numbered from `from`: those already shown are skipped, a gap is said.
	add(from, calls) {
		if (from > this.next) this.prepend(element('li', 'gap', `${from - this.next} calls not shown`));
		calls.forEach((call, i) => {
			if (from + i < this.next) return;
			this.prepend(this.row(call));
			this.total++;
		});
		this.next = Math.max(this.next, from + calls.length);
		this.counter.textContent = `${this.total} · newest first`;
	}

	prepend(row) {
		this.list.prepend(row);
		while (this.list.children.length > ROWS_KEPT) this.list.lastElementChild.remove();
	}

	sender(name) {
		if (name === this.you) return 'this page';
		if (name.startsWith('page@')) return `page ${name.slice(5)}`;
		return name;
	}

	row(call) {
		const row = element('li', 'call');
		const refused = call.error !== undefined;
		if (refused) row.classList.add('refused');
		row.dataset.method = call.method;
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
		if (detail) row.append(element('span', 'detail', detail));
		const notes = faults(call.fault);
		if (refused) notes.unshift(`refused: ${call.error.message} (${call.error.name})`);
		if (notes.length) row.append(element('span', refused ? 'error' : 'fault', notes.join(' · ')));
		return row;
	}
}
