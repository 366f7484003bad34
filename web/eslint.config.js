// The page's lint, run by the test command on every module of web/: undefined and unused names,
// and the rest of eslint's recommended rules, are errors.
import js from "@eslint/js";
import globals from "globals";

export default [
  { ignores: ["node_modules/"] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: "latest", sourceType: "module" },
    rules: {
      "no-undef": "error",
      "no-unused-vars": ["error", { caughtErrors: "all" }],
    },
  },
  // Every module of the page is the browser's, save the worker's, which has no document.
  { files: ["*.js"], ignores: ["worker*.js", "eslint.config.js"], languageOptions: { globals: globals.browser } },
  { files: ["worker*.js"], languageOptions: { globals: globals.worker } },
  { files: ["build.mjs", "eslint.config.js"], languageOptions: { globals: globals.node } },
  // The tests run in Node.js and hand functions to the page, which run there.
  { files: ["test/**"], languageOptions: { globals: { ...globals.node, ...globals.browser } } },
];
