// The panel's other controls: sections and help toggles, the version button, AdGuard Home's
// status, restart and web-interface link, the password change and the logout; and texts from
// the service that look like markup.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import {
  ADGUARD_FAIL_START, PANEL, PASSWORD_FILE, ROUTER_STATE, adguard, closeModal, entryFields,
  expectModal, field, modalState, policyButtons, readDomainConf, recordRequests, waitPanelReady,
  writeDomainConf, writeInstallerPassword, writeRouterState
} from './harness.mjs';

const PASSWORD = 'controls';
const LISTS = '##Видео\nvideo.example.com/Pelmora1st,Pelmora1stv6';
const ADGUARD_LOG = path.join(path.dirname(ROUTER_STATE), 'adguardhome.log');
const suite = browserSuite({
  password: PASSWORD,
  domainConf: LISTS,
  router: { policies: { Pelmora1st: 'Wireguard0' }, interfaces: { Wireguard0: 'WireGuard VPN' } },
  tearDown() {
    fs.rmSync(ADGUARD_FAIL_START, { force: true });
    if (!adguard('status').includes('alive')) adguard('start');
  }
});

function panel(password = PASSWORD) {
  return suite.open({ login: password });
}

// Which section shows, and which sidebar icons carry the mark.
function sections(page) {
  return page.evaluate(() => ({
    shown: ['dashboard-content', 'adguard-content', 'info-content', 'settings-content']
      .filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
    marked: Array.from(document.querySelectorAll('.sidebar .icon'), (icon, index) => [index, icon.classList.contains('active')])
      .filter(([, active]) => active).map(([index]) => index)
  }));
}

function sidebarIcon(page, alt) {
  return page.locator('.sidebar .icon').filter({ has: page.locator(`img[alt="${alt}"]`) });
}

test('sections, help toggles and the version button', async () => {
  const { context, page } = await panel();
  assert.deepEqual(await sections(page), { shown: ['dashboard-content'], marked: [0] });
  await field(page, 0).locator('textarea').fill('uncaptured.example.com');

  // [icon, section, index of the icon]
  const order = [['AdGuard', 'adguard-content', 1], ['Info', 'info-content', 2], ['Settings', 'settings-content', 3],
    ['Dashboard', 'dashboard-content', 0]];
  for (const [alt, id, index] of order) {
    await sidebarIcon(page, alt).click();
    assert.deepEqual(await sections(page), { shown: [id], marked: [index] }, `after a click on ${alt}`);
  }
  assert.equal((await entryFields(page))[0].names, 'uncaptured.example.com', 'switching sections keeps the fields');

  // Help toggles: the header of each section with a help text opens and closes it.
  const helpState = (id) => page.locator(`#${id} .description-header`).evaluate((header) => ({
    expanded: header.nextElementSibling?.classList.contains('expanded') ?? null,
    rotated: header.querySelector('.description-toggle').classList.contains('rotated'),
    height: header.nextElementSibling?.getBoundingClientRect().height ?? null
  }));
  for (const [alt, id] of [['Dashboard', 'dashboard-content'], ['AdGuard', 'adguard-content'], ['Info', 'info-content']]) {
    await sidebarIcon(page, alt).click();
    assert.deepEqual(await helpState(id), { expanded: false, rotated: false, height: 0 }, `${id}: collapsed at first`);
    // The height changes over 0.4 s: wait for its end.
    const settled = (height) => page.waitForFunction(([selector, open]) => {
      const { height: now } = document.querySelector(selector).nextElementSibling.getBoundingClientRect();
      return open ? now > 20 : now === 0;
    }, [`#${id} .description-header`, height], { timeout: 5000 });
    await page.locator(`#${id} .description-header h1`).click();
    await settled(true);
    const open = await helpState(id);
    assert.ok(open.expanded && open.rotated && open.height > 20, `${id}: expanded ${JSON.stringify(open)}`);
    await page.locator(`#${id} .description-toggle`).click();
    await settled(false).catch(() => {});
    assert.deepEqual(await helpState(id), { expanded: false, rotated: false, height: 0 }, `${id}: collapsed again`);
  }
  await sidebarIcon(page, 'Settings').click();
  const before = await page.locator('#settings-content').innerHTML();
  await page.locator('#settings-content .description-header').click();
  assert.equal(await page.locator('#settings-content').innerHTML(), before, 'the settings heading changes nothing');

  // The supporters' names: the text file in a frame that may run nothing, shown as text.
  await sidebarIcon(page, 'Info').click();
  await page.getByText('Поделившиеся теплом и подарившие немного вдохновения').click();
  const frame = page.locator('iframe.donors-plain');
  assert.equal(await frame.getAttribute('sandbox'), '');
  const donors = page.frames().find((candidate) => candidate.url().endsWith('/assets/donors'));
  assert.ok(donors, 'the frame shows /assets/donors');
  const file = fs.readFileSync(new URL('../../public/assets/donors', import.meta.url), 'utf8').replace(/^\uFEFF/, '');
  assert.equal((await donors.locator('body').innerText()).trim(), file.trim(), 'the names read as UTF-8 text');

  const version = page.getByRole('button', { name: 'v.1.1.0-final*' });
  assert.equal(await version.getAttribute('title'), 'Проверить');
  await version.click();
  assert.deepEqual(await modalState(page),
    { shown: true, title: '', message: 'Здесь никогда уже не будет меню обновления', button: 'Закрыть' });
  await closeModal(page);
  await context.close();
});

test('AdGuard Home: status, restart, failures and the web-interface link', async () => {
  const { context, page } = await panel();
  await sidebarIcon(page, 'AdGuard').click();
  const status = page.locator('#adguard-status');
  assert.equal(await status.textContent(), 'Статус: Запущен и работает');
  const link = page.getByRole('link', { name: 'Перейти в веб-конфигуратор' });
  assert.equal(await link.getAttribute('href'), 'http://192.0.2.1:3000', 'the LAN address of br0, port 3000');
  assert.equal(await link.getAttribute('target'), null, 'opens in the same tab');

  const restart = page.getByRole('link', { name: 'Перезапустить' });
  const logLength = fs.readFileSync(ADGUARD_LOG, 'utf8').length;
  await restart.click();
  await expectModal(page, 'Успех', 'AdGuardHome перезапущен');
  assert.equal(new URL(page.url()).hash, '', 'the link\'s own target is not followed');
  const calls = fs.readFileSync(ADGUARD_LOG, 'utf8').slice(logLength).split('\n').filter((call) => call !== 'status' && call !== '');
  assert.deepEqual(calls, ['stop', 'start']);
  await closeModal(page);

  // Stopped: the status says so; a restart starts it again.
  adguard('stop');
  await page.reload();
  await waitPanelReady(page);
  assert.equal(await status.textContent(), 'Статус: Остановлен');
  await sidebarIcon(page, 'AdGuard').click();
  await restart.click();
  await expectModal(page, 'Успех', 'AdGuardHome перезапущен');
  await page.waitForFunction(() => document.getElementById('adguard-status').textContent === 'Статус: Запущен и работает');
  await closeModal(page);

  // A start that fails: the service's refusal with its status and its own reason.
  fs.writeFileSync(ADGUARD_FAIL_START, '');
  try {
    await restart.click();
    await expectModal(page, 'Ошибка', 'HTTP 500: Ошибка запуска AdGuardHome');
  } finally {
    fs.rmSync(ADGUARD_FAIL_START, { force: true });
  }
  await closeModal(page);
  await restart.click();
  await expectModal(page, 'Успех', 'AdGuardHome перезапущен');
  await page.waitForFunction(() => document.getElementById('adguard-status').textContent === 'Статус: Запущен и работает');
  await closeModal(page);
  await context.close();
});

test('under a policy that forbids inline script the footer buttons and the logout work', async () => {
  const { context, page } = await panel();
  // The panel page is served again with a strict policy; violations are gathered in the page.
  const policy = "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'none'";
  await context.addInitScript(() => {
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (event) =>
      window.violations.push(`${event.violatedDirective} ${event.blockedURI}`));
  });
  await context.route(PANEL + '/', async (route) => {
    const response = await route.fetch();
    await route.fulfill({ response, headers: { ...response.headers(), 'content-security-policy': policy } });
  });
  await context.route('https://github.com/**', (route) => route.fulfill({ contentType: 'text/plain', body: 'stand-in' }));
  await page.reload();
  await waitPanelReady(page);

  // [label, the page it opens in a new tab]
  const links = [['GitHub', 'https://github.com/pelmora/pelmora'], ['Donate', 'https://github.com/sponsors/pelmora']];
  for (const [label, address] of links) {
    const opened = context.waitForEvent('page');
    await page.locator('.footer button').filter({ hasText: label }).click();
    const tab = await opened;
    await tab.waitForLoadState();
    assert.equal(tab.url(), address, label);
    assert.equal(await tab.evaluate(() => window.opener), null, `${label}: the new tab cannot reach the panel`);
    await tab.close();
  }
  await page.locator('.footer .version-button').click();
  await expectModal(page, '', 'Здесь никогда уже не будет меню обновления');
  await closeModal(page);
  assert.deepEqual(await page.evaluate(() => window.violations), [], 'the panel page broke no rule of the policy');

  await sidebarIcon(page, 'Exit').locator('button').click();
  await page.waitForURL(PANEL + '/login');
  await context.close();
});

test('password change: mismatch, wrong current password, success; logout; the new password', async () => {
  const { context, page } = await panel();
  await sidebarIcon(page, 'Settings').click();
  const changes = recordRequests(page, '/change-password', 'POST');
  const message = page.locator('#password-change-message');
  const NEW = 'Новый пароль & ещё=1+2';
  async function submit(current, next, confirmation) {
    await page.getByLabel('Текущий пароль').fill(current);
    await page.getByLabel('Новый пароль', { exact: true }).fill(next);
    await page.getByLabel('Подтвердите новый пароль').fill(confirmation);
    await page.evaluate(() => { document.getElementById('password-change-message').textContent = '…'; });
    await page.locator('#change-password-form').getByRole('button', { name: 'Сохранить' }).click();
    await page.waitForFunction(() => document.getElementById('password-change-message').textContent !== '…');
  }
  const installerForm = fs.readFileSync(PASSWORD_FILE, 'utf8');

  // [current, new, repeated, message, requests sent so far]
  const cases = [
    [PASSWORD, NEW, NEW + ' ', 'Новый пароль и подтверждение не совпадают.', 0],
    ['controls ', NEW, NEW, 'Ошибка при смене пароля.', 1],
    [PASSWORD, NEW, NEW, 'Пароль успешно изменен.', 2]
  ];
  for (const [current, next, confirmation, expected, sent] of cases) {
    await submit(current, next, confirmation);
    assert.equal(await message.textContent(), expected);
    assert.equal(changes.length, sent);
    assert.equal(page.url(), PANEL + '/', 'the browser stays on the panel');
    assert.equal(await message.evaluate((line) => getComputedStyle(line).color), 'rgb(255, 77, 77)');
  }
  assert.deepEqual(JSON.parse(changes[1].postData()), { currentPassword: PASSWORD, newPassword: NEW });
  assert.deepEqual([await page.getByLabel('Текущий пароль').inputValue(), await page.getByLabel('Подтвердите новый пароль').inputValue()],
    [PASSWORD, NEW], 'the fields keep their contents');
  const stored = fs.readFileSync(PASSWORD_FILE, 'utf8');
  assert.notEqual(stored, installerForm);
  assert.ok(!stored.includes(Buffer.from(NEW).toString('base64')), 'the new password is stored hashed');

  // Logout: the fifth icon; the login page follows and the session is over.
  await sidebarIcon(page, 'Exit').locator('button').click();
  await page.waitForURL(PANEL + '/login');
  await page.goto(PANEL + '/');
  assert.equal(page.url(), PANEL + '/login', 'after the logout the panel asks for the password again');
  await page.locator('#password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.waitForFunction(() => document.getElementById('error-message').textContent !== '');
  assert.equal(await page.locator('#error-message').innerText(), 'Invalid password', 'the old password is refused');
  await context.close();

  const again = await panel(NEW);
  assert.equal(again.page.url(), PANEL + '/');
  await again.context.close();
  writeInstallerPassword(PASSWORD);
});

test('a session that ended elsewhere: the save fails, the reload asks to log in again', async () => {
  const { context, page } = await panel();
  await field(page, 0).locator('textarea').fill('kept.example.com');
  // The same browser logs out in another tab.
  await page.request.get(PANEL + '/logout');
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await expectModal(page, 'Ошибка', null);
  const failed = await modalState(page);
  assert.match(failed.message, /^Ошибка сохранения: ./, 'the login page that came instead is no JSON');
  assert.equal(failed.button, 'Закрыть');
  await closeModal(page);
  assert.equal((await entryFields(page))[0].names, 'kept.example.com', 'the edits stay');

  await page.getByRole('button', { name: 'Отменить' }).click();
  await expectModal(page, 'Ошибка', 'Сессия истекла.Войдите снова.');
  assert.equal(await page.locator('#modal-message br').count(), 2);
  assert.equal((await modalState(page)).button, 'Войти');
  await page.locator('#modal .modal-content > button').click();
  await page.waitForURL(PANEL + '/login');
  assert.equal(readDomainConf(), LISTS, 'nothing was saved');
  await context.close();
});

test('policy names, interface descriptions and entry descriptions that look like markup stay text', async () => {
  const hostile = (n) => `<img src=x onerror="window.hostileRan=${n}">`;
  // A policy name ends at a space, a tab or a comma; a form feed separates attributes as well.
  // Such a name can come only from a hand-written line, which the panel lists but whose entry
  // it neither shows nor writes (the line stays in the file).
  const policy = '<img\fsrc=x\fonerror=window.hostileRan=1>';
  // A name the panel writes can hold no separator, so no attribute: markup of a tag alone.
  const bold = '"><b>bold';
  writeDomainConf(`b.example.com/${policy},${policy}v6\n##${hostile(2)}\nb.example.com/${bold},${bold}v6\n${LISTS}`);
  writeRouterState({
    policies: { [policy]: 'Hostile0', [bold]: 'Hostile0', Pelmora1st: 'Wireguard0' },
    interfaces: { Hostile0: hostile(3), Wireguard0: 'WireGuard VPN' }
  });
  try {
    const { context, page } = await panel();
    const images = recordRequests(page, '/x');
    const hostileButton = (await policyButtons(page)).find((button) => button.name === policy);
    assert.deepEqual(hostileButton, { name: policy, iface: hostile(3), active: false });
    assert.equal(await page.locator('.dashboard-policies img').count(), 0);
    assert.equal(await page.locator('.dashboard-policies b').count(), 0);

    const buttons = await policyButtons(page);
    await page.locator('.dashboard-policy-btn').nth(buttons.indexOf(hostileButton)).click();
    assert.deepEqual(await entryFields(page), []);
    const boldButton = buttons.find((button) => button.name === bold);
    await page.locator('.dashboard-policy-btn').nth(buttons.indexOf(boldButton)).click();
    assert.deepEqual(await entryFields(page), [{ active: true, description: hostile(2), names: 'b.example.com' }]);

    // Both policies hold example.com: the conflict table names the policy as text.
    await page.locator('.dashboard-policy-btn[data-ipset="Pelmora1st"]').click();
    await page.getByRole('button', { name: 'Сохранить' }).click();
    await expectModal(page, 'Предупреждение о пересечении доменов', null);
    assert.deepEqual(await page.locator('#modal-message th').allTextContents(), ['Pelmora1st', bold]);
    assert.equal(await page.locator('#modal-message img').count(), 0);
    assert.equal(await page.locator('#modal-message b').count(), 0);
    await closeModal(page);

    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.hostileRan), undefined, 'nothing ran');
    assert.deepEqual(images.map((request) => request.url()), [], 'no image was requested');
    await context.close();
  } finally {
    writeDomainConf(LISTS);
  }
});
