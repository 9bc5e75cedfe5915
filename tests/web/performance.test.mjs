// Two policies of 20,000 active names each (20 fields of 1,000): how long the page takes to
// show, capture, check and save them. The conflict check must stay well under a second; the
// other figures are printed (and written beside the screenshots) with generous bounds, so that
// a page that freezes for seconds fails.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  SCREENSHOT_DIR, assertInSandbox, domainConfBlocks, expectModal, launchBrowser, login, openPage,
  readDomainConf, writeDomainConf, writeInstallerPassword, writeRouterState
} from './harness.mjs';

const PASSWORD = 'performance';
const FIELDS = 20;
const PER_FIELD = 1000;
const SHARED_ROOTS = 100; // roots that both policies hold: 200 conflicting names
const CONFLICT_LIMIT_MS = 1000;
const FREEZE_LIMIT_MS = 3000;
let browser;
let opened;

// Pelmora1st: w<i>.one<i>.com; Pelmora2nd: m<i>.two<i>.net, except that its first SHARED_ROOTS
// names share their roots with Pelmora1st's.
function lists() {
  const lines = [];
  for (const [policy, name] of [
    ['Pelmora1st', (i) => `w${i}.one${i}.com`],
    ['Pelmora2nd', (i) => (i < SHARED_ROOTS ? `m${i}.one${i}.com` : `m${i}.two${i}.net`)]
  ]) {
    for (let f = 0; f < FIELDS; f++) {
      const names = [];
      for (let i = f * PER_FIELD; i < (f + 1) * PER_FIELD; i++) names.push(name(i));
      lines.push(`##Список ${f + 1}`, `${names.join(',')}/${policy},${policy}v6`);
    }
  }
  return lines.join('\n');
}

before(async () => {
  assertInSandbox();
  writeInstallerPassword(PASSWORD);
  writeRouterState({ policies: {}, interfaces: { Wireguard0: 'WireGuard VPN' } });
  writeDomainConf(lists());
  browser = await launchBrowser();
});

after(async () => {
  if (opened) assert.deepEqual(opened.errors, [], 'no script error in the page');
  await browser?.close();
  writeDomainConf('');
});

test('two policies of 20,000 names: show, capture, conflict check and save', async (t) => {
  opened = await openPage(browser);
  const { page } = opened;
  const started = Date.now();
  await login(page, PASSWORD);
  const figures = { 'login page to a ready panel (20,000 names shown, AdGuard Home status in)': Date.now() - started };

  // Time of a synchronous action in the page, and until the next frame is drawn.
  const timed = (action) => page.evaluate((source) => new Promise((resolve) => {
    const t0 = performance.now();
    (0, eval)(source)();
    const t1 = performance.now();
    requestAnimationFrame(() => setTimeout(() => resolve({ sync: t1 - t0, frame: performance.now() - t0 })));
  }), action.toString());

  const fieldsShown = () => page.locator('#dashboard-domains-container > .domain-entry').count();
  assert.equal(await fieldsShown(), FIELDS);

  const toSecond = await timed(() => document.querySelector('.dashboard-policy-btn[data-ipset="Pelmora2nd"]').click());
  figures['switch to the other policy (capture + show), script'] = toSecond.sync;
  figures['switch to the other policy, until the next frame'] = toSecond.frame;
  assert.equal(await fieldsShown(), FIELDS);
  assert.ok((await page.locator('#dashboard-domains-container textarea').first().inputValue()).startsWith('m0.one0.com, m1.one1.com'));

  figures['capture 20,000 names'] = (await timed(() => PolicyManager.save())).sync;
  figures['show 20,000 names'] = (await timed(() => PolicyManager.load(AppState.activePolicy))).frame;

  const check = await page.evaluate(() => {
    const t0 = performance.now();
    const conflicts = Validator.findConflicts();
    return { ms: performance.now() - t0, policies: conflicts.policies, names: conflicts.names.length };
  });
  figures['conflict check of 2 × 20,000 names'] = check.ms;
  assert.deepEqual([check.policies, check.names], [['Pelmora1st', 'Pelmora2nd'], 2 * SHARED_ROOTS]);

  // "Сохранить": capture, check and the conflict dialog with its 200 rows.
  const saveClick = await timed(() => document.getElementById('dashboard-save').click());
  figures['"Сохранить" to the conflict dialog (capture + check + dialog), script'] = saveClick.sync;
  figures['"Сохранить" to the conflict dialog, until the next frame'] = saveClick.frame;
  await expectModal(page, 'Предупреждение о пересечении доменов', null);
  assert.equal(await page.locator('#modal-message tbody tr').count(), 2 * SHARED_ROOTS);

  // "Продолжить сохранение": the document goes out; the service saves and applies it.
  await page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: 'longtask' });
  });
  const sendClick = await timed(() => document.getElementById('continue-save').click());
  figures['"Продолжить сохранение" (sending 40,000 names), script'] = sendClick.sync;
  const sent = Date.now();
  await expectModal(page, 'Сохранено', null);
  figures['until the service answered and the progress dialog opened'] = Date.now() - sent;
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 20 &&
    !document.getElementById('dashboard-save').disabled);
  figures['until the saved document was shown again'] = Date.now() - sent;
  await page.waitForTimeout(200);
  figures['longest task of the page during the save'] = await page.evaluate(() => window.longestTask);

  const blocks = domainConfBlocks(readDomainConf());
  for (const policy of ['Pelmora1st', 'Pelmora2nd']) {
    const names = blocks[policy].filter((line) => !line.startsWith('#'))
      .flatMap((line) => line.slice(0, line.lastIndexOf('/')).split(','));
    assert.equal(names.length, FIELDS * PER_FIELD, `${policy} saved whole`);
  }

  const report = Object.entries(figures).map(([what, ms]) => `${String(Math.round(ms)).padStart(6)} ms  ${what}`);
  for (const line of report) t.diagnostic(line);
  fs.writeFileSync(path.join(path.dirname(SCREENSHOT_DIR), 'web-performance.txt'), report.join('\n') + '\n');

  assert.ok(check.ms < CONFLICT_LIMIT_MS, `conflict check ${check.ms} ms`);
  for (const [what, ms] of Object.entries(figures)) {
    if (what.endsWith('script') || what.startsWith('capture') || what.startsWith('show') || what.startsWith('longest')) {
      assert.ok(ms < FREEZE_LIMIT_MS, `${what}: ${ms} ms`);
    }
  }
});
