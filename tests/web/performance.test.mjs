// The panel at the scale of real lists, at 1280x900. Two sets of lists:
// - Pelmora1st with 5,000 entries of one name each, Pelmora2nd with one entry of 5,000 names
//   (the first 500 of them share their roots with Pelmora1st's: a conflict dialog of 1,000 rows);
// - two policies of 20,000 names each (20 entries of 1,000): the conflict check and the save.
// Every figure is printed and written to web-performance.txt in the build directory. The bounds
// are loose enough for a busy 2-core machine and tight enough to catch a return to seconds.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import {
  SCREENSHOT_DIR, domainConfBlocks, entryFields, expectModal, login, modalState, readDomainConf,
  recordRequests, writeDomainConf
} from './harness.mjs';

const PASSWORD = 'performance';
const ENTRIES = 5000;
const SHARED = 500;
const FIELDS = 20;
const PER_FIELD = 1000;
const SHARED_ROOTS = 100;
// [what, bound in ms]: the goals are 300 ms for a first view or an action, 16 ms (median) and
// 50 ms (worst) for a keystroke, 100 ms for the conflict check; the bounds leave room for a
// machine shared with other work. A keystroke in the entry of 5,000 names is the browser's own
// editing of one paragraph of 93 KB (the names joined by ", "): a bare text area of the same
// text takes as long, so that figure is measured beside it and the bound is relative to it.
const BOUND = { view: 1500, action: 1000, keyMedian: 100, keyWorst: 500, check: 1000, freeze: 3000 };
const report = [];
const suite = browserSuite({
  password: PASSWORD,
  router: { policies: {}, interfaces: { Wireguard0: 'WireGuard VPN' } },
  tearDown() {
    writeDomainConf('');
    fs.writeFileSync(path.join(path.dirname(SCREENSHOT_DIR), 'web-performance.txt'), report.join('\n') + '\n');
  }
});

function record(t, figures) {
  for (const [what, ms] of Object.entries(figures)) {
    const line = `${String(Math.round(ms)).padStart(6)} ms  ${what}`;
    t.diagnostic(line);
    report.push(line);
  }
}

// Before the page's own script runs: notes when the /config answer arrived and when a frame
// first showed an entry field in the visible dashboard.
function watchFirstView() {
  window.firstView = {};
  const seen = () => {
    const section = document.getElementById('dashboard-content');
    return section && getComputedStyle(section).display !== 'none' &&
      document.querySelector('#dashboard-domains-container > .domain-entry textarea');
  };
  const poll = () => {
    if (seen()) {
      window.firstView.shown = performance.now();
      return;
    }
    requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
}

// Runs SOURCE (a function's text) in the page and gives its synchronous time and the time
// until the next frame has been drawn.
function timed(page, action) {
  return page.evaluate((source) => new Promise((resolve) => {
    const t0 = performance.now();
    (0, eval)(source)();
    const t1 = performance.now();
    requestAnimationFrame(() => setTimeout(() => resolve({ sync: t1 - t0, frame: performance.now() - t0 })));
  }), action.toString());
}

// Runs ACTION in the page, then gives the time until the first frame in which DONE (a function
// of the page) holds.
function timedUntil(page, action, done) {
  return page.evaluate(([actionSource, doneSource]) => new Promise((resolve, reject) => {
    const finished = (0, eval)(doneSource);
    const t0 = performance.now();
    (0, eval)(actionSource)();
    const check = () => {
      if (finished()) resolve(performance.now() - t0);
      else if (performance.now() - t0 > 20000) reject(new Error('not done after 20 s: ' + doneSource));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }), [action.toString(), done.toString()]);
}

// Types TEXT at the end of the textarea SELECTOR finds (the first field's unless given), key by
// key; gives the time of each keystroke from its keydown until its input has been handled and
// the page laid out again.
async function keystrokes(page, text, selector = '#dashboard-domains-container > .domain-entry textarea') {
  const textarea = page.locator(selector).first();
  await textarea.click();
  await page.keyboard.press('Control+End');
  await page.evaluate(() => {
    if (window.keyTimes) return;
    window.keyTimes = [];
    let start = 0;
    window.addEventListener('keydown', () => { start = performance.now(); }, { capture: true });
    // Listening on the window in the bubble phase: after the page's own listeners.
    window.addEventListener('input', (event) => {
      if (event.target.tagName !== 'TEXTAREA') return;
      void document.body.offsetHeight;
      window.keyTimes.push(performance.now() - start);
    });
  });
  for (const key of text) {
    await page.keyboard.type(key);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
  }
  const times = await page.evaluate(() => window.keyTimes.splice(0));
  assert.equal(times.length, text.length, 'every keystroke was seen');
  const sorted = [...times].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted[sorted.length - 1] };
}

function issueLists() {
  const lines = [];
  for (let i = 0; i < ENTRIES; i++) lines.push(`##Запись ${i}`, `w${i}.one${i}.com/Pelmora1st,Pelmora1stv6`);
  const names = [];
  for (let i = 0; i < ENTRIES; i++) names.push(i < SHARED ? `m${i}.one${i}.com` : `m${i}.two${i}.net`);
  lines.push('##Большой список', `${names.join(',')}/Pelmora2nd,Pelmora2ndv6`);
  return lines.join('\n');
}

test('5,000 entries and an entry of 5,000 names: first view, typing, actions, the conflict dialog', async (t) => {
  writeDomainConf(issueLists());
  const opened = await suite.open({ login: false });
  const { page } = opened;
  await page.addInitScript(watchFirstView);
  await login(page, PASSWORD);
  await page.waitForFunction(() => window.firstView.shown !== undefined);
  const arrival = await page.evaluate(() => {
    const config = performance.getEntriesByType('resource').find((entry) => new URL(entry.name).pathname === '/config');
    return window.firstView.shown - config.responseEnd;
  });
  const figures = { 'the /config answer to the first policy shown': arrival };
  assert.equal((await entryFields(page))[0].names, 'w0.one0.com');

  const first = await keystrokes(page, 'abcdefghij');
  figures['keystroke in an entry of Pelmora1st, median'] = first.median;
  figures['keystroke in an entry of Pelmora1st, worst'] = first.worst;

  const tick = await timed(page, () => document.querySelector('#dashboard-domains-container label.domain-entry').click());
  figures['tick an entry, until the next frame'] = tick.frame;
  const remove = await timed(page, () => document.querySelector('#dashboard-domains-container button.remove').click());
  figures['remove an entry, until the next frame'] = remove.frame;
  assert.equal((await entryFields(page))[0].names, 'w1.one1.com', 'the first entry is gone');

  // "Отменить": the service's lists come back, the removed entry with them.
  figures['"Отменить" until the lists are shown again'] = await timedUntil(page,
    () => document.getElementById('dashboard-reset').click(),
    () => document.querySelector('#dashboard-domains-container textarea')?.value === 'w0.one0.com');

  const showSecond = () => document.querySelector('.dashboard-policy-btn[data-ipset="Pelmora2nd"]').click();
  figures['switch to the policy of one entry of 5,000 names, until the next frame'] = (await timed(page, showSecond)).frame;
  assert.ok((await entryFields(page))[0].names.startsWith('m0.one0.com, m1.one1.com'));
  const big = await keystrokes(page, 'abcdefghij');
  figures['keystroke in the entry of 5,000 names, median'] = big.median;
  figures['keystroke in the entry of 5,000 names, worst'] = big.worst;
  // The browser's own part: the same keystrokes in a text area of the same style and text that
  // is no entry field, so that no listener of the page's runs.
  await page.evaluate(() => {
    const field = document.querySelector('#dashboard-domains-container > .domain-entry textarea');
    const holder = document.createElement('div');
    holder.className = 'domain-content';
    holder.id = 'bare-holder';
    holder.style.cssText = `position: fixed; top: 0; left: 0; z-index: 10; width: ${field.offsetWidth}px`;
    const bare = document.createElement('textarea');
    bare.id = 'bare-textarea';
    bare.value = field.value;
    holder.append(bare);
    document.body.append(holder);
  });
  const bare = await keystrokes(page, 'abcdefghij', '#bare-textarea');
  await page.evaluate(() => document.getElementById('bare-holder').remove());
  figures['keystroke in a bare text area of the same text, median (the browser alone)'] = bare.median;
  const showFirst = () => document.querySelector('.dashboard-policy-btn[data-ipset="Pelmora1st"]').click();
  figures['switch to the policy of 5,000 entries, until the next frame'] = (await timed(page, showFirst)).frame;

  // Scrolling to the end of 5,000 entries shows the last one.
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  await page.waitForFunction(() => Array.from(document.querySelectorAll('#dashboard-domains-container textarea'))
    .some((area) => area.value === `w${4999}.one${4999}.com`));
  await page.evaluate(() => window.scrollTo(0, 0));

  // "+ Добавить поле" under 5,000 entries brings the new field into the window.
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  const added = await page.evaluate(() => {
    const areas = Array.from(document.querySelectorAll('#dashboard-domains-container textarea'));
    const last = areas[areas.length - 1];
    const box = last.getBoundingClientRect();
    return { value: last.value, inView: box.top >= 0 && box.bottom <= window.innerHeight };
  });
  assert.deepEqual(added, { value: '', inView: true });
  await page.locator('#dashboard-domains-container button.remove').last().click();
  await page.evaluate(() => window.scrollTo(0, 0));

  // The conflict dialog of 1,000 rows: its buttons in the window, Esc closes it like "Закрыть".
  const saves = recordRequests(page, '/save', 'POST');
  figures['"Сохранить" to the conflict dialog of 1,000 rows, until the next frame'] = (await timed(page,
    () => document.getElementById('dashboard-save').click())).frame;
  await expectModal(page, 'Предупреждение о пересечении доменов', null);
  assert.equal(await page.locator('#modal-message tbody tr').count(), 2 * SHARED);
  const inView = await page.evaluate(() => {
    const visible = (element) => {
      const box = element.getBoundingClientRect();
      return box.height > 0 && box.top >= 0 && box.bottom <= window.innerHeight;
    };
    const scroller = document.querySelector('#modal-message table').parentElement;
    return {
      continue: visible(document.getElementById('continue-save')),
      close: visible(document.querySelector('#modal .modal-content > button')),
      tableScrolls: scroller.scrollHeight > scroller.clientHeight
    };
  });
  assert.deepEqual(inView, { continue: true, close: true, tableScrolls: true });
  await page.keyboard.press('Escape');
  assert.equal((await modalState(page)).shown, false, 'Esc closes the conflict dialog');
  assert.equal(saves.length, 0, 'Esc cancels the save as "Закрыть" does');

  record(t, figures);
  assert.ok(arrival < BOUND.view, `first view ${arrival} ms`);
  // Typing costs the page nothing that grows with the list: what the browser alone takes, with
  // room for a busy machine.
  assert.ok(big.median < 3 * bare.median + 10, `keystroke ${big.median} ms, the browser alone ${bare.median} ms`);
  for (const [what, ms] of Object.entries(figures)) {
    if (what.includes('the browser alone')) continue;
    if (what.includes('median')) assert.ok(ms < BOUND.keyMedian, `${what}: ${ms} ms`);
    else if (what.includes('worst')) assert.ok(ms < BOUND.keyWorst, `${what}: ${ms} ms`);
    else assert.ok(ms < BOUND.action, `${what}: ${ms} ms`);
  }
  await opened.context.close();
});

// Pelmora1st: w<i>.one<i>.com; Pelmora2nd: m<i>.two<i>.net, except that its first SHARED_ROOTS
// names share their roots with Pelmora1st's.
function twentyThousandLists() {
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

test('two policies of 20,000 names: the conflict check and the save', async (t) => {
  writeDomainConf(twentyThousandLists());
  const opened = await suite.open({ login: false });
  const { page } = opened;
  const started = Date.now();
  await login(page, PASSWORD);
  const figures = { 'login page to a ready panel (20,000 names shown, AdGuard Home status in)': Date.now() - started };

  // The page's own conflict rule over the two policies as the service gave them.
  const check = await page.evaluate(async () => {
    const { findConflicts } = await import('/rules.mjs');
    const data = await (await fetch('/config')).json();
    const t0 = performance.now();
    const conflicts = findConflicts(['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'], data);
    return { ms: performance.now() - t0, policies: conflicts.policies, names: conflicts.names.length };
  });
  figures['conflict check of 2 × 20,000 names'] = check.ms;
  assert.deepEqual([check.policies, check.names], [['Pelmora1st', 'Pelmora2nd'], 2 * SHARED_ROOTS]);

  const saveClick = await timed(page, () => document.getElementById('dashboard-save').click());
  figures['"Сохранить" to the conflict dialog (capture + check + dialog), until the next frame'] = saveClick.frame;
  await expectModal(page, 'Предупреждение о пересечении доменов', null);
  assert.equal(await page.locator('#modal-message tbody tr').count(), 2 * SHARED_ROOTS);

  await page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: 'longtask' });
  });
  const sent = Date.now();
  await page.getByRole('button', { name: 'Продолжить сохранение' }).click();
  await expectModal(page, 'Сохранено', null);
  figures['until the service answered and the progress dialog opened'] = Date.now() - sent;
  await page.waitForFunction(() => !document.getElementById('dashboard-save').disabled);
  figures['until the saved document was shown again'] = Date.now() - sent;
  await page.waitForTimeout(200);
  figures['longest task of the page during the save'] = await page.evaluate(() => window.longestTask);

  const blocks = domainConfBlocks(readDomainConf());
  for (const policy of ['Pelmora1st', 'Pelmora2nd']) {
    const names = blocks[policy].filter((line) => !line.startsWith('#'))
      .flatMap((line) => line.slice(0, line.lastIndexOf('/')).split(','));
    assert.equal(names.length, FIELDS * PER_FIELD, `${policy} saved whole`);
  }

  record(t, figures);
  assert.ok(check.ms < BOUND.check, `conflict check ${check.ms} ms`);
  for (const what of Object.keys(figures).filter((key) => key.startsWith('"Сохранить"') || key.startsWith('longest'))) {
    assert.ok(figures[what] < BOUND.freeze, `${what}: ${figures[what]} ms`);
  }
  await opened.context.close();
});
