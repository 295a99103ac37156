// Context menus: at most one at a time, placed at the pointer and kept inside the window,
// closed by a choice, by another menu, or by a press outside it, Escape or leaving the window.

/**
 * @typedef {{ label: string, hint?: string, disabled?: boolean, action: () => void }} MenuAction
 * @typedef {"-" | MenuAction} MenuItem "-" is a separator
 */

const EDGE = 4;

export function closeMenu() {
    document.querySelector(".menu")?.remove();
}

/**
 * @param {MenuAction} item
 */
function menuButton(item) {
    const button = document.createElement("button");
    button.type = "button";
    button.className = "menu-item";
    button.setAttribute("role", "menuitem");
    button.textContent = item.label;
    if (item.hint) {
        const hint = document.createElement("span");
        hint.className = "menu-hint";
        hint.textContent = item.hint;
        button.append(hint);
    }
    button.disabled = Boolean(item.disabled);
    button.addEventListener("click", () => {
        closeMenu();
        item.action();
    });
    return button;
}

/**
 * Shows a menu with its top-left corner at (x, y) in viewport pixels, moved left and up as
 * far as needed to keep it 4 px inside the window.
 * @param {number} x
 * @param {number} y
 * @param {readonly MenuItem[]} items
 */
export function showMenu(x, y, items) {
    closeMenu();
    const menu = document.createElement("div");
    menu.className = "menu";
    menu.setAttribute("role", "menu");
    for (const item of items) {
        if (item === "-") {
            const sep = document.createElement("div");
            sep.className = "menu-sep";
            menu.append(sep);
        } else {
            menu.append(menuButton(item));
        }
    }
    // Measured at the origin, where nothing but the window limits its size.
    menu.style.left = "0px";
    menu.style.top = "0px";
    document.body.append(menu);
    const { width, height } = menu.getBoundingClientRect();
    menu.style.left = `${Math.min(x, window.innerWidth - width - EDGE)}px`;
    menu.style.top = `${Math.min(y, window.innerHeight - height - EDGE)}px`;
}

let dismissalInstalled = false;

/**
 * Window-wide dismissal, in the capture phase so it runs before the target's own handlers:
 * a press outside the menu, Escape, or the window losing focus closes the menu. A press
 * inside the menu leaves it open so the item's click runs.
 */
export function installMenuDismissal() {
    if (dismissalInstalled) return;
    dismissalInstalled = true;
    window.addEventListener(
        "mousedown",
        (e) => {
            if (!(e.target instanceof Element && e.target.closest(".menu"))) closeMenu();
        },
        true,
    );
    window.addEventListener(
        "keydown",
        (e) => {
            if (e.key === "Escape") closeMenu();
        },
        true,
    );
    window.addEventListener("blur", closeMenu);
}

installMenuDismissal();
