// xterm.js and its fit and WebGL addons, which the build embeds under /vendor from the npm
// packages. They load on the first terminal, not with the page. The addresses are computed so
// that the type checker takes their types from the packages instead of the bundled files.

/**
 * @typedef {object} TerminalLib
 * @property {typeof import("@xterm/xterm").Terminal} Terminal
 * @property {typeof import("@xterm/addon-fit").FitAddon} FitAddon
 * @property {typeof import("@xterm/addon-webgl").WebglAddon} WebglAddon
 */

const VENDOR = new URL("../../vendor/", import.meta.url);

/** @type {Promise<TerminalLib> | undefined} */
let loading;

/** @param {string} file path below the vendor folder */
const load = (file) => import(new URL(file, VENDOR).href);

/**
 * The terminal library, loaded once per window. A failed load is tried again next time.
 * @returns {Promise<TerminalLib>}
 */
export function loadTerminalLib() {
    loading ??= Promise.all([
        load("xterm/lib/xterm.mjs"),
        load("addon-fit/lib/addon-fit.mjs"),
        load("addon-webgl/lib/addon-webgl.mjs"),
    ]).then(
        ([xterm, fit, webgl]) => ({
            Terminal: xterm.Terminal,
            FitAddon: fit.FitAddon,
            WebglAddon: webgl.WebglAddon,
        }),
        (error) => {
            loading = undefined;
            throw error;
        },
    );
    return loading;
}
