// The two imports against the test's own web servers: the service catalogue at the service's
// fixed address (raw.githubusercontent.com, which run.sh points at the test address, with a
// certificate of the test CA that the service trusts) and lists at lists.example over HTTPS
// and plain HTTP; lists with a byte order mark and CRLF line ends; the error dialogs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import {
  PANEL, choosePolicy, closeModal, entryFields, expectModal, login, modalState, writeDomainConf
} from './harness.mjs';

const PASSWORD = 'imports';
const CATALOGUE_PATH = '/pelmora/pelmora/main/catalogue/services.txt';
const HOSTILE = '<img src=x onerror="window.hostileRan=1">';
const LISTS = `keep.example.com/Pelmora1st,Pelmora1stv6
#off.videohost.net/Pelmora2nd,Pelmora2ndv6`;
const VIDEO_LINES = ['www.example.com', 'cdn.videohost.net', 'img.streamcdn.org', 'video.streamcdn.org',
  '||ads.tracker.io^', '# Список видео', '', 'pl.example.co.uk'];

// What the servers answer: host -> path -> [status, body]; every request is logged.
const content = {
  'raw.githubusercontent.com': {
    [CATALOGUE_PATH]: [200, [
      'Видео: https://lists.example/video.txt',
      'Новости: https://lists.example/news.txt',
      'Пропавший: https://lists.example/missing.txt',
      `${HOSTILE}: https://lists.example/plain.txt?a=1&b=<b>`,
      ''
    ].join('\n')]
  },
  'lists.example': {
    // A mark at the start and one inside a name (lists pasted together): both go.
    '/video.txt': [200, '\uFEFF' + VIDEO_LINES.join('\r\n') + '\r\nimg.exam\uFEFFple.com\r\n'],
    '/news.txt': [200, 'news.example.net\nstreamcdn.org\nmedia.newsfeed.io\n'],
    '/plain.txt': [200, VIDEO_LINES.join('\n')],
    '/known.txt': [200, 'keep.example.com\nmail.example.com\nwww.videohost.net\n'],
    // Comment lines of several list formats whose words hold zone names.
    '/commented.txt': [200, [
      '# Rules for video sites', '  ! adblock comment: news live', '; media top', '// center',
      '\t#indented video', 'comments.example.org', '||filter.example.net^', '#off.example.io'
    ].join('\n')]
  }
};
const served = [];
const servers = [];

function answer(request, response) {
  const host = String(request.headers.host ?? '').replace(/:\d+$/, '');
  const url = new URL(request.url, 'http://' + host);
  served.push(`${request.socket.encrypted ? 'https' : 'http'}://${host}${url.pathname}`);
  const [status, body] = content[host]?.[url.pathname] ?? [404, 'not here\n'];
  response.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8' });
  response.end(body);
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, process.env.TEST_ADDRESS ?? '203.0.113.80', resolve);
  });
}

const suite = browserSuite({
  password: PASSWORD,
  router: { policies: { Pelmora1st: 'Wireguard0' }, interfaces: { Wireguard0: 'WireGuard VPN' } },
  async setUp() {
    const tls = process.env.TLS_DIR;
    const secure = https.createServer({
      key: fs.readFileSync(path.join(tls, 'server.key')),
      cert: fs.readFileSync(path.join(tls, 'server.crt'))
    }, answer);
    const plain = http.createServer(answer);
    await listen(secure, 443);
    await listen(plain, 80);
    servers.push(secure, plain);
  },
  async tearDown() {
    for (const server of servers) {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  }
});

async function panel() {
  writeDomainConf(LISTS);
  const opened = await suite.open({ login: false });
  const consoleErrors = [];
  opened.page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  await login(opened.page, PASSWORD);
  return { ...opened, consoleErrors };
}

// Opens the catalogue dialog and waits for its list.
async function openCatalogue(page) {
  await page.getByRole('button', { name: '+ с GitHub' }).click();
  await expectModal(page, 'Загрузка сервисов', null);
  await page.waitForFunction(() => document.querySelector('#service-list li') !== null);
}

function serviceList(page) {
  return page.locator('#service-list li').evaluateAll((items) => items.map((item) => {
    const box = item.querySelector('input[name="services[]"]');
    return box ? { name: item.querySelector('.checkbox-label-text').textContent, url: box.value, checked: box.checked }
      : { text: item.textContent };
  }));
}

// The services of catalogue/services.txt, which the service holds built in, as the dialog lists
// them: each line with ": " is a name and an address.
function builtInCatalogue() {
  const text = fs.readFileSync(new URL('../../catalogue/services.txt', import.meta.url), 'utf8');
  return text.split('\n').map((line) => line.trim()).filter((line) => line.includes(': ')).map((line) => {
    const at = line.indexOf(': ');
    return { name: line.slice(0, at).trim(), url: line.slice(at + 2).trim(), checked: false };
  });
}

async function checkService(page, name) {
  await page.locator('#service-list label.domain-entry').filter({ hasText: name }).click();
}

test('catalogue import: services as text, lists fetched in catalogue order, new roots in one field', async () => {
  const { context, page, consoleErrors } = await panel();
  served.length = 0;
  await openCatalogue(page);
  assert.deepEqual(await serviceList(page), [
    { name: 'Видео', url: 'https://lists.example/video.txt', checked: false },
    { name: 'Новости', url: 'https://lists.example/news.txt', checked: false },
    { name: 'Пропавший', url: 'https://lists.example/missing.txt', checked: false },
    { name: HOSTILE, url: 'https://lists.example/plain.txt?a=1&b=<b>', checked: false }
  ]);
  assert.equal(await page.locator('#service-list img:not(.domain-checkbox img)').count(), 0,
    'a service name is text, not an image');
  assert.equal((await modalState(page)).button, 'Закрыть');

  // Nothing checked.
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await expectModal(page, 'Ошибка', 'Выберите хотя бы один сервис.');
  await closeModal(page);

  await openCatalogue(page);
  // Checked against page order; a list that cannot be fetched is passed over.
  for (const name of ['Пропавший', 'Новости', 'Видео']) await checkService(page, name);
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await page.waitForFunction(() => getComputedStyle(document.getElementById('modal')).display === 'none');
  assert.deepEqual(served, [
    `https://raw.githubusercontent.com${CATALOGUE_PATH}`,
    `https://raw.githubusercontent.com${CATALOGUE_PATH}`,
    'https://lists.example/video.txt', 'https://lists.example/news.txt', 'https://lists.example/missing.txt'
  ]);
  // example.com and videohost.net (a switched-off entry of another policy) are known; the
  // comment line comes to nothing, the blocking-rule line gives the plain name.
  assert.deepEqual(await entryFields(page), [
    { active: true, description: '', names: 'keep.example.com' },
    { active: true, description: 'Загружено с GitHub', names: 'streamcdn.org, tracker.io, co.uk, example.net, newsfeed.io' }
  ]);
  assert.ok(consoleErrors.some((text) => text.startsWith('Ошибка загрузки https://lists.example/missing.txt:')),
    `the failed list is logged: ${consoleErrors}`);

  // The catalogue comes anew, nothing checked.
  await openCatalogue(page);
  assert.ok((await serviceList(page)).every((service) => !service.checked));
  // The first import is not captured yet: the same list adds its names again.
  await checkService(page, 'Новости');
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 3);
  assert.equal((await entryFields(page))[2].names, 'example.net, streamcdn.org, newsfeed.io');
  // Once captured, nothing of it is new.
  await choosePolicy(page, 'Pelmora1st');
  await openCatalogue(page);
  await checkService(page, 'Новости');
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await expectModal(page, 'Информация', 'Новых доменов не найдено.');
  await closeModal(page);
  assert.equal(await page.evaluate(() => window.hostileRan), undefined);
  await context.close();
});

test('catalogue that cannot be fetched: the copy built into the service', async () => {
  const { context, page } = await panel();
  const saved = content['raw.githubusercontent.com'][CATALOGUE_PATH];
  content['raw.githubusercontent.com'][CATALOGUE_PATH] = [404, 'gone\n'];
  served.length = 0;
  try {
    await openCatalogue(page);
    assert.deepEqual(await serviceList(page), builtInCatalogue());
    assert.equal(served.length, 3, 'three attempts');
  } finally {
    content['raw.githubusercontent.com'][CATALOGUE_PATH] = saved;
  }
  await closeModal(page);

  // The service's answer when it has no catalogue at all: the dialog says so and "Добавить"
  // does nothing.
  const isCatalogue = (url) => url.pathname === '/load-services';
  await page.route(isCatalogue, (route) => route.fulfill({
    status: 504, headers: { 'Content-Type': 'text/plain; charset=utf-8' }, body: 'Не удалось получить список сервисов с GitHub\n'
  }));
  await openCatalogue(page);
  assert.deepEqual(await serviceList(page), [{ text: 'Не удалось загрузить список сервисов' }]);
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  assert.equal((await modalState(page)).title, 'Загрузка сервисов', '"Добавить" does nothing');
  await page.unroute(isCatalogue);
  await closeModal(page);
  await context.close();
});

async function importLinkOf(page, link) {
  await page.getByRole('button', { name: '+ по ссылке' }).click();
  await expectModal(page, 'Загрузка по ссылке', null);
  assert.equal(await page.locator('#modal-message p').textContent(), 'Укажите ссылку на файл со списком доменов:');
  const input = page.locator('#custom-url');
  assert.match(await input.getAttribute('placeholder'), /^https:\/\/.*domains\.txt$/);
  await input.fill(link);
  await page.getByRole('button', { name: 'Загрузить' }).click();
}

test('link import: BOM and CRLF, HTTP and HTTPS, spaces trimmed, the error dialogs', async () => {
  const { context, page } = await panel();
  const importLink = (link) => importLinkOf(page, link);
  const imported = { active: true, description: 'Загружено по ссылке', names: 'streamcdn.org, tracker.io, co.uk' };

  await importLink('  https://lists.example/video.txt  ');
  await page.waitForFunction(() => getComputedStyle(document.getElementById('modal')).display === 'none');
  // videohost.net is known from the switched-off entry of Pelmora2nd.
  assert.deepEqual((await entryFields(page))[1], imported);

  // The same lines without the mark and with line feeds only, over plain HTTP: the same names.
  await page.getByRole('button', { name: 'Отменить' }).click();
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 1);
  await importLink('http://lists.example/plain.txt');
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 2);
  assert.deepEqual((await entryFields(page))[1], imported);

  // [address, title, message]
  const failures = [
    ['ftp://lists.example/video.txt', 'Ошибка', 'Неверная ссылка.'],
    ['lists.example/video.txt', 'Ошибка', 'Неверная ссылка.'],
    ['https://lists.example/missing.txt', 'Ошибка', 'Не удалось загрузить домены по указанной ссылке.'],
    ['https://lists.example/known.txt', 'Информация', 'Новых доменов не найдено.']
  ];
  for (const [link, title, message] of failures) {
    await importLink(link);
    await expectModal(page, title, message);
    assert.equal((await modalState(page)).button, 'Закрыть');
    await closeModal(page);
  }
  assert.equal((await entryFields(page)).length, 2, 'a failed import adds no field');
  await context.close();
});

test('comment lines of a list come to nothing, even where their words are zone names', async () => {
  const { context, page } = await panel();
  await importLinkOf(page, 'https://lists.example/commented.txt');
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 2);
  assert.deepEqual((await entryFields(page))[1],
    { active: true, description: 'Загружено по ссылке', names: 'example.org, example.net' });
  await context.close();
});

test('a session that ended: the imports fail instead of reading the login page as a list', async () => {
  const { context, page } = await panel();
  await openCatalogue(page);
  await checkService(page, 'Новости');
  // The same browser logs out in another tab while the dialog is open.
  await page.request.get(PANEL + '/logout');
  served.length = 0;
  await page.getByRole('button', { name: 'Добавить', exact: true }).click();
  await expectModal(page, 'Информация', 'Новых доменов не найдено.');
  assert.deepEqual(served, [], 'the service fetched nothing');
  await closeModal(page);

  await importLinkOf(page, 'https://lists.example/news.txt');
  await expectModal(page, 'Ошибка', 'Не удалось загрузить домены по указанной ссылке.');
  await closeModal(page);

  await page.getByRole('button', { name: '+ с GitHub' }).click();
  await page.waitForFunction(() => document.querySelector('#service-list li') !== null);
  assert.deepEqual(await serviceList(page), [{ text: 'Не удалось загрузить список сервисов' }]);
  await closeModal(page);
  assert.deepEqual(await entryFields(page), [{ active: true, description: '', names: 'keep.example.com' }],
    'no field was added');
  await context.close();
});

test('an answer of another status or type is no list and no catalogue', async () => {
  const { context, page } = await panel();
  const isFetch = (url) => url.pathname === '/proxy-fetch';
  const isCatalogue = (url) => url.pathname === '/load-services';
  // Words of the answers that would pass as names if read.
  const words = 'center\ntop\nmedia.example.org\n';
  const catalogue = JSON.stringify([{ name: 'Видео', url: 'https://lists.example/video.txt' }]);
  const fake = (status, type, body) => (route) =>
    route.fulfill({ status, headers: type === '' ? {} : { 'Content-Type': type }, body });
  // [status, content type of the list, content type of the catalogue]
  const answers = [
    [203, 'text/plain', 'application/json'],
    [200, 'text/html; charset=utf-8', 'text/plain; charset=utf-8'],
    [200, 'application/octet-stream', 'text/html'],
    [200, '', '']
  ];
  for (const [status, listType, catalogueType] of answers) {
    await page.route(isFetch, fake(status, listType, words));
    await importLinkOf(page, 'https://lists.example/video.txt');
    await expectModal(page, 'Ошибка', 'Не удалось загрузить домены по указанной ссылке.');
    await closeModal(page);
    await page.unroute(isFetch);

    await page.route(isCatalogue, fake(status, catalogueType, catalogue));
    await page.getByRole('button', { name: '+ с GitHub' }).click();
    await page.waitForFunction(() => document.querySelector('#service-list li') !== null);
    assert.deepEqual(await serviceList(page), [{ text: 'Не удалось загрузить список сервисов' }],
      `${status} "${catalogueType}"`);
    await closeModal(page);
    await page.unroute(isCatalogue);
  }
  assert.equal((await entryFields(page)).length, 1, 'no field was added');

  // The same answers with status 200 and the expected type (parameters and case aside) are taken.
  await page.route(isFetch, fake(200, 'Text/Plain; charset=utf-8', words));
  await importLinkOf(page, 'https://lists.example/video.txt');
  await page.waitForFunction(() => document.querySelectorAll('#dashboard-domains-container > .domain-entry').length === 2);
  assert.equal((await entryFields(page))[1].names, 'center, top, example.org');
  await page.route(isCatalogue, fake(200, 'application/json; charset=utf-8', catalogue));
  await openCatalogue(page);
  assert.deepEqual(await serviceList(page), [{ name: 'Видео', url: 'https://lists.example/video.txt', checked: false }]);
  await closeModal(page);
  await context.close();
});
