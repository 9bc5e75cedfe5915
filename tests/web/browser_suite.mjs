// The set-up and tear-down that every browser test file shares: the router's files for the
// file, one browser for all its tests, and at the end the check that no page it opened had a
// script error. A test file calls browserSuite() once at its top level.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import {
  assertInSandbox, launchBrowser, login, openPage, writeDomainConf, writeInstallerPassword,
  writeRouterState
} from './harness.mjs';

// password, domainConf, router: what the file's tests start from (writeInstallerPassword,
// writeDomainConf, writeRouterState; each left as it is when not given). setUp runs before the
// browser starts and its result, when a list, is extra browser arguments; tearDown runs after
// the last test, before the browser closes.
export function browserSuite({ password, domainConf, router, setUp, tearDown } = {}) {
  const suite = { browser: null, pages: [] };

  before(async () => {
    assertInSandbox();
    if (password !== undefined) writeInstallerPassword(password);
    if (domainConf !== undefined) writeDomainConf(domainConf);
    if (router !== undefined) writeRouterState(router);
    const browserArgs = (await setUp?.()) ?? [];
    suite.browser = await launchBrowser(browserArgs);
  });

  after(async () => {
    try {
      await tearDown?.();
    } finally {
      await suite.browser?.close();
    }
    for (const { errors } of suite.pages) assert.deepEqual(errors, [], 'no script error in the page');
  });

  // A fresh context and page of the suite's browser ({ context, page, errors }), logged in with
  // `login` (the suite's password unless given; false: not logged in) at the window size `size`.
  suite.open = async ({ size, login: loginPassword = password } = {}) => {
    const opened = await openPage(suite.browser, size);
    suite.pages.push(opened);
    if (loginPassword !== false) await login(opened.page, loginPassword);
    return opened;
  };

  return suite;
}
