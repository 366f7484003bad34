// The page's elements by their id, for every module of the page.
export const $ = (id) => document.getElementById(id);
