// The dashboard: policy buttons with their interface lines, editing the entry fields, switching
// policies, "Отменить", the save with its progress dialog and domain.conf afterwards, and the
// conflict dialog. The name and conflict rules themselves are tested without a page
// (tests/web/unit).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import {
  ADGUARD_FAIL_START, BUILT_IN, PANEL, choosePolicy, closeModal, domainConfBlocks, entryFields,
  expectModal, field, fillShownPolicy, modalState, policyButtons, readDomainConf, recordRequests,
  ROUTER_STATE, writeDomainConf, writeRouterState
} from './harness.mjs';
import fs from 'node:fs';

const PASSWORD = 'dashboard';
const LISTS = `##Видео
video.example.com,cdn.example.org/Pelmora1st,Pelmora1stv6
#off.example.net/Pelmora1st,Pelmora1stv6
##Работа
work.example.io/Zeta,Zetav6
##Архив
#old.example.info/Alpha,Alphav6`;

const ROUTER = {
  policies: { Pelmora1st: 'Wireguard0', Zeta: 'ISP', Alpha: 'Missing0' },
  interfaces: { Wireguard0: 'WireGuard VPN', ISP: 'Провайдер' }
};
const suite = browserSuite({
  password: PASSWORD,
  router: ROUTER,
  tearDown() {
    fs.rmSync(ADGUARD_FAIL_START, { force: true });
  }
});

// A logged-in panel over the domain list file TEXT.
function panelWith(text, size) {
  writeDomainConf(text);
  return suite.open({ size });
}

test('policy buttons in order with their interface lines; the first policy shown', async () => {
  const { context, page } = await panelWith(LISTS);
  const listed = await (await page.request.get(PANEL + '/api/policies')).json();
  assert.deepEqual([...listed].sort(), ['Alpha', 'Pelmora1st', 'Zeta']);
  const names = [...BUILT_IN, ...listed.filter((name) => !BUILT_IN.includes(name))];
  const lines = {
    Pelmora1st: 'WireGuard VPN', // the router's description of the default route's interface
    Zeta: 'Провайдер',
    Alpha: 'Нет активного подключения', // a default route through an interface the router lacks
    Pelmora2nd: 'Нет активного подключения', // a policy the router does not know
    Pelmora3rd: 'Нет активного подключения'
  };
  assert.deepEqual(await policyButtons(page),
    names.map((name, index) => ({ name, iface: lines[name], active: index === 0 })));

  assert.deepEqual(await entryFields(page), [
    { active: true, description: 'Видео', names: 'video.example.com, cdn.example.org' },
    { active: false, description: '', names: 'off.example.net' }
  ]);
  // A checked box shows the white tick on the accent blue, an unchecked one an empty grey box.
  const boxes = await page.locator('#dashboard-domains-container .domain-checkbox').evaluateAll((spans) =>
    spans.map((span) => ({
      ground: getComputedStyle(span).backgroundColor,
      tick: getComputedStyle(span.querySelector('img')).visibility !== 'hidden' &&
        getComputedStyle(span.querySelector('img')).display !== 'none' &&
        getComputedStyle(span.querySelector('img')).opacity !== '0'
    })));
  assert.deepEqual(boxes, [
    { ground: 'rgb(35, 150, 218)', tick: true },
    { ground: 'rgb(240, 240, 240)', tick: false }
  ]);

  await choosePolicy(page, 'Zeta');
  assert.deepEqual((await policyButtons(page)).filter((button) => button.active).map((button) => button.name), ['Zeta']);
  assert.deepEqual(await entryFields(page), [{ active: true, description: 'Работа', names: 'work.example.io' }]);
  await context.close();
});

test('interfaces that cannot be read: every button says so, the rest works', async () => {
  // The RCI stand-in cannot read a broken state file: the service answers /interfaces with 500.
  fs.writeFileSync(ROUTER_STATE, '{ broken');
  try {
    const { context, page } = await panelWith(LISTS);
    const buttons = await policyButtons(page);
    assert.equal(buttons.length, 5);
    assert.ok(buttons.every((button) => button.iface === 'Нет активного подключения'), JSON.stringify(buttons));
    assert.equal((await entryFields(page)).length, 2);
    await context.close();
  } finally {
    writeRouterState(ROUTER);
  }
});

test('editing, switching off, describing, adding and removing entries; switching; "Отменить"', async () => {
  const { context, page } = await panelWith(LISTS);
  const first = field(page, 0);
  await first.locator('textarea').fill('a.example.com; b.example.com:c.example.com\nd.example.com');
  await first.locator('input.description').fill('  Видео и музыка  ');
  await first.locator('label.domain-entry').click();
  assert.equal(await first.locator('input[type=checkbox]').isChecked(), false, 'a click on the box switches the entry off');

  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  assert.deepEqual((await entryFields(page))[2], { active: true, description: '', names: '' });
  await field(page, 2).locator('textarea').fill('new.example.net');
  await field(page, 2).locator('input.description').fill('Новое');
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  await field(page, 3).locator('input.description').fill('Только описание');
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  await field(page, 4).locator('textarea').fill('localhost, a.b, 192.168.1.1');
  // The remove button takes its field away at once.
  await field(page, 1).getByRole('button', { name: 'удалить' }).click();
  assert.equal((await entryFields(page)).length, 4);

  await choosePolicy(page, 'Pelmora2nd');
  assert.deepEqual(await entryFields(page), [], 'a built-in policy that the file lacks has no entries');
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  await field(page, 0).locator('textarea').fill('second.example.edu');

  // Back: the captured form. Fields without accepted names are gone; names in display form.
  await choosePolicy(page, 'Pelmora1st');
  const captured = [
    { active: false, description: 'Видео и музыка', names: 'a.example.com, b.example.com, c.example.com, d.example.com' },
    { active: true, description: 'Новое', names: 'new.example.net' }
  ];
  assert.deepEqual(await entryFields(page), captured);

  // The button of the shown policy captures and shows it again.
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  await field(page, 2).locator('textarea').fill('bad!name, localhost');
  await field(page, 0).locator('textarea').fill('Example.COM exa!mple.org RU');
  await choosePolicy(page, 'Pelmora1st');
  assert.deepEqual(await entryFields(page), [
    { ...captured[0], names: 'Example.COM, example.org, RU' }, captured[1]
  ]);

  // "Отменить": the file's lists come back for the policies the document holds and uncaptured
  // edits are dropped; a built-in policy that the document lacks keeps its captured entries.
  await field(page, 1).locator('textarea').fill('uncaptured.example.net');
  await page.getByRole('button', { name: 'Отменить' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 2 &&
    document.querySelector('#dashboard-domains-container textarea').value === 'video.example.com, cdn.example.org');
  assert.deepEqual(await entryFields(page), [
    { active: true, description: 'Видео', names: 'video.example.com, cdn.example.org' },
    { active: false, description: '', names: 'off.example.net' }
  ]);
  await choosePolicy(page, 'Pelmora2nd');
  assert.deepEqual(await entryFields(page), [{ active: true, description: '', names: 'second.example.edu' }]);
  assert.equal(readDomainConf(), LISTS, 'nothing was saved');
  await context.close();
});

test('save: the document sent, the progress dialog and domain.conf on disk', async () => {
  const { context, page } = await panelWith(LISTS);
  const received = await (await page.request.get(PANEL + '/config')).json();
  const saves = recordRequests(page, '/save', 'POST');

  await field(page, 0).locator('input.description').fill('Видео & <музыка>');
  await field(page, 1).locator('label.domain-entry').click();
  await choosePolicy(page, 'Pelmora2nd');
  await page.getByRole('button', { name: '+ Добавить поле' }).click();
  await field(page, 0).locator('textarea').fill('second.example.edu  SECOND.example.edu');
  await choosePolicy(page, 'Pelmora1st');

  await page.getByRole('button', { name: 'Сохранить' }).click();
  await expectModal(page, 'Сохранено', 'Запуск DNS сервера, подождите...');
  const opened = Date.now();
  const fill = page.locator('#modal-message .progress-bar > *');
  const widths = [];
  for (let i = 0; i < 2; i++) {
    await page.waitForTimeout(1200);
    widths.push(await fill.evaluate((element) => element.getBoundingClientRect().width /
      element.parentElement.getBoundingClientRect().width));
  }
  assert.ok(widths[0] > 0 && widths[0] < widths[1] && widths[1] < 1, `the bar fills with time: ${widths}`);

  assert.equal(saves.length, 1);
  const sent = JSON.parse(saves[0].postData());
  assert.deepEqual(Object.keys(sent), (await policyButtons(page)).map((button) => button.name),
    'every policy with a button is sent, in the buttons\' order');
  assert.deepEqual(sent, {
    Pelmora1st: [
      { domains: 'video.example.com,cdn.example.org', active: true, description: 'Видео & <музыка>' },
      { domains: 'off.example.net', active: true, description: '' }
    ],
    Pelmora2nd: [{ domains: 'second.example.edu,SECOND.example.edu', active: true, description: '' }],
    Pelmora3rd: [],
    // never shown: sent exactly as received
    Zeta: received.Zeta,
    Alpha: received.Alpha
  });
  assert.equal(await (await saves[0].response()).text(), '{"success":true}\n');

  assert.deepEqual(domainConfBlocks(readDomainConf()), {
    Pelmora1st: ['##Видео & <музыка>', 'video.example.com,cdn.example.org/Pelmora1st,Pelmora1stv6',
      'off.example.net/Pelmora1st,Pelmora1stv6'],
    Pelmora2nd: ['second.example.edu,SECOND.example.edu/Pelmora2nd,Pelmora2ndv6'],
    Zeta: ['##Работа', 'work.example.io/Zeta,Zetav6'],
    Alpha: ['##Архив', '#old.example.info/Alpha,Alphav6']
  });

  await page.waitForFunction(() => document.getElementById('modal-message').textContent === 'DNS сервер успешно перезапущен.',
    null, { timeout: 10000 });
  const elapsed = Date.now() - opened;
  assert.ok(elapsed > 3500 && elapsed < 8000, `the bar takes five seconds (${elapsed} ms)`);
  assert.equal((await modalState(page)).button, 'Закрыть');
  await closeModal(page);
  // The page shows what the service read back.
  assert.deepEqual(await entryFields(page), [
    { active: true, description: 'Видео & <музыка>', names: 'video.example.com, cdn.example.org' },
    { active: true, description: '', names: 'off.example.net' }
  ]);
  await context.close();
});

test('a save that the service fails shows the error and keeps the edits', async () => {
  const { context, page } = await panelWith(LISTS);
  await field(page, 0).locator('textarea').fill('kept.example.com');
  fs.writeFileSync(ADGUARD_FAIL_START, 'AdGuard Home refuses to start (test)\n');
  try {
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expectModal(page, 'Ошибка', 'Ошибка сохранения: HTTP 500');
  } finally {
    fs.rmSync(ADGUARD_FAIL_START, { force: true });
  }
  await closeModal(page);
  assert.equal((await entryFields(page))[0].names, 'kept.example.com');
  // The same save again, now that AdGuard Home starts.
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await expectModal(page, 'Сохранено', null);
  assert.equal(domainConfBlocks(readDomainConf()).Pelmora1st[1], 'kept.example.com/Pelmora1st,Pelmora1stv6');
  await context.close();
});

// Reads the conflict dialog's table: header names and body rows.
function conflictTable(page) {
  return page.locator('#modal-message table').evaluate((table) => ({
    columns: Array.from(table.querySelectorAll('thead th'), (cell) => cell.textContent),
    rows: Array.from(table.querySelectorAll('tbody tr'), (row) => Array.from(row.cells, (cell) => cell.textContent))
  }));
}

test('the conflict dialog: its table, "Закрыть" and "Продолжить сохранение"', async () => {
  // An empty file: only the three built-in policies take part.
  const { context, page } = await panelWith('');
  const saves = recordRequests(page, '/save', 'POST');
  const cases = [
    {
      lists: { Pelmora1st: [{ names: 'mail.example.com' }], Pelmora2nd: [{ names: 'example.com' }], Pelmora3rd: [] },
      table: { columns: ['Pelmora1st', 'Pelmora2nd'], rows: [['mail.example.com', 'mail.example.com'], ['example.com', 'example.com']] }
    },
    {
      lists: {
        Pelmora1st: [{ names: 'x.example.com' }],
        Pelmora2nd: [{ names: 'x.example.com, y.example.org' }],
        Pelmora3rd: [{ names: 'y.example.org' }]
      },
      table: {
        columns: ['Pelmora1st', 'Pelmora2nd', 'Pelmora3rd'],
        rows: [['x.example.com', 'x.example.com', ''], ['', 'y.example.org', 'y.example.org']]
      }
    },
    {
      // A switched-off entry never conflicts, roots differ by case, one policy never with itself.
      lists: {
        Pelmora1st: [{ names: 'a.example.net, b.example.net' }, { names: 'off.example.org', active: false }],
        Pelmora2nd: [{ names: 'Example.net' }, { names: 'off.example.org, c.example.edu' }],
        Pelmora3rd: [{ names: 'c.example.edu' }]
      },
      table: { columns: ['Pelmora2nd', 'Pelmora3rd'], rows: [['c.example.edu', 'c.example.edu']] }
    }
  ];
  for (const { lists, table } of cases) {
    for (const [policy, entries] of Object.entries(lists)) {
      await choosePolicy(page, policy);
      await fillShownPolicy(page, entries);
    }
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expectModal(page, 'Предупреждение о пересечении доменов', null);
    assert.deepEqual(await conflictTable(page), table);
    assert.match((await modalState(page)).message,
      /Обнаружены пересекающиеся домены\. Это может привести к непредсказуемому поведению маршрутизации\.Продолжить сохранение$/);
    assert.equal((await modalState(page)).button, 'Закрыть');
    await closeModal(page);
    assert.equal(saves.length, 0, '"Закрыть" cancels the save');
  }

  // The last case once more, now continued: the document goes out unchanged.
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await expectModal(page, 'Предупреждение о пересечении доменов', null);
  await page.getByRole('button', { name: 'Продолжить сохранение' }).click();
  await expectModal(page, 'Сохранено', null);
  assert.equal(saves.length, 1);
  const document = (lists) => Object.fromEntries(Object.entries(lists).map(([policy, entries]) => [policy,
    entries.map(({ names, active }) => ({ domains: names.replaceAll(', ', ','), active: active !== false, description: '' }))]));
  assert.deepEqual(JSON.parse(saves[0].postData()), document(cases[2].lists));
  assert.deepEqual(domainConfBlocks(readDomainConf()), {
    Pelmora1st: ['a.example.net,b.example.net/Pelmora1st,Pelmora1stv6', '#off.example.org/Pelmora1st,Pelmora1stv6'],
    Pelmora2nd: ['Example.net/Pelmora2nd,Pelmora2ndv6', 'off.example.org,c.example.edu/Pelmora2nd,Pelmora2ndv6'],
    Pelmora3rd: ['c.example.edu/Pelmora3rd,Pelmora3rdv6']
  });
  await context.close();
});
