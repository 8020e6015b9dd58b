// Settings view: launch at login, the app's own update notice and buttons.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, text, toasts, signedIn, library } from './harness.mjs';

const env = suite(test);

test.describe('settings', () => {
  test('each visit reads the switch; a change the native side did not make flips back with a toast', async () => {
    let agent = true;
    const { page, fake } = await env.open({ state: signedIn('ada@example.com'), library: library([]), handlers: {
      loginItem: () => agent,
      setLoginItem: ([want]) => (want ? false : (agent = false, false)),
    } });
    await page.click('#meBtn');
    await until(async () => page.$eval('#loginItem', (e) => e.checked));
    assert.ok(await page.$eval('.side [data-go=settings]', (e) => e.classList.contains('on')));
    assert.equal(await text(page, '#accEmail'), 'ada@example.com');
    assert.equal(await text(page, '#accAvatar'), 'A');
    await page.click('.side [data-go=home]');
    agent = false;                                   // removed outside the app
    await page.click('.side [data-go=settings]');
    await until(async () => !(await page.$eval('#loginItem', (e) => e.checked)));
    assert.equal(fake.named('loginItem').length, 2);
    await page.click('#loginItem');                  // asks for on, stays off
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual(fake.named('setLoginItem').map((c) => c.params), [[true]]);
    assert.equal(await page.$eval('#loginItem', (e) => e.checked), false);
    assert.deepEqual((await toasts(page))[0], { text: "Couldn't change that setting. Try again.", kind: 'bad' });
  });

  test('a change that works shows no toast', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([]) });
    await page.click('.side [data-go=settings]');
    await page.click('.switchRow b');                 // the whole row is the label
    await until(() => fake.named('setLoginItem').length === 1);
    await until(async () => page.$eval('#loginItem', (e) => e.checked && !e.disabled));
    assert.deepEqual(await toasts(page), []);
  });

  test('the note on a desktop without a tray follows the native answer at each visit', async () => {
    let tray = false;
    const { page, fake } = await env.open({ state: signedIn(), library: library([]), handlers: {
      desktopHasTray: () => tray,
    } });
    await page.click('.side [data-go=settings]');
    await until(async () => page.$eval('#noTray', (e) => !e.hidden));
    assert.match(await text(page, '#noTray'), /no system tray, so closing the window quits Pelko Hub/);
    await page.click('.side [data-go=home]');
    tray = true;                                     // a panel with a tray came up
    await page.click('.side [data-go=settings]');
    await until(() => fake.named('desktopHasTray').length === 2);
    await until(async () => page.$eval('#noTray', (e) => e.hidden));
  });

  test('Manage account opens the account page', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([]) });
    await page.click('.side [data-go=settings]');
    await page.click('text=Manage account');
    await until(() => fake.named('openSite').length === 1);
    assert.deepEqual(fake.named('openSite')[0].params, ['account']);
  });
});

test.describe('app update notice', () => {
  test('asked at entry, shown and hidden by hubSelfUpdate, re-asked on hubShow and hubFocus', async () => {
    let waiting = '1.3.0';
    const { page, fake } = await env.open({ state: signedIn(), library: library([]), handlers: { hubUpdate: () => ({ version: waiting }) } });
    await until(async () => !(await page.$eval('#hubUpd', (e) => e.hidden)));
    assert.equal(await text(page, '#hubUpd .ut'), 'Pelko Hub 1.3.0 is ready.');
    await fake.emit('hubSelfUpdate', { version: '' });
    assert.equal(await page.$eval('#hubUpd', (e) => e.hidden), true);
    await fake.emit('hubSelfUpdate', { version: '1.4.0' });
    assert.equal(await text(page, '#hubUpdVer'), '1.4.0');
    await fake.emit('hubSelfUpdate');
    assert.equal(await page.$eval('#hubUpd', (e) => e.hidden), true);
    const n = fake.named('hubUpdate').length;
    await fake.emit('hubShow');
    await fake.emit('hubFocus');
    await until(() => fake.named('hubUpdate').length === n + 2);
    assert.equal(await text(page, '#hubUpdVer'), '1.3.0');
    waiting = undefined;                             // an odd answer hides it
    await fake.emit('hubFocus');
    await until(async () => page.$eval('#hubUpd', (e) => e.hidden));
  });

  test('"Update now" and "Check for updates" each ask once per click', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([]), handlers: { hubUpdate: () => ({ version: '1.3.0' }) } });
    await until(async () => !(await page.$eval('#hubUpd', (e) => e.hidden)));
    await page.click('#hubUpd [data-hubupdate]');
    await page.click('.side [data-go=settings]');
    await page.click('text=Check for updates');
    await until(() => fake.named('checkForHubUpdates').length === 2);
    await page.waitForTimeout(100);
    assert.equal(fake.named('checkForHubUpdates').length, 2);
  });
});
