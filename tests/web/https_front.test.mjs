// The panel behind an HTTPS front, as the router's remote access puts it: a small
// TLS-terminating proxy with the test certificate (signed by the test CA of run.sh) passes the
// browser's requests, Host header included, on to the panel's plain HTTP port. The browser
// then names https://<host> as the origin of its posts: login and save work through the front,
// while a post that names another site is still refused.
import assert from 'node:assert/strict';
import { X509Certificate, createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import {
  PANEL, domainConfBlocks, expectModal, field, readDomainConf, waitPanelReady, writeDomainConf
} from './harness.mjs';

const PASSWORD = 'front';
// A name of the test certificate, which run.sh points at the test address.
const FRONT_HOST = 'lists.example';
const FRONT = `https://${FRONT_HOST}`;
const TLS_DIR = process.env.TLS_DIR;
const LISTS = '##Видео\nvideo.example.com/Pelmora1st,Pelmora1stv6';
// Origin and Host of each post that passed the front.
const posts = [];
let front;

function pass(request, response) {
  if (request.method === 'POST') posts.push({ path: request.url, origin: request.headers.origin, host: request.headers.host });
  const panel = new URL(PANEL);
  const upstream = http.request({
    host: panel.hostname, port: panel.port, method: request.method, path: request.url, headers: request.headers
  }, (answer) => {
    response.writeHead(answer.statusCode, answer.headers);
    answer.pipe(response);
  });
  upstream.on('error', (error) => response.destroy(error));
  request.pipe(upstream);
}

const suite = browserSuite({
  password: PASSWORD,
  domainConf: LISTS,
  router: { policies: { Pelmora1st: 'Wireguard0' }, interfaces: { Wireguard0: 'WireGuard VPN' } },
  async setUp() {
    const cert = fs.readFileSync(path.join(TLS_DIR, 'server.crt'));
    front = https.createServer({ key: fs.readFileSync(path.join(TLS_DIR, 'server.key')), cert }, pass);
    await new Promise((resolve, reject) => {
      front.once('error', reject);
      front.listen(443, process.env.TEST_ADDRESS ?? '203.0.113.80', resolve);
    });
    // The browser has no store for the test CA: it is told to trust the front's key instead.
    const key = new X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
    return [`--ignore-certificate-errors-spki-list=${createHash('sha256').update(key).digest('base64')}`];
  },
  async tearDown() {
    if (front) {
      front.closeAllConnections();
      await new Promise((resolve) => front.close(resolve));
    }
  }
});

// A post through the front from outside any browser, checked against the test CA, with the
// session cookie of CONTEXT and the given Origin.
async function postThroughFront(context, pathname, origin, body) {
  const cookies = await context.cookies(FRONT);
  return new Promise((resolve, reject) => {
    const request = https.request(FRONT + pathname, {
      method: 'POST',
      ca: fs.readFileSync(path.join(TLS_DIR, 'web-ca.crt')),
      headers: {
        Origin: origin,
        Cookie: cookies.map((cookie) => `${cookie.name}=${cookie.value}`).join('; '),
        'Content-Type': 'application/json'
      }
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (piece) => { text += piece; });
      response.on('end', () => resolve({ status: response.statusCode, text }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

test('login and save through an HTTPS front; another site is still refused', async () => {
  const { context, page, errors } = await suite.open({ login: false });
  await page.goto(FRONT + '/');
  assert.equal(page.url(), FRONT + '/login', 'without a session the front shows the login page');
  await page.locator('#password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.waitForURL(FRONT + '/');
  await waitPanelReady(page);

  await field(page, 0).locator('textarea').fill('video.example.com, secure.example.org');
  await page.getByRole('button', { name: 'Сохранить' }).click();
  await expectModal(page, 'Сохранено', null);
  assert.deepEqual(domainConfBlocks(readDomainConf()).Pelmora1st,
    ['##Видео', 'video.example.com,secure.example.org/Pelmora1st,Pelmora1stv6']);
  assert.deepEqual(posts.map((post) => [post.path, post.origin, post.host]), [
    ['/login', FRONT, FRONT_HOST],
    ['/save', FRONT, FRONT_HOST]
  ], 'the browser named the HTTPS origin');

  // The same session from other sites: another host, or the same host on another port.
  for (const origin of ['https://evil.example', `https://${FRONT_HOST}.evil.example`, `https://${FRONT_HOST}:8443`]) {
    const answer = await postThroughFront(context, '/save', origin, '{}');
    assert.deepEqual([answer.status, answer.text], [403, 'Запрос с другого сайта отклонён\n'], origin);
  }
  assert.deepEqual(domainConfBlocks(readDomainConf()).Pelmora1st,
    ['##Видео', 'video.example.com,secure.example.org/Pelmora1st,Pelmora1stv6'], 'nothing else was saved');
  await context.close();
  writeDomainConf(LISTS);
  assert.deepEqual(errors, [], 'no script error in the page');
});
