// The keyboard's focus shown where it is. Firefox, once a download has taken the window's focus,
// still moves the focus with Tab, but matches neither :focus nor :focus-visible until the window
// has its focus back, even after a reload: the picker had the focus and showed no ring. A Tab
// that reaches the page is the keyboard's, so the element it leaves focused wears the ring
// (data-keyboard-focus, which page.css draws as :focus) until a pointer goes down, the next Tab
// moves it, or the window has its focus again and :focus takes over.
const MARK = "keyboardFocus";

export function showKeyboardFocus() {
  let marked = null;
  const unmark = () => {
    if (marked) delete marked.dataset[MARK];
    marked = null;
  };
  document.addEventListener("keyup", (event) => {
    if (event.key !== "Tab") return;
    unmark();
    const focused = document.activeElement;
    if (focused && focused !== document.body && !focused.matches(":focus")) {
      marked = focused;
      focused.dataset[MARK] = "";
    }
  });
  document.addEventListener("pointerdown", unmark, true);
  window.addEventListener("focus", unmark);
}
