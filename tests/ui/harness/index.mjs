// The interface test harness: everything a flow or a unit test imports.
export { bench } from './bench.mjs';
export { startBridge, prepareHome, stopAllBridges, SANITIZER_REPORT } from './bridge.mjs';
export { prepareHomes, editSettings } from './homes.mjs';
export { launchBrowser, chromiumPath, CHROMIUM_ARGS } from './browser.mjs';
export { openApp, pageInvoke, waitBooted, goTo } from './app.mjs';
export { PageGuard, EXEMPT_PREFIXES, checkNoInjection } from './guards.mjs';
export { saveArtefacts } from './artefacts.mjs';
