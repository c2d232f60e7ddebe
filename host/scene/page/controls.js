// controls.js - a view area's controls as a camera's live view has them: click, drag, box to
// zoom, wheel, pad, zoom and speed sliders, keys; each gives an action, all sent as one point

const DRAG_PX = 5; // a press that moves less is a click
const REPEAT_MS = 350; // a pad button held steps again this often
const WHEEL_MS = 120; // wheel notches within this are one zoom

// Zoom factor and the slider's 0..1000, on a log scale from 1 to the limit.
export const sliderOfZoom = (zoom, limit) => (limit > 1 ? Math.round((Math.log(zoom) / Math.log(limit)) * 1000) : 0);
export const zoomOfSlider = (value, limit) => limit ** (value / 1000);

// actions: { click(x, y), drag(dx, dy), box(x0, y0, x1, y1), step(direction), home(),
// zoomBy(factor), zoomTo(factor), preview(state) } with points in the canvas's CSS pixels.
export function bindControls(card, canvas, actions) {
	const q = (selector) => card.querySelector(selector);
	const boxButton = q('[data-control="box"]');
	let press = null;

	const local = (event) => {
		const r = canvas.getBoundingClientRect();
		return { x: event.clientX - r.left, y: event.clientY - r.top };
	};
	canvas.addEventListener('pointerdown', (event) => {
		if (event.button !== 0) return;
		canvas.setPointerCapture(event.pointerId);
		const p = local(event);
		const box = event.shiftKey || boxButton.getAttribute('aria-pressed') === 'true';
		press = { x0: p.x, y0: p.y, x1: p.x, y1: p.y, moved: false, box };
		card.focus({ preventScroll: true });
	});
	canvas.addEventListener('pointermove', (event) => {
		if (!press) return;
		const p = local(event);
		press.x1 = p.x;
		press.y1 = p.y;
		press.moved ||= Math.hypot(p.x - press.x0, p.y - press.y0) >= DRAG_PX;
		if (press.moved) actions.preview(press.box ? { box: press } : { drag: { dx: p.x - press.x0, dy: p.y - press.y0 } });
	});
	const end = (event, cancelled) => {
		if (!press) return;
		const p = press;
		press = null;
		actions.preview(null);
		if (cancelled) return;
		const at = local(event);
		p.x1 = at.x;
		p.y1 = at.y;
		if (!p.moved) actions.click(p.x0, p.y0);
		else if (p.box) {
			actions.box(p.x0, p.y0, p.x1, p.y1);
			boxButton.setAttribute('aria-pressed', 'false');
		} else actions.drag(p.x1 - p.x0, p.y1 - p.y0);
	};
	canvas.addEventListener('pointerup', (event) => end(event, false));
	canvas.addEventListener('pointercancel', (event) => end(event, true));

	let wheel = null;
	canvas.addEventListener('wheel', (event) => {
		event.preventDefault();
		if (!event.deltaY) return;
		wheel ??= { factor: 1, timer: 0 };
		wheel.factor *= event.deltaY < 0 ? 1.25 : 0.8;
		clearTimeout(wheel.timer);
		wheel.timer = setTimeout(() => {
			const f = wheel.factor;
			wheel = null;
			actions.zoomBy(f);
		}, WHEEL_MS);
	}, { passive: false });

	// The pad: a press steps once, held it steps again and again.
	for (const button of card.querySelectorAll('[data-step]')) {
		let repeat = 0;
		const stop = () => clearInterval(repeat);
		button.addEventListener('pointerdown', (event) => {
			if (event.button !== 0) return;
			event.preventDefault();
			const direction = button.dataset.step;
			if (direction === 'home') return actions.home();
			actions.step(direction);
			stop();
			repeat = setInterval(() => actions.step(direction), REPEAT_MS);
		});
		for (const type of ['pointerup', 'pointerleave', 'pointercancel']) button.addEventListener(type, stop);
		// The keyboard's Enter and Space on a focused button.
		button.addEventListener('click', (event) => {
			if (event.detail !== 0) return; // a pointer's click was handled at the press
			if (button.dataset.step === 'home') actions.home();
			else actions.step(button.dataset.step);
		});
	}

	boxButton.addEventListener('click', () => {
		boxButton.setAttribute('aria-pressed', boxButton.getAttribute('aria-pressed') === 'true' ? 'false' : 'true');
	});

	const zoom = q('[data-control="zoom"]');
	zoom.addEventListener('change', () => actions.zoomTo(Number(zoom.value)));

	card.addEventListener('keydown', (event) => {
		if (event.target.matches('input, select')) return;
		const keys = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
		if (keys[event.key]) actions.step(keys[event.key]);
		else if (event.key === '+' || event.key === '=') actions.zoomBy(1.5);
		else if (event.key === '-' || event.key === '_') actions.zoomBy(1 / 1.5);
		else if (event.key === 'Home') actions.home();
		else return;
		event.preventDefault();
	});
}
