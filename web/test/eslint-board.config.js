// eslint's settings for the explorer's modules until the page's own eslint.config.js covers them
// (board_test.mjs lints them, the demo's module script too, as test/explorer_demo.js):
//   npx eslint --config test/eslint-board.config.js board.js explorer.js test/board_test.mjs    (in web/)
// Undefined and unused names are errors, as in the page's lint.
import js from "@eslint/js";
import globals from "globals";

// The web folder, whichever folder eslint runs from.
const WEB = `${import.meta.dirname}/..`;

export default [
  {
    basePath: WEB,
    files: ["board.js", "explorer.js", "test/explorer_demo.js"],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2024, sourceType: "module", globals: globals.browser },
  },
  {
    basePath: WEB,
    files: ["test/board_test.mjs"],
    ...js.configs.recommended,
    languageOptions: { ecmaVersion: 2024, sourceType: "module", globals: { ...globals.node, ...globals.browser } },
  },
  { basePath: WEB, files: ["board.js", "explorer.js", "test/explorer_demo.js", "test/board_test.mjs"], rules: { "no-undef": "error", "no-unused-vars": "error" } },
];
