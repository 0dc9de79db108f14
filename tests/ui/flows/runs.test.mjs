// An installation with every kind of status, and plan runs on it driven from
// the page: a run that writes its file and its journal, a run cancelled while
// an event holds it, and a paced run.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { bench } from '../harness/index.mjs';

const { flow } = bench(import.meta.url, { worlds: ['basic'] });

const PACE_MS = 50;

async function value(answer) {
  const { value: result, error } = await answer;
  assert.equal(error, undefined, `command failed: ${JSON.stringify(error)}`);
  return result;
}

// The one installation of the world and a maker's package it lacks.
async function installAndMissingPackage(invoke) {
  const [install] = await value(invoke('list_installs'));
  const overview = await value(invoke('overview', { installId: install.id }));
  const missing = overview.components.find((row) =>
    row.status === 'not_installed' && row.lumivester && ['script', 'effect'].includes(row.kind) && row.targets.length);
  assert.ok(missing, 'the world offers a maker package to install');
  return { install, overview, missing };
}

async function planInstall(invoke, install, row) {
  const plan = await value(invoke('plan_action', { installId: install.id, action: 'install', ids: [row.id] }));
  assert.equal(plan.blocked, null);
  assert.deepEqual(plan.unapprovedHosts, []);
  return plan;
}

// One flow: the checks share the world and the page.
flow('an installation with every status runs, cancels and paces plans', { world: 'basic' }, async ({ bridge, page, invoke }) => {
  const { install, overview, missing } = await installAndMissingPackage(invoke);
  const rows = [overview.reaper, ...overview.components];
  const statuses = new Set(rows.map((row) => row.status));
  for (const status of ['update_available', 'unknown', 'foreign']) assert.ok(statuses.has(status), `no row is ${status}`);
  assert.equal(overview.reaper.status, 'update_available');
  assert.ok(rows.some((row) => row.pinned), 'no row is pinned');
  const targets = missing.targets.map((target) => join(install.resourceDir, target));
  for (const target of targets) assert.ok(!existsSync(target), `${target} before any run`);

  // Held after its first progress event, the run is cancelled. The cancel
  // must come once the run has started: a run clears the flag when it starts.
  const held = await planInstall(invoke, install, missing);
  assert.ok(held.steps.length >= 3, `a plan of ${held.steps.length} steps`);
  await bridge.holdEvent('progress', 1);
  await page.evaluate(async (planId) => {
    const bridgeGlobal = globalThis.__LVKW_BRIDGE__;
    let started;
    const firstProgress = new Promise((resolve) => { started = resolve; });
    const stop = await bridgeGlobal.listen('progress', () => started());
    window.heldRun = bridgeGlobal.invoke('apply_plan', { planId, dryRun: false })
      .then((journal) => ({ value: journal }), (error) => ({ error }));
    await firstProgress;
    stop();
  }, held.id);
  assert.deepEqual(await invoke('cancel_apply'), { value: null });
  await bridge.releaseEvents();
  const cancelled = await page.evaluate(() => window.heldRun);
  assert.equal(cancelled.error?.code, 'cancelled', JSON.stringify(cancelled));

  // Paced, every step waits for its events; the run then completes, writes
  // the package's files and lists its journal.
  const paced = await planInstall(invoke, install, missing);
  await bridge.pace('progress', PACE_MS);
  const run = await page.evaluate(async (planId) => {
    const bridgeGlobal = globalThis.__LVKW_BRIDGE__;
    const indexes = new Set();
    await bridgeGlobal.listen('progress', (progress) => { if (progress.planId === planId) indexes.add(progress.index); });
    const start = performance.now();
    const journal = await bridgeGlobal.invoke('apply_plan', { planId, dryRun: false });
    return { journal, ms: performance.now() - start, steps: indexes.size };
  }, paced.id);
  assert.equal(run.journal.complete, true);
  assert.ok(run.steps >= paced.steps.length, `progress for ${run.steps} of ${paced.steps.length} steps`);
  assert.ok(run.ms >= PACE_MS * paced.steps.length, `${paced.steps.length} steps in ${run.ms.toFixed(0)} ms`);
  for (const target of targets) assert.ok(existsSync(target), `${target} after the run`);
  const journals = await value(invoke('list_journals', { installId: install.id }));
  assert.ok(journals.some((listed) => listed.id === run.journal.id), JSON.stringify(journals));
  const after = await value(invoke('overview', { installId: install.id }));
  assert.equal(after.components.find((row) => row.id === missing.id).status, 'up_to_date');
});
