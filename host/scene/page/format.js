// format.js - numbers as the page shows them, and the colour of each view area

const MINUS = '\u2212';

// A signed number with a true minus sign: "−4.50".
export function signed(value, digits = 2) {
	const text = Math.abs(value).toFixed(digits);
	return value < 0 && Number(text) !== 0 ? MINUS + text : text;
}

export const degrees = (value, digits = 2) => `${signed(value, digits)}°`;
export const factor = (value, digits = 2) => `${value.toFixed(digits)}×`;
export const seconds = (value) => `${value.toFixed(3)} s`;

// A fraction of the top rate or speed, as a script gives it: "0.5", "−1", "0.25".
export function fraction(value) {
	const text = signed(value, 3).replace(/\.?0+$/, '');
	return text === '' || text === MINUS ? '0' : text;
}

// Degrees into [-180, 180): pan goes round.
export function wrapDegrees(value) {
	return ((((value + 180) % 360) + 360) % 360) - 180;
}

// The view area a call's object path ends in: "/.../3" gives "3", none undefined.
export function pathView(path) {
	return /\/(-?\d+)$/.exec(path)?.[1];
}

const PALETTE = ['#ffd23f', '#ff5dcb', '#3ee6ff', '#8cff5a', '#ff9b3d', '#b59cff'];

// One colour per view area, in the order the camera lists them.
export function viewColour(index) {
	return PALETTE[index % PALETTE.length];
}

export function element(tag, className, text) {
	const node = document.createElement(tag);
	if (className) node.className = className;
	if (text !== undefined) node.textContent = text;
	return node;
}
