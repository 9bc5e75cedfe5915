// The login page: refusals in the error line, a password with form-encoding characters and
// Cyrillic letters, the required field and the visibility toggle.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { browserSuite } from './browser_suite.mjs';
import { PANEL, recordRequests, waitPanelReady } from './harness.mjs';

const PASSWORD = 'Ключ & замок=1+2 ok';
const suite = browserSuite({
  password: PASSWORD,
  domainConf: '##Видео\nvideo.example/Pelmora1st,Pelmora1stv6',
  router: { policies: {}, interfaces: { Wireguard0: 'WireGuard VPN' } }
});

test('wrong, empty and correct passwords', async () => {
  const { context, page, errors } = await suite.open({ login: false });
  const posts = recordRequests(page, '/login', 'POST');
  await page.goto(PANEL + '/');
  assert.equal(page.url(), PANEL + '/login', 'no session: the panel redirects to the login page');
  assert.equal(await page.title(), 'Авторизация - Pelmora');
  assert.equal(await page.locator('#error-message').textContent(), '');

  // The browser's own check of the required field: nothing is sent.
  await page.getByRole('button', { name: 'Войти' }).click();
  assert.equal(await page.locator('#password').evaluate((input) => input.validity.valueMissing), true);
  assert.equal(posts.length, 0, 'an empty field sends no request');

  // Letter case matters; each refusal replaces the text of the one before.
  for (const wrong of ['ключ & замок=1+2 ok', 'Ключ & замок=1 2 ok']) {
    await page.locator('#password').fill(wrong);
    await page.evaluate(() => {
      window.errorLineWrites = 0;
      new MutationObserver(() => window.errorLineWrites++)
        .observe(document.getElementById('error-message'), { childList: true, characterData: true, subtree: true });
    });
    await page.getByRole('button', { name: 'Войти' }).click();
    await page.waitForFunction(() => window.errorLineWrites > 0);
    // The service's plain-text answer ends in a line feed, which the line does not show.
    assert.equal(await page.locator('#error-message').innerText(), 'Invalid password');
    assert.equal(await page.locator('#password').inputValue(), wrong, 'the field keeps what was typed');
    assert.equal(page.url(), PANEL + '/login');
  }
  assert.equal(posts.length, 2);
  assert.equal(posts[1].postData(), 'password_key=' + encodeURIComponent('Ключ & замок=1 2 ok'));

  await page.locator('#password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Войти' }).click();
  await page.waitForURL(PANEL + '/');
  await waitPanelReady(page);
  assert.equal(await page.title(), 'Pelmora');
  const cookies = await context.cookies();
  assert.ok(cookies.some((cookie) => cookie.name === 'authenticated' && cookie.httpOnly),
    'the session cookie is set and hidden from scripts');
  assert.equal(await page.evaluate(() => document.cookie), '');
  assert.deepEqual(errors, []);
  await context.close();
});

test('visibility toggle and the field label', async () => {
  const { context, page, errors } = await suite.open({ login: false });
  await page.goto(PANEL + '/login');
  const input = page.locator('#password');
  const label = page.locator('#password-label');
  const toggle = page.locator('#toggle-password');
  assert.equal(await label.isVisible(), true, 'the label shows while the field is empty');
  await input.pressSequentially('секрет 1');
  assert.equal(await label.isVisible(), false, 'the label hides while the field holds text');
  const drawing = await toggle.innerHTML();

  // type after each click, label visibility
  const expected = [['text', false], ['password', false], ['text', false]];
  for (const [type, labelShown] of expected) {
    await toggle.click();
    assert.equal(await input.getAttribute('type'), type);
    assert.equal(await label.isVisible(), labelShown);
    assert.equal(await input.inputValue(), 'секрет 1');
  }
  assert.equal(await toggle.innerHTML(), drawing, 'the icon keeps its drawing');
  assert.equal(await toggle.evaluate((icon) => getComputedStyle(icon).cursor), 'pointer');

  await input.fill('');
  await input.dispatchEvent('input');
  assert.equal(await label.isVisible(), true, 'an emptied field shows the label again');
  assert.deepEqual(errors, []);
  await context.close();
});
